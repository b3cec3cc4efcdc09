#include "extractor/image_writer.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

FillEnd FillErased(ImageTarget& target, std::uint64_t from, std::uint64_t to, std::span<std::uint8_t> buffer,
                   const std::function<bool()>& keep_going, std::string& error) {
  std::memset(buffer.data(), 0xFF, buffer.size());
  std::uint64_t since_check = 0;
  while (from < to) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - from));
    if (!target.Reserve(from + n, error) || !target.WriteAt(from, buffer.data(), n, error)) return FillEnd::Failed;
    from += n;
    since_check += n;
    if (since_check >= MemoryImageWriter::kStopCheckBytes && from < to) {
      since_check = 0;
      if (keep_going && !keep_going()) return FillEnd::Stopped;
    }
  }
  return FillEnd::Done;
}

MemoryImageWriter::MemoryImageWriter(ImageTarget& target, std::size_t run_size, Origin origin)
    : target_(target), capacity_(std::max<std::size_t>(run_size, 256)), origin_(origin) {}

bool MemoryImageWriter::WriteTarget(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  if (failed_) return false;
  if (n != 0 && !target_.WriteAt(offset, data, n, error_)) failed_ = true;
  return !failed_;
}

bool MemoryImageWriter::WriteRun() {
  const bool ok = WriteTarget(run_start_, run_.get(), run_length_);
  run_length_ = 0;
  return ok;
}

bool MemoryImageWriter::Flush() {
  if (!run_) return !failed_;
  return WriteRun();
}

// FF bytes from `from` to `to` straight to the target, through the (empty) run buffer.
bool MemoryImageWriter::FillGap(std::uint64_t from, std::uint64_t to) {
  if (failed_) return false;
  switch (FillErased(target_, from, to, {run_.get(), capacity_}, keep_going_, error_)) {
    case FillEnd::Done: return true;
    case FillEnd::Failed: failed_ = true; return false;
    case FillEnd::Stopped:
      failed_ = stopped_ = true;
      error_ = kStoppedText;
      return false;
  }
  return false;
}

bool MemoryImageWriter::Put(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (failed_) return false;
  const std::size_t n = bytes.size();
  if (n == 0) return true;
  if (!run_) run_.reset(new std::uint8_t[capacity_]);
  if (!has_data_) {
    has_data_ = true;
    first_ = offset;
    if (origin_ == Origin::FirstRecord) run_start_ = length_ = offset;
  } else if (offset < length_) {
    went_back_ = true;
  }
  const std::uint64_t end = offset + n;
  const std::uint64_t run_end = run_start_ + run_length_;
  if (end > length_ && !target_.Reserve(end, error_)) {
    failed_ = true;
    return false;
  }

  // Inside the run or right after it (the usual case: records in rising order).
  if (offset >= run_start_ && offset <= run_end && end - run_start_ <= capacity_) {
    std::memcpy(run_.get() + (offset - run_start_), bytes.data(), n);
    run_length_ = std::max<std::size_t>(run_length_, static_cast<std::size_t>(end - run_start_));
    length_ = std::max(length_, end);
    return true;
  }
  // A short gap after the image's end while the run ends there too: FF bytes into the run.
  if (offset > length_ && run_end == length_ && end - run_start_ <= capacity_) {
    std::memset(run_.get() + run_length_, 0xFF, static_cast<std::size_t>(offset - run_end));
    std::memcpy(run_.get() + (offset - run_start_), bytes.data(), n);
    run_length_ = static_cast<std::size_t>(end - run_start_);
    length_ = end;
    return true;
  }

  if (!WriteRun()) return false;
  std::uint64_t from = offset;  // where the new run starts
  if (offset > length_) {
    if (offset - length_ + n <= capacity_) {
      from = length_;  // the gap fits into the new run
    } else if (!FillGap(length_, offset)) {
      return false;
    }
  }
  if (end - from > capacity_) {  // a record longer than the run; only with a tiny run size
    if (from < offset && !FillGap(from, offset)) return false;
    length_ = std::max(length_, end);
    return WriteTarget(offset, bytes.data(), n);
  }
  std::memset(run_.get(), 0xFF, static_cast<std::size_t>(offset - from));
  std::memcpy(run_.get() + (offset - from), bytes.data(), n);
  run_start_ = from;
  run_length_ = static_cast<std::size_t>(end - from);
  length_ = std::max(length_, end);
  return true;
}

}  // namespace ostrel
