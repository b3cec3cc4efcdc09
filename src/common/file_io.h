// File access shared by the cores: a read-only input that others may read meanwhile, and an
// output that is written to a temporary file beside its target and moved into place only when
// complete, so that a failed or abandoned write never leaves a half-written file.
//
// Error contract: every operation that can fail returns false (or an empty optional) and puts one
// line into `error` that names the file and gives the system's reason, e.g.
//   cannot create "/tmp/x/out.bin": No such file or directory
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace common {

namespace fs = std::filesystem;

// Display form of a path: UTF-8 on every platform.
std::string PathText(const fs::path& path);
// A path from UTF-8 text.
fs::path PathFromText(std::string_view utf8);

// The system's text for an error number (errno on POSIX, GetLastError() on Windows).
std::string SystemErrorText(int code);

enum class PathKind { Missing, File, Directory, Other };
PathKind KindOf(const fs::path& path);

// A file opened for reading only; other programs may read it but not write it meanwhile
// (on Windows, FILE_SHARE_READ; POSIX has no such lock).
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  bool Open(const fs::path& path, std::string& error);
  bool IsOpen() const;
  std::uint64_t Size() const;
  // Reads up to n bytes at the current position; returns the count read (0 at end or on error).
  std::size_t Read(void* buffer, std::size_t n);
  // Reads up to n bytes at `offset` without moving the position.
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n);
  bool Seek(std::uint64_t offset);
  std::uint64_t Position() const { return position_; }
  void Close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// Reads a whole file. Returns nullopt and sets `error` when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> ReadWholeFile(const fs::path& path, std::string& error);

// How Finish() leaves the data: forced to the disk, or in the system's cache, to be written back
// by the system soon after (a power cut in that time may lose them; a crash of the program
// does not).
enum class Durability { Disk, Cache };

// An output file that appears at its target only when Commit() succeeds.
// The data go to a new temporary file in the target's folder; Commit() flushes it to disk and
// renames it over the target. Abort(), or destruction without a successful Commit(), removes
// the temporary file and leaves any existing target untouched.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  ~AtomicFile();

  bool Open(const fs::path& target, std::string& error);
  bool IsOpen() const;
  // Writes all n bytes at `offset`; the file grows as needed (a hole reads back as zeros).
  // Several threads may write different ranges at once.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t n, std::string& error);
  // Writes all n bytes after the highest byte written so far.
  bool Append(const void* data, std::size_t n, std::string& error);
  // Cuts the file to `length` bytes.
  bool Truncate(std::uint64_t length, std::string& error);
  std::uint64_t Length() const { return length_.load(std::memory_order_relaxed); }
  // Finish() and then Publish().
  bool Commit(std::string& error);
  // Closes the temporary file, flushed to the disk first unless told otherwise; nothing can be
  // written afterwards.
  bool Finish(std::string& error, Durability durability = Durability::Disk);
  // Moves the finished temporary file over the target.
  bool Publish(std::string& error);
  void Abort();
  const fs::path& Target() const { return target_; }
  const fs::path& TempPath() const { return temp_; }

 private:
  std::string Fail(const char* what, int code);
  void GrowTo(std::uint64_t end);
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  fs::path target_;
  fs::path temp_;
  std::atomic<std::uint64_t> length_{0};
};

// Whether a finished file could be moved over `target`: true when nothing is there or a file
// that may be replaced; false, with the reason, for a folder or, on Windows, a read-only file.
bool CheckReplaceable(const fs::path& target, std::string& error);

// Writes the pieces one after the other to `target` through an AtomicFile.
bool WriteFileAtomically(const fs::path& target, std::span<const std::span<const std::uint8_t>> pieces,
                         std::string& error);

}  // namespace common
