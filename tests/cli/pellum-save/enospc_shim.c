/* Preloaded into a program under test: write(2) and pwrite(2) on regular files fail with ENOSPC
 * once PO_ENOSPC_AFTER bytes have been written in all, as on a full disk. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long long written;

static int refuse(int fd, size_t n) {
  const char* limit = getenv("PO_ENOSPC_AFTER");
  struct stat st;
  if (!limit || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (written + (long long)n > atoll(limit)) return 1;
  written += (long long)n;
  return 0;
}

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "write");
  if (refuse(fd, n)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "pwrite");
  if (refuse(fd, n)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, buf, n, off);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) { return pwrite(fd, buf, n, off); }
