#include "extractor/check.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <unordered_map>

#include "extractor/listing.h"
#include "extractor/slots.h"

namespace ostrel {

namespace {

constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

// Most words of a bitmap are full or empty; those need no bit count.
inline std::uint64_t Ones(std::uint64_t w) {
  if (w == kAllOnes) return 64;
  return w == 0 ? 0 : static_cast<std::uint64_t>(std::popcount(w));
}

// The addresses of one code group that records wrote, one bit each, counted from the code
// group's start. Pages are allocated when first written into and found by their index; the
// page written last is kept at hand, as records mostly continue each other.
class AddressBitmap {
 public:
  static constexpr unsigned kPageShift = 12;
  static_assert((std::uint64_t{1} << kPageShift) == kCheckPageAddresses);
  static constexpr std::size_t kPageWords = kCheckPageAddresses / 64;

  // Sets the bits of [from, to).
  void Set(std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      const std::uint64_t page = from >> kPageShift;
      const std::uint64_t page_end = (page + 1) << kPageShift;
      const std::uint64_t upto = std::min(to, page_end);
      SetInPage(Page(page), from & (kCheckPageAddresses - 1), (upto - 1) & (kCheckPageAddresses - 1));
      from = upto;
    }
  }

  struct Summary {
    std::uint64_t below = 0;  // bits set below `split`
    std::uint64_t above = 0;  // bits set from `split` on
    std::uint64_t runs = 0;   // runs of clear bits below `limit`
  };

  // Counts over [0, limit); every set bit must lie below `limit`.
  Summary Summarise(std::uint64_t split, std::uint64_t limit) const {
    std::vector<std::uint64_t> indexes;
    indexes.reserve(pages_.size());
    for (const auto& [index, words] : pages_) indexes.push_back(index);
    std::sort(indexes.begin(), indexes.end());
    Summary s;
    std::uint64_t before = 1;  // the bit before offset 0 counts as set: a clear bit 0 starts a run
    std::uint64_t next = 0;    // the page after the one counted last
    for (const std::uint64_t page : indexes) {
      if (page << kPageShift >= limit) break;
      if (page > next) {  // pages never written: clear
        s.runs += before;
        before = 0;
      }
      next = page + 1;
      const std::uint64_t* words = pages_.at(page).get();
      for (std::size_t i = 0; i < kPageWords; ++i) {
        const std::uint64_t base = (page << kPageShift) + 64 * i;
        if (base >= limit) break;
        const std::uint64_t w = words[i];
        const std::uint64_t valid = limit - base >= 64 ? kAllOnes : (std::uint64_t{1} << (limit - base)) - 1;
        s.runs += Ones(~w & ((w << 1) | before) & valid);
        before = w >> 63;
        if (base + 64 <= split) {
          s.below += Ones(w);
        } else if (base >= split) {
          s.above += Ones(w);
        } else {
          const std::uint64_t low = (std::uint64_t{1} << (split - base)) - 1;
          s.below += Ones(w & low);
          s.above += Ones(w & ~low);
        }
      }
    }
    if (next << kPageShift < limit) s.runs += before;
    return s;
  }

  // The bits set in each stretch of `bucket_size` bits (a power of two) of [0, extent).
  std::vector<std::uint64_t> CountPerBucket(std::uint64_t bucket_size, std::uint64_t extent) const {
    std::vector<std::uint64_t> counts(static_cast<std::size_t>((extent + bucket_size - 1) / bucket_size));
    const unsigned shift = static_cast<unsigned>(std::countr_zero(bucket_size));
    for (const auto& [page, words] : pages_) {
      for (std::size_t i = 0; i < kPageWords; ++i) {
        const std::uint64_t w = words[i];
        if (w == 0) continue;
        const std::uint64_t base = (page << kPageShift) + 64 * i;
        if (bucket_size >= 64) {
          counts[static_cast<std::size_t>(base >> shift)] += Ones(w);
          continue;
        }
        const std::uint64_t mask = (std::uint64_t{1} << bucket_size) - 1;
        for (std::uint64_t k = 0; k < 64; k += bucket_size) {
          const std::uint64_t part = (w >> k) & mask;
          if (part) counts[static_cast<std::size_t>((base + k) >> shift)] += Ones(part);
        }
      }
    }
    return counts;
  }

 private:
  std::uint64_t* Page(std::uint64_t page) {
    if (last_words_ && page == last_page_) return last_words_;
    auto& p = pages_[page];
    if (!p) p.reset(new std::uint64_t[kPageWords]());
    last_page_ = page;
    last_words_ = p.get();
    return last_words_;
  }

  // Bits first..last (both included) of one page.
  static void SetInPage(std::uint64_t* words, std::uint64_t first, std::uint64_t last) {
    const std::size_t w0 = static_cast<std::size_t>(first >> 6);
    const std::size_t w1 = static_cast<std::size_t>(last >> 6);
    const std::uint64_t m0 = kAllOnes << (first & 63);
    const std::uint64_t m1 = kAllOnes >> (63 - (last & 63));
    if (w0 == w1) {
      words[w0] |= m0 & m1;
      return;
    }
    words[w0] |= m0;
    std::fill(words + w0 + 1, words + w1, kAllOnes);
    words[w1] |= m1;
  }

  std::unordered_map<std::uint64_t, std::unique_ptr<std::uint64_t[]>> pages_;
  std::uint64_t last_page_ = 0;
  std::uint64_t* last_words_ = nullptr;  // of last_page_; owned by pages_
};

struct GroupState {
  std::uint64_t start = 0;
  std::uint64_t size = 0;  // end - start + 1 (0 when start > end: no record can fall in)
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  std::uint64_t out_of_order = 0;
  std::uint32_t last_address = 0;  // of its latest record
  std::uint64_t limit = 0;         // the highest offset written + 1
  AddressBitmap written;
};

// Counts the records of each batch; records that continue each other in the same code group are
// marked in its bitmap as one span.
class CheckSink final : public BatchSink {
 public:
  CheckSink(std::span<const ExtractionSlot> slots, ExtractObserver* observer, SuperfileCheck& check,
            const CheckOptions& options)
      : finder_(slots), observer_(observer), check_(check), options_(options), groups_(slots.size()) {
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
      if (r.kind != ScannedRecord::Good) check_.damaged.Add(r);
      if (r.kind == ScannedRecord::Damaged || r.kind == ScannedRecord::Cut) continue;
      const int slot = finder_.Find(r.address);
      if (slot == SlotFinder::kNone) {
        OutsideRecords& out = check_.outside;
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
      if (g.records++ != 0 && r.address < g.last_address) ++g.out_of_order;
      g.last_address = r.address;
      g.bytes += r.length;
      if (r.length == 0) continue;
      const std::uint64_t offset = r.address - g.start;
      if (span_.slot == slot && offset == span_.to) {
        span_.to += r.length;
        continue;
      }
      Mark();
      span_ = {slot, offset, offset + r.length};
    }
    return options_.also == nullptr || options_.also->Batch(batch);
  }

  // The counts into the check's code groups (which are in slot order).
  void Finish() {
    Mark();
    for (std::size_t s = 0; s < groups_.size(); ++s) {
      const GroupState& g = groups_[s];
      CodeGroupCheck& c = check_.code_groups[s];
      c.records = g.records;
      c.bytes = g.bytes;
      c.out_of_order = g.out_of_order;
      const AddressBitmap::Summary sum = g.written.Summarise(g.size, g.limit);
      c.covered = sum.below;
      c.past_end = sum.above;
      c.gap_bytes = g.limit - sum.below - sum.above;
      c.gaps = sum.runs;
      c.rewritten = c.bytes - c.covered - c.past_end;
      if (options_.coverage_buckets != 0) c.coverage = CoverageOf(g, options_.coverage_buckets);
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
    g.written.Set(span_.from, span_.to);
    g.limit = std::max(g.limit, span_.to);
    span_.slot = SlotFinder::kNone;
  }

  static Coverage CoverageOf(const GroupState& g, std::size_t buckets) {
    Coverage c;
    c.extent = std::max(g.size, g.limit);
    if (c.extent == 0) return c;
    c.bucket_size = std::bit_ceil((c.extent + buckets - 1) / buckets);
    c.written = g.written.CountPerBucket(c.bucket_size, c.extent);
    return c;
  }

  SlotFinder finder_;
  ExtractObserver* observer_;
  SuperfileCheck& check_;
  const CheckOptions& options_;
  std::vector<GroupState> groups_;
  Span span_;
};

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
    c.cg = listing.rows[s].cg;
    c.name = listing.rows[s].name;
    c.start = slots[s].start;
    c.end = slots[s].end;
    check.code_groups.push_back(std::move(c));
  }
  check.overlaps = Overlaps(check.code_groups);

  CheckSink sink(slots, observer, check, check_options);
  check.file_size = source.Size();
  const ScanEnd end = ScanBatches(source, sink, options, nullptr, &check.tally);
  sink.Finish();
  if (check.tally.last_end.offset != kNoPosition) {
    check.entry_point_offset = check.tally.last_end.offset;
    if (check.tally.last_end.has_address) check.entry_point = check.tally.last_end.address;
  }
  check.problems = ProblemsOf(check);
  if (end == ScanEnd::Stopped) {
    check.error = CheckError::Stopped;
    check.detail = kStoppedText;
  } else if (end == ScanEnd::ReadFailed) {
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
