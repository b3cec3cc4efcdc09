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
                        std::span<const Range> ff, std::string& error, std::span<const Held> held) {
  const std::uint64_t end = offset + n;
  // The write's ranges that are no data of this segment, rising: FF, or a record handed over.
  struct Mark {
    std::uint64_t from;
    std::uint64_t to;
    bool data;
    unsigned segment;
  };
  std::vector<Mark> marks;
  marks.reserve(ff.size() + held.size());
  {
    std::size_t h = 0;
    for (const Range& gap : ff) {
      for (; h < held.size() && held[h].from < gap.first; ++h)
        marks.push_back({held[h].from, held[h].to, true, held[h].segment});
      marks.push_back({gap.first, gap.second, false, segment});
    }
    for (; h < held.size(); ++h) marks.push_back({held[h].from, held[h].to, true, held[h].segment});
  }
  struct Part {
    std::uint64_t from;
    std::uint64_t to;
    Owner owner;
  };
  std::vector<Part> parts;  // the bytes this write may write, and whose they become
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A write that overlaps one under way waits for it, so that their bytes reach the target in
    // the order decided here; others go on side by side.
    done_.wait(lock, [&] {
      return std::none_of(in_flight_.begin(), in_flight_.end(),
                          [&](const Range& r) { return r.first < end && offset < r.second; });
    });
    // Data of this segment: not over data of a later segment; a record handed over: not over
    // data of its own segment or a later one; FF: only where nothing is.
    const auto allow = [&](std::uint64_t from, std::uint64_t to, bool is_data, unsigned of, bool handed) {
      auto it = ranges_.upper_bound(from);
      while (from < to) {
        std::uint64_t until = to;
        bool may = true;
        if (it != ranges_.end() && it->second.start <= from) {
          until = std::min(to, it->first);
          may = is_data && (!it->second.data || it->second.segment < of || (!handed && it->second.segment == of));
          ++it;
        } else if (it != ranges_.end()) {
          until = std::min(to, it->second.start);
        }
        if (may) {
          const Owner owner{0, of, is_data};
          const Part* const last = parts.empty() ? nullptr : &parts.back();
          if (last && last->to == from && last->owner.segment == of && last->owner.data == is_data) {
            parts.back().to = until;
          } else {
            parts.push_back({from, until, owner});
          }
        }
        from = until;
      }
    };
    std::uint64_t at = offset;
    for (const Mark& m : marks) {
      allow(at, m.from, true, segment, false);
      allow(m.from, m.to, m.data, m.segment, m.data);
      at = m.to;
    }
    allow(at, end, true, segment, false);
    // What is written now belongs to its segment, as data or as FF.
    for (const Part& part : parts) Assign(part.from, part.to, part.owner);
    in_flight_.emplace_back(offset, end);
  }
  bool ok = true;
  for (std::size_t i = 0; ok && i < parts.size();) {
    // Parts that touch are one write, whoever they belong to.
    std::size_t j = i + 1;
    while (j < parts.size() && parts[j].from == parts[j - 1].to) ++j;
    ok = target_.WriteAt(parts[i].from, data + (parts[i].from - offset),
                         static_cast<std::size_t>(parts[j - 1].to - parts[i].from), error);
    i = j;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    in_flight_.erase(std::find(in_flight_.begin(), in_flight_.end(), Range{offset, end}));
  }
  done_.notify_all();
  return ok;
}

bool SharedImage::Offer(unsigned segment, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = offset + bytes.size();
  const std::size_t cost = bytes.size() + kOfferCost;
  if (bytes.empty() || bytes.size() > kMaxHeldBytes) return false;
  const std::lock_guard<std::mutex> lock(mutex_);
  // Data of its segment there: older than the record, which must then win over it.
  for (auto it = ranges_.upper_bound(offset); it != ranges_.end() && it->second.start < end; ++it) {
    if (it->second.data && it->second.segment == segment) return false;
  }
  // A record of its segment handed over before, which it must win over.
  for (auto it = offered_.lower_bound({offset >= kMaxHeldBytes ? offset - kMaxHeldBytes : 0, 0});
       it != offered_.end() && it->first.first < end; ++it) {
    const Stray& o = it->second;
    if (o.segment == segment && o.offset + o.bytes.size() > offset) return false;
  }
  std::size_t left = budget_->load(std::memory_order_relaxed);
  do {
    if (left < cost) return false;
  } while (!budget_->compare_exchange_weak(left, left - cost, std::memory_order_relaxed));
  offered_.emplace(std::make_pair(offset, offers_++), Stray{offset, segment, {bytes.begin(), bytes.end()}});
  return true;
}

void SharedImage::Refund(const Stray& stray) {
  budget_->fetch_add(stray.bytes.size() + kOfferCost, std::memory_order_relaxed);
}

void SharedImage::Claim(std::uint64_t from, std::uint64_t to, std::vector<Stray>& out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = offered_.lower_bound({from >= kMaxHeldBytes ? from - kMaxHeldBytes : 0, 0});
       it != offered_.end() && it->first.first <= to;) {
    if (it->second.offset + it->second.bytes.size() < from) {
      ++it;
      continue;
    }
    Refund(it->second);
    out.push_back(std::move(it->second));
    it = offered_.erase(it);
  }
}

void SharedImage::Claim(unsigned only, std::vector<Stray>& out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = offered_.begin(); it != offered_.end();) {
    if (it->second.segment != only) {
      ++it;
      continue;
    }
    Refund(it->second);
    out.push_back(std::move(it->second));
    it = offered_.erase(it);
  }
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

// The pieces in offset order, with the records handed over near them; pieces that touch,
// overlap or stand at most kJoinGap apart are one write, the gaps between them filled with FF
// (which the shared image lets lose to any data).
bool MemoryImageWriter::WriteRunShared() {
  bool ok = !failed_;
  if (ok) TakeAside();
  if (ok && !pieces_.empty()) {
    const auto by_offset = [](const Piece& a, const Piece& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.held != b.held ? a.held < b.held : a.at < b.at;
    };
    if (!std::is_sorted(pieces_.begin(), pieces_.end(), by_offset))
      std::sort(pieces_.begin(), pieces_.end(), by_offset);
    ClaimNear();
    if (!claimed_.empty()) std::sort(pieces_.begin(), pieces_.end(), by_offset);
    // A record handed over that overlaps another piece goes out on its own: where its bytes may
    // go is for the shared image to say, byte by byte.
    std::vector<Piece> loose;
    std::uint64_t reach = 0;
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
      Piece& p = pieces_[k];
      const std::uint64_t end = p.offset + p.length;
      if (p.held >= 0 && ((k > 0 && reach > p.offset) || (k + 1 < pieces_.size() && pieces_[k + 1].offset < end))) {
        loose.push_back(p);
        p.length = 0;
      }
      reach = std::max(reach, end);
    }
    if (!loose.empty()) std::erase_if(pieces_, [](const Piece& p) { return p.length == 0; });
    const std::size_t room = 2 * capacity_;
    if (!joined_) joined_.reset(new std::uint8_t[room]);
    for (std::size_t i = 0; ok && i < pieces_.size();) {
      const std::uint64_t from = pieces_[i].offset;
      std::uint64_t to = from + pieces_[i].length;
      ff_.clear();
      held_ranges_.clear();
      bool overlap = false;
      std::size_t j = i + 1;
      for (; j < pieces_.size() && pieces_[j].offset <= to + kJoinGap; ++j) {
        const std::uint64_t end = std::max(to, pieces_[j].offset + pieces_[j].length);
        if (end - from > room) break;
        if (pieces_[j].offset > to) ff_.emplace_back(to, pieces_[j].offset);
        overlap = overlap || pieces_[j].offset < to;
        to = end;
      }
      for (std::size_t k = i; k < j; ++k) {
        const Piece& p = pieces_[k];
        if (p.held >= 0) held_ranges_.push_back({p.offset, p.offset + p.length, static_cast<unsigned>(p.held)});
      }
      if (j == i + 1) {
        if (held_ranges_.empty()) {
          ok = WriteTarget(from, PieceBytes(pieces_[i]), pieces_[i].length);
        } else if (!shared_->Write(segment_, from, PieceBytes(pieces_[i]), pieces_[i].length, {}, error_,
                                   held_ranges_)) {
          failed_ = true;
          ok = false;
        }
      } else {
        const auto first = pieces_.begin() + static_cast<std::ptrdiff_t>(i);
        const auto last = pieces_.begin() + static_cast<std::ptrdiff_t>(j);
        // Where they overlap, older bytes first (records handed over overlap none here).
        if (overlap) std::sort(first, last, [](const Piece& a, const Piece& b) { return a.order < b.order; });
        for (const SharedImage::Range& gap : ff_) {
          std::memset(joined_.get() + (gap.first - from), 0xFF, static_cast<std::size_t>(gap.second - gap.first));
        }
        for (auto p = first; p != last; ++p) std::memcpy(joined_.get() + (p->offset - from), PieceBytes(*p), p->length);
        if (!failed_ && !shared_->Write(segment_, from, joined_.get(), static_cast<std::size_t>(to - from), ff_, error_,
                                        held_ranges_)) {
          failed_ = true;
        }
        ok = !failed_;
      }
      i = j;
    }
    for (const Piece& p : loose) {
      if (!ok) break;
      const SharedImage::Held range{p.offset, p.offset + p.length, static_cast<unsigned>(p.held)};
      if (!shared_->Write(segment_, p.offset, PieceBytes(p), p.length, {}, error_, {&range, 1})) {
        failed_ = true;
        ok = false;
      }
    }
  }
  pieces_.clear();
  run_used_ = 0;
  held_.clear();
  run_low_ = UINT64_MAX;
  run_high_ = 0;
  return ok;
}

void MemoryImageWriter::ClaimNear() {
  claimed_.clear();
  // Stretch by stretch of pieces near each other (pieces_ is in offset order).
  for (std::size_t i = 0; i < pieces_.size();) {
    const std::uint64_t from = pieces_[i].offset;
    std::uint64_t to = from + pieces_[i].length;
    std::size_t j = i + 1;
    for (; j < pieces_.size() && pieces_[j].offset <= to + kJoinGap; ++j) {
      to = std::max(to, pieces_[j].offset + pieces_[j].length);
    }
    shared_->Claim(from, to, claimed_);
    i = j;
  }
  TakeHeld();
}

void MemoryImageWriter::TakeHeld() {
  for (const SharedImage::Stray& c : claimed_) {
    pieces_.push_back({c.offset, static_cast<std::uint32_t>(held_.size()), static_cast<std::uint32_t>(c.bytes.size()),
                       0, static_cast<int>(c.segment)});
    held_.insert(held_.end(), c.bytes.begin(), c.bytes.end());
  }
}

void MemoryImageWriter::TakeAside() {
  if (aside_pieces_.empty() || pieces_.empty()) return;
  std::uint64_t low = pieces_[0].offset;
  std::uint64_t high = low;
  for (const Piece& p : pieces_) {
    low = std::min(low, p.offset);
    high = std::max(high, p.offset + p.length);
  }
  // Those that touch the run's reach, and those that touch them in turn: a piece kept aside
  // that overlaps another must go out with it, the later one winning.
  for (bool took = true; took;) {
    took = false;
    for (Piece& p : aside_pieces_) {
      if (p.length == 0 || p.offset > high || p.offset + p.length < low) continue;
      std::memcpy(run_.get() + run_used_, aside_.get() + p.at, p.length);
      pieces_.push_back({p.offset, static_cast<std::uint32_t>(run_used_), p.length, p.order});
      run_used_ += p.length;
      low = std::min(low, p.offset);
      high = std::max(high, p.offset + p.length);
      p.length = 0;
      took = true;
    }
  }
  std::erase_if(aside_pieces_, [](const Piece& p) { return p.length == 0; });
  if (aside_pieces_.empty()) {
    aside_used_ = 0;
    aside_low_ = UINT64_MAX;
    aside_high_ = 0;
  }
}

// Called when the run is empty: the pieces kept aside become the run, which goes out.
bool MemoryImageWriter::WriteAside() {
  for (const Piece& p : aside_pieces_) {
    std::memcpy(run_.get() + run_used_, aside_.get() + p.at, p.length);
    pieces_.push_back({p.offset, static_cast<std::uint32_t>(run_used_), p.length, p.order});
    run_used_ += p.length;
  }
  aside_pieces_.clear();
  aside_used_ = 0;
  aside_low_ = UINT64_MAX;
  aside_high_ = 0;
  return WriteRunShared();
}

bool MemoryImageWriter::SetAside(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::uint64_t end = offset + bytes.size();
  has_aside_ = true;
  aside_from_ = offset;
  aside_to_ = end;
  // Handed over only when no record of this writer that it must win over is still to be
  // written: none in the run's reach or the reach of those kept aside (the shared image knows
  // of those written and handed over).
  const auto meets = [&](std::uint64_t low, std::uint64_t high) { return offset <= high && end >= low; };
  if (!meets(run_low_, run_high_) && !meets(aside_low_, aside_high_) && shared_->Offer(segment_, offset, bytes)) {
    return true;
  }
  return KeepAside(offset, bytes);
}

bool MemoryImageWriter::KeepAside(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!aside_) aside_.reset(new std::uint8_t[capacity_]);
  if (aside_used_ + bytes.size() > capacity_ || aside_pieces_.size() >= max_pieces_) {
    // Room taken by pieces that went out with a run is made free first.
    std::size_t used = 0;
    for (Piece& p : aside_pieces_) {
      std::memmove(aside_.get() + used, aside_.get() + p.at, p.length);
      p.at = static_cast<std::uint32_t>(used);
      used += p.length;
    }
    aside_used_ = used;
    // Still full: the run goes out first, with those it reaches (some may be newer than its own
    // pieces), then the others, which no piece written later overlaps.
    if ((aside_used_ + bytes.size() > capacity_ || aside_pieces_.size() >= max_pieces_) &&
        !(WriteRun() && WriteAside())) {
      return false;
    }
  }
  std::memcpy(aside_.get() + aside_used_, bytes.data(), bytes.size());
  aside_pieces_.push_back(
      {offset, static_cast<std::uint32_t>(aside_used_), static_cast<std::uint32_t>(bytes.size()), puts_});
  aside_used_ += bytes.size();
  aside_low_ = std::min(aside_low_, offset);
  aside_high_ = std::max(aside_high_, offset + bytes.size());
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

bool MemoryImageWriter::PutShared(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::uint64_t end = offset + n;
  ++puts_;
  // The second half of the run takes the pieces kept aside that go out with it.
  if (!run_) run_.reset(new std::uint8_t[2 * capacity_]);
  if (end > length_ && !target_.Reserve(end, error_)) {
    failed_ = true;
    return false;
  }
  const bool first = !has_data_;
  if (first) {
    has_data_ = true;
    first_ = offset;
  } else if (offset < length_) {
    went_back_ = true;
  }
  if (first && n <= kMaxStray) {
    // It may be one moved away from the others; the next one tells where they go on.
    length_ = end;
    return SetAside(offset, bytes);
  }
  if (!has_near_) {
    has_near_ = true;
  } else {
    // A small record far from the last one that went into the run is set aside, unless it
    // continues the one set aside last: the records go on from there.
    const bool far = offset > near_to_ + capacity_ || end + capacity_ < near_from_;
    if (far && n <= kMaxStray) {
      const bool continues = has_aside_ && (offset == aside_to_ || end == aside_from_);
      if (!continues) {
        length_ = std::max(length_, end);
        return SetAside(offset, bytes);
      }
    }
  }
  length_ = std::max(length_, end);
  near_from_ = offset;
  near_to_ = end;
  Widen(offset, end);
  if (AppendToLast(offset, bytes)) return true;
  if (n > capacity_) {
    // Longer than the run: it goes out at once, after the run and any piece kept aside that it
    // touches (older, so its bytes lose).
    if (!WriteRun()) return false;
    for (Piece& p : aside_pieces_) {
      if (p.offset > end || p.offset + p.length < offset) continue;
      if (!WriteTarget(p.offset, aside_.get() + p.at, p.length)) return false;
      p.length = 0;
    }
    std::erase_if(aside_pieces_, [](const Piece& p) { return p.length == 0; });
    return WriteTarget(offset, bytes.data(), n);
  }
  if ((run_used_ + n > capacity_ || pieces_.size() >= max_pieces_) && !WriteRun()) return false;
  Widen(offset, end);
  std::memcpy(run_.get() + run_used_, bytes.data(), n);
  pieces_.push_back({offset, static_cast<std::uint32_t>(run_used_), static_cast<std::uint32_t>(n), puts_});
  run_used_ += n;
  return true;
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
  if (origin_ == Origin::Shared) {
    if (!WriteRun() || !WriteAside()) return false;
    // The records this writer handed over that no run took go out now, near ones joined.
    claimed_.clear();
    shared_->Claim(segment_, claimed_);
    TakeHeld();
    return WriteRunShared();
  }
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
