#include "extractor/check.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <memory>
#include <optional>

#include "extractor/listing.h"
#include "extractor/segments.h"
#include "extractor/slots.h"

namespace ostrel {

namespace {

// The addresses of one code group that records wrote, as merged ranges [from, to) of offsets from
// the code group's start, in rising order. A range packs into 64 bits, its start in the high half
// and its length in the low half (a longer range is kept as two that touch). A range that starts
// at or above the start of the last one is merged in at once (records mostly come in rising
// order); the others wait in a list that is sorted and merged in once it holds as many ranges as
// the merged ones (at least kMinPending), so the whole costs about 8 bytes per range, at most
// three times that while merging, whatever the order.
class RangeSet {
 public:
  static constexpr std::size_t kMinPending = 16 * 1024;

  // [from, to), from below 2^32 (offsets of 32-bit addresses), to above from.
  void Add(std::uint64_t from, std::uint64_t to) {
    if (merged_.empty() || from >= Start(merged_.back())) {
      Append(merged_, merged_end_, from, to);
      return;
    }
    if (pending_.empty() && pending_.capacity() < Threshold()) {
      pending_ = {};  // the old list freed before the larger one is taken
      pending_.reserve(Threshold());
    }
    while (to - from > kMaxLength) {
      pending_.push_back(Pack(from, kMaxLength));
      from += kMaxLength;
    }
    pending_.push_back(Pack(from, to - from));
    if (pending_.size() >= Threshold()) Settle();
  }

  // Every range of `other` (which comes later in the file).
  void AddAll(RangeSet& other) {
    other.Settle();
    for (const std::uint64_t r : other.merged_) Add(Start(r), Start(r) + Length(r));
  }

  // Merges the waiting ranges in.
  void Settle() {
    if (pending_.empty()) return;
    std::sort(pending_.begin(), pending_.end());
    std::deque<std::uint64_t> out;
    std::uint64_t out_end = 0;
    std::size_t p = 0;
    while (!merged_.empty() || p < pending_.size()) {
      std::uint64_t r;
      if (p == pending_.size() || (!merged_.empty() && merged_.front() <= pending_[p])) {
        r = merged_.front();
        merged_.pop_front();  // frees the deque's blocks as they empty
      } else {
        r = pending_[p++];
      }
      Append(out, out_end, Start(r), Start(r) + Length(r));
    }
    merged_ = std::move(out);
    merged_end_ = out_end;
    pending_.clear();
  }

  // Calls f(from, to) for each run of addresses written, in rising order (touching ranges as
  // one). Settle() first.
  template <typename F>
  void ForEach(F f) const {
    bool any = false;
    std::uint64_t from = 0, to = 0;
    for (const std::uint64_t r : merged_) {
      const std::uint64_t a = Start(r), b = a + Length(r);
      if (any && a == to) {
        to = b;
        continue;
      }
      if (any) f(from, to);
      any = true;
      from = a;
      to = b;
    }
    if (any) f(from, to);
  }

 private:
  static constexpr std::uint64_t kMaxLength = 0xFFFFFFFFu;
  static std::uint64_t Pack(std::uint64_t from, std::uint64_t length) { return from << 32 | length; }
  static std::uint64_t Start(std::uint64_t r) { return r >> 32; }
  static std::uint64_t Length(std::uint64_t r) { return r & kMaxLength; }

  std::size_t Threshold() const { return std::max(kMinPending, merged_.size()); }

  // [from, to) after the ranges of `out`, none of which starts above `from`; `end` is where the
  // last of them ends.
  static void Append(std::deque<std::uint64_t>& out, std::uint64_t& end, std::uint64_t from, std::uint64_t to) {
    if (!out.empty() && from <= end) {
      if (to <= end) return;
      const std::uint64_t last = Start(out.back());
      from = last;
      out.pop_back();
    }
    end = to;
    while (to - from > kMaxLength) {
      out.push_back(Pack(from, kMaxLength));
      from += kMaxLength;
    }
    out.push_back(Pack(from, to - from));
  }

  std::deque<std::uint64_t> merged_;
  std::uint64_t merged_end_ = 0;  // where the last merged range ends
  std::vector<std::uint64_t> pending_;
};

struct GroupState {
  std::uint64_t start = 0;
  std::uint64_t size = 0;  // end - start + 1 (0 when start > end: no record can fall in)
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  std::uint64_t out_of_order = 0;
  std::uint32_t first_address = 0;  // of its first record
  std::uint32_t last_address = 0;   // of its latest record
  std::uint64_t limit = 0;          // the highest offset written + 1
  RangeSet written;
};

// What the ranges written tell: addresses written below `split` and from it on, and the runs of
// addresses not written below the highest one written.
struct Summary {
  std::uint64_t below = 0;
  std::uint64_t above = 0;
  std::uint64_t runs = 0;
};

Summary Summarise(const RangeSet& set, std::uint64_t split) {
  Summary s;
  std::uint64_t reach = 0;  // the end of the range before
  set.ForEach([&](std::uint64_t from, std::uint64_t to) {
    if (from > reach) ++s.runs;
    reach = to;
    const std::uint64_t cut = std::clamp(split, from, to);
    s.below += cut - from;
    s.above += to - cut;
  });
  return s;
}

// The addresses written in each stretch of `bucket_size` addresses (a power of two) of [0, extent).
std::vector<std::uint64_t> CountPerBucket(const RangeSet& set, std::uint64_t bucket_size, std::uint64_t extent) {
  std::vector<std::uint64_t> counts(static_cast<std::size_t>((extent + bucket_size - 1) / bucket_size));
  set.ForEach([&](std::uint64_t from, std::uint64_t to) {
    to = std::min(to, extent);
    while (from < to) {
      const std::uint64_t bucket = from / bucket_size;
      const std::uint64_t upto = std::min(to, (bucket + 1) * bucket_size);
      counts[static_cast<std::size_t>(bucket)] += upto - from;
      from = upto;
    }
  });
  return counts;
}

// Counts the records of each batch of one stretch of the file; records that continue each other
// (or end where the one before began) in the same code group are added to its ranges as one span.
class CheckSink final : public BatchSink {
 public:
  // `also`, when given, hears each batch after it is counted (a sink of one stretch in file order).
  CheckSink(std::span<const ExtractionSlot> slots, ExtractObserver* observer, BatchSink* also = nullptr)
      : finder_(slots), observer_(observer), also_(also), groups_(slots.size()) {
    for (std::size_t s = 0; s < slots.size(); ++s) {
      groups_[s].start = slots[s].start;
      groups_[s].size = slots[s].start <= slots[s].end ? std::uint64_t{slots[s].end} - slots[s].start + 1 : 0;
    }
  }

  bool Batch(const RecordBatch& batch) override {
    if (observer_) {
      observer_->Progress(batch.done, batch.total);
      if (!observer_->KeepGoing()) return false;
    }
    for (const ScannedRecord& r : batch.Records()) {
      if (r.kind != ScannedRecord::Good) damaged_.Add(r);
      if (r.kind == ScannedRecord::Damaged || r.kind == ScannedRecord::Cut) continue;
      const int slot = finder_.Find(r.address);
      if (slot == SlotFinder::kNone) {
        OutsideRecords& out = outside_;
        if (out.records++ == 0) {
          out.first_address = r.address;
          out.lowest = r.address;
          out.highest_end = r.address;
        }
        out.bytes += r.length;
        out.lowest = std::min<std::uint64_t>(out.lowest, r.address);
        out.highest_end = std::max<std::uint64_t>(out.highest_end, std::uint64_t{r.address} + r.length);
        continue;
      }
      GroupState& g = groups_[static_cast<std::size_t>(slot)];
      if (g.records++ == 0) {
        g.first_address = r.address;
      } else if (r.address < g.last_address) {
        ++g.out_of_order;
      }
      g.last_address = r.address;
      g.bytes += r.length;
      if (r.length == 0) continue;
      const std::uint64_t offset = r.address - g.start;
      if (span_.slot == slot && offset == span_.to) {
        span_.to += r.length;
        continue;
      }
      if (span_.slot == slot && offset + r.length == span_.from) {  // records in falling order
        span_.from = offset;
        continue;
      }
      Mark();
      span_ = {slot, offset, offset + r.length};
    }
    return also_ == nullptr || also_->Batch(batch);
  }

  // After the scan of its stretch: the last span into its code group.
  void Settle() { Mark(); }

  // Takes in the counts of the stretch of the file that follows this one (settled).
  void Join(CheckSink& later) {
    damaged_.Join(later.damaged_);
    const OutsideRecords& lo = later.outside_;
    if (outside_.records == 0) {
      outside_ = lo;
    } else if (lo.records != 0) {
      outside_.records += lo.records;
      outside_.bytes += lo.bytes;
      outside_.lowest = std::min(outside_.lowest, lo.lowest);
      outside_.highest_end = std::max(outside_.highest_end, lo.highest_end);
    }
    for (std::size_t s = 0; s < groups_.size(); ++s) {
      GroupState& g = groups_[s];
      GroupState& l = later.groups_[s];
      if (l.records == 0) continue;
      if (g.records == 0) {
        g.first_address = l.first_address;
      } else if (l.first_address < g.last_address) {
        ++g.out_of_order;
      }
      g.records += l.records;
      g.bytes += l.bytes;
      g.out_of_order += l.out_of_order;
      g.last_address = l.last_address;
      g.limit = std::max(g.limit, l.limit);
      g.written.AddAll(l.written);
      l.written = RangeSet();
    }
  }

  // The counts into the check's code groups (which are in slot order).
  void Finish(SuperfileCheck& check, const CheckOptions& options) {
    Mark();
    check.damaged = damaged_;
    check.outside = outside_;
    for (std::size_t s = 0; s < groups_.size(); ++s) {
      GroupState& g = groups_[s];
      g.written.Settle();
      CodeGroupCheck& c = check.code_groups[s];
      c.records = g.records;
      c.bytes = g.bytes;
      c.out_of_order = g.out_of_order;
      const Summary sum = Summarise(g.written, g.size);
      c.covered = sum.below;
      c.past_end = sum.above;
      c.gap_bytes = g.limit - sum.below - sum.above;
      c.gaps = sum.runs;
      c.rewritten = c.bytes - c.covered - c.past_end;
      if (options.coverage_buckets != 0) c.coverage = CoverageOf(g, options.coverage_buckets);
    }
  }

 private:
  struct Span {
    int slot = SlotFinder::kNone;
    std::uint64_t from = 0;  // offsets in the code group
    std::uint64_t to = 0;
  };

  void Mark() {
    if (span_.slot == SlotFinder::kNone) return;
    GroupState& g = groups_[static_cast<std::size_t>(span_.slot)];
    g.written.Add(span_.from, span_.to);
    g.limit = std::max(g.limit, span_.to);
    span_.slot = SlotFinder::kNone;
  }

  static Coverage CoverageOf(const GroupState& g, std::size_t buckets) {
    Coverage c;
    c.extent = std::max(g.size, g.limit);
    if (c.extent == 0) return c;
    c.bucket_size = std::bit_ceil((c.extent + buckets - 1) / buckets);
    c.written = CountPerBucket(g.written, c.bucket_size, c.extent);
    return c;
  }

  SlotFinder finder_;
  ExtractObserver* observer_;
  BatchSink* also_;
  std::vector<GroupState> groups_;
  BadRecords damaged_;
  OutsideRecords outside_;
  Span span_;
};

// One segment of the record area, [begin, end), with the sink that counts its records.
struct Part {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  ScanEnd scan_end = ScanEnd::Finished;
  ScanJoint joint;
  RecordTally tally;
  std::uint64_t reported = 0;  // bytes of it added to the board
  std::unique_ptr<CheckSink> sink;
};

// The observer of a segment's sink: adds the segment's progress to the board; the first segment's
// passes the progress of all segments on to the caller's observer and asks it whether to go on.
class PartObserver final : public ExtractObserver {
 public:
  PartObserver(Part& part, SegmentBoard& board, ExtractObserver* outer, std::uint64_t area_start)
      : part_(part), board_(board), outer_(outer), area_start_(area_start) {}

  void Progress(std::uint64_t done, std::uint64_t total) override {
    const std::uint64_t upto = std::clamp(done, part_.begin, part_.end) - part_.begin;
    const std::uint64_t all = board_.Add(upto > part_.reported ? upto - part_.reported : 0);
    part_.reported = std::max(part_.reported, upto);
    if (outer_) outer_->Progress(area_start_ + all, total);
  }
  void Writing(const ExtractionSlot*) override {}
  bool KeepGoing() override {
    if (board_.stop) return false;
    if (outer_ && !outer_->KeepGoing()) {
      board_.stop = true;
      return false;
    }
    return true;
  }

 private:
  Part& part_;
  SegmentBoard& board_;
  ExtractObserver* outer_;
  std::uint64_t area_start_;
};

// The records in `count` segments scanned side by side, the first on the caller's thread, and
// their counts put together into `check`, as one scan in file order counts them. Nothing when
// they cannot be (a segment's scan would not join the one before it, or no thread could be had):
// the area is then to be scanned in one piece.
std::optional<ScanEnd> ScanInSegments(ByteSource& source, std::span<const ExtractionSlot> slots,
                                      ExtractObserver* observer, const ScanOptions& options, unsigned count,
                                      SuperfileCheck& check, const CheckOptions& check_options) {
  SegmentBoard board;
  std::vector<Part> parts(count);
  std::vector<std::unique_ptr<PartObserver>> observers;
  const std::uint64_t start = options.start;
  const std::uint64_t area = source.Size() - start;
  for (unsigned j = 0; j < count; ++j) {
    Part& part = parts[j];
    part.begin = start + area * j / count;
    part.end = j + 1 == count ? kNoPosition : start + area * (j + 1) / count;
    observers.push_back(std::make_unique<PartObserver>(part, board, j == 0 ? observer : nullptr, start));
    part.sink = std::make_unique<CheckSink>(slots, observers.back().get());
  }
  const auto run = [&](unsigned j) {
    Part& part = parts[j];
    ScanOptions own = options;
    own.start = part.begin;
    own.end = part.end;
    part.scan_end = ScanBatches(source, *part.sink, own, &part.joint, &part.tally);
    part.sink->Settle();
  };
  const auto relay = [&](std::uint64_t done) {
    if (!observer) return true;
    observer->Progress(start + done, source.Size());
    return observer->KeepGoing();
  };
  if (!RunSideBySide(count, board, run, relay)) return std::nullopt;  // no threads to be had

  ScanEnd end = ScanEnd::Finished;
  for (const Part& part : parts) {
    if (part.scan_end == ScanEnd::ReadFailed) end = ScanEnd::ReadFailed;
    if (part.scan_end == ScanEnd::Stopped && end == ScanEnd::Finished) end = ScanEnd::Stopped;
  }
  if (end == ScanEnd::Finished) {
    for (unsigned j = 1; j < count; ++j) {
      if (parts[j - 1].joint.next > parts[j].joint.first_s) return std::nullopt;
    }
  }
  check.tally = parts[0].tally;
  for (unsigned j = 1; j < count; ++j) {
    parts[0].sink->Join(*parts[j].sink);
    parts[j].sink.reset();
    check.tally.Join(parts[j].tally);
  }
  parts[0].sink->Finish(check, check_options);
  return end;
}

std::vector<std::pair<int, int>> Overlaps(const std::vector<CodeGroupCheck>& groups) {
  std::vector<std::pair<int, int>> pairs;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const CodeGroupCheck& a = groups[i];
    if (a.start > a.end) continue;
    for (std::size_t j = i + 1; j < groups.size(); ++j) {
      const CodeGroupCheck& b = groups[j];
      if (b.start <= b.end && a.start <= b.end && b.start <= a.end) pairs.emplace_back(a.number, b.number);
    }
  }
  return pairs;
}

std::vector<Problem> ProblemsOf(const SuperfileCheck& check) {
  std::vector<Problem> problems = FileProblems(check.file_size, check.tally, check.damaged);
  for (const CodeGroupCheck& c : check.code_groups) {
    if (c.start <= c.end && c.bytes == 0)
      problems.push_back({.kind = ProblemKind::EmptyCodeGroup, .code_group = c.number});
    if (c.past_end) problems.push_back({.kind = ProblemKind::PastEnd, .code_group = c.number, .bytes = c.past_end});
    if (c.rewritten) problems.push_back({.kind = ProblemKind::Rewritten, .code_group = c.number, .bytes = c.rewritten});
  }
  for (const auto& [a, b] : check.overlaps) {
    problems.push_back({.kind = ProblemKind::Overlap, .code_group = a, .other_code_group = b});
  }
  if (check.outside.records != 0) {
    Problem p{.kind = ProblemKind::Outside, .records = check.outside.records, .bytes = check.outside.bytes};
    p.address = check.outside.first_address;
    problems.push_back(p);
  }
  SortProblems(problems);
  return problems;
}

SuperfileCheck CheckRecords(ByteSource& source, std::span<const std::uint8_t> head, ExtractObserver* observer,
                            const ScanOptions& options, const CheckOptions& check_options) {
  SuperfileCheck check;
  const Listing listing = ListSuperfileBytes(head);
  if (listing.error != SuperfileError::None) {
    check.error = CheckError::NotASuperfile;
    return check;
  }
  // The slots of extraction with every row ticked, so that records fall where they would.
  const std::vector<ExtractionSlot> slots = MakeSlots(listing.rows, EveryRow(listing.rows.size()), "");
  for (std::size_t s = 0; s < slots.size(); ++s) {
    CodeGroupCheck c;
    c.number = listing.rows[s].number;
    c.cg = CodeGroupTag(c.number);
    c.name = CodeGroupName(c.number);
    c.start = slots[s].start;
    c.end = slots[s].end;
    check.code_groups.push_back(std::move(c));
  }
  check.overlaps = Overlaps(check.code_groups);

  check.file_size = source.Size();
  const std::uint64_t area = check.file_size > options.start ? check.file_size - options.start : 0;
  // Work that rides on the scan hears the batches in file order: then the file is one segment.
  const unsigned count = check_options.also ? 1 : SegmentCount(area, check_options.segments);
  std::optional<ScanEnd> end;
  if (count > 1) end = ScanInSegments(source, slots, observer, options, count, check, check_options);
  if (!end) {
    check.tally = {};
    CheckSink sink(slots, observer, check_options.also);
    end = ScanBatches(source, sink, options, nullptr, &check.tally);
    sink.Finish(check, check_options);
  }
  if (check.tally.last_end.offset != kNoPosition) {
    check.entry_point_offset = check.tally.last_end.offset;
    if (check.tally.last_end.has_address) check.entry_point = check.tally.last_end.address;
  }
  check.problems = ProblemsOf(check);
  if (*end == ScanEnd::Stopped) {
    check.error = CheckError::Stopped;
    check.detail = kStoppedText;
  } else if (*end == ScanEnd::ReadFailed) {
    check.error = CheckError::ReadFailed;
    check.detail = "cannot read the superfile to its end";
  }
  return check;
}

}  // namespace

SuperfileCheck CheckSuperfile(const common::Path& path, ExtractObserver* observer, const CheckOptions& check_options) {
  common::InputFile file;
  SuperfileHead head;
  SuperfileCheck check;
  const SuperfileError opened = OpenSuperfile(path, file, head, check.detail);
  if (opened != SuperfileError::None) {
    check.error = opened == SuperfileError::NoSuchFile ? CheckError::NoSuchFile : CheckError::NotASuperfile;
    return check;
  }
  FileSource source(file);
  return CheckRecords(source, head, observer, ScanOptions{}, check_options);
}

SuperfileCheck CheckSuperfileSource(ByteSource& source, ExtractObserver* observer, const ScanOptions& options,
                                    const CheckOptions& check_options) {
  SuperfileHead head{};
  source.ReadAt(0, head.data(), head.size());
  return CheckRecords(source, head, observer, options, check_options);
}

}  // namespace ostrel
