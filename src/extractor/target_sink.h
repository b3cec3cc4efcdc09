// The sink of a scan that writes code-group images: each batch's records go, through the slot
// their first address falls to, to that slot's memory-image writer; it also counts the bad
// records, reports progress and the slot being written to the observer, and stops when told to.
// Internal to the scan of target_scan.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extractor/image_writer.h"
#include "extractor/record_scanner.h"
#include "extractor/slots.h"
#include "extractor/target_scan.h"

namespace ostrel {

class TargetSink final : public BatchSink {
 public:
  // Writes into targets[i] for slots[i]; counts, failures and lengths go to `scan`. With
  // `shared` (one per slot), writes the records of segment `segment` through shared[i] instead.
  TargetSink(std::span<const ExtractionSlot> slots, std::span<ImageTarget* const> targets, ExtractObserver* observer,
             TargetScan& scan, std::span<SharedImage* const> shared = {}, unsigned segment = 0);

  // Records that continue each other in the same code group are one span in the batch's data,
  // handed to the writer in one piece.
  bool Batch(const RecordBatch& batch) override;

  // After the scan: what the writers still hold goes out, unless the scan was stopped or has
  // failed; the images' lengths are taken into the scan.
  void Finish(ScanEnd end);

  // A shared image that keeps too many ranges (SharedImage::Overflowed()) sets `flag` and stops
  // the scan: the area is then to be written in one piece.
  void StopOnOverflow(std::atomic<bool>* flag) { overflow_ = flag; }

  const MemoryImageWriter& Writer(std::size_t slot) const { return *writers_[slot]; }
  // The slot last reported to the observer (nullptr: none); nullopt before the first report.
  std::optional<const ExtractionSlot*> LastReported() const { return last_reported_; }

 private:
  struct Span {
    int slot = SlotFinder::kNone;
    std::uint64_t offset = 0;  // in the code group
    std::uint32_t data_at = 0;
    std::size_t length = 0;
  };

  // A span that ends goes into queued_; the queue goes to the writers at the batch's end.
  void Queue(Span& span);
  bool WriteQueued(const std::uint8_t* data);
  // The spans of one slot, in file order; sorted here when apart.
  bool WriteSlot(std::vector<Span>& spans, const std::uint8_t* data);
  bool SortIfApart(std::vector<Span>& spans);
  bool Write(Span& span, const std::uint8_t* data);
  // Spans [first, last) of one slot, rising, apart, at most a hole apart: joined, with their holes.
  bool WriteSpaced(const Span* first, const Span* last, const std::uint8_t* data);
  void Shadow(std::size_t slot, std::uint64_t offset, std::size_t length);
  // After a writer's Put: false, the slot failed, when it did; also when its image overflowed.
  bool Wrote(std::size_t slot, bool ok);
  bool ReportSlot(int slot);
  bool FailSlot(std::size_t slot);

  std::span<const ExtractionSlot> slots_;
  SlotFinder finder_;
  ExtractObserver* observer_;
  TargetScan& scan_;
  std::vector<std::unique_ptr<MemoryImageWriter>> writers_;
  std::vector<SharedImage*> shared_;
  std::size_t writes_ = 0;  // since the shared images were last asked whether they overflowed
  // Per slot, the later slots whose ranges overlap its own; empty for most.
  std::vector<std::vector<std::size_t>> shadowing_;
  std::vector<std::uint64_t> shadowed_;
  std::atomic<bool>* overflow_ = nullptr;
  std::vector<Span> queued_;               // the batch's spans, in file order
  std::vector<Span> one_slot_;             // scratch: the spans of one slot
  std::vector<Span> sorting_;              // scratch
  std::vector<std::uint8_t> joined_;       // scratch: the bytes of spans joined
  std::vector<SharedImage::Range> holes_;  // scratch: the holes between them
  int last_slot_ = -2;                     // no record yet
  std::optional<const ExtractionSlot*> last_reported_;
};

}  // namespace ostrel
