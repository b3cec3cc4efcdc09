// The scan of a superfile's record area: S3 records are decoded and handed on in the order they
// stand in the file.
//
// How the text is read:
// - A record begins at an "S". After an S3 record the search for the next "S" resumes right
//   after its checksum digits, so line ends of any kind (CR LF, LF, CR, none) lose nothing.
//   Every other "S" (S0, S7, other types, an S3 too short to hold its address) is passed over by
//   one character; S1, S2, S5, S6 and S7 records are tallied on the way (RecordTally).
// - An S3 record is "S3", a count of 2 hex digits (the bytes after the count: 4 address bytes,
//   count - 5 data bytes, 1 checksum byte), the address (8 digits, most significant first), the
//   data and the checksum. A record whose count is below 5 cannot hold its address; it is
//   reported as damaged and passed over.
// - A record with a character that is no hex digit is still decoded, each field and each data
//   pair read as a hex field (digits up to the first non-digit), and marked bad; so is a record
//   whose checksum (the ones' complement of the low byte of the sum of count, address and data
//   bytes) does not match.
// - The area is read in chunks of a fixed size, and each chunk is decoded into a batch: the
//   records' data bytes one after the other, and a small entry per record. A record cut by the
//   end of a chunk is read again from its "S" at the start of the next chunk; a record cut by the
//   end of the file ends the scan and is reported as cut off: an "S" that is the last character,
//   an "S3" whose count is not all there, or an S3 record whose count runs past the end. (Another
//   record type cut by the end is tallied as far as it is there.) Memory use is one chunk and one batch, whatever the
//   file's size; nothing is allocated per record. A batch holds at most chunk_size / 40 entries: a chunk of very short
//   (or damaged) records is split into more batches.
// - A scan may be limited to the records that begin before a given position (a segment of the
//   area; see ScanOptions::end), so that parts of the area can be scanned side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/file_io.h"
#include "extractor/hex_decode.h"
#include "extractor/superfile.h"

namespace ostrel {

// Where the scan reads from: the superfile (FileSource), or bytes in memory in the tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Up to n bytes at `offset`; fewer only at the end (or when the source cannot be read).
  virtual std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(common::InputFile& file) : file_(file) {}  // not owned
  std::uint64_t Size() const override { return file_.Size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    return file_.ReadAt(offset, buffer, n);
  }

 private:
  common::InputFile& file_;
};

// One entry of a batch.
struct ScannedRecord {
  enum Kind : std::uint8_t {
    Good,
    Bad,      // wrong checksum, or a character that is no hex digit
    Damaged,  // an "S3" whose count is below 5: no data; `address` is what its digits give
    Cut       // a record cut off by the end of the file: no data, the last entry of a scan;
              // `address` only when has_address (its 8 address digits are all there)
  };
  std::uint64_t file_offset;  // of its "S"
  std::uint32_t address;
  std::uint32_t data_at;  // its first data byte in the batch's Data()
  std::uint16_t length;   // data bytes
  Kind kind;
  bool has_address = true;
  // Bad and Cut records: how many "S" stand inside the record's text after its own, each the
  // start of a record that this one's count has taken in (and so lost).
  std::uint16_t starts_inside = 0;
};

// The records of one chunk. Consecutive records' data bytes follow each other in Data(), so
// records that continue each other in memory are one contiguous span there as well.
class RecordBatch {
 public:
  explicit RecordBatch(std::size_t chunk_size);
  std::span<const ScannedRecord> Records() const { return {records_.get(), count_}; }
  const std::uint8_t* Data() const { return data_.get(); }
  std::span<const std::uint8_t> DataOf(const ScannedRecord& r) const { return {data_.get() + r.data_at, r.length}; }
  // Progress after this chunk: the position after it and the source's size.
  std::uint64_t done = 0;
  std::uint64_t total = 0;

 private:
  friend struct BatchFiller;
  std::unique_ptr<ScannedRecord[]> records_;
  std::size_t capacity_ = 0;  // entries
  std::size_t count_ = 0;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t data_size_ = 0;
};

class BatchSink {
 public:
  virtual ~BatchSink() = default;
  // Each chunk's batch, also an empty one; false stops.
  virtual bool Batch(const RecordBatch& batch) = 0;
};

// The records a scan passes over rather than decodes, and where the data records end: what tells
// whether the file is whole. S1 and S2 records are data records with 16- and 24-bit addresses,
// which the extraction does not read; S5 and S6 state how many data records (S1, S2 and S3) the
// file holds; S7 is the end record. Offsets are those of a record's "S"; kNoPosition when none.
struct CountRecord {
  std::uint64_t offset = ~std::uint64_t{0};
  char type = 0;            // '5' or '6'
  bool readable = false;    // its count and value digits are all hex digits
  std::uint32_t value = 0;  // the number of data records it states

  bool operator==(const CountRecord&) const = default;
};

struct EndRecord {
  std::uint64_t offset = ~std::uint64_t{0};
  bool whole = false;        // count, 8 address digits and checksum all there, all hex digits
  bool has_address = false;  // its 8 address digits are there and hex digits
  std::uint32_t address = 0;

  bool operator==(const EndRecord&) const = default;
};

struct RecordTally {
  std::uint64_t data_records = 0;  // S1, S2 and S3 (of every kind)
  std::uint64_t unread = 0;        // S1 and S2
  std::uint64_t first_unread = ~std::uint64_t{0};
  std::uint64_t last_data = ~std::uint64_t{0};  // the last S1, S2 or S3
  std::uint64_t count_records = 0;              // S5 and S6
  CountRecord first_count;
  CountRecord other_count;  // the first that states another number than first_count, if any
  EndRecord last_end;       // the last S7

  // Takes in the tally of the area that follows this one.
  void Join(const RecordTally& later);
  // Whether an end record follows the last data record, read whole.
  bool EndsWithEndRecord() const;

  bool operator==(const RecordTally&) const = default;
};

enum class ScanEnd {
  Finished,   // the end of the file, or a record cut by it (then the batch's last entry is Cut)
  Stopped,    // the sink said stop
  ReadFailed  // the source gave fewer bytes than its size promised
};

inline constexpr std::size_t kDefaultChunkSize = 1 << 20;
// The longest S3 record: "S3", count FF, 255 bytes of address, data and checksum.
inline constexpr std::size_t kMaxRecordChars = 4 + 2 * 255;
inline constexpr std::size_t kMinChunkSize = kMaxRecordChars + 1;

inline constexpr std::uint64_t kNoPosition = ~std::uint64_t{0};

struct ScanOptions {
  std::uint64_t start = kRecordAreaOffset;
  std::size_t chunk_size = kDefaultChunkSize;  // at least kMinChunkSize
  HexKernel kernel = ActiveHexKernel();        // for benchmarks; the best one by default
  // Only records whose "S" stands before `end` are taken; the one that straddles it is read to
  // its end. The scan is then Finished at `end` (or after that record).
  std::uint64_t end = kNoPosition;
};

// Where a scan ended, to join the scans of neighbouring segments: the scan of the whole area
// passes through the next segment's `start` exactly as the segment's own scan does when
// `next` (where this segment's scan would go on) is at most the next segment's `first_s`.
struct ScanJoint {
  std::uint64_t next = 0;               // the source's size when the file ended the scan
  std::uint64_t first_s = kNoPosition;  // the first "S" within one chunk from `start`, if any
};

// `tally`, when given, receives the tally of the records the scan went through (up to where it
// ended).
ScanEnd ScanBatches(ByteSource& source, BatchSink& sink, const ScanOptions& options = {}, ScanJoint* joint = nullptr,
                    RecordTally* tally = nullptr);

}  // namespace ostrel
