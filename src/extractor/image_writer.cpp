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
    : target_(target),
      capacity_(std::clamp<std::size_t>(run_size, 256, std::size_t{1} << 30)),
      max_pieces_(std::max<std::size_t>(capacity_ / 16, 16)),
      origin_(origin) {}

bool MemoryImageWriter::WriteTarget(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  if (failed_) return false;
  if (n != 0 && !target_.WriteAt(offset, data, n, error_)) failed_ = true;
  return !failed_;
}

// The pieces in offset order; each stretch of pieces that touch or overlap is one write, put
// together in joined_ (in the order written, where they overlap).
bool MemoryImageWriter::WriteRun() {
  bool ok = !failed_;
  if (!ok) {
    // A writer that has failed writes nothing more.
  } else if (pieces_.size() == 1) {
    ok = WriteTarget(pieces_[0].offset, run_.get() + pieces_[0].at, pieces_[0].length);
  } else if (!pieces_.empty()) {
    std::sort(pieces_.begin(), pieces_.end(),
              [](const Piece& a, const Piece& b) { return a.offset != b.offset ? a.offset < b.offset : a.at < b.at; });
    for (std::size_t i = 0; ok && i < pieces_.size();) {
      const std::uint64_t from = pieces_[i].offset;
      std::uint64_t to = from + pieces_[i].length;
      bool overlap = false;
      std::size_t j = i + 1;
      for (; j < pieces_.size() && pieces_[j].offset <= to; ++j) {
        overlap = overlap || pieces_[j].offset < to;
        to = std::max(to, pieces_[j].offset + pieces_[j].length);
      }
      if (j == i + 1) {
        ok = WriteTarget(from, run_.get() + pieces_[i].at, pieces_[i].length);
      } else {
        // The stretch is no longer than the bytes of its pieces, so it fits.
        if (!joined_) joined_.reset(new std::uint8_t[capacity_]);
        const auto first = pieces_.begin() + static_cast<std::ptrdiff_t>(i);
        const auto last = pieces_.begin() + static_cast<std::ptrdiff_t>(j);
        if (overlap) std::sort(first, last, [](const Piece& a, const Piece& b) { return a.at < b.at; });
        for (auto p = first; p != last; ++p) {
          std::memcpy(joined_.get() + (p->offset - from), run_.get() + p->at, p->length);
        }
        ok = WriteTarget(from, joined_.get(), static_cast<std::size_t>(to - from));
      }
      i = j;
    }
  }
  pieces_.clear();
  run_used_ = 0;
  return ok;
}

bool MemoryImageWriter::Flush() {
  if (!run_) return !failed_;
  return WriteRun() && FillHoles();
}

bool MemoryImageWriter::FillHoles() {
  for (const auto& [to, from] : holes_) {
    if (!FillGap(from, to)) return false;
  }
  holes_.clear();
  return true;
}

void MemoryImageWriter::Carve(std::uint64_t from, std::uint64_t to) {
  auto it = holes_.upper_bound(from);  // the first hole that ends after `from`
  while (it != holes_.end() && it->second < to) {
    const std::uint64_t hole_from = it->second;
    const std::uint64_t hole_to = it->first;
    if (hole_from < from) {
      if (hole_to > to) {  // the bytes lie inside the hole: it splits in two
        it->second = to;
        holes_.emplace(from, hole_from);
        return;
      }
      it = holes_.erase(it);
      holes_.emplace(from, hole_from);
      continue;
    }
    if (hole_to > to) {  // its start is written (the usual case: records rising through it)
      it->second = to;
      return;
    }
    it = holes_.erase(it);
  }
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
    if (origin_ == Origin::FirstRecord) length_ = offset;
  } else if (offset < length_) {
    went_back_ = true;
  }
  const std::uint64_t end = offset + n;
  if (end > length_ && !target_.Reserve(end, error_)) {
    failed_ = true;
    return false;
  }
  if (offset < length_ && !holes_.empty()) Carve(offset, std::min(end, length_));

  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    const std::uint64_t last_end = last.offset + last.length;
    // Inside the last piece or right after it (the usual case: records in rising order).
    if (offset >= last.offset && offset <= last_end && last.at + (end - last.offset) <= capacity_) {
      std::memcpy(run_.get() + last.at + (offset - last.offset), bytes.data(), n);
      last.length = static_cast<std::uint32_t>(std::max(last_end, end) - last.offset);
      run_used_ = last.at + last.length;
      length_ = std::max(length_, end);
      return true;
    }
    // A short gap after the image's end while the last piece ends there too: FF bytes into it.
    if (offset > length_ && last_end == length_ && last.at + (end - last.offset) <= capacity_) {
      std::memset(run_.get() + run_used_, 0xFF, static_cast<std::size_t>(offset - last_end));
      std::memcpy(run_.get() + last.at + (offset - last.offset), bytes.data(), n);
      last.length = static_cast<std::uint32_t>(end - last.offset);
      run_used_ = last.at + last.length;
      length_ = end;
      return true;
    }
  }

  std::uint64_t from = offset;  // where the new piece starts
  if (offset > length_) {
    if (offset - length_ + n <= capacity_) {
      from = length_;  // the gap fits into the new piece
    } else {
      if (!WriteRun()) return false;  // what comes before a long gap goes out
      holes_.emplace(offset, length_);
      if (holes_.size() > kMaxHoles && !FillHoles()) return false;
    }
  }
  if (end - from > capacity_) {  // a record longer than the run; only with a tiny run size
    if (!WriteRun()) return false;
    if (from < offset && !FillGap(from, offset)) return false;
    length_ = std::max(length_, end);
    return WriteTarget(offset, bytes.data(), n);
  }
  if ((run_used_ + (end - from) > capacity_ || pieces_.size() >= max_pieces_) && !WriteRun()) return false;
  const auto at = static_cast<std::uint32_t>(run_used_);
  std::memset(run_.get() + at, 0xFF, static_cast<std::size_t>(offset - from));
  std::memcpy(run_.get() + at + (offset - from), bytes.data(), n);
  pieces_.push_back({from, at, static_cast<std::uint32_t>(end - from)});
  run_used_ += static_cast<std::size_t>(end - from);
  length_ = std::max(length_, end);
  return true;
}

}  // namespace ostrel
