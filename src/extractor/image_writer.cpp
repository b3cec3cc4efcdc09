#include "extractor/image_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ostrel {

namespace {

// The least multiple of `block` (a power of two) at or above `offset`.
std::uint64_t RoundUp(std::uint64_t offset, std::uint64_t block) { return (offset + block - 1) & ~(block - 1); }

// Pieces in the order they were put (one comparison for every sort by it: one copy of the sort).
struct ByOrder {
  template <class Piece>
  bool operator()(const Piece& a, const Piece& b) const {
    return a.order < b.order;
  }
};

}  // namespace

FillEnd FillErased(ImageTarget& target, std::uint64_t from, std::uint64_t to, std::span<std::uint8_t> buffer,
                   const std::function<bool()>& keep_going, std::string& error) {
  if (from >= to) return FillEnd::Done;
  const std::size_t size = buffer.size();
  // Only as much of the buffer as the longest piece takes.
  std::memset(buffer.data(), 0xFF, static_cast<std::size_t>(std::min<std::uint64_t>(size, to - from)));
  std::uint64_t since_check = 0;
  while (from < to) {
    // Up to the next multiple of the buffer's size, so that the pieces after the first start on one.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - from % size, to - from));
    if (!target.Reserve(from + n, error) || !target.WriteAt(from, buffer.data(), n, error)) return FillEnd::Failed;
    from += n;
    since_check += n;
    // Before the piece that would take the bytes since the last check past kStopCheckBytes.
    if (from < to && since_check + std::min<std::uint64_t>(size, to - from) > MemoryImageWriter::kStopCheckBytes) {
      since_check = 0;
      if (keep_going && !keep_going()) return FillEnd::Stopped;
    }
  }
  return FillEnd::Done;
}

void SharedImage::Assign(std::uint64_t from, std::uint64_t to, Owner owner) {
  auto it = ranges_.upper_bound(from);  // the first range that ends after `from`
  while (it != ranges_.end() && it->second.start < to) {
    const std::uint64_t end = it->first;
    const Owner old = it->second;
    it = ranges_.erase(it);
    if (old.start < from) ranges_.emplace(from, Owner{old.start, old.segment, old.data});
    if (end > to) it = ranges_.emplace(end, Owner{to, old.segment, old.data}).first;
  }
  // Joined with its neighbours where they have the same owner.
  const auto same = [&](const Owner& o) { return o.segment == owner.segment && o.data == owner.data; };
  if (it != ranges_.end() && it->second.start == to && same(it->second)) {
    to = it->first;
    it = ranges_.erase(it);
  }
  if (it != ranges_.begin()) {
    const auto before = std::prev(it);
    if (before->first == from && same(before->second)) {
      from = before->second.start;
      ranges_.erase(before);
    }
  }
  owner.start = from;
  ranges_.emplace_hint(it, to, owner);
}

bool SharedImage::Write(unsigned segment, std::uint64_t offset, const std::uint8_t* data, std::size_t n,
                        std::span<const Range> ff, std::string& error) {
  const std::uint64_t end = offset + n;
  std::vector<Range> parts;  // the bytes this write may write
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A write that overlaps one under way waits for it, so that their bytes reach the target in
    // the order decided here; others go on side by side.
    done_.wait(lock, [&] {
      return std::none_of(in_flight_.begin(), in_flight_.end(),
                          [&](const Range& r) { return r.first < end && offset < r.second; });
    });
    // Not data of a later segment, and FF only where nothing is.
    const auto allow = [&](std::uint64_t from, std::uint64_t to, bool is_data) {
      auto it = ranges_.upper_bound(from);
      while (from < to) {
        std::uint64_t until = to;
        bool may = true;
        if (it != ranges_.end() && it->second.start <= from) {
          until = std::min(to, it->first);
          may = is_data && (!it->second.data || it->second.segment <= segment);
          ++it;
        } else if (it != ranges_.end()) {
          until = std::min(to, it->second.start);
        }
        if (may) {
          if (!parts.empty() && parts.back().second == from) {
            parts.back().second = until;
          } else {
            parts.emplace_back(from, until);
          }
        }
        from = until;
      }
    };
    std::uint64_t at = offset;
    for (const Range& gap : ff) {
      allow(at, gap.first, true);
      allow(gap.first, gap.second, false);
      at = gap.second;
    }
    allow(at, end, true);
    // What is written now belongs to this segment, as data or as FF.
    std::size_t g = 0;
    for (const Range& part : parts) {
      std::uint64_t from = part.first;
      while (from < part.second) {
        while (g < ff.size() && ff[g].second <= from) ++g;
        const bool in_gap = g < ff.size() && ff[g].first <= from;
        const std::uint64_t until = std::min(part.second, in_gap          ? ff[g].second
                                                          : g < ff.size() ? ff[g].first
                                                                          : part.second);
        Assign(from, until, {0, segment, !in_gap});
        from = until;
      }
    }
    in_flight_.emplace_back(offset, end);
  }
  bool ok = true;
  for (const Range& part : parts) {
    ok = ok && target_.WriteAt(part.first, data + (part.first - offset),
                               static_cast<std::size_t>(part.second - part.first), error);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    in_flight_.erase(std::find(in_flight_.begin(), in_flight_.end(), Range{offset, end}));
  }
  done_.notify_all();
  return ok;
}

std::vector<SharedImage::Range> SharedImage::Gaps(std::uint64_t length) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Range> gaps;
  std::uint64_t reach = 0;
  for (const auto& [end, owner] : ranges_) {
    if (owner.start >= length) break;
    if (owner.start > reach) gaps.emplace_back(reach, owner.start);
    reach = end;
  }
  if (reach < length) gaps.emplace_back(reach, length);
  return gaps;
}

bool SharedImage::Overflowed() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ranges_.size() > kMaxRanges;
}

MemoryImageWriter::MemoryImageWriter(ImageTarget& target, std::size_t run_size)
    : target_(target),
      capacity_(std::clamp<std::size_t>(run_size, 256, std::size_t{1} << 30)),
      max_pieces_(std::max<std::size_t>(capacity_ / 16, 16)),
      align_(std::bit_floor(capacity_ / 2)),
      block_(std::bit_floor(capacity_)),
      origin_(Origin::Zero) {}

MemoryImageWriter::MemoryImageWriter(SharedImage& image, unsigned segment, std::size_t run_size)
    : MemoryImageWriter(image.Target(), run_size) {
  origin_ = Origin::Shared;
  shared_ = &image;
  segment_ = segment;
}

bool MemoryImageWriter::WriteTarget(std::uint64_t offset, const std::uint8_t* data, std::size_t n) {
  if (failed_) return false;
  if (n != 0) {
    const bool ok =
        shared_ ? shared_->Write(segment_, offset, data, n, {}, error_) : target_.WriteAt(offset, data, n, error_);
    if (!ok) failed_ = true;
  }
  return !failed_;
}

// The pieces in offset order; pieces that touch, overlap or stand at most kJoinGap apart are one
// write, the gaps between them filled with FF (which the shared image lets lose to any data).
bool MemoryImageWriter::WriteRunShared() {
  bool ok = !failed_;
  if (ok && !took_aside_) TakeAside();
  took_aside_ = false;
  if (ok && !pieces_.empty()) {
    const auto by_offset = [](const Piece& a, const Piece& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.at < b.at;
    };
    if (!std::is_sorted(pieces_.begin(), pieces_.end(), by_offset))
      std::sort(pieces_.begin(), pieces_.end(), by_offset);
    const std::size_t room = 2 * capacity_;
    if (!joined_) joined_.reset(new std::uint8_t[room]);
    for (std::size_t i = 0; ok && i < pieces_.size();) {
      const std::uint64_t from = pieces_[i].offset;
      std::uint64_t to = from + pieces_[i].length;
      ff_.clear();
      bool overlap = false;
      // Pieces that overlap or touch are one chain, no longer than the bytes of its pieces (so
      // within `room`); chains at most kJoinGap apart join while the write fits in `room`. A
      // write ends only between chains, so that no two writes overlap: where pieces overlap, the
      // later piece wins within one write.
      std::size_t j = i + 1;
      for (;;) {
        for (; j < pieces_.size() && pieces_[j].offset <= to; ++j) {
          overlap = overlap || pieces_[j].offset < to;
          to = std::max(to, pieces_[j].offset + pieces_[j].length);
        }
        if (j == pieces_.size() || pieces_[j].offset > to + kJoinGap) break;
        std::uint64_t chain_end = pieces_[j].offset + pieces_[j].length;
        for (std::size_t k = j + 1; k < pieces_.size() && pieces_[k].offset <= chain_end; ++k) {
          chain_end = std::max(chain_end, pieces_[k].offset + pieces_[k].length);
        }
        if (chain_end - from > room) break;
        ff_.emplace_back(to, pieces_[j].offset);
        to = pieces_[j].offset + pieces_[j].length;
        ++j;
      }
      if (j == i + 1) {
        ok = WriteTarget(from, run_.get() + pieces_[i].at, pieces_[i].length);
      } else {
        const auto first = pieces_.begin() + static_cast<std::ptrdiff_t>(i);
        const auto last = pieces_.begin() + static_cast<std::ptrdiff_t>(j);
        // Where they overlap, older bytes first.
        if (overlap) std::sort(first, last, ByOrder{});
        for (const SharedImage::Range& gap : ff_) {
          std::memset(joined_.get() + (gap.first - from), 0xFF, static_cast<std::size_t>(gap.second - gap.first));
        }
        for (auto p = first; p != last; ++p) {
          std::memcpy(joined_.get() + (p->offset - from), run_.get() + p->at, p->length);
        }
        if (!failed_ &&
            !shared_->Write(segment_, from, joined_.get(), static_cast<std::size_t>(to - from), ff_, error_)) {
          failed_ = true;
        }
        ok = !failed_;
      }
      i = j;
    }
  }
  pieces_.clear();
  run_used_ = 0;
  run_low_ = UINT64_MAX;
  run_high_ = 0;
  return ok;
}

void MemoryImageWriter::TakeTouching(std::uint64_t low, std::uint64_t high, std::vector<Piece>& taken) {
  for (bool took = true; took && !aside_pieces_.empty();) {
    took = false;
    // No piece kept aside is longer than kMaxStray, so those that touch `low` begin at most
    // that far below it.
    const auto first =
        std::lower_bound(aside_pieces_.begin(), aside_pieces_.end(), low - std::min<std::uint64_t>(low, kMaxStray),
                         [](const Piece& p, std::uint64_t o) { return p.offset < o; });
    auto last = first;
    for (; last != aside_pieces_.end() && last->offset <= high; ++last) {
      if (last->offset + last->length < low) continue;
      taken.push_back(*last);
      if (has_last_aside_ && last->order == last_aside_.order) has_last_aside_ = false;
      low = std::min(low, last->offset);
      high = std::max(high, last->offset + last->length);
      last->at = UINT32_MAX;  // taken
      took = true;
    }
    aside_pieces_.erase(std::remove_if(first, last, [](const Piece& p) { return p.at == UINT32_MAX; }), last);
  }
  if (aside_pieces_.empty()) aside_used_ = 0;
}

void MemoryImageWriter::TakeAside() {
  if (aside_pieces_.empty() || pieces_.empty()) return;
  std::uint64_t low = pieces_[0].offset;
  std::uint64_t high = low;
  for (const Piece& p : pieces_) {
    low = std::min(low, p.offset);
    high = std::max(high, p.offset + p.length);
  }
  taken_.clear();
  TakeTouching(low, high, taken_);
  for (const Piece& p : taken_) {
    std::memcpy(run_.get() + run_used_, aside_.get() + p.at, p.length);
    pieces_.push_back({p.offset, static_cast<std::uint32_t>(run_used_), p.length, p.order});
    run_used_ += p.length;
  }
}

// Called when the run is empty: the pieces kept aside become the run, which goes out (sorted,
// near ones joined).
bool MemoryImageWriter::WriteAside() {
  for (const Piece& p : aside_pieces_) {
    std::memcpy(run_.get() + run_used_, aside_.get() + p.at, p.length);
    pieces_.push_back({p.offset, static_cast<std::uint32_t>(run_used_), p.length, p.order});
    run_used_ += p.length;
  }
  aside_pieces_.clear();
  aside_used_ = 0;
  has_last_aside_ = false;
  return WriteRunShared();
}

bool MemoryImageWriter::KeepAside(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!aside_) aside_.reset(new std::uint8_t[capacity_]);
  if (aside_used_ + bytes.size() > capacity_ || aside_pieces_.size() >= max_pieces_) {
    // Room taken by pieces that went out with a run is made free first (into a buffer of its
    // own: the pieces' bytes do not lie in their order).
    const std::unique_ptr<std::uint8_t[]> packed(new std::uint8_t[capacity_]);
    std::size_t used = 0;
    for (Piece& p : aside_pieces_) {
      std::memcpy(packed.get() + used, aside_.get() + p.at, p.length);
      p.at = static_cast<std::uint32_t>(used);
      used += p.length;
    }
    std::memcpy(aside_.get(), packed.get(), used);
    aside_used_ = used;
    // Still full: the run goes out first, with those it reaches (some may be newer than its own
    // pieces), then the others, which no piece written later overlaps.
    if ((aside_used_ + bytes.size() > capacity_ || aside_pieces_.size() >= max_pieces_) &&
        !(WriteRun() && WriteAside())) {
      return false;
    }
  }
  std::memcpy(aside_.get() + aside_used_, bytes.data(), bytes.size());
  const Piece piece{offset, static_cast<std::uint32_t>(aside_used_), static_cast<std::uint32_t>(bytes.size()), puts_};
  aside_pieces_.insert(std::upper_bound(aside_pieces_.begin(), aside_pieces_.end(), offset,
                                        [](std::uint64_t o, const Piece& p) { return o < p.offset; }),
                       piece);
  aside_used_ += bytes.size();
  has_last_aside_ = true;
  last_aside_ = piece;
  return true;
}

void MemoryImageWriter::Widen(std::uint64_t offset, std::uint64_t end) {
  run_low_ = std::min(run_low_, offset);
  run_high_ = std::max(run_high_, end);
}

bool MemoryImageWriter::AppendToLast(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (pieces_.empty()) return false;
  Piece& last = pieces_.back();
  const std::uint64_t last_end = last.offset + last.length;
  const std::uint64_t end = offset + bytes.size();
  if (offset < last.offset || offset > last_end || last.at + (end - last.offset) > capacity_) return false;
  std::memcpy(run_.get() + last.at + (offset - last.offset), bytes.data(), bytes.size());
  last.length = static_cast<std::uint32_t>(std::max(last_end, end) - last.offset);
  last.order = puts_;  // Origin::Shared: the pieces made before it are older than all its bytes
  run_used_ = last.at + last.length;
  return true;
}

// The run goes out up to the last multiple of align_ (half the run, or less) below the end of
// its last piece; the bytes from there on stay, as the next run's first pieces. Records in rising
// order then go out in writes that start and end on such a multiple, which the file system
// takes in larger pages than writes that start and end anywhere. Every piece is cut at the same
// address (those kept aside that the run reaches taken in first), so each byte's pieces go out
// together, in their order. `need`: the bytes of the record that comes next, which must fit.
bool MemoryImageWriter::WriteRunAligned(std::size_t need) {
  if (pieces_.empty()) return WriteRun();
  const std::uint64_t end = pieces_.back().offset + pieces_.back().length;
  const std::uint64_t cut = end / align_ * align_;
  if (cut <= run_low_) return WriteRun();
  TakeAside();
  std::size_t kept = 0;  // bytes, and pieces: both leave room for the next run's own
  std::size_t kept_pieces = 0;
  for (const Piece& p : pieces_) {
    if (p.offset + p.length <= cut) continue;
    kept += static_cast<std::size_t>(p.offset + p.length - std::max(p.offset, cut));
    ++kept_pieces;
  }
  if (kept > capacity_ / 2 || kept + need > capacity_ || kept_pieces > max_pieces_ / 2) return WriteRun();
  // The bytes kept stay where they are while the run goes out (run_used_ still counts them, so
  // no piece taken in from aside goes there), then move to the run's start.
  carried_.clear();
  for (Piece& p : pieces_) {
    const std::uint64_t p_end = p.offset + p.length;
    if (p_end <= cut) continue;
    const std::uint64_t from = std::max(p.offset, cut);
    carried_.push_back(
        {from, p.at + static_cast<std::uint32_t>(from - p.offset), static_cast<std::uint32_t>(p_end - from), p.order});
    p.length = static_cast<std::uint32_t>(from - p.offset);  // 0 for a piece wholly above the cut
  }
  std::erase_if(pieces_, [](const Piece& p) { return p.length == 0; });
  took_aside_ = true;  // the run's TakeAside() would find nothing more
  if (!WriteRun()) return false;
  if (carried_.empty()) return true;
  // To the run's start, in place (each moves down). The record that filled the run follows
  // them as a piece of its own, the last one, which the records after it may continue.
  std::sort(carried_.begin(), carried_.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
  std::size_t at = 0;
  for (Piece& p : carried_) {
    std::memmove(run_.get() + at, run_.get() + p.at, p.length);
    p.at = static_cast<std::uint32_t>(at);
    at += p.length;
  }
  for (const Piece& p : carried_) {
    pieces_.push_back(p);
    Widen(p.offset, p.offset + p.length);
  }
  run_used_ = at;
  return true;
}

bool MemoryImageWriter::StartShared(std::uint64_t offset, std::uint64_t end) {
  ++puts_;
  // The second half of the run takes the pieces kept aside that go out with it.
  if (!run_) run_.reset(new std::uint8_t[2 * capacity_]);
  if (end > length_ && !target_.Reserve(end, error_)) {
    failed_ = true;
    return false;
  }
  if (!has_data_) {
    has_data_ = true;
    first_ = offset;
  } else if (offset < length_) {
    went_back_ = true;
  }
  return true;
}

bool MemoryImageWriter::PutShared(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::uint64_t end = offset + n;
  const bool first = !has_data_;
  if (!StartShared(offset, end)) return false;
  if (first && n <= kMaxStray) {
    // It may be one moved away from the others; the next one tells where they go on.
    length_ = end;
    return KeepAside(offset, bytes);
  }
  if (!has_near_) {
    has_near_ = true;
  } else {
    // A small record far from the last one that went into the run is kept aside, unless it
    // continues the one kept aside last: the records go on from there.
    const bool far = offset > near_to_ + capacity_ || end + capacity_ < near_from_;
    if (far && n <= kMaxStray) {
      const bool continues =
          has_last_aside_ && (offset == last_aside_.offset + last_aside_.length || end == last_aside_.offset);
      if (!continues) {
        length_ = std::max(length_, end);
        return KeepAside(offset, bytes);
      }
    }
  }
  length_ = std::max(length_, end);
  near_from_ = offset;
  near_to_ = end;
  Widen(offset, end);
  if (AppendToLast(offset, bytes)) return true;
  // Without holes, PutLongShared() writes nothing into the bytes.
  if (n > capacity_) return PutLongShared(offset, {const_cast<std::uint8_t*>(bytes.data()), n}, {});
  if ((run_used_ + n > capacity_ || pieces_.size() >= max_pieces_) && !WriteRunAligned(n)) return false;
  Widen(offset, end);
  std::memcpy(run_.get() + run_used_, bytes.data(), n);
  pieces_.push_back({offset, static_cast<std::uint32_t>(run_used_), static_cast<std::uint32_t>(n), puts_});
  run_used_ += n;
  return true;
}

bool MemoryImageWriter::PutSpaced(std::uint64_t offset, std::span<std::uint8_t> bytes,
                                  std::span<const SharedImage::Range> holes) {
  if (holes.empty()) return Put(offset, bytes);
  if (origin_ != Origin::Shared || bytes.size() <= capacity_) {
    std::uint64_t from = offset;
    for (const SharedImage::Range& hole : holes) {
      if (!Put(from,
               bytes.subspan(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(hole.first - from)))) {
        return false;
      }
      from = hole.second;
    }
    return Put(from, bytes.subspan(static_cast<std::size_t>(from - offset)));
  }
  // As PutShared() takes a long record.
  const std::uint64_t end = offset + bytes.size();
  if (failed_ || !StartShared(offset, end)) return false;
  length_ = std::max(length_, end);
  has_near_ = true;
  near_from_ = offset;
  near_to_ = end;
  Widen(offset, end);
  return PutLongShared(offset, bytes, holes);
}

// Longer than the run: as in PutLong(), its bytes up to the next multiple of block_ join the
// run, which then goes out; the pieces kept aside that the record touches are older, so their
// bytes lose but in its holes; the bytes from there to the last multiple of block_ below its end
// go to the image at once, and the rest begins the next run, for the next record to continue.
bool MemoryImageWriter::PutLongShared(std::uint64_t offset, std::span<std::uint8_t> bytes,
                                      std::span<const SharedImage::Range> holes) {
  const std::uint64_t end = offset + bytes.size();
  const std::uint64_t head_end = std::min(end, RoundUp(offset, block_));
  const std::uint64_t cut = std::max(head_end, end / block_ * block_);
  // The bytes of [from, to) between the holes, into the run.
  const auto into_run = [&](std::uint64_t from, std::uint64_t to) {
    std::size_t h = 0;
    while (from < to) {
      while (h < holes.size() && holes[h].second <= from) ++h;
      if (h < holes.size() && holes[h].first <= from) {
        from = holes[h].second;
        continue;
      }
      const std::uint64_t until = h < holes.size() ? std::min(to, holes[h].first) : to;
      const auto part = bytes.subspan(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(until - from));
      if (!AppendToLast(from, part)) {
        if ((run_used_ + part.size() > capacity_ || pieces_.size() >= max_pieces_) && !WriteRun()) return false;
        std::memcpy(run_.get() + run_used_, part.data(), part.size());
        pieces_.push_back(
            {from, static_cast<std::uint32_t>(run_used_), static_cast<std::uint32_t>(part.size()), puts_});
        run_used_ += part.size();
        Widen(from, until);
      }
      from = until;
    }
    return true;
  };
  if (!into_run(offset, head_end) || !WriteRun()) return false;
  ff_.clear();
  for (const SharedImage::Range& hole : holes) {
    if (hole.second > head_end && hole.first < cut) {
      ff_.emplace_back(std::max(hole.first, head_end), std::min(hole.second, cut));
      std::memset(bytes.data() + (ff_.back().first - offset), 0xFF,
                  static_cast<std::size_t>(ff_.back().second - ff_.back().first));
    }
  }
  // The pieces kept aside that the record touches are older than it (in the order put, where
  // they overlap each other): what they hold outside the part written at once goes out now, and
  // inside it they fill its holes and go out with it.
  taken_.clear();
  TakeTouching(offset, end, taken_);
  std::sort(taken_.begin(), taken_.end(), ByOrder{});
  filled_.clear();
  for (const Piece& p : taken_) {
    const std::uint64_t p_end = p.offset + p.length;
    const std::uint8_t* p_bytes = aside_.get() + p.at;
    if (p.offset < head_end &&
        !WriteTarget(p.offset, p_bytes, static_cast<std::size_t>(std::min(p_end, head_end) - p.offset))) {
      return false;
    }
    const std::uint64_t above = std::max(p.offset, cut);
    if (p_end > cut && !WriteTarget(above, p_bytes + (above - p.offset), static_cast<std::size_t>(p_end - above))) {
      return false;
    }
    for (const SharedImage::Range& hole : ff_) {
      const std::uint64_t from = std::max(hole.first, p.offset);
      const std::uint64_t to = std::min(hole.second, p_end);
      if (from >= to) continue;
      std::memcpy(bytes.data() + (from - offset), p_bytes + (from - p.offset), static_cast<std::size_t>(to - from));
      filled_.emplace_back(from, to);
    }
  }
  // The holes that no piece filled stay FF.
  for (const SharedImage::Range& f : filled_) {
    spare_ff_.clear();
    for (const SharedImage::Range& hole : ff_) {
      if (f.second <= hole.first || hole.second <= f.first) {
        spare_ff_.push_back(hole);
        continue;
      }
      if (hole.first < f.first) spare_ff_.emplace_back(hole.first, f.first);
      if (f.second < hole.second) spare_ff_.emplace_back(f.second, hole.second);
    }
    ff_.swap(spare_ff_);
  }
  if (cut > head_end && !failed_ &&
      !shared_->Write(segment_, head_end, bytes.data() + (head_end - offset), static_cast<std::size_t>(cut - head_end),
                      ff_, error_)) {
    failed_ = true;
  }
  return !failed_ && into_run(cut, end);
}

// The pieces in offset order; each stretch of pieces that touch or overlap is one write, put
// together in joined_ (in the order written, where they overlap).
bool MemoryImageWriter::WriteRun() {
  if (origin_ == Origin::Shared) return WriteRunShared();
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
  if (origin_ == Origin::Shared) return WriteRun() && WriteAside();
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
  if (origin_ == Origin::Shared) return PutShared(offset, bytes);
  if (!run_) run_.reset(new std::uint8_t[capacity_]);
  if (!has_data_) {
    has_data_ = true;
    first_ = offset;
  } else if (offset < length_) {
    went_back_ = true;
  }
  const std::uint64_t end = offset + n;
  if (end > length_ && !target_.Reserve(end, error_)) {
    failed_ = true;
    return false;
  }
  if (offset < length_ && !holes_.empty()) Carve(offset, std::min(end, length_));
  return n > capacity_ ? PutLong(offset, bytes) : PutShort(offset, bytes);
}

// A record longer than the run: its bytes up to the next multiple of block_ join the run (as a
// short record would, usually continuing the last bytes of the record before it), those from
// there to the last multiple of block_ below its end go to the target at once, and the rest
// stays in the run, for the next record to continue. Records in rising order then go out in
// writes that start and end on multiples of block_, which the file system takes in larger
// pages than writes that start and end anywhere.
bool MemoryImageWriter::PutLong(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = offset + bytes.size();
  const std::uint64_t head_end = std::min(end, RoundUp(offset, block_));
  const auto head = static_cast<std::size_t>(head_end - offset);
  // With no head, a gap before the record is still to be filled or kept as a hole.
  if ((head > 0 || offset > length_) && !PutShort(offset, bytes.first(head))) return false;
  const std::uint64_t cut = std::max(head_end, end / block_ * block_);
  if (cut > head_end) {
    if (!WriteRun()) return false;  // older pieces may lie under the record's bytes
    if (!WriteTarget(head_end, bytes.data() + head, static_cast<std::size_t>(cut - head_end))) return false;
    length_ = std::max(length_, cut);
  }
  return cut == end || PutShort(cut, bytes.subspan(static_cast<std::size_t>(cut - offset)));
}

// A record of at most the run's size (or none: only the gap before `offset`), once Put() has
// taken its bytes out of the holes.
bool MemoryImageWriter::PutShort(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::uint64_t end = offset + n;
  // Inside the last piece or right after it (the usual case: records in rising order).
  if (AppendToLast(offset, bytes)) {
    length_ = std::max(length_, end);
    return true;
  }
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    const std::uint64_t last_end = last.offset + last.length;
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
  if (end == from) {  // no bytes, and the gap before them is a hole
    length_ = std::max(length_, end);
    return true;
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
