/* Preloaded into a program under test: every fsync(2), fdatasync(2) and rename call is logged,
 * one line each, to the file named by PO_IO_LOG, in the order made:
 *   fsync PATH            (the file the descriptor is open on)
 *   rename FROM TO
 * The calls themselves are made as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*fsync_fn)(int);
typedef int (*rename_fn)(const char*, const char*);
typedef int (*renameat_fn)(int, const char*, int, const char*);
typedef int (*renameat2_fn)(int, const char*, int, const char*, unsigned);

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void log_line(const char* what, const char* a, const char* b) {
  const char* path = getenv("PO_IO_LOG");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[8192];
  const int n = snprintf(line, sizeof line, "%s %s%s%s\n", what, a, b ? " " : "", b ? b : "");
  if (n > 0) (void)!write(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
  close(fd);
}

static void log_fd(const char* what, int fd) {
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  target[n > 0 ? n : 0] = '\0';
  log_line(what, target, NULL);
}

int fsync(int fd) {
  fsync_fn real;
  *(void**)&real = next("fsync");
  log_fd("fsync", fd);
  return real(fd);
}

int fdatasync(int fd) {
  fsync_fn real;
  *(void**)&real = next("fdatasync");
  log_fd("fdatasync", fd);
  return real(fd);
}

int rename(const char* from, const char* to) {
  rename_fn real;
  *(void**)&real = next("rename");
  log_line("rename", from, to);
  return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  renameat_fn real;
  *(void**)&real = next("renameat");
  log_line("rename", from, to);
  return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  renameat2_fn real;
  *(void**)&real = next("renameat2");
  log_line("rename", from, to);
  return real(from_dir, from, to_dir, to, flags);
}
