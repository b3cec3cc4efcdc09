#include "extractor/target_sink.h"

#include <algorithm>
#include <cstring>

namespace ostrel {

TargetSink::TargetSink(std::span<const ExtractionSlot> slots, std::span<ImageTarget* const> targets,
                       ExtractObserver* observer, TargetScan& scan, std::span<SharedImage* const> shared,
                       unsigned segment)
    : slots_(slots), finder_(slots), observer_(observer), scan_(scan), shared_(shared.begin(), shared.end()) {
  shadowing_.resize(slots.size());
  shadowed_.assign(slots.size(), 0);
  for (std::size_t a = 0; a < slots.size(); ++a) {
    for (std::size_t b = a + 1; b < slots.size(); ++b) {
      if (slots[a].start <= slots[a].end && slots[b].start <= slots[b].end && slots[a].start <= slots[b].end &&
          slots[b].start <= slots[a].end) {
        shadowing_[a].push_back(b);
      }
    }
  }
  writers_.reserve(targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    writers_.push_back(shared.empty() ? std::make_unique<MemoryImageWriter>(*targets[i])
                                      : std::make_unique<MemoryImageWriter>(*shared[i], segment));
    if (observer_) writers_.back()->SetStopCheck([this] { return observer_->KeepGoing(); });
  }
}

void TargetSink::Finish(ScanEnd end) {
  // After a failure or a stop nothing is flushed, but the lengths are still filled in below.
  if (scan_.failed_slot < 0 && end != ScanEnd::Stopped) {
    for (std::size_t s = 0; s < writers_.size(); ++s) {
      if (!writers_[s]->Flush()) {
        if (writers_[s]->Stopped()) {
          scan_.end = ScanEnd::Stopped;  // told to stop while filling a gap
        } else {
          FailSlot(s);
        }
        break;
      }
    }
  }
  scan_.lengths.clear();
  for (const auto& w : writers_) scan_.lengths.push_back(w->Length());
  scan_.shadowed = shadowed_;
}

bool TargetSink::ReportSlot(int slot) {
  const ExtractionSlot* const now = slot == SlotFinder::kNone ? nullptr : &slots_[static_cast<std::size_t>(slot)];
  if (!observer_ || last_reported_ == now) return true;
  last_reported_ = now;
  observer_->Writing(now);
  return observer_->KeepGoing();
}

bool TargetSink::FailSlot(std::size_t slot) {
  scan_.failed_slot = static_cast<int>(slot);
  scan_.error = writers_[slot]->Error();
  return false;
}

bool TargetSink::WriteQueued(const std::uint8_t* data) {
  // Each slot's spans on their own, in file order: a record moved in from another code group
  // does not cut the spans around it in two.
  bool ok = true;
  const int first = queued_.empty() ? SlotFinder::kNone : queued_.front().slot;
  if (std::all_of(queued_.begin(), queued_.end(), [&](const Span& s) { return s.slot == first; })) {
    ok = WriteSlot(queued_, data);  // most batches
    queued_.clear();
    return ok;
  }
  for (std::size_t i = 0; ok && i < queued_.size(); ++i) {
    const int slot = queued_[i].slot;
    if (slot == SlotFinder::kNone) continue;
    one_slot_.clear();
    for (std::size_t k = i; k < queued_.size(); ++k) {
      if (queued_[k].slot != slot) continue;
      one_slot_.push_back(queued_[k]);
      queued_[k].slot = SlotFinder::kNone;
    }
    ok = WriteSlot(one_slot_, data);
  }
  queued_.clear();
  return ok;
}

bool TargetSink::WriteSlot(std::vector<Span>& spans, const std::uint8_t* data) {
  const bool rising = SortIfApart(spans);
  bool ok = true;
  for (std::size_t i = 0; ok && i < spans.size();) {
    std::size_t j = i + 1;
    std::size_t bytes = spans[i].length;
    std::uint64_t end = spans[i].offset + spans[i].length;
    // Spans put in address order that now continue each other go to the writer as one, their
    // bytes joined here: one long span, as records in order give. Shared writers take them
    // also across the holes that records moved away leave.
    if (rising) {
      const std::uint64_t hole = shared_.empty() ? 0 : MemoryImageWriter::kMaxStray;
      for (; j < spans.size() && spans[j].offset <= end + hole; ++j) {
        bytes += spans[j].length;
        end = spans[j].offset + spans[j].length;
      }
    }
    if (j == i + 1 || bytes == 0) {
      for (std::size_t k = i; ok && k < j; ++k) ok = Write(spans[k], data);
    } else {
      ok = WriteSpaced(spans.data() + i, spans.data() + j, data);
    }
    i = j;
  }
  return ok;
}

// Spans that overlap none of the others leave the same bytes in any order, and the writer takes
// them best in address order: records a little out of order (neighbours swapped, short runs
// reversed) go to it as records in order do. Spans that overlap go in file order, where the
// later one wins. By insertion, as they come nearly in order; far out of order, by a sort that
// keeps the file order of spans at one offset. True when the spans are in address order (put
// so here or so already) and apart.
bool TargetSink::SortIfApart(std::vector<Span>& spans) {
  const auto before = [](const Span& a, const Span& b) { return a.offset < b.offset; };
  // In address order, whether none overlaps the next.
  const auto apart = [](const std::vector<Span>& v) {
    for (std::size_t i = 1; i < v.size(); ++i) {
      if (v[i].offset < v[i - 1].offset + v[i - 1].length) return false;
    }
    return true;
  };
  if (spans.size() < 2) return false;
  if (std::is_sorted(spans.begin(), spans.end(), before)) return apart(spans);
  sorting_.assign(spans.begin(), spans.end());
  // Runs that fall (records written backwards) are turned round first, so that the insertion
  // below moves each span but a little.
  for (std::size_t i = 1; i < sorting_.size();) {
    std::size_t j = i;
    while (j < sorting_.size() && sorting_[j].offset < sorting_[j - 1].offset) ++j;
    if (j > i)
      std::reverse(sorting_.begin() + static_cast<std::ptrdiff_t>(i - 1),
                   sorting_.begin() + static_cast<std::ptrdiff_t>(j));
    i = j + 1;
  }
  std::size_t moves = 0;
  const std::size_t most = 16 * sorting_.size() + 256;
  for (std::size_t i = 1; i < sorting_.size() && moves <= most; ++i) {
    const Span s = sorting_[i];
    std::size_t j = i;
    for (; j > 0 && before(s, sorting_[j - 1]) && moves <= most; --j, ++moves) sorting_[j] = sorting_[j - 1];
    sorting_[j] = s;
  }
  if (moves > most) {
    // Far out of order: data_at grows in file order, so it keeps spans of one offset in it.
    sorting_.assign(spans.begin(), spans.end());
    std::sort(sorting_.begin(), sorting_.end(), [](const Span& a, const Span& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.data_at < b.data_at;
    });
  }
  if (!apart(sorting_)) return false;  // overlap: file order
  spans.swap(sorting_);
  return true;
}

void TargetSink::Shadow(std::size_t slot, std::uint64_t offset, std::size_t length) {
  for (const std::size_t later : shadowing_[slot]) {
    // The span's addresses that the later slot's range holds: that slot's image lacks them.
    const std::uint64_t from = slots_[slot].start + offset;
    const std::uint64_t to = from + length;  // past its last address
    const std::uint64_t low = std::max<std::uint64_t>(from, slots_[later].start);
    const std::uint64_t high = std::min<std::uint64_t>(to, std::uint64_t{slots_[later].end} + 1);
    if (low < high) shadowed_[later] += high - low;
  }
}

bool TargetSink::Write(Span& span, const std::uint8_t* data) {
  if (span.slot == SlotFinder::kNone) return true;
  const std::size_t s = static_cast<std::size_t>(span.slot);
  span.slot = SlotFinder::kNone;
  Shadow(s, span.offset, span.length);
  return Wrote(s, writers_[s]->Put(span.offset, {data + span.data_at, span.length}));
}

bool TargetSink::WriteSpaced(const Span* first, const Span* last, const std::uint8_t* data) {
  const std::size_t s = static_cast<std::size_t>(first->slot);
  const std::uint64_t from = first->offset;
  const auto n = static_cast<std::size_t>((last - 1)->offset + (last - 1)->length - from);
  if (joined_.size() < n) joined_.resize(n);
  holes_.clear();
  std::uint64_t at = from;
  for (const Span* span = first; span != last; ++span) {
    if (span->offset > at) holes_.emplace_back(at, span->offset);  // the writer fills them
    std::memcpy(joined_.data() + (span->offset - from), data + span->data_at, span->length);
    Shadow(s, span->offset, span->length);
    at = span->offset + span->length;
  }
  return Wrote(s, writers_[s]->PutSpaced(from, {joined_.data(), n}, holes_));
}

bool TargetSink::Wrote(std::size_t slot, bool ok) {
  if (!ok) return !writers_[slot]->Stopped() && FailSlot(slot);
  // Asked now and then: the shared image takes its lock to answer.
  if (overflow_ && !shared_.empty() && ++writes_ % 256 == 0 && shared_[slot]->Overflowed()) {
    *overflow_ = true;
    return false;
  }
  return true;
}

}  // namespace ostrel
