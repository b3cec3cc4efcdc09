#include "common/file_copy.h"

#include <algorithm>

namespace common {

CopyEnd FileCopier::Copy(InputFile& in, std::uint64_t in_offset, AtomicFile& out, std::uint64_t out_offset,
                         std::uint64_t n, std::string& error) {
  if (!out.IsOpen()) {
    // As AtomicFile::WriteAt() words it.
    return out.WriteAt(out_offset, nullptr, 0, error) ? CopyEnd::Done : CopyEnd::WriteFailed;
  }
  std::uint64_t done = 0;
  while (system_ != nullptr && done < n) {
    int code = 0;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kSystemPiece));
    const std::int64_t copied = system_(in.handle_, in_offset + done, out.handle_, out_offset + done, piece, code);
    if (copied > 0) {
      done += static_cast<std::uint64_t>(std::min<std::int64_t>(copied, static_cast<std::int64_t>(piece)));
      out.GrowTo(out_offset + done);
      continue;
    }
    if (copied < 0 && !CopyUnsupported(code)) {
      error = out.AbortWith("write", code);
      return CopyEnd::WriteFailed;
    }
    // The system cannot copy here (or says the input ends, which a read tells for certain).
    system_ = nullptr;
  }
  return ReadAndWrite(in, in_offset + done, out, out_offset + done, n - done, error);
}

bool FileCopier::Preallocate(AtomicFile& out, std::uint64_t size, std::string& error) {
  if (!out.IsOpen()) return out.WriteAt(0, nullptr, 0, error);
  const int code = PlatformPreallocate(out.handle_, size);
  if (code == 0 || CopyUnsupported(code)) return true;
  error = out.AbortWith("write", code);
  return false;
}

CopyEnd FileCopier::ReadAndWrite(InputFile& in, std::uint64_t in_offset, AtomicFile& out, std::uint64_t out_offset,
                                 std::uint64_t n, std::string& error) {
  if (n != 0 && buffer_.empty()) buffer_.resize(kBufferSize);
  std::uint64_t done = 0;
  while (done < n) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, buffer_.size()));
    const std::size_t got = in.ReadAt(in_offset + done, buffer_.data(), piece);
    if (got == 0) return CopyEnd::ReadFailed;
    if (!out.WriteAt(out_offset + done, buffer_.data(), got, error)) return CopyEnd::WriteFailed;
    done += got;
  }
  return CopyEnd::Done;
}

}  // namespace common
