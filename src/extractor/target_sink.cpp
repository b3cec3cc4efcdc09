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

bool TargetSink::Batch(const RecordBatch& batch) {
  if (observer_) {
    observer_->Progress(batch.done, batch.total);
    if (!observer_->KeepGoing()) return false;
  }
  const std::uint8_t* const data = batch.Data();
  Span span;
  // While a span is open: the address and the data position that a record continuing it has.
  std::uint64_t next_address = 0;
  std::uint32_t next_at = 0;
  const std::span<const ScannedRecord> records = batch.Records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const ScannedRecord& r = records[i];
    // Most records: good and continuing the span, in memory and in the batch's data.
    if (r.kind == ScannedRecord::Good && r.address == next_address && r.data_at == next_at &&
        span.slot != SlotFinder::kNone && finder_.Find(r.address) == span.slot) {
      span.length += r.length;
      next_address += r.length;
      next_at += r.length;
      continue;
    }
    if (r.kind != ScannedRecord::Good) scan_.bad.Add(r);
    if (r.kind == ScannedRecord::Damaged || r.kind == ScannedRecord::Cut) continue;
    const int slot = finder_.Find(r.address);
    if (slot != last_slot_) {
      Queue(span);
      if (!WriteQueued(data)) return false;
      last_slot_ = slot;
      if (!ReportSlot(slot)) return false;
    }
    if (slot == SlotFinder::kNone) continue;
    const std::uint64_t offset = r.address - slots_[static_cast<std::size_t>(slot)].start;
    if (span.slot == slot && offset == span.offset + span.length && r.data_at == span.data_at + span.length) {
      span.length += r.length;
    } else {
      Queue(span);
      span = {slot, offset, r.data_at, r.length};
    }
    next_address = std::uint64_t{r.address} + r.length;
    next_at = r.data_at + r.length;
  }
  Queue(span);
  return WriteQueued(data);
}

void TargetSink::Queue(Span& span) {
  if (span.slot == SlotFinder::kNone) return;
  queued_.push_back(span);
  span.slot = SlotFinder::kNone;
}

bool TargetSink::WriteQueued(const std::uint8_t* data) {
  const bool rising = SortIfApart();
  bool ok = true;
  for (std::size_t i = 0; ok && i < queued_.size();) {
    std::size_t j = i + 1;
    std::size_t bytes = queued_[i].length;
    // Spans put in address order that now continue each other go to the writer as one, their
    // bytes joined here: one long span, as records in order give.
    if (rising) {
      for (; j < queued_.size() && queued_[j].offset == queued_[j - 1].offset + queued_[j - 1].length; ++j) {
        bytes += queued_[j].length;
      }
    }
    // Spans that together fit in the writer's run go one by one: the run joins them as it
    // takes them in, and a join here would copy their bytes once more.
    if (j == i + 1 || bytes == 0 || bytes <= writers_[static_cast<std::size_t>(queued_[i].slot)]->RunSize()) {
      for (std::size_t k = i; ok && k < j; ++k) ok = Write(queued_[k], data);
    } else {
      if (joined_.size() < bytes) joined_.resize(bytes);
      std::size_t at = 0;
      for (std::size_t k = i; k < j; ++k) {
        std::memcpy(joined_.data() + at, data + queued_[k].data_at, queued_[k].length);
        at += queued_[k].length;
      }
      Span whole{queued_[i].slot, queued_[i].offset, 0, bytes};
      ok = Write(whole, joined_.data());
    }
    i = j;
  }
  queued_.clear();
  return ok;
}

// Spans that overlap none of the others leave the same bytes in any order, and the writer takes
// them best in address order: records a little out of order (neighbours swapped, short runs
// reversed) go to it as records in order do. Spans that overlap go in file order, where the
// later one wins. By insertion, as they come nearly in order; far out of order, by a sort that
// keeps the file order of spans at one offset. True when the spans were put in address order.
bool TargetSink::SortIfApart() {
  const auto before = [](const Span& a, const Span& b) { return a.offset < b.offset; };
  if (queued_.size() < 2 || std::is_sorted(queued_.begin(), queued_.end(), before)) return false;
  sorting_.assign(queued_.begin(), queued_.end());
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
    sorting_.assign(queued_.begin(), queued_.end());
    std::sort(sorting_.begin(), sorting_.end(), [](const Span& a, const Span& b) {
      return a.offset != b.offset ? a.offset < b.offset : a.data_at < b.data_at;
    });
  }
  for (std::size_t i = 1; i < sorting_.size(); ++i) {
    if (sorting_[i].offset < sorting_[i - 1].offset + sorting_[i - 1].length) return false;  // overlap: file order
  }
  queued_.swap(sorting_);
  return true;
}

void TargetSink::Finish(ScanEnd end) {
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

bool TargetSink::Write(Span& span, const std::uint8_t* data) {
  if (span.slot == SlotFinder::kNone) return true;
  const std::size_t s = static_cast<std::size_t>(span.slot);
  span.slot = SlotFinder::kNone;
  for (const std::size_t later : shadowing_[s]) {
    // The span's addresses that the later slot's range holds: that slot's image lacks them.
    const std::uint64_t from = slots_[s].start + span.offset;
    const std::uint64_t to = from + span.length;  // past its last address
    const std::uint64_t low = std::max<std::uint64_t>(from, slots_[later].start);
    const std::uint64_t high = std::min<std::uint64_t>(to, std::uint64_t{slots_[later].end} + 1);
    if (low < high) shadowed_[later] += high - low;
  }
  MemoryImageWriter& writer = *writers_[s];
  if (!writer.Put(span.offset, {data + span.data_at, span.length})) return !writer.Stopped() && FailSlot(s);
  // Asked now and then: the shared image takes its lock to answer.
  if (overflow_ && !shared_.empty() && ++writes_ % 256 == 0 && shared_[s]->Overflowed()) {
    *overflow_ = true;
    return false;
  }
  return true;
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

}  // namespace ostrel
