#include "extractor/target_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "fixture.h"
#include "recorder.h"
#include "scan_testing.h"

namespace ostrel {
namespace {

using fixture::Bytes;
using fixture::Recorder;
using fixture::S3;

ExtractionSlot Slot(std::string name, std::uint32_t start, std::uint32_t end) {
  ExtractionSlot s;
  s.name = name;
  s.start = start;
  s.end = end;
  return s;
}

// Three code groups (the last two overlap: the first of them wins) and records outside them.
const std::vector<ExtractionSlot> kSlots = {Slot("A", 0x10000000, 0x1000FFFF), Slot("B", 0x20000000, 0x2000FFFF),
                                            Slot("C", 0x20008000, 0x2001FFFF)};

struct Outcome {
  ScanEnd end;
  std::vector<std::vector<std::uint8_t>> images;
  std::vector<std::uint64_t> lengths;
  std::uint64_t bad = 0;
  std::optional<std::uint32_t> first_bad_address;
  std::uint64_t first_bad_offset = 0;
  std::uint64_t starts_inside = 0;
  std::vector<std::uint64_t> shadowed;
  RecordTally tally;
  bool operator==(const Outcome&) const = default;
};

Outcome Extract(const std::string& text, unsigned segments, std::size_t chunk = kDefaultChunkSize,
                ExtractObserver* observer = nullptr, const std::vector<ExtractionSlot>& slots = kSlots) {
  std::vector<VectorTarget> targets(slots.size());
  std::vector<ImageTarget*> pointers;
  for (auto& t : targets) pointers.push_back(&t);
  MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  const TargetScan scan = ExtractToTargets(source, slots, pointers, observer, {0, chunk}, segments);
  EXPECT_LT(scan.failed_slot, 0) << scan.error;
  EXPECT_EQ(scan.lengths.size(), slots.size()) << "one length per slot, however the scan ended";
  Outcome out{scan.end,
              {},
              scan.lengths,
              scan.bad.count,
              scan.bad.first_address,
              scan.bad.first_offset,
              scan.bad.starts_inside,
              scan.shadowed,
              scan.tally};
  for (const auto& t : targets) out.images.push_back(t.bytes);
  return out;
}

// A record of another type than S3 with its checksum and a CR LF.
std::string Other(char type, std::vector<std::uint8_t> address) {
  std::string s;
  superfile_builder::AppendRecord(s, type, address, {}, "\r\n");
  return s;
}

// Records of the three code groups in rising order, each group in runs with gaps between them,
// with every kind of line end, bad checksums, damaged records, records in no group, and now
// and then an S1, S2, S5, S6 or S7 record.
std::string RisingText(unsigned seed, std::size_t records) {
  std::mt19937 rng(seed);
  const char* eols[] = {"\r\n", "\n", "\r", "", "\r\n\r\n"};
  std::string text = "S00F000068656C6C6F20202020200000\r\n";
  std::uint32_t next[] = {0x10000000, 0x20000000, 0x30000000};
  std::size_t group = 0;
  for (std::size_t i = 0; i < records; ++i) {
    if (rng() % 200 == 0) group = std::min<std::size_t>(group + 1, 2);
    std::uint32_t& address = next[group];
    if (rng() % 50 == 0) address += rng() % 300;  // a gap
    const auto data = Bytes(rng() % 40, static_cast<std::uint8_t>(rng()));
    text += S3(address, data, eols[rng() % 5], rng() % 97 == 0);
    if (rng() % 300 == 0) text += "S3030000\r\n";  // damaged
    switch (rng() % 400) {
      case 0: text += Other('1', {0x12, 0x34}); break;
      case 1: text += Other('2', {0x12, 0x34, 0x56}); break;
      case 2: text += Other('5', {0x00, static_cast<std::uint8_t>(rng() % 3)}); break;
      case 3: text += Other('6', {0x00, 0x00, 0x01}); break;
      case 4: text += Other('7', {0x10, 0x00, 0x00, static_cast<std::uint8_t>(i)}); break;
      default: break;
    }
    address += static_cast<std::uint32_t>(data.size());
  }
  return text + "S70510000000EA\r\n";
}

TEST(ExtractToTargets, SegmentsGiveTheImagesOfOneScan) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    const std::string text = RisingText(seed, 3000);
    const Outcome whole = Extract(text, 1);
    ASSERT_EQ(whole.end, ScanEnd::Finished);
    ASSERT_GT(whole.bad, 0u);
    ASSERT_GT(whole.tally.unread, 0u);
    ASSERT_GT(whole.tally.count_records, 1u);
    ASSERT_TRUE(whole.tally.EndsWithEndRecord());
    for (const unsigned segments : {2u, 3u, 4u, 7u}) {
      for (const std::size_t chunk : {kMinChunkSize, std::size_t{4096}, kDefaultChunkSize}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << segments << " segments, chunk " << chunk);
        EXPECT_EQ(Extract(text, segments, chunk), whole);
      }
    }
  }
}

// Records of code groups A and B, `per_group` each, in the order of `shape`: falling; shuffled
// (neighbours swapped, runs reversed, records moved far away, also into the other group);
// shuffled with some bytes written twice; two copies of one image one after the other.
std::string ShapedText(const std::string& shape, unsigned seed, std::uint32_t per_group = 1500) {
  std::mt19937 rng(seed);
  struct Record {
    std::uint32_t address;
    std::vector<std::uint8_t> data;
  };
  std::vector<Record> records;
  for (const std::uint32_t base : {0x10000000u, 0x20000000u}) {
    for (std::uint32_t i = 0; i < per_group; ++i)
      records.push_back({base + 24 * i, Bytes(24, static_cast<std::uint8_t>(rng()))});
  }
  const std::size_t n = records.size();
  if (shape == "falling") std::reverse(records.begin(), records.end());
  if (shape.starts_with("shuffled")) ShuffleAsAFileMight(records, rng, 40);
  if (shape == "shuffled, bytes written twice") {
    for (int k = 0; k < 30; ++k) {
      const Record& r = records[rng() % n];
      records.insert(records.begin() + static_cast<std::ptrdiff_t>(rng() % n),
                     {r.address + static_cast<std::uint32_t>(rng() % 16), Bytes(8, static_cast<std::uint8_t>(rng()))});
    }
  }
  if (shape == "two copies") {
    const std::vector<Record> copy = records;
    for (Record r : copy) {
      r.data[0] ^= 0x5A;
      records.push_back(r);
    }
  }
  std::string text = "S00F000068656C6C6F20202020200000\r\n";
  for (const Record& r : records) text += S3(r.address, r.data);
  return text + "S70510000000EA\r\n";
}

TEST(ExtractToTargets, SegmentsWritingIntoEachOthersRangesGiveTheImagesOfOneScan) {
  for (const std::string shape : {"falling", "shuffled", "shuffled, bytes written twice", "two copies"}) {
    for (const unsigned seed : {1u, 2u}) {
      const std::string text = ShapedText(shape, seed);
      const Outcome whole = Extract(text, 1);
      ASSERT_EQ(whole.end, ScanEnd::Finished);
      for (const unsigned segments : {2u, 3u, 4u, 7u}) {
        for (const std::size_t chunk : {kMinChunkSize, std::size_t{4096}, kDefaultChunkSize}) {
          SCOPED_TRACE(testing::Message()
                       << shape << ", seed " << seed << ", " << segments << " segments, chunk " << chunk);
          EXPECT_EQ(Extract(text, segments, chunk), whole);
        }
      }
    }
  }
}

// Shuffled records of two code groups, each batch's records of a group spanning more than the
// writers' run: the segments' writers take each batch's records of a group as one stretch, the
// holes that records moved away leave in it filled later or by records kept aside.
TEST(ExtractToTargets, SegmentsTakingStretchesWithHolesGiveTheImagesOfOneScan) {
  for (const std::string shape : {"shuffled", "shuffled, bytes written twice"}) {
    const std::string text = ShapedText(shape, 3, 8000);
    const Outcome whole = Extract(text, 1);
    ASSERT_EQ(whole.end, ScanEnd::Finished);
    for (const unsigned segments : {2u, 3u, 5u}) {
      for (const std::size_t chunk : {std::size_t{256} << 10, kDefaultChunkSize}) {
        SCOPED_TRACE(testing::Message() << shape << ", " << segments << " segments, chunk " << chunk);
        EXPECT_EQ(Extract(text, segments, chunk), whole);
      }
    }
  }
}

// Records put in the file in the order given, and code group A's image as writing them in that
// order gives it: each byte what the last record over it holds, FF where none is.
struct InOrder {
  std::string text;
  std::vector<std::uint8_t> image;
};

InOrder Written(const std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>& records) {
  InOrder w{"S00F000068656C6C6F20202020200000\r\n", {}};
  for (const auto& [address, data] : records) {
    w.text += S3(address, data);
    if (data.empty()) continue;
    const std::size_t at = address - kSlots[0].start;
    if (w.image.size() < at + data.size()) w.image.resize(at + data.size(), 0xFF);
    std::copy(data.begin(), data.end(), w.image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  w.text += "S70510000000EA\r\n";
  return w;
}

TEST(ExtractToTargets, EachByteHoldsTheLastRecordOverItInFileOrder) {
  using Records = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;
  const std::uint32_t a = kSlots[0].start;
  std::mt19937 rng(7);
  Records many;  // neighbours swapped, runs reversed, records moved away, bytes written again
  {
    for (std::uint32_t i = 0; i < 2000; ++i) many.push_back({a + 24 * i, Bytes(24, static_cast<std::uint8_t>(i))});
    ShuffleAsAFileMight(many, rng, 40);
    for (int k = 0; k < 60; ++k) {
      const std::size_t at = rng() % many.size();
      many.insert(many.begin() + static_cast<std::ptrdiff_t>(at),
                  {many[rng() % many.size()].first + static_cast<std::uint32_t>(rng() % 30), Bytes(12, 0xC0)});
    }
  }
  Records falling, falling_again;  // turned round before they are sorted
  for (std::uint32_t i = 300; i-- > 0;) falling.push_back({a + 8 * i, Bytes(8, static_cast<std::uint8_t>(i))});
  falling_again = falling;
  falling_again.insert(falling_again.begin() + 100, {a + 8 * 250 + 4, Bytes(8, 0xEE)});
  falling_again.push_back({a + 8 * 20 + 3, Bytes(2, 0xDD)});
  Records scattered = falling;  // far out of order, past what is sorted by insertion
  std::shuffle(scattered.begin(), scattered.end(), rng);
  Records scattered_again = scattered;
  scattered_again.insert(scattered_again.begin() + 150, {a + 8 * 40 + 5, Bytes(8, 0xEE)});
  const struct {
    const char* name;
    Records records;
  } cases[] = {
      {"falling records", falling},
      {"falling records, some bytes written again", falling_again},
      {"records in no order", scattered},
      {"records in no order, some bytes written again", scattered_again},
      {"a later record over the start of an earlier one", {{a + 0x100, Bytes(32, 0xA0)}, {a + 0xF0, Bytes(32, 0x30)}}},
      {"a later record over the end of an earlier one", {{a + 0x100, Bytes(32, 0xA0)}, {a + 0x110, Bytes(32, 0x30)}}},
      {"a later record inside an earlier one, others around",
       {{a + 0x40, Bytes(32, 0x10)},
        {a + 0x100, Bytes(64, 0xA0)},
        {a + 0x20, Bytes(32, 0x60)},
        {a + 0x110, Bytes(8, 0x30)},
        {a + 0x60, Bytes(32, 0x70)}}},
      {"neighbours swapped",
       {{a + 0x20, Bytes(32, 1)},
        {a, Bytes(32, 2)},
        {a + 0x60, Bytes(32, 3)},
        {a + 0x40, Bytes(32, 4)},
        {a + 0x80, Bytes(32, 5)}}},
      {"a run reversed, then one of its records again",
       {{a + 0x60, Bytes(32, 1)},
        {a + 0x40, Bytes(32, 2)},
        {a + 0x20, Bytes(32, 3)},
        {a, Bytes(32, 4)},
        {a + 0x30, Bytes(32, 5)}}},
      {"records without data bytes out of order, two at one address",
       {{a + 0x30, {}}, {a + 0x10, {}}, {a + 0x50, Bytes(8, 0x50)}, {a + 0x10, {}}, {a + 0x40, Bytes(8, 0x40)}}},
      {"many records out of order, some bytes written again", many},
  };
  for (const auto& c : cases) {
    const InOrder w = Written(c.records);
    for (const unsigned segments : {1u, 2u, 3u}) {
      for (const std::size_t chunk : {kMinChunkSize, kDefaultChunkSize}) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << segments << " segments, chunk " << chunk);
        const Outcome out = Extract(w.text, segments, chunk);
        ASSERT_EQ(out.end, ScanEnd::Finished);
        EXPECT_EQ(out.images[0], w.image);
      }
    }
  }
}

// Records of code group A from `from` on, `n` of 16 bytes, rising.
std::string Rising(std::uint32_t from, std::uint32_t n) {
  std::string text;
  for (std::uint32_t i = 0; i < n; ++i) text += S3(from + 16 * i, Bytes(16, static_cast<std::uint8_t>(from + i)));
  return text;
}

TEST(ExtractToTargets, WhereTwoSegmentsMeet) {
  const std::uint32_t a = 0x10000000;
  const std::uint32_t b = 0x20000000;
  // A bad record with an "S" among its digits: a scan that starts between the record's "S3"
  // and that "S" takes a record of code group B there that one scan never sees.
  std::string decoy = S3(a + 0x1000, Bytes(40, 0x11));
  decoy.replace(20, 22, S3(b, Bytes(4, 0x77), ""));
  const std::string before = Rising(a, 20);

  struct Case {
    const char* name;
    std::string first, second;  // the text of each segment
  };
  const std::vector<Case> cases = {
      {"a gap between them", Rising(a, 40), Rising(a + 0x400, 10)},
      {"a code group that begins in the later one", Rising(a, 40), S3(b + 0x100, Bytes(8)) + S3(b + 0x108, Bytes(8))},
      {"records that go back below the earlier one's end", Rising(a, 40), Rising(a + 0x100, 10)},
      {"records that go back within the later one", Rising(a, 40), Rising(a + 0x400, 4) + Rising(a + 0x300, 4)},
      {"scans that do not join", before + decoy.substr(0, 10), decoy.substr(10) + Rising(a + 0x2000, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two segments meet exactly where the second text begins.
    ASSERT_LE(c.second.size(), c.first.size());
    const std::string text = c.first + c.second + std::string(c.first.size() - c.second.size(), '\n');
    const Outcome whole = Extract(text, 1, kMinChunkSize);
    EXPECT_EQ(Extract(text, 2, kMinChunkSize), whole);
    EXPECT_EQ(Extract(text, 2, kDefaultChunkSize), whole);
  }
  // The decoy's record is not in one scan of the whole.
  const std::string text = cases.back().first + cases.back().second;
  EXPECT_TRUE(Extract(text, 1).images[1].empty());
}

TEST(ExtractToTargets, ProgressAndCodeGroupsAsFromOneScan) {
  const std::string text = RisingText(5, 4000);
  Recorder one;
  Extract(text, 1, 4096, &one);
  for (const unsigned segments : {2u, 3u}) {
    SCOPED_TRACE(segments);
    Recorder many;
    EXPECT_EQ(Extract(text, segments, 4096, &many).end, ScanEnd::Finished);
    EXPECT_EQ(many.writing, one.writing);
    EXPECT_TRUE(std::is_sorted(many.progress.begin(), many.progress.end()));
    EXPECT_EQ(many.progress.back(), text.size());
    EXPECT_EQ(many.total, text.size());
  }
}

TEST(ExtractToTargets, StoppingIsHeardBySegmentsOnEveryThread) {
  const std::string text = RisingText(6, 4000);
  for (const int answers : {0, 1, 5}) {  // the first segment alone asks more often
    SCOPED_TRACE(answers);
    Recorder stopper;
    stopper.keep_going_for = answers;
    EXPECT_EQ(Extract(text, 3, 4096, &stopper).end, ScanEnd::Stopped);  // also checks the lengths
    EXPECT_EQ(stopper.asked, answers + 1);                              // nothing is asked after the "no"
  }
}

// Fails every write at or above an offset.
class FailingAbove final : public ImageTarget {
 public:
  explicit FailingAbove(std::uint64_t limit) : limit_(limit) {}
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string& error) override {
    if (offset + n > limit_) {
      error = "cannot write \"b.smg\": No space left on device";
      return false;
    }
    return inner_.WriteAt(offset, data, n, error);
  }
  bool Clear(std::string& error) override { return inner_.Clear(error); }

 private:
  std::uint64_t limit_;
  VectorTarget inner_;
};

TEST(ExtractToTargets, AFailedWriteInALaterSegmentFailsTheRun) {
  std::string text;
  for (std::uint32_t i = 0; i < 400; ++i) text += S3(0x20000000 + 32 * i, Bytes(32));
  VectorTarget a, c;
  FailingAbove b(32 * 300);  // only the second segment writes there
  std::vector<ImageTarget*> targets{&a, &b, &c};
  MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  const TargetScan scan = ExtractToTargets(source, kSlots, targets, nullptr, {0, kMinChunkSize}, 2);
  EXPECT_EQ(scan.failed_slot, 1);
  EXPECT_EQ(scan.error, "cannot write \"b.smg\": No space left on device");
  EXPECT_EQ(scan.lengths.size(), kSlots.size());
}

// Throws where FailingAbove fails.
class ThrowingAbove final : public ImageTarget {
 public:
  explicit ThrowingAbove(std::uint64_t limit) : limit_(limit) {}
  bool WriteAt(std::uint64_t offset, const std::uint8_t*, std::size_t n, std::string&) override {
    if (offset + n > limit_) throw std::runtime_error("target gone");
    return true;
  }
  bool Clear(std::string&) override { return true; }

 private:
  std::uint64_t limit_;
};

class ThrowingObserver final : public ExtractObserver {
 public:
  void Progress(std::uint64_t, std::uint64_t) override {}
  void Writing(const ExtractionSlot*) override {}
  bool KeepGoing() override { throw std::runtime_error("window gone"); }
};

TEST(ExtractToTargets, AnExceptionOnAnyThreadReachesTheCaller) {
  std::string text;
  for (std::uint32_t i = 0; i < 400; ++i) text += S3(0x20000000 + 32 * i, Bytes(32));
  MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  VectorTarget a, b, c;
  ThrowingAbove thrower(32 * 300);  // written by the second segment's thread
  std::vector<ImageTarget*> throwing{&a, &thrower, &c};
  EXPECT_THROW(ExtractToTargets(source, kSlots, throwing, nullptr, {0, kMinChunkSize}, 2), std::runtime_error);

  std::vector<ImageTarget*> plain{&a, &b, &c};
  ThrowingObserver observer;  // asked on the caller's thread
  EXPECT_THROW(ExtractToTargets(source, kSlots, plain, &observer, {0, kMinChunkSize}, 2), std::runtime_error);
}

}  // namespace
}  // namespace ostrel
