/*
 * Writes pairs of superfiles into a temporary directory, compares them, and checks what is
 * reported for each code group: the count of differing bytes, the ranges they form and whether the
 * images are equal. With(), Spread() and Cut() make variants of the record text, and a table of
 * pairs goes through Compare(), once for each limit on the blocks held. What counts is the image
 * the records give, not the records themselves: later bytes win and gaps read as FF. Two more
 * tests cover damaged records and files that cannot be compared.
 */
#include "extractor/diff.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"
#include "test_util.h"

namespace ostrel {
namespace {

using fixture::Bytes;
using fixture::S3;
using Entries = std::map<int, std::pair<std::uint32_t, std::uint32_t>>;
namespace fs = std::filesystem;

// Where the tables below start code groups 2 and 3: 0x10000 apart, so a range of s to s + 0xFFFF
// ends just before t.
constexpr std::uint32_t s = 0x10020000;
constexpr std::uint32_t t = 0x10030000;
constexpr std::uint32_t kBlock = static_cast<std::uint32_t>(kDiffBlockSize);

std::vector<std::uint8_t> Superfile(const Entries& entries, const std::string& records) {
  return fixture::Superfile(entries, "S0030000FC\r\n" + records + "S70510000000EA\r\n");
}

// What one code group's comparison should give.
struct Expected {
  // Two below the table entry: entry 2 is reported as 0, entry 3 as 1.
  int number;
  bool in_a;
  bool in_b;
  bool same_range;
  std::uint64_t differing;
  std::uint64_t range_count;
  std::vector<DiffRange> first_ranges;  // a prefix of the ranges kept
};

struct Pair {
  const char* name;
  Entries a_entries;
  std::string a;
  Entries b_entries;
  std::string b;
  std::vector<Expected> expected;
};

std::vector<std::uint8_t> With(std::vector<std::uint8_t> v, std::size_t at, std::uint8_t value) {
  // No bounds check: `at` must be below the vector's size. `v` is a copy, so calls can nest and
  // the argument stays as it was.
  v[at] = value;
  return v;
}

// A record every kDiffBlockSize bytes of one code group, `blocks` of them: the images span many
// blocks, more than one round holds.
std::string Spread(std::size_t blocks, std::uint8_t changed_from) {
  std::string records;
  for (std::size_t i = 0; i < blocks; ++i) {
    // Spread(80, 10) gives byte 5 of blocks 10 to 79 the value 0xEE, 70 one-byte changes; with
    // `changed_from` equal to `blocks` nothing changes. Only the first 16 bytes of each block are
    // written, and the rest up to the next record is a gap.
    records += S3(s + static_cast<std::uint32_t>(i * kDiffBlockSize),
                  i >= changed_from ? With(Bytes(16), 5, 0xEE) : Bytes(16));
  }
  return records;
}

// The records of `base` below (code group 2's 32 bytes and code group 3's 8) cut at the offsets
// `cuts` of code group 2, the bytes at `changed` XOR 0x5A.
std::string Cut(const std::vector<std::size_t>& cuts, const std::vector<std::size_t>& changed) {
  std::vector<std::uint8_t> image = Bytes(16);
  const std::vector<std::uint8_t> second = Bytes(16, 16);
  image.insert(image.end(), second.begin(), second.end());
  // XOR with a non-zero value changes the byte whatever it held; an offset listed twice would
  // change back.
  for (const std::size_t at : changed) image[at] ^= 0x5A;
  std::string records;
  std::size_t from = 0;
  // The cuts must rise and stay within the 32 bytes: {3, 11, 21} gives records of 3, 8, 10 and 11
  // bytes, where `base` has two of 16.
  for (const std::size_t to : cuts) {
    records += S3(s + static_cast<std::uint32_t>(from), {image.begin() + from, image.begin() + to});
    from = to;
  }
  return records + S3(s + static_cast<std::uint32_t>(from), {image.begin() + from, image.end()}) + S3(t, Bytes(8));
}

void Compare(const Pair& p, std::size_t held);

TEST(DiffSuperfiles, PairsOfSuperfiles) {
  const Entries two = {{2, {s, s + 0xFFFF}}, {3, {t, t + 0xFFFF}}};
  const std::string base = S3(s, Bytes(16)) + S3(s + 16, Bytes(16, 16)) + S3(t, Bytes(8));
  // This range covers t as well, so the pairs that use it have code group 2 alone. In the case of
  // blocks one file lacks, A's image ends 16 bytes into block 5 and B's 16 bytes into block 3:
  // blocks 1 and 2 differ in 16 bytes each, and 2 * kBlock more bytes follow from B's end to A's,
  // which makes 3 ranges.
  const Entries big = {{2, {s, s + 0x3FFFFFF}}};
  // Two cases by their numbers. Changed bytes at s + 15 and s + 16 lie in different records but
  // touch, so with the one at s + 2 they make 3 differing bytes in 2 ranges. When B adds a byte at
  // s + 0x40 to an image that ended at s + 31, the 33 bytes from s + 32 on differ, the gap
  // included: bytes past the shorter image count whatever their value.
  const std::vector<Pair> pairs = {
      {"identical", two, base, two, base, {{0, true, true, true, 0, 0, {}}, {1, true, true, true, 0, 0, {}}}},
      {"one byte changed",
       two,
       base,
       two,
       S3(s, With(Bytes(16), 5, 0xEE)) + S3(s + 16, Bytes(16, 16)) + S3(t, Bytes(8)),
       {{0, true, true, true, 1, 1, {{s + 5, s + 5}}}, {1, true, true, true, 0, 0, {}}}},
      {"ranges changed, neighbours merged across records",
       two,
       base,
       two,
       S3(s, With(With(Bytes(16), 2, 0xEE), 15, 0xEE)) + S3(s + 16, With(Bytes(16, 16), 0, 0)) +
           S3(t, With(Bytes(8), 7, 0)),
       {{0, true, true, true, 3, 2, {{s + 2, s + 2}, {s + 15, s + 16}}},
        {1, true, true, true, 1, 1, {{t + 7, t + 7}}}}},
      {"records cut at other places, the same bytes",
       two,
       base,
       two,
       Cut({3, 11, 21}, {}),
       {{0, true, true, true, 0, 0, {}}, {1, true, true, true, 0, 0, {}}}},
      {"records cut at other places, bytes changed in parts of words and in whole ones",
       two,
       base,
       two,
       Cut({3, 11, 21}, {1, 6, 12, 23}),
       {{0, true, true, true, 4, 4, {{s + 1, s + 1}, {s + 6, s + 6}, {s + 12, s + 12}, {s + 23, s + 23}}},
        {1, true, true, true, 0, 0, {}}}},
      {"records apart, a byte changed in the part of a word that ends a record", two,
       S3(s, Bytes(3)) + S3(s + 0x13, Bytes(5)), two, S3(s, With(Bytes(3), 1, 0xEE)) + S3(s + 0x13, Bytes(5)),
       {{0, true, true, true, 1, 1, {{s + 1, s + 1}}}, {1, true, true, true, 0, 0, {}}}},
      {"records apart, a byte changed in the part of a word that begins a record", two,
       S3(s, Bytes(3)) + S3(s + 0x13, Bytes(5)), two, S3(s, Bytes(3)) + S3(s + 0x13, With(Bytes(5), 2, 0xEE)),
       {{0, true, true, true, 1, 1, {{s + 0x15, s + 0x15}}}, {1, true, true, true, 0, 0, {}}}},
      {"a code group in A only",
       two,
       base,
       {{2, {s, s + 0xFFFF}}},
       S3(s, Bytes(16)) + S3(s + 16, Bytes(16, 16)),
       {{0, true, true, true, 0, 0, {}}, {1, true, false, false, 8, 1, {{t, t + 7}}}}},
      {"a code group in B only",
       {{3, {t, t + 0xFFFF}}},
       S3(t, Bytes(8)),
       two,
       base,
       {{0, false, true, false, 32, 1, {{s, s + 31}}}, {1, true, true, true, 0, 0, {}}}},
      {"records shuffled, bytes written twice, the images equal",
       two,
       base,
       two,
       S3(t, Bytes(8)) + S3(s + 8, Bytes(16, 0x77)) + S3(s + 16, Bytes(16, 16)) + S3(s, Bytes(16)),
       {{0, true, true, true, 0, 0, {}}, {1, true, true, true, 0, 0, {}}}},
      {"bytes written twice: the later record counts",
       two,
       base,
       two,
       S3(t, Bytes(8)) + S3(s + 16, Bytes(16, 16)) + S3(s, Bytes(16)) + S3(s + 8, Bytes(16, 0x77)),
       {{0, true, true, true, 16, 1, {{s + 8, s + 23}}}, {1, true, true, true, 0, 0, {}}}},
      {"the same records in another order, bytes written twice: the images differ",
       two,
       S3(s, Bytes(16)) + S3(s + 8, Bytes(16, 0x77)),
       two,
       S3(s + 8, Bytes(16, 0x77)) + S3(s, Bytes(16)),
       {{0, true, true, true, 8, 1, {{s + 8, s + 15}}}, {1, true, true, true, 0, 0, {}}}},
      {"a gap and FF written read the same",
       two,
       S3(s, Bytes(4)) + S3(s + 8, {1}),
       two,
       S3(s, Bytes(4)) + S3(s + 4, std::vector<std::uint8_t>(4, 0xFF)) + S3(s + 8, {1}),
       {{0, true, true, true, 0, 0, {}}, {1, true, true, true, 0, 0, {}}}},
      {"different ranges, the same image",
       two,
       base,
       {{2, {s, s + 0x7FFF}}, {3, {t, t + 0xFFFF}}},
       base,
       {{0, true, true, false, 0, 0, {}}, {1, true, true, true, 0, 0, {}}}},
      {"a longer image in B: the bytes past the shorter differ",
       two,
       base,
       two,
       base + S3(s + 0x40, {1}),
       {{0, true, true, true, 33, 1, {{s + 32, s + 0x40}}}, {1, true, true, true, 0, 0, {}}}},
      {"many blocks, more than a round, more ranges than kept",
       big,
       Spread(80, 80),
       big,
       Spread(80, 10),
       {{0, true, true, true, 70, 70, {{s + 10 * kDiffBlockSize + 5, s + 10 * kDiffBlockSize + 5}}}}},
      {"a run of changed bytes across blocks", big, S3(s + kBlock - 8, Bytes(16)), big,
       S3(s + kBlock - 8, Bytes(16, 0x80)), {{0, true, true, true, 16, 1, {{s + kBlock - 8, s + kBlock + 7}}}}},
      {"more runs in a block than are kept, the last running on into the next block", big,
       S3(s + kBlock - 60, Bytes(60)) + S3(s + kBlock, Bytes(16)), big,
       S3(s + kBlock - 60,
          [] {
            std::vector<std::uint8_t> v = Bytes(60);
            // Changes the 30 odd offsets, each a range of its own. The last, 59, is the final byte
            // of its block, and the 4 changed bytes that begin the next block join its range: 34
            // differing bytes, still 30 ranges.
            for (std::size_t i = 1; i < v.size(); i += 2) v[i] ^= 0x5A;
            return v;
          }()) +
           S3(s + kBlock, With(With(With(With(Bytes(16), 0, 0xEE), 1, 0xEE), 2, 0xEE), 3, 0xEE)),
       {{0, true, true, true, 34, 30, {{s + kBlock - 59, s + kBlock - 59}, {s + kBlock - 57, s + kBlock - 57}}}}},
      {"blocks one file writes and the other does not", big, Spread(6, 6), big,
       S3(s, Bytes(16)) + S3(s + 3 * kBlock, Bytes(16)),
       {{0, true, true, true, 32 + 2 * kBlock, 3,
         {{s + kBlock, s + kBlock + 15}, {s + 2 * kBlock, s + 2 * kBlock + 15}, {s + 3 * kBlock + 16, s + 5 * kBlock + 15}}}}},
      {"many blocks shuffled, the images equal",
       big,
       Spread(80, 80),
       big,
       [] {
         std::string records;
         // Tests i before the step down, so the body sees 79 to 0 and the unsigned index does not
         // wrap inside it.
         for (std::size_t i = 80; i-- > 0;)
           records += S3(s + static_cast<std::uint32_t>(i * kDiffBlockSize), Bytes(16));
         return records;
       }(),
       {{0, true, true, true, 0, 0, {}}}},
  };
  // Blocks compared as the scans go (as by default, and with room for one block only, so that
  // most wait in vain), and none: all by their sums and byte for byte afterwards.
  for (const Pair& p : pairs) {
    for (const std::size_t held : {kDiffHeldBlocks, std::size_t{1}, std::size_t{0}}) {
      SCOPED_TRACE(std::string(p.name) + ", blocks held " + std::to_string(held));
      Compare(p, held);
    }
  }
}

void Compare(const Pair& p, std::size_t held) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "a.shx", Superfile(p.a_entries, p.a));
  testutil::WriteBytes(dir / "b.shx", Superfile(p.b_entries, p.b));
  const SuperfileDiff diff =
      DiffSuperfiles(common::PathText(dir / "a.shx"), common::PathText(dir / "b.shx"), nullptr, {.held_blocks = held});
  ASSERT_TRUE(diff.Ok()) << diff.detail;
  ASSERT_EQ(diff.code_groups.size(), p.expected.size());
  bool identical = true;
  for (std::size_t i = 0; i < p.expected.size(); ++i) {
    const Expected& e = p.expected[i];
    const CodeGroupDiff& c = diff.code_groups[i];
    SCOPED_TRACE(e.number);
    EXPECT_EQ(c.number, e.number);
    EXPECT_EQ(c.in_a, e.in_a);
    EXPECT_EQ(c.in_b, e.in_b);
    EXPECT_EQ(c.SameRange(), e.same_range);
    EXPECT_EQ(c.differing_bytes, e.differing);
    EXPECT_EQ(c.range_count, e.range_count);
    // The table ranges play no part: a group whose ranges differ but whose bytes agree is
    // identical, while one found in a single file is not.
    EXPECT_EQ(c.Identical(), e.in_a && e.in_b && e.differing == 0);
    EXPECT_EQ(c.ranges.size(), std::min<std::uint64_t>(e.range_count, kDiffRangesKept));
    // Keeps the indexing below within the ranges kept; a case may list fewer than were found, as
    // the one with 70 ranges lists only its first.
    ASSERT_GE(c.ranges.size(), e.first_ranges.size());
    for (std::size_t r = 0; r < e.first_ranges.size(); ++r) EXPECT_EQ(c.ranges[r], e.first_ranges[r]) << r;
    identical = identical && c.Identical();
  }
  EXPECT_EQ(diff.Identical(), identical);
}

TEST(DiffSuperfiles, SizesAndProblemsOfEachFile) {
  testutil::TempDir dir;
  // The last argument spoils the checksum of A's second record, one byte at s + 0x20.
  testutil::WriteBytes(dir / "a.shx",
                       Superfile({{2, {s, s + 0xFF}}}, S3(s, Bytes(16)) + S3(s + 0x20, {1}, "\r\n", true)));
  testutil::WriteBytes(dir / "b.shx", Superfile({{2, {s, s + 0xFF}}}, S3(s, Bytes(16))));
  const SuperfileDiff diff = DiffSuperfiles(common::PathText(dir / "a.shx"), common::PathText(dir / "b.shx"));
  ASSERT_TRUE(diff.Ok()) << diff.detail;
  ASSERT_EQ(diff.problems_a.size(), 1u);
  EXPECT_EQ(diff.problems_a[0].kind, ProblemKind::Damaged);
  EXPECT_TRUE(diff.problems_b.empty());
  ASSERT_EQ(diff.code_groups.size(), 1u);
  EXPECT_EQ(diff.code_groups[0].size_a, 0x21u);  // the damaged record is written, as extraction does
  EXPECT_EQ(diff.code_groups[0].size_b, 16u);
  // A's image has 0x21 bytes and B's 0x10; the 0x11 bytes past B's end differ, 0x10 of gap and the
  // one written.
  EXPECT_EQ(diff.code_groups[0].differing_bytes, 0x11u);
}

TEST(DiffSuperfiles, FilesThatCannotBeCompared) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "good.shx", Superfile({{2, {s, s + 0xFF}}}, S3(s, Bytes(16))));
  testutil::WriteText(dir / "text.txt", "no superfile");
  struct Case {
    const char* a;
    const char* b;
    DiffError error;
    // Which of the two is at fault: 0 for the first path, 1 for the second.
    int file;
  };
  // The path "." is the temporary directory itself: it exists, so it gives NotASuperfile and not
  // NoSuchFile.
  const Case cases[] = {
      {"good.shx", "missing.shx", DiffError::NoSuchFile, 1},
      {"text.txt", "good.shx", DiffError::NotASuperfile, 0},
      {"good.shx", ".", DiffError::NotASuperfile, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    const SuperfileDiff diff = DiffSuperfiles(common::PathText(dir / c.a), common::PathText(dir / c.b));
    EXPECT_EQ(diff.error, c.error);
    EXPECT_EQ(diff.file, c.file);
    EXPECT_TRUE(diff.code_groups.empty());
  }
}

}  // namespace
}  // namespace ostrel
