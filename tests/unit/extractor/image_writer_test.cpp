#include "extractor/image_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include "fixture.h"
#include "scan_testing.h"
#include "superfile_builder.h"

namespace ostrel {
namespace {

using fixture::Bytes;

// A record, or with holes a stretch of records (MemoryImageWriter::PutSpaced).
struct Put {
  std::uint64_t offset;
  std::vector<std::uint8_t> bytes;
  std::vector<SharedImage::Range> holes = {};
};

// The image by its definition: bytes at their offset, FF in every gap, later bytes win; a
// stretch's holes hold none of its bytes.
std::vector<std::uint8_t> Reference(const std::vector<Put>& puts) {
  std::vector<std::uint8_t> image;
  for (const Put& p : puts) {
    std::uint64_t from = p.offset;
    for (const auto& [hole, hole_end] : p.holes) {
      superfile_builder::Place(image, from, std::span(p.bytes).subspan(from - p.offset, hole - from));
      from = hole_end;
    }
    superfile_builder::Place(image, from, std::span(p.bytes).subspan(from - p.offset));
  }
  return image;
}

bool PutTo(MemoryImageWriter& writer, const Put& p) {
  if (p.holes.empty()) return writer.Put(p.offset, p.bytes);
  std::vector<std::uint8_t> bytes = p.bytes;  // the writer may fill the holes
  return writer.PutSpaced(p.offset, bytes, p.holes);
}

std::vector<std::uint8_t> Write(const std::vector<Put>& puts, std::size_t run, std::size_t* writes = nullptr) {
  VectorTarget target;
  MemoryImageWriter writer(target, run);
  for (const Put& p : puts) EXPECT_TRUE(PutTo(writer, p));
  EXPECT_TRUE(writer.Flush());
  EXPECT_EQ(writer.Length(), target.bytes.size());
  if (writes) *writes = target.writes;
  return target.bytes;
}

std::vector<std::uint8_t> Image(std::initializer_list<std::vector<std::uint8_t>> pieces) {
  std::vector<std::uint8_t> v;
  for (const auto& p : pieces) v.insert(v.end(), p.begin(), p.end());
  return v;
}
std::vector<std::uint8_t> Ff(std::size_t n) { return std::vector<std::uint8_t>(n, 0xFF); }

TEST(MemoryImageWriter, Examples) {
  struct Case {
    const char* name;
    std::vector<Put> puts;
    std::vector<std::uint8_t> image;
  };
  const std::vector<Case> cases = {
      {"rising, no gaps", {{0, Bytes(16, 0)}, {16, Bytes(16, 16)}}, Bytes(32, 0)},
      {"opposite order gives the same image", {{16, Bytes(16, 16)}, {0, Bytes(16, 0)}}, Bytes(32, 0)},
      {"gap filled with FF",
       {{0, Bytes(32, 0)}, {64, Bytes(16, 0x80)}},
       Image({Bytes(32, 0), Ff(32), Bytes(16, 0x80)})},
      {"leading gap", {{5, {1, 2}}}, Image({Ff(5), {1, 2}})},
      {"going back keeps the bytes after",
       {{0, Bytes(32, 0)}, {8, {0xAA, 0xBB}}},
       [] {
         auto v = Bytes(32, 0);
         v[8] = 0xAA;
         v[9] = 0xBB;
         return v;
       }()},
      {"no bytes change nothing", {{0, {1}}, {100, {}}}, {1}},
      {"nothing at all", {}, {}},
  };
  // The run size may change how bytes are grouped into writes, but not the image.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t run : {std::size_t{256}, MemoryImageWriter::kDefaultRunSize}) {
      SCOPED_TRACE(run);
      EXPECT_EQ(Write(c.puts, run), c.image);
      EXPECT_EQ(Reference(c.puts), c.image);  // the model agrees with the examples
    }
  }
}

TEST(MemoryImageWriter, RandomOrderAgreesWithTheDefinition) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<Put> puts;
    const int n = static_cast<int>(rng() % 200);
    std::uint64_t next = 0;
    for (int i = 0; i < n; ++i) {
      const unsigned kind = rng() % 10;
      // Six in ten puts carry on at the end, two go back and two may skip ahead. With next at 100
      // the offset is 100, or 0 to 100, or 100 to 3099.
      std::uint64_t offset = kind < 6 ? next : kind < 8 ? rng() % (next + 1) : next + rng() % 3000;
      puts.push_back({offset, Bytes(rng() % 40, static_cast<std::uint8_t>(rng()))});
      // An empty put beyond the end moves next although the image does not grow, so a put that
      // then carries on from next leaves a gap to fill.
      next = std::max(next, offset + puts.back().bytes.size());
    }
    const auto expected = Reference(puts);
    for (const std::size_t run : {std::size_t{256}, std::size_t{1000}, MemoryImageWriter::kDefaultRunSize}) {
      SCOPED_TRACE(run);
      ASSERT_EQ(Write(puts, run), expected);
    }
  }
}

TEST(MemoryImageWriter, GathersRecordsIntoFewWrites) {
  std::vector<Put> puts;
  for (std::uint64_t i = 0; i < 10000; ++i) puts.push_back({32 * i, Bytes(32, static_cast<std::uint8_t>(i))});
  std::size_t writes = 0;
  EXPECT_EQ(Write(puts, MemoryImageWriter::kDefaultRunSize, &writes), Reference(puts));
  // 10000 records of 32 bytes make 320000 bytes. The extra 1 allows for a last run that is not
  // full.
  EXPECT_LE(writes, 320000 / MemoryImageWriter::kDefaultRunSize + 1);
}

TEST(MemoryImageWriter, BigGapWrittenInPieces) {
  // The image is 5000001 bytes long, and all but the first and last are FF.
  const std::vector<Put> puts = {{0, {1}}, {5000000, {2}}};
  std::size_t writes = 0;
  EXPECT_EQ(Write(puts, MemoryImageWriter::kDefaultRunSize, &writes), Reference(puts));
  EXPECT_GT(writes, 2u);
}

// The puts cut into `parts` runs that follow each other, each written by a writer of its own
// through one SharedImage, the writers one after the other in `order` (or all at once, on
// threads of their own), then the gaps filled as the segmented scan fills them.
enum class Order { InTurn, Backwards, AtOnce };

std::vector<std::uint8_t> WriteShared(const std::vector<Put>& puts, std::size_t parts, std::size_t run,
                                      Order order = Order::InTurn, std::size_t* writes = nullptr) {
  VectorTarget target;
  SharedImage image(target);
  std::vector<std::unique_ptr<MemoryImageWriter>> writers;
  for (unsigned j = 0; j < parts; ++j) writers.push_back(std::make_unique<MemoryImageWriter>(image, j, run));
  const auto write = [&](std::size_t j) {
    for (std::size_t i = puts.size() * j / parts; i < puts.size() * (j + 1) / parts; ++i) {
      EXPECT_TRUE(PutTo(*writers[j], puts[i]));
    }
    EXPECT_TRUE(writers[j]->Flush());
  };
  if (order == Order::AtOnce) {
    std::vector<std::thread> threads;
    for (std::size_t j = 0; j < parts; ++j) threads.emplace_back(write, j);
    for (std::thread& t : threads) t.join();
  } else {
    for (std::size_t k = 0; k < parts; ++k) write(order == Order::InTurn ? k : parts - 1 - k);
  }
  std::uint64_t length = 0;
  for (const auto& w : writers) length = std::max(length, w->Length());
  EXPECT_FALSE(image.Overflowed());
  std::vector<std::uint8_t> bytes = target.bytes;
  bytes.resize(static_cast<std::size_t>(length), 0);
  for (const auto& [from, to] : image.Gaps(length)) {
    for (std::uint64_t k = from; k < to; ++k) {
      EXPECT_EQ(bytes[k], 0) << "a byte that no writer wrote was written at " << k;
      bytes[k] = 0xFF;
    }
  }
  if (writes) *writes = target.writes;
  return bytes;
}

// Each case's image, by one writer and by shared ones (1 to `most_parts`, in the orders given),
// is the image by its definition; the run is 4096 bytes.
struct NamedPuts {
  const char* name;
  std::vector<Put> puts;
};
void ExpectTheDefinition(const std::vector<NamedPuts>& cases, unsigned most_parts,
                         std::initializer_list<Order> orders) {
  for (const NamedPuts& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = Reference(c.puts);
    EXPECT_EQ(Write(c.puts, 4096), expected);
    for (unsigned parts = 1; parts <= most_parts; ++parts) {
      for (const Order order : orders) {
        SCOPED_TRACE(testing::Message() << parts << " writers, order " << static_cast<int>(order));
        EXPECT_EQ(WriteShared(c.puts, parts, 4096, order), expected);
      }
    }
  }
}

// `count` records: of kinds 0 to 9, those below `long_kinds` of 300 to 300 + `long_spread`
// bytes (the others 1 to 200), going on from the highest byte so far, but kind 7 back over what
// was written, 8 after a short gap and 9 after a long one; those below `spaced_kinds` are
// stretches with holes of 1 to 40 bytes.
std::vector<Put> RandomPuts(std::mt19937& rng, int count, unsigned long_kinds, std::size_t long_spread,
                            unsigned spaced_kinds = 0) {
  std::vector<Put> puts;
  std::uint64_t next = rng() % 3000;
  for (int i = 0; i < count; ++i) {
    const unsigned kind = rng() % 10;
    const std::size_t n = kind < long_kinds ? 300 + rng() % long_spread : 1 + rng() % 200;
    std::uint64_t offset = next;
    if (kind == 7) offset = rng() % (next + 1);     // back, over what was written
    if (kind == 8) offset = next + rng() % 600;     // a short gap
    if (kind == 9) offset = next + rng() % 100000;  // a long one
    Put put{offset, Bytes(n, static_cast<std::uint8_t>(rng()))};
    if (kind < spaced_kinds) {
      // Each hole with bytes on both sides.
      for (std::uint64_t at = offset + 1 + rng() % 400; at + 41 < offset + n; at += 42 + rng() % 2000) {
        put.holes.push_back({at, at + 1 + rng() % 40});
      }
    }
    puts.push_back(std::move(put));
    next = std::max(next, offset + n);
  }
  return puts;
}

// The image by its definition, alone and shared, at runs of 256, 1000 (no power of two: it cuts
// at the power of two below it) and 2048 bytes.
void AssertTheDefinitionAtEveryRun(const std::vector<Put>& puts) {
  const auto expected = Reference(puts);
  for (const std::size_t run : {std::size_t{256}, std::size_t{1000}, std::size_t{2048}}) {
    SCOPED_TRACE(run);
    ASSERT_EQ(Write(puts, run), expected);
    for (const std::size_t parts : {1u, 2u, 3u}) {
      SCOPED_TRACE(parts);
      ASSERT_EQ(WriteShared(puts, parts, run, parts == 3 ? Order::AtOnce : Order::Backwards), expected);
    }
  }
}

// Shapes of records, in the order a file gives them: rising, falling, shuffled (neighbours
// swapped, runs reversed, records moved far away), with rewrites, with long gaps.
std::vector<Put> Shape(const std::string& shape, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Put> puts;
  const std::size_t n = 3000;
  const std::size_t size = 32;
  for (std::size_t i = 0; i < n; ++i) puts.push_back({size * i, Bytes(size, static_cast<std::uint8_t>(rng()))});
  if (shape == "falling") std::reverse(puts.begin(), puts.end());
  if (shape == "shuffled" || shape == "shuffled, rewrites") ShuffleAsAFileMight(puts, rng, 30);
  if (shape == "shuffled, rewrites") {
    for (int k = 0; k < 40; ++k) {
      const std::size_t at = rng() % puts.size();
      puts.insert(puts.begin() + static_cast<std::ptrdiff_t>(at),
                  {(rng() % (n * size)), Bytes(1 + rng() % 40, static_cast<std::uint8_t>(rng()))});
    }
  }
  if (shape == "long gaps") {
    for (Put& p : puts) p.offset += (p.offset / 3200) * 200000;
    std::swap(puts[10], puts[2500]);
  }
  return puts;
}

// One test per shape, so that ctest runs the shapes side by side.
class SharedWriters : public testing::TestWithParam<const char*> {};

TEST_P(SharedWriters, GiveTheImageOfOne) {
  const std::string shape = GetParam();
  for (const unsigned seed : {1u, 2u}) {
    const std::vector<Put> puts = Shape(shape, seed);
    const auto expected = Reference(puts);
    for (const std::size_t run : {std::size_t{256}, std::size_t{4096}, MemoryImageWriter::kDefaultRunSize}) {
      for (const std::size_t parts : {1u, 2u, 3u, 5u}) {
        for (const Order order : {Order::InTurn, Order::Backwards, Order::AtOnce}) {
          SCOPED_TRACE(testing::Message() << shape << ", seed " << seed << ", run " << run << ", " << parts
                                          << " writers, order " << static_cast<int>(order));
          ASSERT_EQ(WriteShared(puts, parts, run, order), expected);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, SharedWriters,
                         testing::Values("rising", "falling", "shuffled", "shuffled, rewrites", "long gaps"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name;
                           for (const char* c = info.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

TEST(MemoryImageWriter, SharedWriterJoinsARecordMovedAwayWithItsNeighbours) {
  // Record 3500 comes first, far from where the others begin: it is kept aside and goes out
  // with the run that reaches it, so the image is still written a run at a time.
  std::vector<Put> puts;
  for (std::uint64_t i = 0; i < 4000; ++i) puts.push_back({32 * i, Bytes(32, static_cast<std::uint8_t>(i))});
  std::rotate(puts.begin(), puts.begin() + 3500, puts.begin() + 3501);
  std::size_t writes = 0;
  EXPECT_EQ(WriteShared(puts, 1, 4096, Order::InTurn, &writes), Reference(puts));
  EXPECT_LE(writes, 4000 * 32 / 4096 + 1);
}

TEST(MemoryImageWriter, SharedWriterKeepsTheOrderOfRecordsKeptAside) {
  // Records far from the ones before them are kept aside; whether older or newer than the run's
  // pieces they overlap, the later record's bytes win.
  const std::uint64_t far = 200000;
  struct Case {
    const char* name;
    std::vector<Put> puts;
  };
  const std::vector<Case> cases = {
      {"kept aside after the piece it overlaps",
       {{0, Bytes(32, 1)}, {far, Bytes(32, 2)}, {32, Bytes(32, 3)}, {far + 2, Bytes(32, 4)}}},
      {"kept aside before the piece that overlaps it",
       {{0, Bytes(32, 1)}, {32, Bytes(32, 2)}, {far + 2, Bytes(32, 3)}, {64, Bytes(32, 4)}, {far, Bytes(32, 5)}}},
      {"the first record, rewritten by the next", {{far, Bytes(32, 1)}, {far + 8, Bytes(8, 2)}}},
      {"two kept aside over each other",
       {{0, Bytes(32, 1)}, {far, Bytes(32, 2)}, {32, Bytes(32, 3)}, {far + 4, Bytes(8, 4)}, {64, Bytes(32, 5)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::size_t run : {std::size_t{256}, MemoryImageWriter::kDefaultRunSize}) {
      for (const std::size_t parts : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "run " << run << ", " << parts << " writers");
        EXPECT_EQ(WriteShared(c.puts, parts, run), Reference(c.puts));
      }
    }
  }
}

// Records moved far away, in orders that try the rules of the records kept aside: whatever
// the writers' order, the image is the one a single scan in file order gives.
TEST(MemoryImageWriter, SharedWriterStrayOrders) {
  const std::size_t run = 1024;  // records of up to kMaxStray bytes more than `run` away are kept aside
  const std::uint64_t far = 100000;
  // Rising records of `size` bytes from `from` to `to`.
  const auto rising = [](std::uint64_t from, std::uint64_t to, std::size_t size, std::uint8_t seed) {
    std::vector<Put> puts;
    for (std::uint64_t at = from; at < to; at += size) {
      puts.push_back({at, Bytes(size, static_cast<std::uint8_t>(seed + at / size))});
    }
    return puts;
  };
  const auto join = [](std::initializer_list<std::vector<Put>> parts) {
    std::vector<Put> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  struct Case {
    const char* name;
    std::vector<Put> puts;
  };
  const std::vector<Case> cases = {
      {"strays over each other, then the run reaches them",
       join({rising(0, 2048, 32, 1),
             {{far, Bytes(32, 2)}, {far + 16, Bytes(32, 3)}, {far + 8, Bytes(8, 4)}},
             rising(2048, 4096, 32, 5),
             rising(far - 512, far + 1024, 32, 6)})},
      {"strays over each other that no run reaches",
       join({rising(0, 2048, 32, 1), {{far, Bytes(32, 2)}, {far + 16, Bytes(32, 3)}, {far + 8, Bytes(8, 4)}},
             rising(2048, 4096, 32, 5)})},
      {"a stray over the run's pieces, older and newer than them",
       join({rising(far, far + 256, 32, 1), {{far + 100, Bytes(40, 2)}}, rising(far + 256, far + 2048, 32, 3),
             {{far + 1900, Bytes(50, 4)}}, rising(far + 2048, far + 3000, 32, 5)})},
      {"moved back behind what was written: rewrites its bytes",
       join({rising(0, 8192, 32, 1), {{40, Bytes(16, 2)}, {3000, Bytes(64, 3)}}, rising(8192, 9000, 32, 4)})},
      {"a later segment's records over an earlier one's part",
       join({rising(0, 4096, 32, 1), rising(far, far + 4096, 32, 2), {{100, Bytes(32, 3)}, {2000, Bytes(100, 4)}},
             rising(far + 4096, far + 8192, 32, 5), {{far + 10, Bytes(8, 6)}}, rising(4096, 6000, 32, 7)})},
      {"the records kept aside fill their buffer exactly, then one more",
       [&] {
         std::vector<Put> puts = rising(0, 1024, 32, 1);
         for (std::uint64_t k = 0; k <= run / 32; ++k) puts.push_back({far + 5000 * k, Bytes(32, static_cast<std::uint8_t>(k))});
         for (const Put& p : rising(1024, 3072, 32, 2)) puts.push_back(p);
         puts.push_back({far + 5000 * 3 + 4, Bytes(8, 0xEE)});  // over one of them
         return puts;
       }()},
      {"a full run cut where the pieces cross",
       [&] {
         // From an odd start, neighbours swapped, so the cut falls inside pieces and between them.
         std::vector<Put> puts = rising(100, 6000, 48, 1);
         for (std::size_t i = 0; i + 1 < puts.size(); i += 7) std::swap(puts[i], puts[i + 1]);
         puts.insert(puts.begin() + 30, {far + 2000, Bytes(200, 9)});
         puts.insert(puts.begin() + 60, {1700, Bytes(250, 8)});  // kept aside, over bytes the next run keeps
         return puts;
       }()},
      {"a stray newer than the run's last piece, in the bytes a full run keeps",
       [&] {
         std::vector<Put> puts = rising(0, 960, 32, 1);
         puts.push_back({1030, Bytes(20, 2)});  // the run goes on here...
         puts.push_back({far, Bytes(16, 3)});   // (far away: kept aside)
         puts.push_back({1000, Bytes(30, 4)});  // ...and back, over the stray below
         puts.push_back({990, Bytes(60, 5)});
         for (const Put& p : rising(1050, 1600, 25, 6)) puts.push_back(p);
         puts.push_back({far - 1000, Bytes(16, 7)});
         for (const Put& p : rising(far - 990, far + 40, 10, 8)) puts.push_back(p);
         return puts;
       }()},
  };
  for (const Case& c : cases) {
    const auto expected = Reference(c.puts);
    for (const std::size_t r : {run, std::size_t{256}}) {
      for (const std::size_t parts : {1u, 2u, 3u}) {
        for (const Order order : {Order::InTurn, Order::Backwards, Order::AtOnce}) {
          SCOPED_TRACE(testing::Message()
                       << c.name << ", run " << r << ", " << parts << " writers, order " << static_cast<int>(order));
          ASSERT_EQ(WriteShared(c.puts, parts, r, order), expected);
        }
      }
    }
  }
}

// Many records moved far away, of any length, some over each other.
TEST(MemoryImageWriter, SharedWriterManyStraysAgreeWithTheDefinition) {
  std::mt19937 rng(21);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::vector<Put> puts;
    std::uint64_t next = rng() % 700;
    const std::uint64_t span = 20000 + rng() % 200000;
    for (int i = 0; i < 1500; ++i) {
      const unsigned kind = rng() % 10;
      const std::size_t n = 1 + rng() % (kind < 8 ? 48 : 300);
      std::uint64_t offset = next;
      if (kind >= 7) offset = rng() % span;  // moved far away (or not so far)
      puts.push_back({offset, Bytes(n, static_cast<std::uint8_t>(rng()))});
      if (kind < 7) next += n - (rng() % 4 == 0 ? std::min<std::size_t>(n, rng() % 8) : 0);
    }
    const auto expected = Reference(puts);
    for (const std::size_t run : {std::size_t{256}, std::size_t{1024}, MemoryImageWriter::kDefaultRunSize}) {
      for (const std::size_t parts : {1u, 2u, 4u}) {
        SCOPED_TRACE(testing::Message() << "run " << run << ", " << parts << " writers");
        ASSERT_EQ(WriteShared(puts, parts, run, parts == 4 ? Order::AtOnce : Order::Backwards), expected);
      }
    }
  }
}

// Where the writes of a shared writer start and end, in the order given.
class LoggingTarget final : public ImageTarget {
 public:
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string& error) override {
    writes.emplace_back(offset, offset + n);
    return bytes.WriteAt(offset, data, n, error);
  }
  bool Clear(std::string& error) override { return bytes.Clear(error); }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> writes;
  VectorTarget bytes;
};

TEST(MemoryImageWriter, SharedWriterWritesRisingRecordsOnMultiplesOfHalfTheRun) {
  for (const std::uint64_t start : {0u, 100u, 4095u}) {
    for (const std::size_t size : {32u, 48u, 250u}) {
      SCOPED_TRACE(testing::Message() << "from " << start << ", records of " << size);
      std::vector<Put> puts;
      for (std::uint64_t at = start; at < start + 200000; at += size) {
        puts.push_back({at, Bytes(size, static_cast<std::uint8_t>(at / size))});
      }
      const std::size_t run = 4096;
      LoggingTarget target;
      SharedImage image(target);
      MemoryImageWriter writer(image, 0, run);
      for (const Put& p : puts) ASSERT_TRUE(writer.Put(p.offset, p.bytes));
      ASSERT_TRUE(writer.Flush());
      ASSERT_GT(target.writes.size(), 2u);
      // All but the first one start on a multiple, all but the last end on one; none after the
      // first (which also takes the first record, kept aside) is longer than the run.
      for (std::size_t k = 0; k < target.writes.size(); ++k) {
        const auto [from, to] = target.writes[k];
        if (k > 0) EXPECT_EQ(from % (run / 2), 0u) << k;
        if (k + 1 < target.writes.size()) EXPECT_EQ(to % (run / 2), 0u) << k;
        if (k > 0) EXPECT_LE(to - from, run) << k;
      }
      std::vector<std::uint8_t> bytes = target.bytes.bytes;
      std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(start), 0xFF);  // the gap before
      EXPECT_EQ(bytes, Reference(puts));
    }
  }
}

// Records longer than the run, of odd lengths, in rising order: whether written alone or through
// a shared image, the writes start (but for the first) and end (but for the last) on multiples
// of the run size, at most two a record, and give the image.
TEST(MemoryImageWriter, LongRecordsInRisingOrderAreWrittenOnMultiplesOfTheRun) {
  const std::size_t run = 4096;
  struct Case {
    const char* name;
    std::uint64_t start;
    std::vector<std::size_t> sizes;  // taken in turn
    std::uint64_t gap = 0;           // between records
  };
  const std::vector<Case> cases = {
      {"odd lengths from 0", 0, {5000, 9999, 4097, 12345}},
      {"from an odd offset", 100, {4097, 13001}},
      {"one byte below a multiple", 4095, {6000}},
      {"exact multiples", 8192, {8192, 4096 * 3}},
      {"short ones between", 10, {5000, 33, 7000, 100, 4500}},
      {"short gaps between", 0, {5000, 6001}, 77},
  };
  for (const Case& c : cases) {
    for (const bool shared : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (shared ? ", shared" : ", alone"));
      std::vector<Put> puts;
      std::uint64_t at = c.start;
      for (std::size_t k = 0; at < c.start + 200000; ++k) {
        const std::size_t size = c.sizes[k % c.sizes.size()];
        puts.push_back({at, Bytes(size, static_cast<std::uint8_t>(k))});
        at += size + c.gap;
      }
      LoggingTarget target;
      SharedImage image(target);
      std::optional<MemoryImageWriter> writer;
      if (shared) {
        writer.emplace(image, 0, run);
      } else {
        writer.emplace(target, run);
      }
      for (const Put& p : puts) ASSERT_TRUE(writer->Put(p.offset, p.bytes));
      ASSERT_TRUE(writer->Flush());
      EXPECT_EQ(writer->Length(), at - c.gap);
      ASSERT_GT(target.writes.size(), 2u);
      EXPECT_LE(target.writes.size(), 2 * puts.size() + 1);
      for (std::size_t k = 0; k < target.writes.size(); ++k) {
        const auto [from, to] = target.writes[k];
        if (k > 0) EXPECT_EQ(from % run, 0u) << k;
        if (k + 1 < target.writes.size()) EXPECT_EQ(to % run, 0u) << k;
      }
      std::vector<std::uint8_t> bytes = target.bytes.bytes;
      if (shared) {  // the gaps, which the caller fills
        bytes.resize(static_cast<std::size_t>(writer->Length()), 0);
        for (const auto& [from, to] : image.Gaps(writer->Length())) {
          std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to),
                    0xFF);
        }
      }
      EXPECT_EQ(bytes, Reference(puts));
    }
  }
}

// Records longer than the run (4096 bytes) next to others, over them and under them.
TEST(MemoryImageWriter, LongRecordsAmongOthers) {
  const std::vector<NamedPuts> cases = {
      {"over a short one still in the run", {{5000, Bytes(10, 1)}, {4000, Bytes(10000, 2)}}},
      {"under a short one that comes after", {{0, Bytes(10000, 1)}, {9000, Bytes(50, 2)}, {5000, Bytes(50, 3)}}},
      {"back over the kept bytes of another", {{0, Bytes(10000, 1)}, {8500, Bytes(6000, 2)}}},
      {"continuing a short one", {{0, Bytes(100, 1)}, {100, Bytes(9000, 2)}}},
      {"falling", {{20000, Bytes(9000, 1)}, {11000, Bytes(9000, 2)}, {2000, Bytes(9000, 3)}}},
      {"at a multiple after a short gap", {{0, Bytes(5000, 1)}, {8192, Bytes(9000, 2)}}},
      {"after a long gap, then back into it",
       {{0, Bytes(5000, 1)}, {300000, Bytes(9000, 2)}, {100000, Bytes(7000, 3)}, {299000, Bytes(1500, 4)}}},
      {"a short one far away between two long ones",
       {{0, Bytes(9000, 1)}, {900000, Bytes(20, 2)}, {9000, Bytes(9000, 3)}, {17990, Bytes(20, 4)}}},
      // The tail of the first and the head of the last go out as one write with the two kept
      // aside that the head reaches; the second of them runs on past what one write holds
      // (twice the run), and must still lose to the head.
      {"kept aside over the head of a long one, past what one write holds",
       {{0, Bytes(4596, 1)}, {12200, Bytes(32, 2)}, {12250, Bytes(64, 4)}, {8692, Bytes(5000, 3)}}},
      // Both far away, so kept aside; the long one reaches only the newer, which overlaps the
      // older past the long one's end: the two go out together, the newer winning.
      {"reaching the newer of two short ones over each other",
       {{0, Bytes(9000, 1)}, {909008, Bytes(32, 2)}, {908984, Bytes(32, 3)}, {900000, Bytes(9000, 4)}}},
  };
  ExpectTheDefinition(cases, 2, {Order::InTurn, Order::Backwards});
}

// Records longer than the run among short ones, in any order, over each other, with gaps long
// and short: the image by its definition, alone and shared, whatever the run size (one that is
// no power of two cuts at the power of two below it).
TEST(MemoryImageWriter, LongRecordsInAnyOrderAgreeWithTheDefinition) {
  std::mt19937 rng(31);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    AssertTheDefinitionAtEveryRun(RandomPuts(rng, 60, 5, 3000));
    if (HasFatalFailure()) return;
  }
}

// A stretch of records that follow each other in a file, some moved away from it (its holes):
// as the records between the holes, alone and shared, whatever the records kept aside that it
// reaches (older: they lose to its bytes but fill its holes, the later of them winning) and the
// records around it. With a run of 4096 bytes, a stretch at b = 106496 (a multiple of it) of
// 20000 bytes goes out at once from b to its cut, b + 16384; one at a = 100000 begins with
// 2400 bytes for the run.
TEST(MemoryImageWriter, StretchesWithHoles) {
  using Range = SharedImage::Range;
  const std::uint64_t a = 100000;
  const std::uint64_t b = 106496;
  const auto stretch = [](std::uint64_t at, std::vector<Range> holes) {
    return Put{at, Bytes(20000, 7), std::move(holes)};
  };
  const std::vector<Range> some = {{a + 100, a + 132}, {a + 8000, a + 8032}, {a + 12280, a + 12300}};
  const Put start{0, Bytes(500, 1)};  // the records after it, far from it, are kept aside
  const std::vector<NamedPuts> cases = {
      {"holes, nothing else", {stretch(a, some)}},
      {"after records that it continues", {{a - 5000, Bytes(5000, 1)}, stretch(a, some)}},
      {"holes filled by records kept aside",
       {start, {a + 100, Bytes(32, 2)}, {a + 8000, Bytes(32, 3)}, stretch(a, some)}},
      {"a record kept aside over a hole and the bytes around it", {start, {a + 7990, Bytes(60, 2)}, stretch(a, some)}},
      {"two kept aside over each other in a hole",
       {start, {a + 8000, Bytes(32, 2)}, {a + 8004, Bytes(8, 3)}, {a + 8002, Bytes(4, 4)}, stretch(a, some)}},
      {"a record kept aside across the start, at a multiple of the run",
       {start, {b - 16, Bytes(48, 2)}, stretch(b, {{b + 8, b + 24}})}},
      {"a record kept aside across the cut", {start, {b + 16370, Bytes(40, 2)}, stretch(b, {{b + 16380, b + 16400}})}},
      {"a hole at the cut", {start, {b + 16384, Bytes(8, 2)}, stretch(b, {{b + 16384, b + 16400}})}},
      {"holes across the multiples of the run",
       {start, {b + 16380, Bytes(8, 2)}, stretch(a, {{a + 2390, a + 2410}}), stretch(b, {{b + 16380, b + 16390}})}},
      {"later records into the holes", {stretch(a, some), {a + 100, Bytes(32, 2)}, {a + 12280, Bytes(20, 3)}}},
      {"back over earlier records", {{a, Bytes(20000, 1)}, stretch(a, some)}},
      {"back over earlier records, kept aside ones in the holes",
       {{a + 2000, Bytes(3000, 1)}, start, {a + 8000, Bytes(32, 2)}, stretch(a, some), {a + 12290, Bytes(4, 3)}}},
      // Shared: the first writer's record, then the second's kept aside, then its stretch with a
      // hole there: the one kept aside, later in the file, wins.
      {"a hole filled over another writer's record",
       {{b + 8000, Bytes(32, 0xA0)}, start, {b + 8000, Bytes(32, 0xB0)}, stretch(b, {{b + 8000, b + 8032}})}},
  };
  ExpectTheDefinition(cases, 3, {Order::InTurn, Order::Backwards, Order::AtOnce});
}

// Stretches with holes among records long and short, in any order, over each other: the image
// by its definition, alone and shared, whatever the run size.
TEST(MemoryImageWriter, StretchesInAnyOrderAgreeWithTheDefinition) {
  std::mt19937 rng(47);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    AssertTheDefinitionAtEveryRun(RandomPuts(rng, 50, 6, 5000, 4));
    if (HasFatalFailure()) return;
  }
}

// Fails its `fail_at`-th write (counting from 1) and every one after it; logs those it takes.
class FailingAtTarget final : public ImageTarget {
 public:
  explicit FailingAtTarget(std::size_t fail_at) : fail_at_(fail_at) {}
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string& error) override {
    if (++calls >= fail_at_) {
      error = "cannot write \"x.smg\": Input/output error";
      return false;
    }
    return bytes.WriteAt(offset, data, n, error);
  }
  bool Clear(std::string& error) override { return bytes.Clear(error); }
  std::size_t calls = 0;
  VectorTarget bytes;

 private:
  std::size_t fail_at_;
};

// Two long records in rising order, 4096 bytes a run. [100, 10100) goes out as [0 or 100, 4096)
// and [4096, 8192), and [8192, 10100) stays; [10100, 20100) joins [10100, 12288) to it, which
// goes out as [8192, 12288), then [12288, 16384), and [16384, 20100) stays until Flush(). A
// failure at any of those five writes is the writer's from the call that made it on, and nothing
// more is written.
TEST(MemoryImageWriter, AFailedWriteOfALongRecordOrItsKeptBytesIsKept) {
  const std::vector<Put> puts = {{100, Bytes(10000, 1)}, {10100, Bytes(10000, 2)}};
  struct Case {
    const char* name;
    std::size_t fail_at;
    std::size_t failing_call;  // 0, 1: the Put() of that record; 2: Flush()
  };
  const std::vector<Case> cases = {
      {"the first record's first bytes", 1, 0},
      {"the first record's bytes from the multiple on", 2, 0},
      {"the kept bytes with the next record's first ones", 3, 1},
      {"the next record's bytes from the multiple on", 4, 1},
      {"the kept bytes, at the end", 5, 2},
  };
  for (const Case& c : cases) {
    for (const bool shared : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (shared ? ", shared" : ", alone"));
      FailingAtTarget target(c.fail_at);
      SharedImage image(target);
      std::optional<MemoryImageWriter> writer;
      if (shared) {
        writer.emplace(image, 0, 4096);
      } else {
        writer.emplace(target, 4096);
      }
      for (std::size_t k = 0; k < 3; ++k) {
        const bool ok = k < puts.size() ? writer->Put(puts[k].offset, puts[k].bytes) : writer->Flush();
        EXPECT_EQ(ok, k < c.failing_call) << k;
      }
      EXPECT_TRUE(writer->Failed());
      EXPECT_FALSE(writer->Stopped());
      EXPECT_EQ(writer->Error(), "cannot write \"x.smg\": Input/output error");
      EXPECT_EQ(target.calls, c.fail_at);
      EXPECT_FALSE(writer->Put(20100, Bytes(5000, 3)));
      EXPECT_FALSE(writer->Flush());
      EXPECT_EQ(target.calls, c.fail_at);  // nothing more was tried
    }
  }
}

// Counts the bytes given to it, keeping none.
class CountingWrites final : public ImageTarget {
 public:
  bool WriteAt(std::uint64_t offset, const std::uint8_t*, std::size_t n, std::string&) override {
    written += n;
    last_end = offset + n;
    return true;
  }
  bool Clear(std::string&) override { return true; }
  std::uint64_t written = 0;
  std::uint64_t last_end = 0;
};

// A stop heard in the fill of a long gap before a long record: the bytes kept of the record
// before the gap went out first; the fill stops within one piece past kStopCheckBytes.
TEST(MemoryImageWriter, AStopInTheFillBeforeALongRecord) {
  CountingWrites target;
  MemoryImageWriter writer(target);
  bool asked = false;
  writer.SetStopCheck([&] {
    asked = true;
    return false;
  });
  const std::uint64_t far = 3 * MemoryImageWriter::kStopCheckBytes;
  ASSERT_TRUE(writer.Put(0, Bytes(100000, 1)));   // keeps [65536, 100000)
  ASSERT_TRUE(writer.Put(far, Bytes(70001, 2)));  // the gap before it is a hole
  EXPECT_LE(target.written, 100000u + 70001u);    // the gap is not filled yet
  EXPECT_FALSE(writer.Flush());
  EXPECT_TRUE(asked);
  EXPECT_TRUE(writer.Stopped());
  EXPECT_EQ(writer.Error(), kStoppedText);
  EXPECT_GE(target.written, MemoryImageWriter::kStopCheckBytes);
  EXPECT_LE(target.written, 100000 + 70001 + MemoryImageWriter::kStopCheckBytes);
  EXPECT_LT(target.last_end, far);
}

// FF bytes from an odd offset: every piece but the first starts on a multiple of the buffer's
// size, none is longer than it, and all the bytes are FF.
TEST(FillErased, PiecesStartOnMultiplesOfTheBuffer) {
  for (const auto& [from, to, size] : std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>>{
           {100, 300000, 65536}, {0, 65536, 65536}, {65535, 65537, 65536}, {7, 1000, 256}, {5, 6, 4096}}) {
    SCOPED_TRACE(testing::Message() << from << ".." << to << " through " << size);
    LoggingTarget target;
    std::vector<std::uint8_t> buffer(size, 0);
    std::string error;
    ASSERT_EQ(FillErased(target, from, to, buffer, {}, error), FillEnd::Done);
    ASSERT_FALSE(target.writes.empty());
    EXPECT_EQ(target.writes.front().first, from);
    EXPECT_EQ(target.writes.back().second, to);
    for (std::size_t k = 0; k < target.writes.size(); ++k) {
      const auto [a, b] = target.writes[k];
      if (k > 0) EXPECT_EQ(a, target.writes[k - 1].second);
      if (k > 0) EXPECT_EQ(a % size, 0u) << k;
      EXPECT_LE(b - a, size) << k;
    }
    const std::vector<std::uint8_t> bytes(target.bytes.bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                          target.bytes.bytes.end());
    EXPECT_EQ(bytes, Ff(static_cast<std::size_t>(to - from)));
  }
}

TEST(SharedImage, LaterSegmentsWinAndDataWinsOverFf) {
  struct Write {
    unsigned segment;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
    std::vector<SharedImage::Range> ff;
  };
  struct Case {
    const char* name;
    std::vector<Write> writes;
    std::vector<std::uint8_t> image;  // bytes no write gives as 0
  };
  const std::vector<Case> cases = {
      {"a later segment's data, written first, stays", {{1, 0, {1, 1}, {}}, {0, 0, {0, 0, 0}, {}}}, {1, 1, 0}},
      {"a later segment's data, written last, wins", {{0, 0, {0, 0, 0}, {}}, {1, 1, {1}, {}}}, {0, 1, 0}},
      {"the same segment: the last write wins", {{0, 0, {5, 5}, {}}, {0, 1, {6}, {}}}, {5, 6}},
      {"FF never covers data, of any segment",
       {{0, 2, {7}, {}}, {1, 0, {1, 0xFF, 0xFF, 0xFF, 1}, {{1, 4}}}},
       {1, 0xFF, 7, 0xFF, 1}},
      {"data covers FF, of any segment", {{1, 0, {1, 0xFF, 1}, {{1, 2}}}, {0, 1, {9}, {}}}, {1, 9, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VectorTarget target;
    SharedImage image(target);
    std::string error;
    for (const Write& w : c.writes)
      ASSERT_TRUE(image.Write(w.segment, w.offset, w.bytes.data(), w.bytes.size(), w.ff, error));
    std::vector<std::uint8_t> bytes = target.bytes;
    bytes.resize(c.image.size(), 0);
    for (const auto& [from, to] : image.Gaps(c.image.size())) {
      for (std::uint64_t k = from; k < to; ++k) EXPECT_EQ(bytes[k], 0) << k;
    }
    EXPECT_EQ(bytes, c.image);
  }
}

TEST(SharedImage, OverflowsOnTooManyRanges) {
  VectorTarget target;
  SharedImage image(target);
  std::string error;
  const std::uint8_t one = 1;
  for (std::uint64_t i = 0; i < SharedImage::kMaxRanges; ++i) ASSERT_TRUE(image.Write(0, 2 * i, &one, 1, {}, error));
  EXPECT_FALSE(image.Overflowed());
  ASSERT_TRUE(image.Write(1, 1, &one, 1, {}, error));  // a range of another segment between two
  EXPECT_TRUE(image.Overflowed());
  EXPECT_EQ(image.Gaps(4).size(), 1u);  // [3, 4)
}

// Refuses every write and counts the attempts, so a test can see whether the writer tries again.
class FailingTarget final : public ImageTarget {
 public:
  bool WriteAt(std::uint64_t, const std::uint8_t*, std::size_t, std::string& error) override {
    ++calls;
    error = "cannot write \"x.smg\": No space left on device";
    return false;
  }
  bool Clear(std::string&) override { return true; }
  int calls = 0;
};

TEST(MemoryImageWriter, AFailureIsKept) {
  FailingTarget target;
  MemoryImageWriter writer(target, 256);
  EXPECT_TRUE(writer.Put(0, Bytes(200)));     // still in memory
  // Offset 1000 does not follow on from byte 200, so the bytes held so far cannot wait for more.
  EXPECT_FALSE(writer.Put(1000, Bytes(10)));  // the run goes out and fails
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(writer.Error(), "cannot write \"x.smg\": No space left on device");
  // This put would follow directly on the one before, yet it is refused, as is the flush. The
  // single call counted below shows that neither reached the target.
  EXPECT_FALSE(writer.Put(1010, Bytes(10)));
  EXPECT_FALSE(writer.Flush());
  EXPECT_EQ(target.calls, 1);
}

}  // namespace
}  // namespace ostrel
