#include "common/file_copy.h"

namespace common {

// Windows copies whole files, not stretches of them: the copier reads and writes.
SystemCopy PlatformCopy() { return nullptr; }

bool SystemCopySharesData(file_io_detail::Handle) { return false; }

int PlatformPreallocate(file_io_detail::Handle, std::uint64_t) { return 50; }  // ERROR_NOT_SUPPORTED

bool CopyUnsupported(int) { return true; }

}  // namespace common
