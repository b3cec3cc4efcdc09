#include "extractor/target_sink.h"

#include <algorithm>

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
      if (!Write(span, data)) return false;
      last_slot_ = slot;
      if (!ReportSlot(slot)) return false;
    }
    if (slot == SlotFinder::kNone) continue;
    const std::uint64_t offset = r.address - slots_[static_cast<std::size_t>(slot)].start;
    if (span.slot == slot && offset == span.offset + span.length && r.data_at == span.data_at + span.length) {
      span.length += r.length;
    } else {
      if (!Write(span, data)) return false;
      span = {slot, offset, r.data_at, r.length};
    }
    next_address = std::uint64_t{r.address} + r.length;
    next_at = r.data_at + r.length;
  }
  return Write(span, data);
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
