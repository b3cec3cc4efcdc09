/*
 * Tests that the image writer builds the same image whatever the order of the puts and the size of
 * its run buffer. Each list of puts goes through the writer into a target in memory, and the
 * result is compared with a plain model that places the same bytes one put after another. Further
 * tests count the writes that reach the target and check what the writer does once a write has
 * failed.
 */
#include "extractor/image_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "fixture.h"
#include "scan_testing.h"
#include "superfile_builder.h"

namespace ostrel {
namespace {

using fixture::Bytes;

// One call of the writer's Put. The order within a list matters, since a later entry overwrites an
// earlier one where they overlap.
struct Put {
  std::uint64_t offset;
  std::vector<std::uint8_t> bytes;
};

// The image by its definition: bytes at their offset, FF in every gap, later bytes win.
std::vector<std::uint8_t> Reference(const std::vector<Put>& puts) {
  std::vector<std::uint8_t> image;
  for (const Put& p : puts) superfile_builder::Place(image, p.offset, p.bytes);
  return image;
}

// The target is complete only after Flush, so the length and the bytes are read after it. The
// checks are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
// value.
std::vector<std::uint8_t> Write(const std::vector<Put>& puts, std::size_t run, std::size_t* writes = nullptr) {
  VectorTarget target;
  MemoryImageWriter writer(target, run);
  for (const Put& p : puts) EXPECT_TRUE(writer.Put(p.offset, p.bytes));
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
