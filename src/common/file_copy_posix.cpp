#include <cerrno>

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "common/file_copy.h"

namespace common {

namespace {

#ifdef __linux__
std::int64_t CopyFileRange(int in, std::uint64_t in_offset, int out, std::uint64_t out_offset, std::size_t n,
                           int& code) {
  for (;;) {
    loff_t from = static_cast<loff_t>(in_offset);
    loff_t to = static_cast<loff_t>(out_offset);
    const ssize_t r = ::copy_file_range(in, &from, out, &to, n, 0);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    code = errno;
    return -1;
  }
}
#endif

}  // namespace

SystemCopy PlatformCopy() {
#ifdef __linux__
  return CopyFileRange;
#else
  return nullptr;
#endif
}

bool SystemCopySharesData(int handle) {
#ifdef __linux__
  struct statfs st {};
  if (::fstatfs(handle, &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x9123683EUL:  // Btrfs
    case 0x58465342UL:  // XFS
    case 0xCA451A4EUL:  // bcachefs
    case 0x2FC12FC1UL:  // ZFS
    case 0x6969UL:      // NFS
    case 0xFE534D42UL:  // SMB2
    case 0xFF534D42UL:  // CIFS
      return true;
    default: return false;
  }
#else
  (void)handle;
  return false;
#endif
}

int PlatformPreallocate(int handle, std::uint64_t size) {
#ifdef __linux__
  for (;;) {
    if (::fallocate(handle, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
#else
  (void)handle;
  (void)size;
  return EOPNOTSUPP;
#endif
}

bool CopyUnsupported(int code) {
  return code == EXDEV || code == ENOSYS || code == EINVAL || code == EOPNOTSUPP || code == ENOTSUP;
}

}  // namespace common
