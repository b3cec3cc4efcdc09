// The sink's work per record: the batch's records into spans, each span of records that
// continue each other in one code group. Built for speed in the Windows build too.
#include "extractor/target_sink.h"

namespace ostrel {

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

}  // namespace ostrel
