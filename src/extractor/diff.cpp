#include "extractor/diff.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <deque>
#include <mutex>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "common/file_io.h"
#include "common/quote.h"
#include "extractor/check.h"
#include "extractor/listing.h"
#include "extractor/slots.h"

namespace ostrel {

namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};

struct Block {
  std::uint64_t sum[2] = {0, 0};  // two sums, each with factors of its own
  std::uint64_t first = kNone;    // file offsets of the first and the last record writing into it
  std::uint64_t last = 0;
  bool unsure = false;
};

// What the first scan keeps of one code group of one file.
struct GroupBlocks {
  std::uint64_t start = 0;
  std::uint64_t limit = 0;  // the highest offset written + 1: the image's length
  std::vector<Block> blocks;

  Block& At(std::uint64_t block) {
    if (block >= blocks.size()) blocks.resize(static_cast<std::size_t>(block + 1));
    return blocks[static_cast<std::size_t>(block)];
  }
  Block Get(std::uint64_t block) const { return block < blocks.size() ? blocks[block] : Block{}; }
};

constexpr std::size_t kBlockWords = kDiffBlockSize / 8;

// The bytes of a word in reverse order (compilers make this one instruction).
constexpr std::uint64_t Reversed(std::uint64_t w) {
  w = (w >> 32) | (w << 32);
  w = ((w & 0xFFFF0000FFFF0000u) >> 16) | ((w & 0x0000FFFF0000FFFFu) << 16);
  return ((w & 0xFF00FF00FF00FF00u) >> 8) | ((w & 0x00FF00FF00FF00FFu) << 8);
}
static_assert(Reversed(0x0102030405060708u) == 0x0807060504030201u);

// The random odd factors of the block sums: k[i] for word i of the first sum, k[kBlockWords + i]
// of the second.
std::vector<std::uint64_t> Factors() {
  std::random_device device;
  std::mt19937_64 random((std::uint64_t{device()} << 32) ^ device());
  std::vector<std::uint64_t> k(2 * kBlockWords);
  for (auto& f : k) f = random() | 1;
  return k;
}

// Adds to `sum` the bytes [from, from + n) of a block, at `bytes`. A block is taken as words of 8
// bytes, byte i of a word being the byte at offset 8 * w + i XOR FF shifted left by 8 * i (so a
// byte not written and an FF written both count 0); sum[0] adds each word times its factor,
// sum[1] the word with its bytes in reverse order times a factor of its own. Both are the same
// for the same bytes however records cut them into pieces, as long as no byte is written twice
// (pieces of a word have no bytes in common, so they add up without carries, also reversed).
// One differing word always changes sum[0] (its factor is odd); the reversed sum catches what
// differs only in a word's high bytes, which the first sees only in its high bits.
void AddToSums(std::uint64_t (&sum)[2], const std::uint64_t* k, std::size_t from, const std::uint8_t* bytes,
               std::size_t n) {
  const std::uint64_t* k0 = k;
  const std::uint64_t* k1 = k + kBlockWords;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  const auto add = [&](std::size_t word, std::uint64_t w) {
    first += w * k0[word];
    second += Reversed(w) * k1[word];
  };
  std::size_t at = from;
  std::size_t i = 0;
  if ((at & 7) != 0) {  // the word it begins in, in part
    std::uint64_t w = 0;
    const std::size_t word = at >> 3;
    for (; i < n && (at & 7) != 0; ++i, ++at) w |= std::uint64_t{bytes[i] ^ 0xFFu} << (8 * (at & 7));
    add(word, w);
  }
  for (; i + 8 <= n; i += 8, at += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes + i, 8);
    if constexpr (std::endian::native == std::endian::big) w = Reversed(w);
    add(at >> 3, ~w);
  }
  if (i < n) {  // the word it ends in, in part
    std::uint64_t w = 0;
    const std::size_t word = at >> 3;
    for (std::size_t b = 0; i < n; ++i, ++b) w |= std::uint64_t{bytes[i] ^ 0xFFu} << (8 * b);
    add(word, w);
  }
  sum[0] += first;
  sum[1] += second;
}

// Calls a function for each piece of [offset, offset + n) that lies in one block.
template <typename F>
void ForEachBlockPiece(std::uint64_t offset, std::size_t n, F&& f) {
  std::size_t done = 0;
  while (done < n) {
    const std::uint64_t at = offset + done;
    const std::uint64_t block = at >> kDiffBlockShift;
    const std::size_t in_block = static_cast<std::size_t>(at & (kDiffBlockSize - 1));
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kDiffBlockSize - in_block));
    f(block, in_block, done, piece);
    done += piece;
  }
}

// Tells a scan on another thread to stop when the scan on the observer's thread is stopped.
class SharedStop final : public ExtractObserver {
 public:
  SharedStop(ExtractObserver* inner, std::atomic<bool>& stop) : inner_(inner), stop_(stop) {}
  void Progress(std::uint64_t done, std::uint64_t total) override {
    if (inner_) inner_->Progress(done, total);
  }
  void Writing(const ExtractionSlot*) override {}
  bool KeepGoing() override {
    if (inner_ && !inner_->KeepGoing()) stop_ = true;
    return !stop_;
  }

 private:
  ExtractObserver* inner_;
  std::atomic<bool>& stop_;
};

// How one block of a code group compares in the two files: the bytes that differ, in how many
// runs, the first kDiffRangesKept of them as [from, to) in the block, and whether the last byte
// compared differs (its run may go on in the next block).
struct BlockResult {
  std::uint32_t compared = 0;  // bytes compared from the block's start
  std::uint32_t bytes = 0;
  std::uint32_t runs = 0;
  bool last_differs = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
};

// 256 KiB of FF: a block no record of a file writes into.
const std::uint8_t* ErasedBlock() {
  static const std::vector<std::uint8_t> erased(kDiffBlockSize, 0xFF);
  return erased.data();
}

BlockResult CompareBlock(const std::uint8_t* x, const std::uint8_t* y, std::size_t n) {
  BlockResult r;
  r.compared = static_cast<std::uint32_t>(n);
  if (std::memcmp(x, y, n) == 0) return r;
  std::size_t i = 0;
  while (i < n) {
    while (i < n && x[i] == y[i]) ++i;
    const std::size_t from = i;
    while (i < n && x[i] != y[i]) ++i;
    if (from == i) break;
    r.bytes += static_cast<std::uint32_t>(i - from);
    ++r.runs;
    if (r.ranges.size() < kDiffRangesKept) r.ranges.emplace_back(from, i);
    r.last_differs = i == n;
  }
  return r;
}

// The blocks of code groups in both files, compared directly while the two scans go on, where
// records come in address order: each scan hands over a block once its records have gone past
// it (Deliver); the block waits until the other file's scan has its own block there too (or has
// gone past it without writing there, or has ended: FF), and the two are compared. A block's
// bytes are held only while it waits, at most DiffOptions::held_blocks per file; a block that finds no
// room is not compared here (the sums stand for it then). The results count only for blocks
// into which no record of either file went back (see the unsure blocks): the caller checks that.
class Exchange {
 public:
  Exchange(std::size_t pairs, std::size_t max_held) : max_held_(max_held) {
    for (int s = 0; s < 2; ++s) {
      pending_[s].resize(pairs);
      reach_[s].assign(pairs, 0);
      limit_[s].assign(pairs, kNone);
    }
    results_.resize(pairs);
  }

  // A block for side `side` to fill, all FF; null when it holds `max_held` already.
  std::unique_ptr<std::uint8_t[]> Take(int side) {
    std::lock_guard lock(mutex_);
    if (held_[side] >= max_held_) return nullptr;
    ++held_[side];
    std::unique_ptr<std::uint8_t[]> bytes;
    if (spare_.empty()) {
      bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kDiffBlockSize);
    } else {
      bytes = std::move(spare_.back());
      spare_.pop_back();
    }
    std::memset(bytes.get(), 0xFF, kDiffBlockSize);
    return bytes;
  }

  // Block `block` of pair `pair` as side `side` wrote it (null: it found no room), the side's
  // records having gone on to block `reach` (kNone: the scan has ended).
  void Deliver(int side, std::size_t pair, std::uint64_t block, std::unique_ptr<std::uint8_t[]> bytes,
               std::uint64_t reach) {
    std::vector<Comparison> work;
    {
      std::lock_guard lock(mutex_);
      const int other = 1 - side;
      reach_[side][pair] = std::max(reach_[side][pair], reach);
      std::deque<Pending>& theirs = pending_[other][pair];
      bool matched = false;
      // The other side's blocks below `reach`: this side wrote there only in `block`.
      while (!theirs.empty() && theirs.front().block < reach_[side][pair]) {
        Pending p = std::move(theirs.front());
        theirs.pop_front();
        if (p.block == block) {
          matched = true;
          work.push_back(Make(pair, block, side, std::move(bytes), std::move(p.bytes), false));
        } else {
          work.push_back(Make(pair, p.block, other, std::move(p.bytes), nullptr, true));
        }
      }
      if (!matched) {
        if (finished_[other] || reach_[other][pair] > block) {
          work.push_back(Make(pair, block, side, std::move(bytes), nullptr, true));
        } else {
          pending_[side][pair].push_back({block, std::move(bytes)});
        }
      }
    }
    Run(work);
  }

  // Side `side`'s scan has ended, every block delivered; `limits` are its images' lengths.
  void Finish(int side, std::vector<std::uint64_t> limits) {
    std::vector<Comparison> work;
    {
      std::lock_guard lock(mutex_);
      finished_[side] = true;
      limit_[side] = std::move(limits);
      const int other = 1 - side;
      for (std::size_t pair = 0; pair < pending_[other].size(); ++pair) {
        for (Pending& p : pending_[other][pair])
          work.push_back(Make(pair, p.block, other, std::move(p.bytes), nullptr, true));
        pending_[other][pair].clear();
      }
    }
    Run(work);
  }

  // The blocks kept for use again, given back once the scans have ended.
  void FreeBlocks() {
    std::lock_guard lock(mutex_);
    spare_.clear();
    spare_.shrink_to_fit();
  }

  // Per pair, the blocks compared: by block, its result.
  std::vector<std::map<std::uint64_t, BlockResult>>& Results() { return results_; }

 private:
  struct Pending {
    std::uint64_t block = 0;
    std::unique_ptr<std::uint8_t[]> bytes;  // null: not held
  };
  // A comparison to make: `mine` (side `side`) against `theirs`, or FF when `erased`.
  struct Comparison {
    std::size_t pair = 0;
    std::uint64_t block = 0;
    int side = 0;
    std::unique_ptr<std::uint8_t[]> mine;
    std::unique_ptr<std::uint8_t[]> theirs;
    bool erased = false;
    std::uint64_t limit = kNone;  // the shorter image's length, where known
  };

  Comparison Make(std::size_t pair, std::uint64_t block, int side, std::unique_ptr<std::uint8_t[]> mine,
                  std::unique_ptr<std::uint8_t[]> theirs, bool erased) {
    // A side that has not ended has gone past the block: its image is longer than that.
    const std::uint64_t limit = std::min(limit_[0][pair], limit_[1][pair]);
    return {pair, block, side, std::move(mine), std::move(theirs), erased, limit};
  }

  void Run(std::vector<Comparison>& work) {
    std::vector<std::pair<const Comparison*, BlockResult>> done;
    for (const Comparison& c : work) {
      if (!c.mine || (!c.erased && !c.theirs)) continue;  // a block not held is not compared here
      const std::uint64_t base = c.block << kDiffBlockShift;
      if (c.limit <= base) continue;  // past the shorter image: all its bytes differ
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kDiffBlockSize, c.limit - base));
      const std::uint8_t* x = c.mine.get();
      const std::uint8_t* y = c.erased ? ErasedBlock() : c.theirs.get();
      done.emplace_back(&c, CompareBlock(c.side == 0 ? x : y, c.side == 0 ? y : x, n));
    }
    std::lock_guard lock(mutex_);
    for (auto& [c, result] : done) results_[c->pair][c->block] = std::move(result);
    for (Comparison& c : work) {
      if (c.mine) Give(c.side, std::move(c.mine));
      if (c.theirs) Give(1 - c.side, std::move(c.theirs));
    }
  }
  void Give(int side, std::unique_ptr<std::uint8_t[]> bytes) {
    --held_[side];
    spare_.push_back(std::move(bytes));
  }

  const std::size_t max_held_;
  std::mutex mutex_;
  std::vector<std::deque<Pending>> pending_[2];  // per pair, in block order
  std::vector<std::uint64_t> reach_[2];          // per pair: the block its records have gone on to
  std::vector<std::uint64_t> limit_[2];          // per pair: the image's length, once the scan has ended
  bool finished_[2] = {false, false};
  std::size_t held_[2] = {0, 0};
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_;
  std::vector<std::map<std::uint64_t, BlockResult>> results_;
};

// The first scan of one file: the block sums of every code group, on the check's scan.
class SumSink final : public BatchSink {
 public:
  // `pair_of_slot`: per slot, the pair of code groups of the two files it is in, or -1.
  SumSink(std::span<const ExtractionSlot> slots, std::vector<GroupBlocks>& groups, const std::vector<std::uint64_t>& k,
          Exchange& exchange, int side, std::vector<int> pair_of_slot)
      : finder_(slots),
        groups_(groups),
        k_(k),
        high_(slots.size(), 0),
        exchange_(exchange),
        side_(side),
        pair_of_slot_(std::move(pair_of_slot)),
        open_(slots.size()) {}

  // After the scan: the blocks still open go to the exchange, and the images' lengths.
  void Finish() {
    std::vector<std::uint64_t> limits(exchange_.Results().size(), 0);
    for (std::size_t slot = 0; slot < open_.size(); ++slot) {
      const int pair = pair_of_slot_[slot];
      if (pair < 0) continue;
      limits[static_cast<std::size_t>(pair)] = groups_[slot].limit;
      Open& o = open_[slot];
      if (o.active) exchange_.Deliver(side_, static_cast<std::size_t>(pair), o.block, std::move(o.bytes), kNone);
      o.active = false;
    }
    exchange_.Finish(side_, std::move(limits));
  }

  // Records that continue each other in the same code group are one span of the batch's data,
  // summed in one piece.
  bool Batch(const RecordBatch& batch) override {
    Span span;
    for (const ScannedRecord& r : batch.Records()) {
      if (r.kind == ScannedRecord::Damaged || r.kind == ScannedRecord::Cut || r.length == 0) continue;
      const int slot = finder_.Find(r.address);
      if (slot == SlotFinder::kNone) continue;
      const std::uint64_t offset = r.address - groups_[static_cast<std::size_t>(slot)].start;
      if (span.slot == slot && offset == span.offset + span.length && r.data_at == span.data_at + span.length) {
        span.length += r.length;
        span.last = r.file_offset;
        continue;
      }
      Sum(span, batch.Data());
      span = {slot, offset, r.data_at, r.length, r.file_offset, r.file_offset};
    }
    Sum(span, batch.Data());
    return true;
  }

 private:
  struct Span {
    int slot = SlotFinder::kNone;
    std::uint64_t offset = 0;  // in the image
    std::size_t data_at = 0;
    std::size_t length = 0;
    std::uint64_t first = 0;  // file offsets of its first and last record
    std::uint64_t last = 0;
  };

  void Sum(const Span& span, const std::uint8_t* data) {
    if (span.slot == SlotFinder::kNone) return;
    GroupBlocks& g = groups_[static_cast<std::size_t>(span.slot)];
    std::uint64_t& high = high_[static_cast<std::size_t>(span.slot)];
    ForEachBlockPiece(span.offset, span.length,
                      [&](std::uint64_t block, std::size_t in_block, std::size_t from, std::size_t n) {
                        Block& b = g.At(block);
                        AddToSums(b.sum, k_.data(), in_block, data + span.data_at + from, n);
                        // The span's records, first to last, hold every record that writes into this piece.
                        b.first = std::min(b.first, span.first);
                        b.last = std::max(b.last, span.last);
                        if (span.offset + from < high) {
                          b.unsure = true;
                        } else {
                          Keep(static_cast<std::size_t>(span.slot), block, in_block, data + span.data_at + from, n);
                        }
                      });
    const std::uint64_t end = span.offset + span.length;
    high = std::max(high, end);
    g.limit = std::max(g.limit, end);
  }

  // A block being written, in address order, for the exchange.
  struct Open {
    bool active = false;
    std::uint64_t block = 0;
    std::unique_ptr<std::uint8_t[]> bytes;  // null: no room for it
  };

  // Bytes in address order into the open block of a slot that is in both files; a record in a
  // later block hands the open one over.
  void Keep(std::size_t slot, std::uint64_t block, std::size_t in_block, const std::uint8_t* bytes, std::size_t n) {
    const int pair = pair_of_slot_[slot];
    if (pair < 0) return;
    Open& o = open_[slot];
    if (!o.active || o.block != block) {
      if (o.active) exchange_.Deliver(side_, static_cast<std::size_t>(pair), o.block, std::move(o.bytes), block);
      o.active = true;
      o.block = block;
      o.bytes = exchange_.Take(side_);
    }
    if (o.bytes) std::memcpy(o.bytes.get() + in_block, bytes, n);
  }

  SlotFinder finder_;
  std::vector<GroupBlocks>& groups_;
  const std::vector<std::uint64_t>& k_;
  std::vector<std::uint64_t> high_;  // per slot: the highest offset written + 1 so far
  Exchange& exchange_;
  int side_;
  std::vector<int> pair_of_slot_;
  std::vector<Open> open_;  // per slot
};

// One file being compared.
struct Side {
  std::string name;
  common::InputFile file;
  std::vector<ListingRow> rows;
  std::vector<ExtractionSlot> slots;
  std::vector<GroupBlocks> groups;  // per slot
  SuperfileCheck check;
};

// Opens a file and lists its code groups; false, with the error, when it is no superfile.
bool OpenSide(std::string_view name, Side& side, int which, SuperfileDiff& diff) {
  side.name = std::string(name);
  SuperfileHead head;
  std::string detail;
  const SuperfileError error = OpenSuperfile(common::PathFromText(name), side.file, head, detail);
  if (error != SuperfileError::None) {
    diff.error = error == SuperfileError::NoSuchFile ? DiffError::NoSuchFile : DiffError::NotASuperfile;
    diff.detail = std::move(detail);
    diff.file = which;
    return false;
  }
  side.rows = ListSuperfileBytes(head).rows;
  side.slots = MakeSlots(side.rows, EveryRow(side.rows.size()), "");
  side.groups.resize(side.slots.size());
  for (std::size_t s = 0; s < side.slots.size(); ++s) side.groups[s].start = side.slots[s].start;
  return true;
}

// The first scan of one side: its check and its block sums.
void SumSide(Side& side, int which, const std::vector<std::uint64_t>& k, Exchange& exchange,
             std::vector<int> pair_of_slot, ExtractObserver* observer) {
  SumSink sink(side.slots, side.groups, k, exchange, which, std::move(pair_of_slot));
  FileSource source(side.file);
  CheckOptions options;
  options.also = &sink;
  side.check = CheckSuperfileSource(source, observer, ScanOptions{}, options);
  sink.Finish();
}

// A block to compare byte for byte: code group `group` of the diff, slot `slot_a` / `slot_b` of
// each side (-1 where it has none), block `block`.
struct Job {
  std::size_t group = 0;
  int slot[2] = {-1, -1};
  std::uint64_t block = 0;
};

// Writes the records of the round's blocks of one side into their buffers (filled with FF first),
// as extraction writes them.
class BlockSink final : public BatchSink {
 public:
  BlockSink(std::span<const ExtractionSlot> slots, std::span<const Job> jobs, int side, std::uint8_t* buffers,
            ExtractObserver* observer)
      : finder_(slots), slots_(slots), buffers_(buffers), observer_(observer), jobs_of_slot_(slots.size()) {
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const int slot = jobs[j].slot[side];
      if (slot >= 0) jobs_of_slot_[static_cast<std::size_t>(slot)].push_back({jobs[j].block, j});
    }
    for (auto& list : jobs_of_slot_) std::sort(list.begin(), list.end());
  }

  bool Batch(const RecordBatch& batch) override {
    if (observer_ && !observer_->KeepGoing()) return false;
    for (const ScannedRecord& r : batch.Records()) {
      if (r.kind == ScannedRecord::Damaged || r.kind == ScannedRecord::Cut || r.length == 0) continue;
      const int slot = finder_.Find(r.address);
      if (slot == SlotFinder::kNone) continue;
      const auto& list = jobs_of_slot_[static_cast<std::size_t>(slot)];
      if (list.empty()) continue;
      const std::uint64_t offset = r.address - slots_[static_cast<std::size_t>(slot)].start;
      const std::uint8_t* data = batch.Data() + r.data_at;
      ForEachBlockPiece(
          offset, r.length, [&](std::uint64_t block, std::size_t in_block, std::size_t from, std::size_t n) {
            const auto job =
                std::lower_bound(list.begin(), list.end(), std::pair<std::uint64_t, std::size_t>{block, 0});
            if (job != list.end() && job->first == block) {
              std::memcpy(buffers_ + job->second * kDiffBlockSize + in_block, data + from, n);
            }
          });
    }
    return true;
  }

 private:
  SlotFinder finder_;
  std::span<const ExtractionSlot> slots_;
  std::uint8_t* buffers_;
  ExtractObserver* observer_;
  std::vector<std::vector<std::pair<std::uint64_t, std::size_t>>> jobs_of_slot_;  // (block, job) per slot
};

// Makes the blocks of `jobs` of one side in `buffers`; false when the scan did not finish.
bool MakeBlocks(Side& side, int which, std::span<const Job> jobs, std::uint8_t* buffers, ExtractObserver* observer,
                SuperfileDiff& diff) {
  std::fill(buffers, buffers + jobs.size() * kDiffBlockSize, std::uint8_t{0xFF});
  std::uint64_t first = kNone;
  std::uint64_t last = 0;
  for (const Job& job : jobs) {
    if (job.slot[which] < 0) continue;
    const Block b = side.groups[static_cast<std::size_t>(job.slot[which])].Get(job.block);
    if (b.first == kNone) continue;
    first = std::min(first, b.first);
    last = std::max(last, b.last);
  }
  if (first == kNone) return true;
  BlockSink sink(side.slots, jobs, which, buffers, observer);
  FileSource source(side.file);
  ScanOptions options;
  options.start = first;
  options.end = last + 1;
  switch (ScanBatches(source, sink, options)) {
    case ScanEnd::Finished: return true;
    case ScanEnd::Stopped:
      diff.error = DiffError::Stopped;
      diff.detail = kStoppedText;
      return false;
    case ScanEnd::ReadFailed:
      diff.error = DiffError::ReadFailed;
      diff.detail = common::CannotReadToItsEnd(side.name);
      diff.file = which;
      return false;
  }
  return false;
}

// Adds differing stretches of a code group's image, in increasing order, merging neighbours.
void AddDiffering(CodeGroupDiff& d, std::uint64_t base, std::uint64_t from, std::uint64_t to, std::uint64_t& last_to) {
  if (from >= to) return;
  d.differing_bytes += to - from;
  if (d.range_count != 0 && from == last_to) {
    if (d.range_count <= kDiffRangesKept) d.ranges.back().last = base + to - 1;
  } else {
    ++d.range_count;
    if (d.ranges.size() < kDiffRangesKept) d.ranges.push_back({base + from, base + to - 1});
  }
  last_to = to;
}

}  // namespace

bool SuperfileDiff::Identical() const {
  return std::all_of(code_groups.begin(), code_groups.end(), [](const CodeGroupDiff& c) { return c.Identical(); });
}

SuperfileDiff DiffSuperfiles(std::string_view a, std::string_view b, ExtractObserver* observer,
                             const DiffOptions& options) {
  SuperfileDiff diff;
  Side sides[2];
  if (!OpenSide(a, sides[0], 0, diff) || !OpenSide(b, sides[1], 1, diff)) return diff;

  // The code groups by number; those in both files are the pairs.
  std::map<int, int> slot_of[2];
  for (int s = 0; s < 2; ++s) {
    for (std::size_t r = 0; r < sides[s].rows.size(); ++r) slot_of[s][sides[s].rows[r].number] = static_cast<int>(r);
  }
  std::vector<int> pair_of_slot[2] = {std::vector<int>(sides[0].slots.size(), -1),
                                      std::vector<int>(sides[1].slots.size(), -1)};
  std::map<int, std::size_t> pair_of_number;
  for (const auto& [number, slot] : slot_of[0]) {
    const auto other = slot_of[1].find(number);
    if (other == slot_of[1].end()) continue;
    const std::size_t pair = pair_of_number.size();
    pair_of_number[number] = pair;
    pair_of_slot[0][static_cast<std::size_t>(slot)] = static_cast<int>(pair);
    pair_of_slot[1][static_cast<std::size_t>(other->second)] = static_cast<int>(pair);
  }

  // 1. Both files' checks and block sums, side by side, comparing blocks as they go.
  const std::vector<std::uint64_t> k = Factors();
  Exchange exchange(pair_of_number.size(), options.held_blocks);
  {
    std::atomic<bool> stop{false};
    SharedStop main_thread(observer, stop);
    SharedStop other_thread(nullptr, stop);
    std::thread second([&] { SumSide(sides[1], 1, k, exchange, pair_of_slot[1], &other_thread); });
    SumSide(sides[0], 0, k, exchange, pair_of_slot[0], &main_thread);
    if (sides[0].check.error != CheckError::None) stop = true;
    second.join();
  }
  for (int s = 0; s < 2; ++s) {
    const SuperfileCheck& check = sides[s].check;
    if (check.error == CheckError::ReadFailed) {
      diff.error = DiffError::ReadFailed;
      diff.detail = common::CannotReadToItsEnd(sides[s].name);
      diff.file = s;
      return diff;
    }
  }
  for (int s = 0; s < 2; ++s) {
    if (sides[s].check.error != CheckError::None) {
      diff.error = DiffError::Stopped;
      diff.detail = kStoppedText;
      return diff;
    }
  }
  diff.problems_a = sides[0].check.problems;
  diff.problems_b = sides[1].check.problems;

  // The blocks not compared yet whose sums differ, or that are unsure, are to be compared byte
  // for byte.
  std::vector<std::map<std::uint64_t, BlockResult>>& compared = exchange.Results();
  std::vector<std::map<std::uint64_t, BlockResult>> results;  // per code group
  std::map<int, int> numbers;
  for (int s = 0; s < 2; ++s) {
    for (const auto& [number, slot] : slot_of[s]) numbers[number] = 0;
  }
  std::vector<Job> jobs;
  for (const auto& [number, unused] : numbers) {
    CodeGroupDiff d;
    d.number = number;
    std::array<int, 2> slot = {-1, -1};
    for (int s = 0; s < 2; ++s) {
      const auto found = slot_of[s].find(number);
      if (found == slot_of[s].end()) continue;
      slot[s] = found->second;
      const ListingRow& row = sides[s].rows[static_cast<std::size_t>(found->second)];
      d.cg = CodeGroupTag(row.number);
      d.name = CodeGroupName(row.number);
      (s == 0 ? d.in_a : d.in_b) = true;
      (s == 0 ? d.start_a : d.start_b) = row.start_address;
      (s == 0 ? d.end_a : d.end_b) = row.end_address;
      (s == 0 ? d.size_a : d.size_b) = sides[s].groups[static_cast<std::size_t>(found->second)].limit;
    }
    if (d.in_a && d.in_b) {
      const GroupBlocks& ga = sides[0].groups[static_cast<std::size_t>(slot[0])];
      const GroupBlocks& gb = sides[1].groups[static_cast<std::size_t>(slot[1])];
      const std::uint64_t common_length = std::min(d.size_a, d.size_b);
      const std::uint64_t blocks = (common_length + kDiffBlockSize - 1) >> kDiffBlockShift;
      std::map<std::uint64_t, BlockResult>& direct = compared[pair_of_number.at(number)];
      std::map<std::uint64_t, BlockResult> mine;
      for (std::uint64_t blk = 0; blk < blocks; ++blk) {
        const Block x = ga.Get(blk);
        const Block y = gb.Get(blk);
        const std::uint64_t base = blk << kDiffBlockShift;
        const std::uint64_t n = std::min(kDiffBlockSize, common_length - base);
        if (!x.unsure && !y.unsure) {
          const auto found = direct.find(blk);
          if (found != direct.end() && found->second.compared == n) {
            if (found->second.bytes != 0) mine[blk] = std::move(found->second);
            continue;
          }
          if (x.sum[0] == y.sum[0] && x.sum[1] == y.sum[1]) continue;
        }
        jobs.push_back({diff.code_groups.size(), {slot[0], slot[1]}, blk});
      }
      direct.clear();
      results.push_back(std::move(mine));
    } else {
      results.emplace_back();
    }
    diff.code_groups.push_back(std::move(d));
  }

  exchange.FreeBlocks();
  // 2. Those blocks byte for byte, a round at a time; then the bytes past the shorter image.
  std::vector<std::uint64_t> last_to(diff.code_groups.size(), 0);
  if (!jobs.empty()) {
    const std::size_t per_round = std::min(jobs.size(), kDiffRoundBlocks);
    std::unique_ptr<std::uint8_t[]> buffers[2] = {std::make_unique<std::uint8_t[]>(per_round * kDiffBlockSize),
                                                  std::make_unique<std::uint8_t[]>(per_round * kDiffBlockSize)};
    for (std::size_t from = 0; from < jobs.size(); from += per_round) {
      const std::span<const Job> round(jobs.data() + from, std::min(per_round, jobs.size() - from));
      // Both files side by side: B on a thread of its own, stopped when A's scan is.
      SuperfileDiff failed_b;
      std::atomic<bool> stop{false};
      SharedStop other_thread(nullptr, stop);
      bool made_b = true;
      std::thread second([&] { made_b = MakeBlocks(sides[1], 1, round, buffers[1].get(), &other_thread, failed_b); });
      const bool made_a = MakeBlocks(sides[0], 0, round, buffers[0].get(), observer, diff);
      if (!made_a) stop = true;
      second.join();
      if (!made_a) return diff;
      if (!made_b) {
        diff.error = failed_b.error;
        diff.detail = failed_b.detail;
        diff.file = failed_b.file;
        return diff;
      }
      for (std::size_t j = 0; j < round.size(); ++j) {
        const CodeGroupDiff& d = diff.code_groups[round[j].group];
        const std::uint64_t base = round[j].block << kDiffBlockShift;
        const std::uint64_t end = std::min(base + kDiffBlockSize, std::min(d.size_a, d.size_b));
        BlockResult r = CompareBlock(buffers[0].get() + j * kDiffBlockSize, buffers[1].get() + j * kDiffBlockSize,
                                     static_cast<std::size_t>(end - base));
        if (r.bytes != 0) results[round[j].group][round[j].block] = std::move(r);
      }
    }
  }
  // The blocks that differ, in address order; then the bytes past the shorter image.
  for (std::size_t g = 0; g < diff.code_groups.size(); ++g) {
    CodeGroupDiff& d = diff.code_groups[g];
    for (const auto& [blk, r] : results[g]) {
      const std::uint64_t base = blk << kDiffBlockShift;
      std::uint64_t kept = 0;
      for (const auto& [from, to] : r.ranges) {
        AddDiffering(d, d.start_a, base + from, base + to, last_to[g]);
        kept += to - from;
      }
      if (r.runs > r.ranges.size()) {  // the rest of the block's runs, past the ranges kept
        d.differing_bytes += r.bytes - kept;
        d.range_count += r.runs - r.ranges.size();
        last_to[g] = r.last_differs ? base + r.compared : kNone;
      }
    }
  }
  for (std::size_t g = 0; g < diff.code_groups.size(); ++g) {
    CodeGroupDiff& d = diff.code_groups[g];
    const std::uint64_t base = d.in_a ? d.start_a : d.start_b;
    AddDiffering(d, base, d.in_a && d.in_b ? std::min(d.size_a, d.size_b) : 0, std::max(d.size_a, d.size_b),
                 last_to[g]);
  }
  return diff;
}

}  // namespace ostrel
