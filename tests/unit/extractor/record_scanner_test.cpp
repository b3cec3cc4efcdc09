#include "extractor/record_scanner.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <random>

#include "fixture.h"
#include "scan_testing.h"

namespace ostrel {
namespace {

using fixture::Bytes;
using fixture::S3;

// Holds its own copy of the data, so records can be compared once the scan is over.
struct Seen {
  std::uint32_t address;
  std::vector<std::uint8_t> data;
  bool bad;
  bool operator==(const Seen&) const = default;
};

// Lets a failed comparison print an address and a length instead of raw bytes. Two records that
// differ only in their data look the same in that message.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << std::hex << s.address << std::dec << " +" << s.data.size() << (s.bad ? " bad" : "");
}

// Keeps what the scan reports and can end it from either callback by returning false. With both
// limits at -1 it never does.
class Collector final : public RecordSink {
 public:
  bool Chunk(std::uint64_t done, std::uint64_t total) override {
    progress.push_back(done);
    this->total = total;
    // Tests before it counts down: with 0 the first chunk is refused, with 1 one chunk passes and
    // the second is refused.
    return chunks_left < 0 || chunks_left-- > 0;
  }
  bool Record(const S3Record& r) override {
    // The record is stored before the limit is looked at, so the one that ends the scan is kept:
    // with records_left at 2, the second call returns false and two records are in the list.
    seen.push_back({r.address, {r.data.begin(), r.data.end()}, r.bad});
    offsets.push_back(r.file_offset);
    return records_left < 0 || --records_left > 0;
  }
  void Damaged(std::uint64_t file_offset, std::optional<std::uint32_t> address) override {
    damaged.push_back({file_offset, address});
  }

  std::vector<Seen> seen;
  std::vector<std::uint64_t> offsets;
  std::vector<std::pair<std::uint64_t, std::optional<std::uint32_t>>> damaged;
  std::vector<std::uint64_t> progress;
  std::uint64_t total = 0;
  int records_left = -1;  // stop after this many records
  int chunks_left = -1;   // stop after this many chunks
};

// Scans from offset 0, because these texts have no superfile header in front of the records.
ScanEnd ScanText(const std::string& text, Collector& c, std::size_t chunk = kDefaultChunkSize) {
  MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  return ScanRecords(source, c, {0, chunk});
}

ScanEnd ScanWithKernel(const std::string& text, HexKernel kernel, Collector& c) {
  MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  ScanOptions options;
  options.start = 0;
  options.kernel = kernel;
  return ScanRecords(source, c, options);
}

TEST(ScanRecords, RecordText) {
  const std::string a = S3(0x10000000, Bytes(16, 0x00));
  const std::string b = S3(0x10000010, Bytes(16, 0x10));
  const Seen sa{0x10000000, Bytes(16, 0x00), false};
  const Seen sb{0x10000010, Bytes(16, 0x10), false};
  std::string lower = S3(0x1000ABCD, Bytes(4, 0xAA));
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The loop above lowers the record letter too; only the digits are meant to be lower case here.
  lower[0] = 'S';
  std::string non_hex = S3(0x10000020, {0x11, 0x22, 0x33});  // S3 08 10000020 112233 cs
  // The data digits start at index 12, after "S3", two count digits and eight address digits. A
  // field's value ends at its first character that is not a hex digit, so "1G" reads as 1 and "x2"
  // as 0, and the record is reported as bad.
  non_hex[13] = 'G';                                         // "1G" -> 1
  non_hex[14] = 'x';                                         // "x2" -> 0
  std::string bad_address = S3(0x12345678, {0x01});
  bad_address[8] = 'z';  // address "1234z678" -> 0x1234

  struct Case {
    const char* name;
    std::string text;
    std::vector<Seen> seen;
    // How many times Damaged is expected to be called. A record with a wrong checksum is not among
    // them: it arrives through Record with its bad flag set.
    std::size_t damaged = 0;
  };
  // The count covers 4 address bytes, the data and the checksum, so 05 is the smallest that can be
  // whole and 15 hex (21) carries 16 data bytes. Smaller counts are damage, and "G5" reads as 0.
  // At the end of the text a lone "S" is damage because it could have begun an S3 record, while a
  // cut S7 is passed over.
  const std::vector<Case> cases = {
      {"CR LF", a + b, {sa, sb}},
      {"LF only loses nothing",
       S3(0x10000000, Bytes(16, 0), "\n") + S3(0x10000010, Bytes(16, 0x10), "\n") + S3(0x10000020, Bytes(1, 7), "\n"),
       {sa, sb, {0x10000020, {7}, false}}},
      {"CR only", S3(0x10000000, Bytes(16, 0), "\r") + S3(0x10000010, Bytes(16, 0x10), "\r"), {sa, sb}},
      {"no line ends", S3(0x10000000, Bytes(16, 0), "") + S3(0x10000010, Bytes(16, 0x10), ""), {sa, sb}},
      {"short S0 header", "S0030000FC\r\n" + a, {sa}},
      {"S0 then S3 on the next line with LF", "S00600004844521B\n" + a, {sa}},
      {"S7 then a record", "S70510000000EA\n" + a + "S70510000000EA" + b, {sa, sb}},
      {"other record types passed over", "S1051000AABB8F\r\nS5030001FB\r\nSx\r\nS9030000FC\r\n" + a, {sa}},
      {"junk between records", "garbage text\r\n" + a + "\x01\x02 more\r\n" + b, {sa, sb}},
      {"count 05 carries no data", S3(0x10000000, {}) + b, {{0x10000000, {}, false}, sb}},
      {"count 15 carries 16 bytes", a, {sa}},
      {"count below 5 is damaged", "S3040000000000\r\nS302FFFF\r\nS300\r\nS3G5\r\n" + a, {sa}, 4},
      {"bad checksum", S3(0x10000000, Bytes(16, 0), "\r\n", true), {{0x10000000, Bytes(16, 0), true}}},
      {"lower-case digits", lower, {{0x1000ABCD, Bytes(4, 0xAA), false}}},
      {"non-hex data digits", non_hex, {{0x10000020, {0x01, 0x00, 0x33}, true}}},
      {"non-hex address digit", bad_address, {{0x1234, {0x01}, true}}},
      {"record cut by the end", a + b.substr(0, 30), {sa}, 1},
      {"S as the last character", a + "S", {sa}, 1},
      {"S3 as the last characters", a + "S3", {sa}, 1},
      {"S3 and count cut", a + "S32", {sa}, 1},
      {"count changed to FF runs past the end", a + "S3FF" + b.substr(4), {sa}, 1},
      {"another record type cut by the end is passed over", a + "S7", {sa}},
      {"a last record with its line end missing is whole", a + b.substr(0, b.size() - 2), {sa, sb}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Collector col;
    // Damage and bad records don't end a scan, so each text must be finished.
    EXPECT_EQ(ScanText(c.text, col), ScanEnd::Finished);
    EXPECT_EQ(col.seen, c.seen);
    EXPECT_EQ(col.damaged.size(), c.damaged);
  }
}

TEST(ScanRecords, OffsetsOfRecordsAndDamage) {
  const std::string text = "S0030000FC\r\n" + S3(0x10, Bytes(2)) + "S3030000\r\n" + S3(0x20, Bytes(2));
  Collector col;
  ScanText(text, col);
  // The S0 line takes 12 characters and a record with 2 data bytes takes 4 + 14 + 2 = 20, so the
  // damaged one stands at 32. Its line takes 10, which puts the second whole record at 42.
  EXPECT_EQ(col.offsets, (std::vector<std::uint64_t>{12, 12 + 20 + 10}));
  ASSERT_EQ(col.damaged.size(), 1u);
  EXPECT_EQ(col.damaged[0].first, 12u + 20u);
}

// A record cut off by the end of the file is reported with its offset, and with its address
// when all 8 address digits are there, whatever the chunk size.
TEST(ScanRecords, RecordCutByTheFileEnd) {
  const std::string a = S3(0x10000000, Bytes(16, 0x00));
  const std::string b = S3(0x10000010, Bytes(16, 0x10));
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::uint32_t> address;
  };
  // The address digits end at index 12. A cut at 30 or in the checksum leaves them whole, a cut at
  // 11 loses the last one. In "S315100000G0" all eight are there, but the G leaves no address to
  // report.
  const Case cases[] = {
      {"data cut", a + b.substr(0, 30), 0x10000010},
      {"checksum cut", a + b.substr(0, b.size() - 3), 0x10000010},
      {"address cut", a + b.substr(0, 11), std::nullopt},
      {"address digit not hex", a + "S315100000G0" + "0000", std::nullopt},
      {"count cut", a + "S31", std::nullopt},
  };
  for (const Case& c : cases) {
    for (const std::size_t chunk : {kMinChunkSize, kDefaultChunkSize}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      Collector col;
      EXPECT_EQ(ScanText(c.text, col, chunk), ScanEnd::Finished);
      ASSERT_EQ(col.damaged.size(), 1u);
      EXPECT_EQ(col.damaged[0].first, a.size());
      EXPECT_EQ(col.damaged[0].second, c.address);
    }
  }
}

// The records the scan passes over are tallied: S1 and S2 (data records no image reads), S5 and
// S6 (the number of data records), S7 (the end record), and where the last data record stands;
// wherever the chunks cut them, and where the file cuts them.
TEST(ScanBatches, OtherRecordsAreTallied) {
  // Counts both kinds of failed record, since a batch tells one that the end cut off apart from
  // one that is damaged.
  struct Counter final : BatchSink {
    bool Batch(const RecordBatch& batch) override {
      for (const ScannedRecord& r : batch.Records())
        damaged += r.kind == ScannedRecord::Cut || r.kind == ScannedRecord::Damaged;
      return true;
    }
    int damaged = 0;
  };
  const std::string pad(700, '\n');  // puts the records after a chunk end at small chunk sizes
  // Takes 24 characters with its line end. Together with the padding this puts `at` at 724 and the
  // record itself at 700, which is at - a.size() in the table.
  const std::string a = S3(0x1000, Bytes(4));
  const std::uint64_t at = pad.size() + a.size();  // where the text after `a` starts
  constexpr std::uint64_t kNone = kNoPosition;
  struct Case {
    const char* name;
    std::string text;  // after pad + a
    std::uint64_t data_records, unread, first_unread, last_data, count_records;
    CountRecord first_count, other_count;
    EndRecord last_end;
    int damaged;
  };
  // data_records counts S1, S2 and S3 together, `a` included, and takes in cut ones: "S1S" gives
  // 2. The S1 line takes 16 characters, so the S2 that follows is the last data record at at + 16.
  // Of S5 and S6, the first is kept, and also the one that disagrees with it. For an S7 cut in its
  // checksum the address still counts, as all its digits are there; for one cut in its address it
  // doesn't.
  const Case cases[] = {
      {"S1 and S2", "S1050010AABB8F\r\nS2060000100102E6\r\n", 3, 2, at, at + 16, 0, {}, {}, {}, 0},
      {"a whole S7", "S70500001000EA\r\n", 1, 0, kNone, at - a.size(), 0, {}, {}, {at, true, true, 0x1000}, 0},
      {"an S7 cut in its checksum",
       "S70500001000E",
       1,
       0,
       kNone,
       at - a.size(),
       0,
       {},
       {},
       {at, false, true, 0x1000},
       0},
      {"an S7 cut in its address", "S705000010", 1, 0, kNone, at - a.size(), 0, {}, {}, {at, false, false, 0}, 0},
      {"an S7 cut after its type", "S7", 1, 0, kNone, at - a.size(), 0, {}, {}, {at, false, false, 0}, 0},
      {"an S5 and a disagreeing S6",
       "S5030001FB\r\nS6040000020F9\r\n",
       1,
       0,
       kNone,
       at - a.size(),
       2,
       {at, '5', true, 1},
       {at + 12, '6', true, 2},
       {},
       0},
      {"an S5 cut in its value", "S50300", 1, 0, kNone, at - a.size(), 1, {at, '5', false, 0}, {}, {}, 0},
      {"an S1 then a lone S at the end", "S1S", 2, 1, at, at, 0, {}, {}, {}, 1},
      {"an S7 then an S3 cut off", "S7S30500", 2, 0, kNone, at + 2, 0, {}, {}, {at, false, false, 0}, 1},
  };
  for (const Case& c : cases) {
    const std::string text = pad + a + c.text;
    MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // Steps of 7 let the chunk ends fall at different places in and around the records, while the
    // tally has to come out the same.
    for (std::size_t chunk = kMinChunkSize; chunk < kMinChunkSize + 240; chunk += 7) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      Counter counter;
      RecordTally tally;
      ASSERT_EQ(ScanBatches(source, counter, {0, chunk}, nullptr, &tally), ScanEnd::Finished);
      EXPECT_EQ(tally.data_records, c.data_records);
      EXPECT_EQ(tally.unread, c.unread);
      EXPECT_EQ(tally.first_unread, c.first_unread);
      EXPECT_EQ(tally.last_data, c.last_data);
      EXPECT_EQ(tally.count_records, c.count_records);
      EXPECT_EQ(tally.first_count, c.first_count);
      EXPECT_EQ(tally.other_count, c.other_count);
      EXPECT_EQ(tally.last_end, c.last_end);
      EXPECT_EQ(counter.damaged, c.damaged);
    }
  }
}

// A text of many records of mixed lengths and line ends, and what they hold.
std::pair<std::string, std::vector<Seen>> MixedText(unsigned seed, std::size_t records) {
  std::mt19937 rng(seed);
  const char* eols[] = {"\r\n", "\n", "\r", "", "\r\n\r\n"};
  std::string text = "S00F000068656C6C6F20202020200000\r\n";
  std::vector<Seen> seen;
  for (std::size_t i = 0; i < records; ++i) {
    const std::uint32_t address = static_cast<std::uint32_t>(rng());
    const auto data = Bytes(rng() % 40, static_cast<std::uint8_t>(rng()));
    const bool bad = rng() % 10 == 0;
    text += S3(address, data, eols[rng() % 5], bad);
    seen.push_back({address, data, bad});
  }
  return {text + "S70510000000EA\r\n", seen};
}

TEST(ScanRecords, EveryHexKernelGivesTheSameRecords) {
  auto [text, expected] = MixedText(9, 3000);
  // A 32-byte record with a "G" in each place after the count in turn: every lane of every
  // kernel block meets a non-digit once. The address and each data pair end at the "G".
  const std::string clean = S3(0x12345678, Bytes(32, 0xA0));
  for (std::size_t at = 4; at + 2 < clean.size(); ++at) {
    std::string record = clean;
    record[at] = 'G';
    text += record;
    std::uint32_t address = 0x12345678;
    auto data = Bytes(32, 0xA0);
    if (at < 12) {
      address = at == 4 ? 0 : 0x12345678u >> (4 * (12 - at));
    } else if (at < 76) {
      const std::size_t pair = (at - 12) / 2;
      data[pair] = (at - 12) % 2 == 0 ? 0 : static_cast<std::uint8_t>(data[pair] >> 4);
    }
    expected.push_back({address, data, true});
  }
  for (const HexKernel kernel : AvailableHexKernels()) {
    SCOPED_TRACE(HexKernelName(kernel));
    Collector col;
    EXPECT_EQ(ScanWithKernel(text, kernel, col), ScanEnd::Finished);
    EXPECT_EQ(col.seen, expected);
  }
}

// Records of every length up to and past the 32 data bytes that a kernel may decode in fixed
// blocks, each clean, in lower case, with a wrong checksum and with a non-digit at each of its
// characters after "S3" in turn, followed by what the fixed blocks read past them (digits, a
// non-digit, the end of the text). Every kernel gives what the portable one gives.
TEST(ScanRecords, EveryKernelReadsRecordsOfEveryLengthAsThePortableOne) {
  std::vector<std::string> texts;
  for (std::size_t n = 0; n <= 34; ++n) {
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(0x3B * i + 0xC5);
    const std::string clean = S3(0x89ABCDEF - static_cast<std::uint32_t>(n), data, "");
    std::vector<std::string> records{clean, S3(0x01020304, data, "", true)};
    std::string lower = clean;
    for (char& c : lower) c = static_cast<char>(c == 'S' ? c : std::tolower(c));
    records.push_back(lower);
    for (std::size_t at = 2; at < clean.size(); ++at) {
      records.push_back(clean);
      // Just outside each range of digits, and beyond ASCII; each length puts others in a place.
      records.back()[at] = "G\x80:/@`g\xFF"[(at + n) % 8];
    }
    for (const std::string& r : records) {
      for (const char* after : {"\r\n", "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF", "G", ""}) {
        texts.push_back(r + after);
      }
    }
  }
  // All in one text, and each alone (its fixed blocks then read past the end of the text).
  std::string all;
  for (const std::string& t : texts) all += t + "\n";
  texts.push_back(all);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size() < 200 ? text : "all");
    Collector want;
    for (const HexKernel kernel : AvailableHexKernels()) {
      SCOPED_TRACE(HexKernelName(kernel));
      Collector col;
      ASSERT_EQ(ScanWithKernel(text, kernel, col), ScanEnd::Finished);
      if (kernel == HexKernel::Portable) {
        want = col;
        ASSERT_FALSE(want.seen.empty() && want.damaged.empty());
      } else {
        EXPECT_EQ(col.seen, want.seen);
        EXPECT_EQ(col.offsets, want.offsets);
        EXPECT_EQ(col.damaged, want.damaged);
      }
    }
  }
}

TEST(ScanRecords, ChunkSizeChangesNothing) {
  const auto [text, expected] = MixedText(3, 2000);
  for (const std::size_t chunk :
       {kMinChunkSize, kMinChunkSize + 1, std::size_t{600}, std::size_t{4096}, kDefaultChunkSize}) {
    SCOPED_TRACE(chunk);
    Collector col;
    EXPECT_EQ(ScanText(text, col, chunk), ScanEnd::Finished);
    EXPECT_EQ(col.seen, expected);
  }
}

TEST(ScanRecords, RecordCutByTheChunkEndAtEveryPlace) {
  // The second record straddles the end of the first chunk at every possible place, including
  // an "S" as the chunk's last byte and a cut between "S" and "3".
  const std::string record = S3(0x10000010, Bytes(32, 0x40));
  for (std::size_t pad = 0; pad <= record.size() + 2; ++pad) {
    SCOPED_TRACE(pad);
    const std::string first = S3(0x10000000, Bytes(16));
    // Makes the second record, line end included, finish `pad` characters after the first chunk's
    // end. At pad 0 it just fits, at 79 only its "S" is in the first chunk, and from 80 on it lies
    // wholly in the second.
    const std::size_t fill = kMinChunkSize - first.size() - record.size() + pad;
    const std::string text = first + std::string(fill, '\n') + record + S3(0x10000030, Bytes(3));
    Collector col;
    EXPECT_EQ(ScanText(text, col, kMinChunkSize), ScanEnd::Finished);
    EXPECT_EQ(col.seen, (std::vector<Seen>{{0x10000000, Bytes(16), false},
                                           {0x10000010, Bytes(32, 0x40), false},
                                           {0x10000030, Bytes(3), false}}));
  }
}

// The records of [0, split) and of [split, end), each scanned alone, and where they join.
struct Halves {
  Collector first, second;
  ScanJoint first_joint, second_joint;
};

// A sink that replays to a Collector and keeps the joint.
Halves ScanHalves(const std::string& text, std::uint64_t split, std::size_t chunk) {
  // Filled through references held by the two sinks, which are used only within this function.
  Halves h;
  MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  struct Replay final : BatchSink {
    explicit Replay(Collector& c) : c(c) {}
    bool Batch(const RecordBatch& b) override {
      // The Collector's answers are dropped here and Batch returns true, so its limits have no
      // effect on a scan by halves.
      c.Chunk(b.done, b.total);
      for (const ScannedRecord& r : b.Records()) {
        if (r.kind == ScannedRecord::Damaged)
          c.Damaged(r.file_offset, r.address);
        else if (r.kind == ScannedRecord::Cut)
          c.Damaged(r.file_offset, std::nullopt);
        else
          c.Record({r.file_offset, r.address, b.DataOf(r), r.kind == ScannedRecord::Bad});
      }
      return true;
    }
    Collector& c;
  };
  Replay one(h.first), two(h.second);
  // One set of options serves both scans: first from 0 to the split, then from the split to the
  // end of the text, which kNoPosition stands for.
  ScanOptions options{0, chunk};
  options.end = split;
  EXPECT_EQ(ScanBatches(source, one, options, &h.first_joint), ScanEnd::Finished);
  options.start = split;
  options.end = kNoPosition;
  EXPECT_EQ(ScanBatches(source, two, options, &h.second_joint), ScanEnd::Finished);
  return h;
}

TEST(ScanBatches, SegmentsSplitTheRecordsWhereverTheyMeet) {
  const auto [text, expected] = MixedText(4, 60);
  Collector whole;
  ScanText(text, whole);
  for (const std::size_t chunk : {kMinChunkSize, std::size_t{4096}}) {
    // Goes through each offset, including 0 and the text's length, where one of the segments is
    // empty.
    for (std::uint64_t split = 0; split <= text.size(); ++split) {
      SCOPED_TRACE(testing::Message() << "chunk " << chunk << ", split " << split);
      Halves h = ScanHalves(text, split, chunk);
      // Records that begin before the split belong to the first segment, the rest to the second.
      for (const std::uint64_t offset : h.first.offsets) ASSERT_LT(offset, split);
      for (const std::uint64_t offset : h.second.offsets) ASSERT_GE(offset, split);
      // The first segment's scan goes on after its last record; well-formed records always join.
      ASSERT_GE(h.first_joint.next, split);
      ASSERT_LE(h.first_joint.next, h.second_joint.first_s);
      std::vector<Seen> joined = h.first.seen;
      joined.insert(joined.end(), h.second.seen.begin(), h.second.seen.end());
      ASSERT_EQ(joined, expected);
      ASSERT_EQ(h.second_joint.next, text.size());
    }
  }
}

TEST(ScanBatches, AJointShowsWhereSegmentsDoNotJoin) {
  // An "S" among the digits of a bad record: a scan that starts between the record's "S3" and
  // that "S" takes a record there that one scan of the whole text never sees.
  std::string bad = S3(0x10000000, Bytes(40));
  const std::string hidden = S3(0x20000000, Bytes(2), "");
  // The replacement has the same length as what it covers, so `bad` keeps its size and the text
  // after it stays in place.
  bad.replace(30, hidden.size(), hidden);
  const std::string text = S3(0x0F000000, Bytes(8)) + bad + S3(0x10000100, Bytes(8));
  const std::uint64_t bad_at = S3(0x0F000000, Bytes(8)).size();
  Collector whole;
  ScanText(text, whole);
  ASSERT_EQ(whole.seen.size(), 3u);
  // These splits lie after the bad record's own "S" and no later than the hidden one at 30, so the
  // second scan finds the hidden one first.
  for (std::uint64_t split = bad_at + 1; split <= bad_at + 30; ++split) {
    SCOPED_TRACE(split);
    const Halves h = ScanHalves(text, split, kMinChunkSize);
    EXPECT_EQ(h.first_joint.next, bad_at + bad.size() - 2);  // after the bad record's checksum
    EXPECT_EQ(h.second_joint.first_s, bad_at + 30);
    // The first record takes 32 characters, so the bad one runs from 32 to 126, while the second
    // scan begins its first record at 62. An end beyond that start shows that the two lists can't
    // simply be put together.
    EXPECT_GT(h.first_joint.next, h.second_joint.first_s);
    EXPECT_EQ(h.second.seen.front().address, 0x20000000u);
  }
}

TEST(ScanRecords, StartsAtTheRecordAreaOfASuperfile) {
  // An "S3" inside the header is not a record.
  auto file = fixture::Superfile({{2, {0x10, 0x20}}}, S3(0x10, Bytes(4)));
  const std::string decoy = S3(0x99, Bytes(4));
  // Offset 2000 lies before the record area at 8172, so a scan with the default start must not
  // report it.
  std::copy(decoy.begin(), decoy.end(), file.begin() + 2000);
  MemorySource source(file);
  Collector col;
  EXPECT_EQ(ScanRecords(source, col), ScanEnd::Finished);
  EXPECT_EQ(col.seen, (std::vector<Seen>{{0x10, Bytes(4), false}}));
  EXPECT_EQ(col.offsets, (std::vector<std::uint64_t>{8172}));
  // Progress is counted as a position in the file, not from the start of the record area.
  EXPECT_EQ(col.progress.back(), file.size());

  // A file shorter than the header has an empty record area.
  Collector none;
  // Even with nothing to scan the sink gets one Chunk call, which reports the full 13 bytes.
  MemorySource tiny(std::span<const std::uint8_t>(file.data(), 13));
  EXPECT_EQ(ScanRecords(tiny, none), ScanEnd::Finished);
  EXPECT_TRUE(none.seen.empty());
  EXPECT_EQ(none.progress, (std::vector<std::uint64_t>{13}));
}

TEST(ScanRecords, ProgressPerChunkAndStopping) {
  const auto [text, expected] = MixedText(5, 300);
  Collector all;
  ScanText(text, all, 1000);
  ASSERT_GE(all.progress.size(), 3u);
  EXPECT_EQ(all.progress.back(), text.size());
  EXPECT_EQ(all.total, text.size());
  EXPECT_TRUE(std::is_sorted(all.progress.begin(), all.progress.end()));

  Collector by_record;
  by_record.records_left = 2;
  EXPECT_EQ(ScanText(text, by_record, 1000), ScanEnd::Stopped);
  EXPECT_EQ(by_record.seen.size(), 2u);

  Collector by_chunk;
  by_chunk.chunks_left = 0;
  EXPECT_EQ(ScanText(text, by_chunk, 1000), ScanEnd::Stopped);
  // Chunk is called before the records of that chunk are handed over, so a refusal there leaves
  // the list empty.
  EXPECT_TRUE(by_chunk.seen.empty());
}

// A source that promises more than it gives.
class ShortSource final : public ByteSource {
 public:
  std::uint64_t Size() const override { return 10000; }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    // Gives line ends up to 2000 and nothing from there on, although Size promises 10000.
    if (offset >= 2000) return 0;
    const std::size_t got = std::min<std::size_t>(n, 2000 - offset);
    std::memset(buffer, '\n', got);
    return got;
  }
};

TEST(ScanRecords, ASourceThatEndsEarlyIsAReadFailure) {
  ShortSource source;
  Collector col;
  // The scan must tell a source that runs dry from a proper end of the text, or the missing
  // records would go unnoticed.
  EXPECT_EQ(ScanRecords(source, col, {0, 1000}), ScanEnd::ReadFailed);
}

// A file of more than 4 GiB whose bytes are made up on demand: records near and beyond 4 GiB.
class HugeSource final : public ByteSource {
 public:
  explicit HugeSource(std::string tail) : tail_(std::move(tail)) {}
  // The tail starts 100 bytes before 4 GiB, so its first record of 136 characters ends 36 bytes
  // beyond the mark.
  static constexpr std::uint64_t kTailAt = 0x100000000ull - 100;
  std::uint64_t Size() const override { return kTailAt + tail_.size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    auto* out = static_cast<char*>(buffer);
    std::size_t got = 0;
    for (; got < n && offset + got < Size(); ++got) {
      const std::uint64_t at = offset + got;
      // Line ends stand in for all that comes before the tail, so no large buffer or file is
      // needed.
      out[got] = at < kTailAt ? '\n' : tail_[static_cast<std::size_t>(at - kTailAt)];
    }
    return got;
  }

 private:
  std::string tail_;
};

TEST(ScanRecords, OffsetsBeyondFourGiB) {
  const std::string first = S3(0x10000000, Bytes(60));  // 136 characters: it crosses the 4 GiB mark
  HugeSource source(first + S3(0x10000040, Bytes(8)));
  Collector col;
  // Starts 1000 bytes before the tail to avoid reading 4 GiB of line ends.
  EXPECT_EQ(ScanRecords(source, col, {HugeSource::kTailAt - 1000, 4096}), ScanEnd::Finished);
  EXPECT_EQ(col.seen, (std::vector<Seen>{{0x10000000, Bytes(60), false}, {0x10000040, Bytes(8), false}}));
  // The second offset is 4 GiB + 36, which a 32-bit position would turn into 36.
  EXPECT_EQ(col.offsets, (std::vector<std::uint64_t>{HugeSource::kTailAt, HugeSource::kTailAt + first.size()}));
  EXPECT_EQ(col.progress.back(), source.Size());
}

}  // namespace
}  // namespace ostrel
