/* Preloaded into a program under test to make its surroundings hostile, each by a variable:
 *   PO_FAKE_FREE=BYTES      statvfs() says the volume has this much free space (of 1 TiB)
 *   PO_SLOW_WRITE_MS=N      each pwrite() to a regular file, and each copy_file_range(), first
 *                           sleeps N ms
 *   PO_SLOW_RENAME_MS=N     each rename() first sleeps N ms (after printing "rename" to stderr)
 */
#define _GNU_SOURCE
#define _LARGEFILE64_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static void nap(const char* variable) {
  const char* ms = getenv(variable);
  if (!ms) return;
  struct timespec t = {atoi(ms) / 1000, (long)(atoi(ms) % 1000) * 1000000L};
  nanosleep(&t, NULL);
}

static void fake(struct statvfs* st) {
  const char* free_bytes = getenv("PO_FAKE_FREE");
  if (!free_bytes) return;
  st->f_frsize = 4096;
  st->f_bsize = 4096;
  st->f_blocks = (1ULL << 40) / 4096;
  st->f_bavail = st->f_bfree = strtoull(free_bytes, NULL, 10) / 4096;
}

int statvfs(const char* path, struct statvfs* st) {
  static int (*real)(const char*, struct statvfs*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "statvfs");
  const int r = real(path, st);
  if (r == 0) fake(st);
  return r;
}

int statvfs64(const char* path, struct statvfs64* st) {
  static int (*real)(const char*, struct statvfs64*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "statvfs64");
  const int r = real(path, st);
  const char* free_bytes = getenv("PO_FAKE_FREE");
  if (r == 0 && free_bytes) {
    st->f_frsize = st->f_bsize = 4096;
    st->f_blocks = (1ULL << 40) / 4096;
    st->f_bavail = st->f_bfree = strtoull(free_bytes, NULL, 10) / 4096;
  }
  return r;
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pwrite");
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) nap("PO_SLOW_WRITE_MS");
  return real(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) { return pwrite(fd, buf, n, off); }

#ifdef __linux__
ssize_t copy_file_range(int in, off64_t* in_off, int out, off64_t* out_off, size_t n, unsigned flags) {
  static ssize_t (*real)(int, off64_t*, int, off64_t*, size_t, unsigned);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "copy_file_range");
  nap("PO_SLOW_WRITE_MS");
  return real(in, in_off, out, out_off, n, flags);
}
#endif

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "rename");
  if (getenv("PO_SLOW_RENAME_MS")) {
    fputs("rename\n", stderr);
    nap("PO_SLOW_RENAME_MS");
  }
  return real(from, to);
}
