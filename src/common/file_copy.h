// Copying a stretch of an input file into an output file. Where the system copies between two
// files itself (copy_file_range on Linux), the bytes never pass through the program; where it
// cannot do so for these two files (another file system, an old kernel, a file system that does
// not take it: EXDEV, ENOSYS, EINVAL, EOPNOTSUPP) and on other systems, they are read and written
// through a buffer, and the copier keeps to that from then on.
//
// Error contract: Copy() gives Done when all n bytes are in the output; ReadFailed when the input
// ended before them or could not be read; WriteFailed with one line in `error` (`cannot write
// "X": reason`, as AtomicFile words it), the output then aborted as AtomicFile aborts it (its
// temporary removed). An error of the system's copy that is not one of the above counts as a
// write failure (it cannot tell which side failed; the output is what is left half done).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/file_io.h"

namespace common {

// The system's copy: up to n bytes of `in` at `in_offset` to `out` at `out_offset`. The count
// copied (0 at the input's end), or -1 with the error number in `code`.
using SystemCopy = std::int64_t (*)(file_io_detail::Handle in, std::uint64_t in_offset, file_io_detail::Handle out,
                                    std::uint64_t out_offset, std::size_t n, int& code);

// The platform's copy (copy_file_range on Linux); nullptr where there is none.
SystemCopy PlatformCopy();
// Whether the platform's copy shares the data of the file system of the file open as `handle`
// between the two files rather than copying them (Btrfs, XFS, bcachefs, ZFS, and NFS and SMB,
// which copy on the server): only then is it faster than reading and writing. On ext4 and tmpfs
// it copies the data in pieces of 64 KiB, more slowly than a read and a write of a megabyte.
bool SystemCopySharesData(file_io_detail::Handle handle);
// Whether an error number of the system's copy says that it cannot copy between these two files,
// so that they are to be read and written instead.
bool CopyUnsupported(int code);
// Room for the first `size` bytes of the file written through `handle`: 0, or the error number.
int PlatformPreallocate(file_io_detail::Handle handle, std::uint64_t size);

enum class CopyEnd { Done, ReadFailed, WriteFailed };

class FileCopier {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;
  // The largest piece asked of the system's copy at once.
  static constexpr std::size_t kSystemPiece = std::size_t{1} << 30;

  // `system`: the copy to use while it works (tests give their own); nullptr reads and writes.
  explicit FileCopier(SystemCopy system = PlatformCopy()) : system_(system) {}

  // Copies the n bytes of `in` at `in_offset` to `out` at `out_offset`.
  CopyEnd Copy(InputFile& in, std::uint64_t in_offset, AtomicFile& out, std::uint64_t out_offset, std::uint64_t n,
               std::string& error);
  // Whether the system's copy is (still) used.
  bool BySystem() const { return system_ != nullptr; }

  // Gives `out` room for its first `size` bytes before they are written, where the system can
  // (Linux: fallocate, keeping the size), so that writing them need not find room page by page
  // and a full disk shows at once; true where it cannot. False with `error` (and the output
  // aborted) when there is no room.
  static bool Preallocate(AtomicFile& out, std::uint64_t size, std::string& error);
  // The system's copy where it shares `in`'s data (SystemCopySharesData), else nullptr.
  static SystemCopy FastestFor(const InputFile& in) {
    return SystemCopySharesData(in.handle_) ? PlatformCopy() : nullptr;
  }

 private:
  CopyEnd ReadAndWrite(InputFile& in, std::uint64_t in_offset, AtomicFile& out, std::uint64_t out_offset,
                       std::uint64_t n, std::string& error);

  SystemCopy system_;
  std::vector<unsigned char> buffer_;
};

}  // namespace common
