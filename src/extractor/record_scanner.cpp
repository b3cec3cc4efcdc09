#include "extractor/record_scanner.h"

#include <algorithm>
#include <cstring>

#include "extractor/hex_simd.h"

namespace ostrel {

namespace {

// Entries per batch: room for a chunk of records with 16 data bytes; a chunk of shorter records
// (or of many damaged ones) is split into more batches.
std::size_t EntriesFor(std::size_t chunk_size) { return chunk_size / 40 + 1; }

// The chunk buffer is followed by this many bytes that the decoding may read (never use): a
// short record's blocks read up to 98 characters from its "S", which may be 14 before the end.
constexpr std::size_t kChunkPadding = 128;
// The batch's data bytes are followed by this many that a short record's decoding may write.
constexpr std::size_t kDataSlack = 32;

}  // namespace

// One entry more than a batch takes from a chunk: room for a record cut off by the end of the file.
RecordBatch::RecordBatch(std::size_t chunk_size)
    : records_(new ScannedRecord[EntriesFor(chunk_size) + 1]),
      capacity_(EntriesFor(chunk_size)),
      data_(new std::uint8_t[chunk_size / 2 + 1 + kDataSlack]) {}

namespace {

// The first "S" in [from, limit), or limit. Records usually follow each other after a line end
// of one or two characters, so a few bytes are tried before memchr.
inline const char* FindS(const char* from, const char* limit) {
  for (int k = 0; k < 3; ++k, ++from) {
    if (from >= limit) return limit;
    if (*from == 'S') return from;
  }
  const void* s = std::memchr(from, 'S', static_cast<std::size_t>(limit - from));
  return s ? static_cast<const char*>(s) : limit;
}

// Where and why the scan of a chunk ended.
enum class StopAt {
  End,  // the chunk's end
  Cut,  // a record that the chunk's end cuts off, at `used`
  Full  // the batch is full; the next one begins at `used`
};

struct ChunkScan {
  std::size_t used = 0;  // characters of the chunk taken; at End, where the scan would go on
  StopAt stop = StopAt::End;
  std::size_t records = 0;
  std::size_t data = 0;  // data bytes
};

// The "S" among the n characters at p, each the start of a record taken in by the one before.
std::uint16_t StartsIn(const char* p, std::size_t n) { return static_cast<std::uint16_t>(std::count(p, p + n, 'S')); }

bool HexDigits(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return hex::ValueOf(c) >= 0; });
}

// The value of n hex digits at p; call only when HexDigits(p, n).
std::uint32_t HexValue(const char* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 4) | static_cast<std::uint32_t>(hex::ValueOf(p[i]));
  return v;
}

// Tallies the record at p whose type is not "3", with `left` characters from p on (at least 2).
// False when the characters it needs run past them and the file goes on (the record is then read
// again at the start of the next chunk); where the file ends, what is there is taken.
[[gnu::noinline]] bool TallyOther(const char* p, std::size_t left, std::uint64_t offset, bool file_ends,
                                  RecordTally& tally) {
  switch (p[1]) {
    case '1':
    case '2':
      ++tally.data_records;
      if (tally.unread++ == 0) tally.first_unread = offset;
      tally.last_data = offset;
      return true;
    case '5':
    case '6': {
      const std::size_t needed = p[1] == '5' ? 8 : 10;  // "S5", count, 4 (S6: 6) digits of value
      if (left < needed && !file_ends) return false;
      CountRecord c;
      c.offset = offset;
      c.type = p[1];
      c.readable = left >= needed && HexDigits(p + 2, needed - 2);
      if (c.readable) c.value = HexValue(p + 4, needed - 4);
      if (tally.count_records++ == 0) {
        tally.first_count = c;
      } else if (tally.other_count.offset == kNoPosition &&
                 (c.readable != tally.first_count.readable || c.value != tally.first_count.value)) {
        tally.other_count = c;
      }
      return true;
    }
    case '7': {
      constexpr std::size_t kLength = 14;  // "S7", count, 8 digits of address, checksum
      if (left < kLength && !file_ends) return false;
      EndRecord e;
      e.offset = offset;
      e.has_address = left >= 12 && HexDigits(p + 4, 8);
      if (e.has_address) e.address = HexValue(p + 4, 8);
      e.whole = e.has_address && left >= kLength && HexDigits(p + 2, 2) && HexDigits(p + 12, 2);
      tally.last_end = e;
      return true;
    }
    default: return true;
  }
}

using hex::PortableOps;
#ifdef OSTREL_HEX_X86
using hex::Avx2Ops;
using hex::Avx512Ops;
using hex::Sse2Ops;
#endif

// Scans the n characters at `begin` (file position `position`) into the entries and data bytes
// given, taking the records that begin in the first `starts` characters. The text must be
// followed by kChunkPadding readable bytes.
template <class Ops>
[[gnu::always_inline]] inline ChunkScan ScanChunkWith(const char* begin, std::size_t n, std::size_t starts,
                                                      std::uint64_t position, ScannedRecord* records,
                                                      std::size_t capacity, std::uint8_t* data, bool file_ends,
                                                      RecordTally& tally) {
  // Locals only, so that the compiler keeps them in registers across the stores to the batch.
  const char* const limit = begin + n;
  const char* const seek_limit = begin + starts;
  const char* p = begin;
  std::size_t taken = 0;  // entries
  std::size_t bytes = 0;  // data bytes
  const auto stop = [&](const char* at, StopAt why) {
    return ChunkScan{static_cast<std::size_t>(at - begin), why, taken, bytes};
  };
  for (;;) {
    if (p >= seek_limit) return stop(p, StopAt::End);
    p = FindS(p, seek_limit);
    if (p == seek_limit) return stop(p, StopAt::End);
    const std::size_t left = static_cast<std::size_t>(limit - p);
    // Type or count not all here; where the file ends, another type than 3 is still tallied.
    if (left < 4 && !(file_ends && left >= 2 && p[1] != '3')) return stop(p, StopAt::Cut);
    if (p[1] != '3') {
      if (!TallyOther(p, left, position + static_cast<std::uint64_t>(p - begin), file_ends, tally)) {
        return stop(p, StopAt::Cut);
      }
      ++p;
      continue;
    }
    if (taken == capacity) return stop(p, StopAt::Full);
    if constexpr (Ops::kHasShortRecord) {
      // Most records: whole, good and of at most 32 data bytes. The count is taken as if its
      // two characters were hex digits (by arithmetic, sooner than by table), which the
      // record's decoding then checks.
      const unsigned count = hex::DigitValueUnchecked(p[2]) << 4 | hex::DigitValueUnchecked(p[3]);
      const std::size_t length = 2 * std::size_t{count} + 4;
      std::uint32_t address;
      if (count - 5 <= hex::kShortCount - 5 && length <= left &&
          Ops::ShortRecord(p + 2, count, data + bytes, address)) {
        records[taken++] = {position + static_cast<std::uint64_t>(p - begin), address,
                            static_cast<std::uint32_t>(bytes), static_cast<std::uint16_t>(count - 5),
                            ScannedRecord::Good};
        bytes += count - 5;
        p += length;
        continue;
      }
    }
    // The count as a hex field: "5G" is 5, but not a valid count.
    const int c_hi = hex::ValueOf(p[2]);
    const int c_lo = hex::ValueOf(p[3]);
    const std::uint32_t count = c_hi < 0   ? 0u
                                : c_lo < 0 ? static_cast<std::uint32_t>(c_hi)
                                           : static_cast<std::uint32_t>(c_hi << 4 | c_lo);
    const std::size_t length = 2 * static_cast<std::size_t>(count) + 4;
    if (left < std::min<std::size_t>(length, 12)) return stop(p, StopAt::Cut);
    const std::uint64_t file_offset = position + static_cast<std::uint64_t>(p - begin);
    if (count < 5) {
      records[taken++] = {file_offset, HexFieldValue(p + 4, std::min<std::size_t>(8, length - 4)),
                          static_cast<std::uint32_t>(bytes), 0, ScannedRecord::Damaged};
      ++p;
      continue;
    }
    if (left < length) return stop(p, StopAt::Cut);
    const std::size_t pairs = count - 5;
    std::uint8_t* const out = data + bytes;
    std::uint32_t address;
    bool valid = Ops::Address(p + 4, address);
    valid &= Ops::Pairs(p + 12, pairs, out);
    const int s_hi = hex::ValueOf(p[12 + 2 * pairs]);
    const int s_lo = hex::ValueOf(p[13 + 2 * pairs]);
    ScannedRecord::Kind kind;
    if (valid && (c_hi | c_lo | s_hi | s_lo) >= 0) {
      const unsigned sum = count + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) +
                           (address & 0xFF) + Ops::Sum(out, pairs) + static_cast<unsigned>(s_hi << 4 | s_lo);
      kind = (sum & 0xFF) == 0xFF ? ScannedRecord::Good : ScannedRecord::Bad;
    } else {
      address = HexFieldValue(p + 4, 8);
      DecodeHexPairsLenient(p + 12, pairs, out);
      kind = ScannedRecord::Bad;
    }
    records[taken++] = {file_offset, address, static_cast<std::uint32_t>(bytes), static_cast<std::uint16_t>(pairs),
                        kind};
    if (kind == ScannedRecord::Bad) records[taken - 1].starts_inside = StartsIn(p + 1, length - 1);
    bytes += pairs;
    p += length;
  }
}

using ScanChunkFn = ChunkScan (*)(const char*, std::size_t, std::size_t, std::uint64_t, ScannedRecord*, std::size_t,
                                  std::uint8_t*, bool, RecordTally&);

ChunkScan ScanChunkPortable(const char* begin, std::size_t n, std::size_t starts, std::uint64_t position,
                            ScannedRecord* records, std::size_t capacity, std::uint8_t* data, bool file_ends,
                            RecordTally& tally) {
  return ScanChunkWith<PortableOps>(begin, n, starts, position, records, capacity, data, file_ends, tally);
}

#ifdef OSTREL_HEX_X86
__attribute__((target("sse2"))) ChunkScan ScanChunkSse2(const char* begin, std::size_t n, std::size_t starts,
                                                        std::uint64_t position, ScannedRecord* records,
                                                        std::size_t capacity, std::uint8_t* data, bool file_ends,
                                                        RecordTally& tally) {
  return ScanChunkWith<Sse2Ops>(begin, n, starts, position, records, capacity, data, file_ends, tally);
}

__attribute__((target("avx2"))) ChunkScan ScanChunkAvx2(const char* begin, std::size_t n, std::size_t starts,
                                                        std::uint64_t position, ScannedRecord* records,
                                                        std::size_t capacity, std::uint8_t* data, bool file_ends,
                                                        RecordTally& tally) {
  return ScanChunkWith<Avx2Ops>(begin, n, starts, position, records, capacity, data, file_ends, tally);
}

__attribute__((target(OSTREL_AVX512))) ChunkScan ScanChunkAvx512(const char* begin, std::size_t n, std::size_t starts,
                                                                 std::uint64_t position, ScannedRecord* records,
                                                                 std::size_t capacity, std::uint8_t* data,
                                                                 bool file_ends, RecordTally& tally) {
  return ScanChunkWith<Avx512Ops>(begin, n, starts, position, records, capacity, data, file_ends, tally);
}
#endif

ScanChunkFn ScanChunkFor(HexKernel kernel) {
  if (!HexKernelAvailable(kernel)) kernel = HexKernel::Portable;
  switch (kernel) {
#ifdef OSTREL_HEX_X86
    case HexKernel::Avx512: return ScanChunkAvx512;
    case HexKernel::Avx2: return ScanChunkAvx2;
    case HexKernel::Sse2: return ScanChunkSse2;
#endif
    default: return ScanChunkPortable;
  }
}

}  // namespace

// Reads the source chunk by chunk and decodes each chunk into a batch.
struct BatchFiller {
  BatchFiller(ByteSource& source, const ScanOptions& options)
      : source_(source),
        total_(source.Size()),
        position_(options.start),
        end_(options.end),
        scan_(ScanChunkFor(options.kernel)) {
    // A small file needs no more than its own size (plus one byte, to see its end).
    const std::uint64_t rest = total_ > options.start ? total_ - options.start + 1 : 1;
    chunk_size_ = static_cast<std::size_t>(
        std::max<std::uint64_t>(std::min<std::uint64_t>(options.chunk_size, rest), kMinChunkSize));
    chunk_.reset(new char[chunk_size_ + kChunkPadding]());
  }

  std::size_t ChunkSize() const { return chunk_size_; }
  const ScanJoint& Joint() const { return joint_; }
  const RecordTally& Tally() const { return tally_; }

  // Fills `batch` with the next chunk's records. False when the scan ends after this batch, with
  // how it ends in `end`.
  bool Next(RecordBatch& batch, ScanEnd& end) {
    const std::size_t n = position_ < total_ ? source_.ReadAt(position_, chunk_.get(), chunk_size_) : 0;
    const std::uint64_t after = position_ + n;
    batch.count_ = 0;
    batch.data_size_ = 0;
    batch.done = std::min(after, total_);
    batch.total = total_;
    const bool last_chunk = n < chunk_size_;
    if (n == 0 || (last_chunk && after < total_)) {
      end = n == 0 && position_ >= total_ ? ScanEnd::Finished : ScanEnd::ReadFailed;
      joint_.next = std::max(position_, total_);
      return false;
    }
    if (first_chunk_) {
      first_chunk_ = false;
      if (const void* s = std::memchr(chunk_.get(), 'S', n)) {
        joint_.first_s = position_ + static_cast<std::uint64_t>(static_cast<const char*>(s) - chunk_.get());
      }
    }
    const std::size_t starts =
        end_ <= position_ ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - position_));
    const ChunkScan scan = scan_(chunk_.get(), n, starts, position_, batch.records_.get(), batch.capacity_,
                                 batch.data_.get(), last_chunk, tally_);
    batch.count_ = scan.records;
    if (scan.records != 0) {
      tally_.data_records += scan.records;
      // An S1 or S2 after the chunk's last S3 has set it already.
      const std::uint64_t last_s3 = batch.records_[scan.records - 1].file_offset;
      if (tally_.last_data == kNoPosition || last_s3 > tally_.last_data) tally_.last_data = last_s3;
    }
    batch.data_size_ = scan.data;
    end = ScanEnd::Finished;
    if (scan.stop == StopAt::Cut && last_chunk) {  // a record cut by the end of the file
      AddCut(batch, scan.used, n);
      joint_.next = total_;
      return false;
    }
    if (scan.stop == StopAt::End && (starts < n || last_chunk)) {
      joint_.next = position_ + scan.used;  // the end of the segment or of the file
      return false;
    }
    position_ += scan.used;
    return true;
  }

 private:
  // The record at `at` in the chunk of n characters runs past the end of the file. An S3 (or an
  // "S" whose type is cut off) is counted as cut off; the address is taken when its 8 digits are
  // there and are hex digits.
  // (Another record type cut by the end was tallied as far as it is there, and the scan went on.)
  void AddCut(RecordBatch& batch, std::size_t at, std::size_t n) {
    const char* const p = chunk_.get() + at;
    const std::size_t left = n - at;
    if (left >= 2 && p[1] != '3') return;
    ScannedRecord cut{position_ + at, 0, static_cast<std::uint32_t>(batch.data_size_), 0, ScannedRecord::Cut, false};
    if (left >= 12) {
      std::uint32_t address = 0;
      if (PortableOps::Address(p + 4, address)) {
        cut.address = address;
        cut.has_address = true;
      }
    }
    if (left >= 4 && hex::ValueOf(p[2]) >= 0 && hex::ValueOf(p[3]) >= 0) {
      const std::size_t length = 2 * static_cast<std::size_t>(HexValue(p + 2, 2)) + 4;
      cut.starts_inside = StartsIn(p + 1, std::min(length, left) - 1);
    }
    if (left >= 2) {  // an "S3"; a lone "S" at the end is no data record
      ++tally_.data_records;
      tally_.last_data = cut.file_offset;
    }
    batch.records_[batch.count_++] = cut;
  }

  ByteSource& source_;
  std::uint64_t total_;
  std::uint64_t position_;
  std::uint64_t end_;
  ScanChunkFn scan_;
  std::size_t chunk_size_ = 0;
  std::unique_ptr<char[]> chunk_;
  bool first_chunk_ = true;
  ScanJoint joint_;
  RecordTally tally_;
};

ScanEnd ScanBatches(ByteSource& source, BatchSink& sink, const ScanOptions& options, ScanJoint* joint,
                    RecordTally* tally) {
  BatchFiller filler(source, options);
  RecordBatch batch(filler.ChunkSize());
  for (;;) {
    ScanEnd end = ScanEnd::Finished;
    const bool more = filler.Next(batch, end);
    if (tally) *tally = filler.Tally();
    if (!sink.Batch(batch)) return ScanEnd::Stopped;
    if (!more) {
      if (joint) *joint = filler.Joint();
      return end;
    }
  }
}

void RecordTally::Join(const RecordTally& later) {
  data_records += later.data_records;
  if (unread == 0) first_unread = later.first_unread;
  unread += later.unread;
  if (later.last_data != kNoPosition) last_data = later.last_data;
  if (later.count_records != 0) {
    if (count_records == 0) {
      first_count = later.first_count;
      other_count = later.other_count;
    } else if (other_count.offset == kNoPosition) {
      const auto differs = [&](const CountRecord& c) {
        return c.offset != kNoPosition && (c.readable != first_count.readable || c.value != first_count.value);
      };
      if (differs(later.first_count)) {
        other_count = later.first_count;
      } else if (differs(later.other_count)) {
        other_count = later.other_count;
      }
    }
    count_records += later.count_records;
  }
  if (later.last_end.offset != kNoPosition) last_end = later.last_end;
}

bool RecordTally::EndsWithEndRecord() const {
  return last_end.offset != kNoPosition && last_end.whole && (last_data == kNoPosition || last_end.offset > last_data);
}

}  // namespace ostrel
