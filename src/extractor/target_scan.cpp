#include "extractor/target_scan.h"

#include "common/processors.h"
#include "extractor/segments.h"
#include "extractor/target_sink.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

namespace ostrel {

namespace {

// The board of the extraction's segments, with what only they tell each other.
struct ExtractionBoard : SegmentBoard {
  // A segment's writer kept too many ranges written: the area is to be scanned in one piece, and
  // the segments stop at once.
  std::atomic<bool> one_piece{false};
  // The caller's observer said stop: nothing is to be scanned again.
  std::atomic<bool> told_to_stop{false};
};

// One segment of the area: [begin, end).
struct Segment {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  TargetScan scan;
  ScanJoint joint;
  std::unique_ptr<TargetSink> sink;
  std::vector<const ExtractionSlot*> slot_changes;  // a later segment's slot changes, for the observer
  std::uint64_t reported = 0;                       // bytes of it added to the board
};

// The observer of a segment's sink: adds the segment's progress to the board. For the first
// segment it passes everything on to the caller's observer, with the progress of all segments;
// for the others it keeps the slot changes (the first and last ones when there are many) and
// answers KeepGoing() from the board.
class SegmentObserver final : public ExtractObserver {
 public:
  static constexpr std::size_t kMaxSlotChanges = 64;

  SegmentObserver(Segment& segment, ExtractionBoard& board, ExtractObserver* outer, std::uint64_t area_start)
      : segment_(segment), board_(board), outer_(outer), area_start_(area_start) {}

  void Progress(std::uint64_t done, std::uint64_t total) override {
    const std::uint64_t upto = std::clamp(done, segment_.begin, segment_.end) - segment_.begin;
    if (upto > segment_.reported) {
      board_.Add(upto - segment_.reported);
      segment_.reported = upto;
    }
    if (outer_) outer_->Progress(area_start_ + board_.Done(), total);
  }
  void Writing(const ExtractionSlot* slot) override {
    if (outer_) {
      outer_->Writing(slot);
    } else if (segment_.slot_changes.size() < kMaxSlotChanges) {
      segment_.slot_changes.push_back(slot);
    } else {
      segment_.slot_changes.back() = slot;
    }
  }
  bool KeepGoing() override {
    if (board_.stop || board_.one_piece) return false;
    if (outer_ && !outer_->KeepGoing()) {
      board_.told_to_stop = true;
      board_.stop = true;
      return false;
    }
    return true;
  }

 private:
  Segment& segment_;
  ExtractionBoard& board_;
  ExtractObserver* outer_;
  std::uint64_t area_start_;
};

TargetScan ScanWhole(ByteSource& source, std::span<const ExtractionSlot> slots, std::span<ImageTarget* const> targets,
                     ExtractObserver* observer, const ScanOptions& options) {
  TargetScan scan;
  TargetSink sink(slots, targets, observer, scan);
  scan.end = ScanBatches(source, sink, options, nullptr, &scan.tally);
  sink.Finish(scan.end);
  return scan;
}

void RunSegment(ByteSource& source, const ScanOptions& options, Segment& segment, ExtractionBoard& board) {
  ScanOptions own = options;
  own.start = segment.begin;
  own.end = segment.end;
  segment.scan.end = ScanBatches(source, *segment.sink, own, &segment.joint, &segment.scan.tally);
  segment.sink->Finish(segment.scan.end);
  if (segment.scan.failed_slot >= 0) board.stop = true;  // the run has failed; the others need not go on
}

enum class Joined { Done, Failed, Stopped, InOnePiece };

// FF bytes from `from` to `to`, asking the observer after every MemoryImageWriter::kStopCheckBytes.
// `buffer` (of the run size) is made at the first gap and serves all the others.
Joined FillBetween(ImageTarget& target, std::uint64_t from, std::uint64_t to, ExtractObserver* observer,
                   std::unique_ptr<std::uint8_t[]>& buffer, std::string& error) {
  if (!buffer) buffer.reset(new std::uint8_t[MemoryImageWriter::kDefaultRunSize]);
  std::function<bool()> keep_going;
  if (observer) keep_going = [observer] { return observer->KeepGoing(); };
  switch (FillErased(target, from, to, {buffer.get(), MemoryImageWriter::kDefaultRunSize}, keep_going, error)) {
    case FillEnd::Done: return Joined::Done;
    case FillEnd::Failed: return Joined::Failed;
    case FillEnd::Stopped: return Joined::Stopped;
  }
  return Joined::Failed;
}

// The segments' images as one: checks that the segments' scans join and that no shared image
// overflowed, fills the bytes that no segment wrote, and puts lengths and bad records together
// into `scan`.
Joined Join(std::span<Segment> segments, std::span<ImageTarget* const> targets,
            std::span<const std::unique_ptr<SharedImage>> images, ExtractObserver* observer, TargetScan& scan) {
  for (std::size_t j = 1; j < segments.size(); ++j) {
    if (segments[j - 1].joint.next > segments[j].joint.first_s) return Joined::InOnePiece;
  }
  for (std::size_t s = 0; s < targets.size(); ++s) {
    if (images[s]->Overflowed()) return Joined::InOnePiece;
  }
  std::unique_ptr<std::uint8_t[]> buffer;
  for (std::size_t s = 0; s < targets.size(); ++s) {
    std::uint64_t length = 0;
    for (const Segment& segment : segments) length = std::max(length, segment.sink->Writer(s).Length());
    for (const SharedImage::Range& gap : images[s]->Gaps(length)) {
      const Joined filled = FillBetween(*targets[s], gap.first, gap.second, observer, buffer, scan.error);
      if (filled == Joined::Failed) scan.failed_slot = static_cast<int>(s);
      if (filled != Joined::Done) return filled;
    }
    scan.lengths[s] = length;
  }
  scan.shadowed.assign(targets.size(), 0);
  for (const Segment& segment : segments) {
    scan.bad.Join(segment.scan.bad);
    scan.tally.Join(segment.scan.tally);
    for (std::size_t s = 0; s < targets.size(); ++s) scan.shadowed[s] += segment.scan.shadowed[s];
  }
  return Joined::Done;
}

}  // namespace

void BadRecords::Add(const ScannedRecord& r) {
  if (count++ == 0) {
    if (r.has_address) first_address = r.address;
    first_offset = r.file_offset;
  }
  starts_inside += r.starts_inside;
}

void BadRecords::Join(const BadRecords& later) {
  if (count == 0) {
    first_address = later.first_address;
    first_offset = later.first_offset;
  }
  count += later.count;
  starts_inside += later.starts_inside;
}

unsigned SegmentCount(std::uint64_t area, unsigned asked) {
  if (asked != 0) return static_cast<unsigned>(std::clamp<std::uint64_t>(asked, 1, std::max<std::uint64_t>(area, 1)));
  const unsigned processors = common::UsableProcessors();
  return static_cast<unsigned>(
      std::min<std::uint64_t>({processors, kMaxSegments, std::max<std::uint64_t>(area / kMinSegmentSize, 1)}));
}

namespace {

// The segments of the area, each with its sink; the first reports to the caller's observer.
class Segments {
 public:
  Segments(ByteSource& source, std::span<const ExtractionSlot> slots, std::span<ImageTarget* const> targets,
           ExtractObserver* observer, const ScanOptions& options, unsigned count)
      : source_(source), observer_(observer), options_(options), parts_(count) {
    const std::uint64_t start = options.start;
    const std::uint64_t area = source.Size() - start;
    for (ImageTarget* target : targets) {
      images_.push_back(std::make_unique<SharedImage>(*target));
      image_ptrs_.push_back(images_.back().get());
    }
    for (unsigned j = 0; j < count; ++j) {
      Segment& part = parts_[j];
      part.begin = start + area * j / count;
      part.end = j + 1 == count ? kNoPosition : start + area * (j + 1) / count;
      observers_.push_back(std::make_unique<SegmentObserver>(part, board_, j == 0 ? observer : nullptr, start));
      part.sink = std::make_unique<TargetSink>(slots, targets, observers_.back().get(), part.scan, image_ptrs_, j);
      part.sink->StopOnOverflow(&board_.one_piece);
    }
  }

  std::span<Segment> Parts() { return parts_; }
  std::span<const std::unique_ptr<SharedImage>> Images() const { return images_; }
  // Whether the area is to be scanned again in one piece because a segment's writer kept too
  // many ranges (not when the caller said stop or a target failed).
  bool InOnePiece() const {
    return board_.one_piece && !board_.told_to_stop &&
           std::none_of(parts_.begin(), parts_.end(), [](const Segment& p) { return p.scan.failed_slot >= 0; });
  }

  // Scans the segments side by side, the first on the caller's thread, which then passes the
  // others' progress on to the observer until they are done. False when no thread could be
  // had for the later segments: nothing was scanned then.
  bool Run() {
    const auto run = [this](unsigned j) { RunSegment(source_, options_, parts_[j], board_); };
    const auto relay = [this](std::uint64_t done) {
      if (!observer_) return true;
      observer_->Progress(options_.start + done, source_.Size());
      if (observer_->KeepGoing()) return true;
      stopped_ = board_.told_to_stop = true;
      return false;
    };
    return RunSideBySide(static_cast<unsigned>(parts_.size()), board_, run, relay);
  }

  // How the segments' scans ended, before they are joined: the first failure, else a read
  // failure, else a stop, else Finished; `lengths` are the most any segment wrote of each image.
  TargetScan Outcome(std::size_t targets) const {
    TargetScan scan;
    scan.lengths.assign(targets, 0);
    for (const Segment& part : parts_) {
      for (std::size_t s = 0; s < targets; ++s) scan.lengths[s] = std::max(scan.lengths[s], part.scan.lengths[s]);
    }
    for (const Segment& part : parts_) {
      if (part.scan.failed_slot >= 0) {
        scan.failed_slot = part.scan.failed_slot;
        scan.error = part.scan.error;
        scan.end = ScanEnd::Stopped;
        return scan;
      }
    }
    for (const Segment& part : parts_) {
      if (part.scan.end == ScanEnd::ReadFailed) {
        scan.end = ScanEnd::ReadFailed;
        return scan;
      }
    }
    const bool any_stopped =
        std::any_of(parts_.begin(), parts_.end(), [](const Segment& p) { return p.scan.end == ScanEnd::Stopped; });
    if (stopped_ || any_stopped) scan.end = ScanEnd::Stopped;
    return scan;
  }

  // The slot changes of the later segments, in order, as one scan would have reported them;
  // false when the observer says stop.
  bool ReplaySlotChanges() {
    if (!observer_) return true;
    std::optional<const ExtractionSlot*> last = parts_[0].sink->LastReported();
    for (std::size_t j = 1; j < parts_.size(); ++j) {
      for (const ExtractionSlot* const slot : parts_[j].slot_changes) {
        if (last == slot) continue;
        last = slot;
        observer_->Writing(slot);
        if (!observer_->KeepGoing()) return false;
      }
    }
    return true;
  }

 private:
  ByteSource& source_;
  ExtractObserver* observer_;
  const ScanOptions& options_;
  ExtractionBoard board_;
  std::vector<std::unique_ptr<SharedImage>> images_;  // one per target
  std::vector<SharedImage*> image_ptrs_;
  std::vector<Segment> parts_;
  std::vector<std::unique_ptr<SegmentObserver>> observers_;
  bool stopped_ = false;  // by the caller's observer, after the first segment
};

// Empties the targets and scans the area in one piece.
TargetScan ScanAgain(ByteSource& source, std::span<const ExtractionSlot> slots, std::span<ImageTarget* const> targets,
                     ExtractObserver* observer, const ScanOptions& options) {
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
}

}  // namespace

TargetScan ExtractToTargets(ByteSource& source, std::span<const ExtractionSlot> slots,
                            std::span<ImageTarget* const> targets, ExtractObserver* observer,
                            const ScanOptions& options, unsigned segments) {
  const std::uint64_t total = source.Size();
  const unsigned count = SegmentCount(total > options.start ? total - options.start : 0, segments);
  if (count <= 1) return ScanWhole(source, slots, targets, observer, options);

  Segments parts(source, slots, targets, observer, options, count);
  if (!parts.Run() || parts.InOnePiece()) return ScanAgain(source, slots, targets, observer, options);
  TargetScan scan = parts.Outcome(targets.size());
  if (scan.end != ScanEnd::Finished) return scan;
  switch (Join(parts.Parts(), targets, parts.Images(), observer, scan)) {
    case Joined::Done: break;
    case Joined::Failed:
    case Joined::Stopped: scan.end = ScanEnd::Stopped; return scan;
    case Joined::InOnePiece: return ScanAgain(source, slots, targets, observer, options);
  }
  if (!parts.ReplaySlotChanges()) scan.end = ScanEnd::Stopped;
  return scan;
}

}  // namespace ostrel
