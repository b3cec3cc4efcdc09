// Writes the records of one code group as the memory image of that code group: a record's bytes
// go to offset address - start; a gap before a record is filled with FF bytes (erased flash); a
// record that goes back overwrites the bytes it covers and keeps the bytes after them. The file
// ends with the highest byte written; a record with no data bytes changes nothing.
//
// Writes are gathered in one contiguous run in memory and go to the target when the next
// record does not continue the run, when the run is full, and at Flush().
//
// Error contract: Put() and Flush() return false when the target failed; Error() then holds its
// one-line message, and every later call fails at once without writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/file_io.h"

namespace ostrel {

// Where an image goes.
class ImageTarget {
 public:
  virtual ~ImageTarget() = default;
  // Writes all n bytes at `offset`; the target grows as needed.
  virtual bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string& error) = 0;
};

class AtomicFileTarget final : public ImageTarget {
 public:
  explicit AtomicFileTarget(common::AtomicFile& file) : file_(file) {}  // not owned
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string& error) override {
    return file_.WriteAt(offset, data, n, error);
  }

 private:
  common::AtomicFile& file_;
};

// An image in memory, for tests and fuzzing.
class VectorTarget final : public ImageTarget {
 public:
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string& error) override;
  std::vector<std::uint8_t> bytes;
  std::size_t writes = 0;  // calls made
};

class MemoryImageWriter {
 public:
  static constexpr std::size_t kDefaultRunSize = 256 * 1024;

  explicit MemoryImageWriter(ImageTarget& target, std::size_t run_size = kDefaultRunSize);  // target not owned

  // The bytes of a record at `offset` from the code group's start.
  bool Put(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Writes what the run holds.
  bool Flush();
  // The image's length: the highest byte written + 1.
  std::uint64_t Length() const { return length_; }
  bool Failed() const { return failed_; }
  const std::string& Error() const { return error_; }

 private:
  bool WriteRun();
  bool WriteTarget(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  bool FillGap(std::uint64_t from, std::uint64_t to);

  ImageTarget& target_;
  std::size_t capacity_;
  std::unique_ptr<std::uint8_t[]> run_;  // allocated at the first Put()
  std::uint64_t run_start_ = 0;          // offset of run_[0]
  std::size_t run_length_ = 0;
  std::uint64_t length_ = 0;
  bool failed_ = false;
  std::string error_;
};

}  // namespace ostrel
