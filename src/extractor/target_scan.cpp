#include "extractor/target_scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace ostrel {

namespace {

class TargetSink final : public BatchSink {
 public:
  TargetSink(std::span<const ExtractionSlot> slots, std::span<ImageTarget* const> targets,
             ExtractObserver* observer, TargetScan& scan,
             MemoryImageWriter::Origin origin = MemoryImageWriter::Origin::Zero)
      : slots_(slots), finder_(slots), observer_(observer), scan_(scan) {
    writers_.reserve(targets.size());
    for (ImageTarget* target : targets) {
      writers_.push_back(std::make_unique<MemoryImageWriter>(*target, MemoryImageWriter::kDefaultRunSize, origin));
      if (observer_) writers_.back()->SetStopCheck([this] { return observer_->KeepGoing(); });
    }
  }

  const MemoryImageWriter& Writer(std::size_t slot) const { return *writers_[slot]; }

  // Records that continue each other in the same code group are one span in the batch's data,
  // handed to the writer in one piece.
  bool Batch(const RecordBatch& batch) override {
    if (observer_) {
      observer_->Progress(batch.done, batch.total);
      if (!observer_->KeepGoing()) return false;
    }
    const std::uint8_t* const data = batch.Data();
    Span span;
    for (const ScannedRecord& r : batch.Records()) {
      if (r.kind != ScannedRecord::Good) CountBad(r);
      if (r.kind == ScannedRecord::Damaged || r.kind == ScannedRecord::Cut) continue;
      const int slot = finder_.Find(r.address);
      if (slot != last_slot_) {
        if (!Write(span, data)) return false;
        last_slot_ = slot;
        if (!ReportStatus(slot == SlotFinder::kNone ? no_slot_status_ : slots_[static_cast<std::size_t>(slot)].status)) {
          return false;
        }
      }
      if (slot == SlotFinder::kNone) continue;
      const std::uint64_t offset = r.address - slots_[static_cast<std::size_t>(slot)].start;
      if (span.slot == slot && offset == span.offset + span.length && r.data_at == span.data_at + span.length) {
        span.length += r.length;
        continue;
      }
      if (!Write(span, data)) return false;
      span = {slot, offset, r.data_at, r.length};
    }
    return Write(span, data);
  }

  bool FlushAll() {
    for (std::size_t s = 0; s < writers_.size(); ++s) {
      if (!writers_[s]->Flush()) return Fail(s);
    }
    return true;
  }

  // The latest status text reported, empty before the first.
  std::string_view LastStatus() const { return last_status_ ? std::string_view(*last_status_) : std::string_view(); }

  void TakeLengths() {
    scan_.lengths.clear();
    for (const auto& w : writers_) scan_.lengths.push_back(w->Length());
  }

 private:
  struct Span {
    int slot = SlotFinder::kNone;
    std::uint64_t offset = 0;  // in the code group
    std::uint32_t data_at = 0;
    std::size_t length = 0;
  };

  bool Write(Span& span, const std::uint8_t* data) {
    if (span.slot == SlotFinder::kNone) return true;
    const std::size_t s = static_cast<std::size_t>(span.slot);
    span.slot = SlotFinder::kNone;
    MemoryImageWriter& writer = *writers_[s];
    return writer.Put(span.offset, {data + span.data_at, span.length}) || (!writer.Stopped() && Fail(s));
  }

  void CountBad(const ScannedRecord& r) {
    if (scan_.bad.count++ == 0) {
      if (r.has_address) scan_.bad.first_address = r.address;
      scan_.bad.first_offset = r.file_offset;
    }
  }

  bool ReportStatus(const std::string& text) {
    if (!observer_ || (last_status_ && *last_status_ == text)) return true;
    last_status_ = &text;
    observer_->Status(text);
    return observer_->KeepGoing();
  }

  bool Fail(std::size_t slot) {
    scan_.failed_slot = static_cast<int>(slot);
    scan_.error = writers_[slot]->Error();
    return false;
  }

  std::span<const ExtractionSlot> slots_;
  SlotFinder finder_;
  ExtractObserver* observer_;
  TargetScan& scan_;
  std::vector<std::unique_ptr<MemoryImageWriter>> writers_;
  const std::string no_slot_status_ = StatusText("");
  int last_slot_ = -2;  // no record yet
  const std::string* last_status_ = nullptr;
};

// What the threads of a segmented scan share: the bytes scanned, how many segments are done,
// and the word to stop.
class Board {
 public:
  std::atomic<bool> stop{false};

  void Add(std::uint64_t bytes) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ += bytes;
    }
    changed_.notify_all();
  }
  void SegmentDone() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++finished_;
    }
    changed_.notify_all();
  }
  std::uint64_t Done() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return done_;
  }
  // Waits for news; false once `segments` are done.
  bool Wait(unsigned segments, std::uint64_t& seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finished_ >= segments || done_ != seen; });
    seen = done_;
    return finished_ < segments;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t done_ = 0;
  unsigned finished_ = 0;
};

// One segment of the area: [begin, end).
struct Segment {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  TargetScan scan;
  ScanJoint joint;
  std::unique_ptr<TargetSink> sink;
  std::vector<std::string_view> statuses;  // a later segment's status changes, for the observer
  std::uint64_t reported = 0;              // bytes of it added to the board
  std::exception_ptr thrown;               // what its thread threw, passed on to the caller
};

// The observer of a segment's sink: adds the segment's progress to the board. For the first
// segment it passes everything on to the caller's observer, with the progress of all segments;
// for the others it keeps the status changes (the first and last ones when there are many) and
// answers KeepGoing() from the board.
class SegmentObserver final : public ExtractObserver {
 public:
  static constexpr std::size_t kMaxStatuses = 64;

  SegmentObserver(Segment& segment, Board& board, ExtractObserver* outer, std::uint64_t area_start)
      : segment_(segment), board_(board), outer_(outer), area_start_(area_start) {}

  void Progress(std::uint64_t done, std::uint64_t total) override {
    const std::uint64_t upto = std::clamp(done, segment_.begin, segment_.end) - segment_.begin;
    if (upto > segment_.reported) {
      board_.Add(upto - segment_.reported);
      segment_.reported = upto;
    }
    if (outer_) outer_->Progress(area_start_ + board_.Done(), total);
  }
  void Status(std::string_view text) override {
    if (outer_) {
      outer_->Status(text);
    } else if (segment_.statuses.size() < kMaxStatuses) {
      segment_.statuses.push_back(text);
    } else {
      segment_.statuses.back() = text;
    }
  }
  bool KeepGoing() override {
    if (board_.stop) return false;
    if (outer_ && !outer_->KeepGoing()) {
      board_.stop = true;
      return false;
    }
    return true;
  }

 private:
  Segment& segment_;
  Board& board_;
  ExtractObserver* outer_;
  std::uint64_t area_start_;
};

// After a scan: what the writers still hold goes out, unless the scan was stopped or has failed;
// the images' lengths are taken.
void FinishScan(TargetSink& sink, TargetScan& scan) {
  if (scan.failed_slot < 0 && scan.end != ScanEnd::Stopped) sink.FlushAll();
  sink.TakeLengths();
}

TargetScan ScanWhole(ByteSource& source, std::span<const ExtractionSlot> slots,
                     std::span<ImageTarget* const> targets, ExtractObserver* observer, const ScanOptions& options) {
  TargetScan scan;
  TargetSink sink(slots, targets, observer, scan);
  scan.end = ScanBatches(source, sink, options);
  FinishScan(sink, scan);
  return scan;
}

void RunSegment(ByteSource& source, const ScanOptions& options, Segment& segment, Board& board) {
  ScanOptions own = options;
  own.start = segment.begin;
  own.end = segment.end;
  segment.scan.end = ScanBatches(source, *segment.sink, own, &segment.joint);
  FinishScan(*segment.sink, segment.scan);
  if (segment.scan.failed_slot >= 0) board.stop = true;  // the run has failed; the others need not go on
}

enum class Joined { Done, Failed, Stopped, Again };

// FF bytes from `from` to `to`, asking the observer after every MemoryImageWriter::kStopCheckBytes.
Joined FillBetween(ImageTarget& target, std::uint64_t from, std::uint64_t to, ExtractObserver* observer,
                   std::string& error) {
  while (from < to) {
    const std::uint64_t piece = std::min(to - from, MemoryImageWriter::kStopCheckBytes);
    if (!target.Reserve(from + piece, error) || !FillErased(target, from, from + piece, error)) return Joined::Failed;
    from += piece;
    if (from < to && observer && !observer->KeepGoing()) return Joined::Stopped;
  }
  return Joined::Done;
}

// The segments' images as one: checks that they join, fills the gaps between them, and puts
// lengths and bad records together into `scan`.
Joined Join(std::span<Segment> segments, std::span<ImageTarget* const> targets, ExtractObserver* observer,
            TargetScan& scan) {
  for (std::size_t j = 1; j < segments.size(); ++j) {
    if (segments[j - 1].joint.next > segments[j].joint.first_s) return Joined::Again;
  }
  for (std::size_t s = 0; s < targets.size(); ++s) {
    std::uint64_t length = segments[0].sink->Writer(s).Length();
    for (std::size_t j = 1; j < segments.size(); ++j) {
      const MemoryImageWriter& w = segments[j].sink->Writer(s);
      if (!w.HasData()) continue;
      if (w.WentBack() || w.First() < length) return Joined::Again;
      const Joined filled = FillBetween(*targets[s], length, w.First(), observer, scan.error);
      if (filled == Joined::Failed) scan.failed_slot = static_cast<int>(s);
      if (filled != Joined::Done) return filled;
      length = w.Length();
    }
    scan.lengths[s] = length;
  }
  for (const Segment& segment : segments) {
    if (scan.bad.count == 0) scan.bad = segment.scan.bad;
    else scan.bad.count += segment.scan.bad.count;
  }
  return Joined::Done;
}

unsigned SegmentsFor(std::uint64_t area, unsigned asked) {
  if (asked != 0) return static_cast<unsigned>(std::clamp<std::uint64_t>(asked, 1, std::max<std::uint64_t>(area, 1)));
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::uint64_t>({processors, kMaxSegments, std::max<std::uint64_t>(area / kMinSegmentSize, 1)}));
}

}  // namespace

TargetScan ExtractToTargets(ByteSource& source, std::span<const ExtractionSlot> slots,
                            std::span<ImageTarget* const> targets, ExtractObserver* observer,
                            const ScanOptions& options, unsigned segments) {
  const std::uint64_t total = source.Size();
  const std::uint64_t start = options.start;
  const std::uint64_t area = total > start ? total - start : 0;
  const unsigned count = SegmentsFor(area, segments);
  if (count <= 1) return ScanWhole(source, slots, targets, observer, options);

  Board board;
  std::vector<Segment> parts(count);
  std::vector<std::unique_ptr<SegmentObserver>> observers;
  for (unsigned j = 0; j < count; ++j) {
    Segment& part = parts[j];
    part.begin = start + area * j / count;
    part.end = j + 1 == count ? kNoPosition : start + area * (j + 1) / count;
    observers.push_back(std::make_unique<SegmentObserver>(part, board, j == 0 ? observer : nullptr, start));
    part.sink = std::make_unique<TargetSink>(slots, targets, observers.back().get(), part.scan,
                                             j == 0 ? MemoryImageWriter::Origin::Zero
                                                    : MemoryImageWriter::Origin::FirstRecord);
  }
  // Empties the targets for a scan in one piece.
  const auto again = [&]() {
    for (std::size_t s = 0; s < targets.size(); ++s) {
      TargetScan failed;
      failed.lengths.assign(targets.size(), 0);
      if (!targets[s]->Clear(failed.error)) {
        failed.end = ScanEnd::Stopped;
        failed.failed_slot = static_cast<int>(s);
        return failed;
      }
    }
    return ScanWhole(source, slots, targets, observer, options);
  };

  std::vector<std::thread> threads;
  // Should the caller's thread leave by an exception, the others are stopped and waited for.
  struct Joiner {
    std::vector<std::thread>& threads;
    Board& board;
    ~Joiner() {
      board.stop = true;
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } joiner{threads, board};
  bool started = true;
  for (unsigned j = 1; j < count && started; ++j) {
    try {
      threads.emplace_back([&, j] {
        try {
          RunSegment(source, options, parts[j], board);
        } catch (...) {
          parts[j].thrown = std::current_exception();
          parts[j].scan.end = ScanEnd::Stopped;
          board.stop = true;
        }
        board.SegmentDone();
      });
    } catch (const std::system_error&) {
      started = false;  // no more threads to be had: the area is scanned in one piece below
      board.stop = true;
    }
  }
  bool stopped = false;  // by the caller's observer, after the first segment
  if (started) {
    RunSegment(source, options, parts[0], board);
    // The first segment is done; the caller's observer hears of the others until they are.
    std::uint64_t seen = board.Done();
    bool more = true;
    while (more) {
      more = board.Wait(static_cast<unsigned>(threads.size()), seen);
      if (!observer || board.stop) continue;
      observer->Progress(start + seen, total);
      if (!observer->KeepGoing()) stopped = board.stop = true;
    }
  }
  for (std::thread& t : threads) t.join();
  for (const Segment& part : parts) {
    if (part.thrown) std::rethrow_exception(part.thrown);
  }
  if (!started) return again();

  // Until the segments are joined: the most any segment wrote of each image.
  TargetScan scan;
  scan.lengths.assign(targets.size(), 0);
  for (const Segment& part : parts) {
    for (std::size_t s = 0; s < targets.size(); ++s) scan.lengths[s] = std::max(scan.lengths[s], part.scan.lengths[s]);
  }
  for (const Segment& part : parts) {
    if (part.scan.failed_slot >= 0) {
      scan.failed_slot = part.scan.failed_slot;
      scan.error = part.scan.error;
      scan.end = ScanEnd::Stopped;
      return scan;
    }
  }
  for (const Segment& part : parts) {
    if (part.scan.end == ScanEnd::ReadFailed) {
      scan.end = ScanEnd::ReadFailed;
      return scan;
    }
  }
  if (stopped || std::any_of(parts.begin(), parts.end(), [](const Segment& p) { return p.scan.end == ScanEnd::Stopped; })) {
    scan.end = ScanEnd::Stopped;
    return scan;
  }

  switch (Join(parts, targets, observer, scan)) {
    case Joined::Done: break;
    case Joined::Failed:
    case Joined::Stopped: scan.end = ScanEnd::Stopped; return scan;
    case Joined::Again: return again();
  }

  // The status changes of the later segments, in order, as one scan would have reported them.
  if (observer) {
    std::string_view last = parts[0].sink->LastStatus();
    for (std::size_t j = 1; j < parts.size(); ++j) {
      for (const std::string_view text : parts[j].statuses) {
        if (text == last) continue;
        last = text;
        observer->Status(text);
        if (!observer->KeepGoing()) {
          scan.end = ScanEnd::Stopped;
          return scan;
        }
      }
    }
  }
  return scan;
}

}  // namespace ostrel
