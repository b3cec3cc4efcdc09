#include "common/file_io.h"

#include <utility>

namespace common {

std::string PathText(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

fs::path PathFromText(std::string_view utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

PathKind KindOf(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return PathKind::Missing;
  if (fs::is_directory(st)) return PathKind::Directory;
  if (fs::is_regular_file(st)) return PathKind::File;
  return PathKind::Other;
}

std::optional<std::vector<std::uint8_t>> ReadWholeFile(const fs::path& path, std::string& error) {
  InputFile in;
  if (!in.Open(path, error)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = in.Read(chunk, sizeof chunk);
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (bytes.size() != in.Size()) {
    error = "cannot read \"" + PathText(path) + "\": the file could not be read whole";
    return std::nullopt;
  }
  return bytes;
}

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

AtomicFile::AtomicFile(AtomicFile&& other) noexcept { *this = std::move(other); }

bool AtomicFile::Commit(std::string& error) { return Finish(error) && Publish(error); }

bool AtomicFile::Append(const void* data, std::size_t n, std::string& error) {
  return WriteAt(Length(), data, n, error);
}

void AtomicFile::GrowTo(std::uint64_t end) {
  std::uint64_t length = length_.load(std::memory_order_relaxed);
  while (length < end && !length_.compare_exchange_weak(length, end, std::memory_order_relaxed)) {
  }
}

bool WriteFileAtomically(const fs::path& target, std::span<const std::span<const std::uint8_t>> pieces,
                         std::string& error) {
  AtomicFile out;
  if (!out.Open(target, error)) return false;
  for (const auto& piece : pieces) {
    if (!out.Append(piece.data(), piece.size(), error)) return false;
  }
  return out.Commit(error);
}

}  // namespace common
