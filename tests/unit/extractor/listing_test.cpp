/*
 * Tests the listing of a superfile's code groups, from bytes in memory and from files on disk, and
 * the check that rows listed earlier still fit the head of a file. The superfiles are built from a
 * map of table entries, so the expected rows can be read off the entries. A row's number is its
 * entry index less 2, which makes the 30 entries run from -2 to 27.
 */
#include "extractor/listing.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "test_util.h"

namespace ostrel {
namespace {

using Entries = std::map<int, std::pair<std::uint32_t, std::uint32_t>>;

// The superfiles here have no record text, so the rows must come from the table alone.
TEST(ListSuperfileBytes, RowsOfTheEntriesInUse) {
  struct Case {
    const char* name;
    Entries entries;
    std::vector<ListingRow> rows;
    std::vector<std::int32_t> sizes;
  };
  // A size is end - start + 1 taken as a signed 32-bit number: 0x100 to 0x1FF gives 256, 1 to
  // 0xFFFFFFFF gives -1, and 0x20 to 0x10 gives -15. Such ranges still get a row. An entry gets
  // none when its start or its end is zero.
  const std::vector<Case> cases = {
      {"RAM downloader", {{0, {0x03FC0000, 0x03FC7FFF}}}, {{-2, 0x03FC0000, 0x03FC7FFF}}, {32768}},
      {"entry 1", {{1, {0x100, 0x1FF}}}, {{-1, 0x00000100, 0x000001FF}}, {256}},
      {"entry 2 and entry 20",
       {{20, {0x60000000, 0x6000FFFF}}, {2, {0x10000000, 0x1007FFFF}}},
       {{0, 0x10000000, 0x1007FFFF}, {18, 0x60000000, 0x6000FFFF}},
       {524288, 65536}},
      {"one byte", {{7, {0x0A0B0C0D, 0x0A0B0C0D}}}, {{5, 0x0A0B0C0D, 0x0A0B0C0D}}, {1}},
      {"sizes that wrap",
       {{3, {1, 0xFFFFFFFF}}, {4, {0x20, 0x10}}, {5, {0x10, 0x0F}}},
       {{1, 0x00000001, 0xFFFFFFFF}, {2, 0x00000020, 0x00000010}, {3, 0x00000010, 0x0000000F}},
       {-1, -15, 0}},
      {"half-zero entries give no row",
       {{2, {0, 0x100}}, {3, {0x100, 0}}, {29, {0xFF000000, 0xFF00FFFF}}},
       {{27, 0xFF000000, 0xFF00FFFF}},
       {65536}},
      {"no entry in use", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Listing listing = ListSuperfileBytes(fixture::Superfile(c.entries, ""));
    EXPECT_EQ(listing.error, SuperfileError::None);
    EXPECT_EQ(listing.rows, c.rows);
    // A wrong number of rows does not end the test above, so the loop also stops at the rows that
    // exist.
    for (std::size_t i = 0; i < c.sizes.size() && i < listing.rows.size(); ++i) {
      EXPECT_EQ(listing.rows[i].Size(), c.sizes[i]) << i;
    }
  }
}

TEST(ListSuperfileBytes, AllThirtyEntriesInTableOrder) {
  Entries entries;
  // Counting from i + 1 keeps the first start from being zero, which would leave entry 0 without a
  // row. Entry 0 covers 0x1000 to 0x1FFF.
  for (int i = 0; i < 30; ++i) entries[i] = {0x1000u * (i + 1), 0x1000u * (i + 1) + 0xFFF};
  const Listing listing = ListSuperfileBytes(fixture::Superfile(entries, ""));
  // ASSERT, because the loop below indexes 30 rows.
  ASSERT_EQ(listing.rows.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listing.rows[static_cast<std::size_t>(i)].number, i - 2);
  }
}

TEST(ListSuperfile, FromFiles) {
  testutil::TempDir dir;
  // Entries 2 and 29 are in use, so that a cut near the end of the table loses one row and keeps
  // the other.
  auto good = fixture::Superfile({{2, {0x10000000, 0x1007FFFF}}, {29, {0x20000000, 0x2000FFFF}}}, "S70510000000EA\r\n");
  testutil::WriteBytes(dir / "good.shx", good);
  // Ends inside entry 29's start word: its end is zero, so it is not in use.
  testutil::WriteBytes(dir / "short.shx", std::vector<std::uint8_t>(good.begin(), good.begin() + 948 + 28 * 29 + 2));
  // The magic alone is enough for a listing without error; a table that is not there gives no
  // rows.
  testutil::WriteText(dir / "magic only.shx", "P2K Superfile");
  // Only the case of the first letter differs, and that is enough to be refused.
  testutil::WriteText(dir / "other.shx", "p2k Superfile");
  std::filesystem::create_directory(dir / "dir.shx");

  struct Case {
    const char* name;
    SuperfileError error;
    std::size_t rows;
  };
  const std::vector<Case> cases = {
      {"good.shx", SuperfileError::None, 2},       {"short.shx", SuperfileError::None, 1},
      {"magic only.shx", SuperfileError::None, 0}, {"other.shx", SuperfileError::NotASuperfile, 0},
      {"dir.shx", SuperfileError::Folder, 0},      {"missing.shx", SuperfileError::NoSuchFile, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Listing listing = ListSuperfile(dir / c.name);
    EXPECT_EQ(listing.error, c.error);
    EXPECT_EQ(listing.rows.size(), c.rows);
    // The detail text must be filled for the folder and empty in every other case, including the
    // missing file.
    EXPECT_EQ(listing.detail.empty(), c.error != SuperfileError::Folder) << listing.detail;  // a folder is named
  }
}

// The rows must equal what the head's table would list now: same numbers, ranges, count and order.
TEST(RowsMatchHead, OnlyTheRowsOfThatTable) {
  const Entries listed = {{2, {0x10000000, 0x1000FFFF}}, {7, {0x10020000, 0x1003FFFF}}};
  const std::vector<ListingRow> rows = ListSuperfileBytes(fixture::Superfile(listed, "")).rows;
  // Without rows to compare, the cases below would prove nothing.
  ASSERT_EQ(rows.size(), 2u);
  std::vector<ListingRow> reversed(rows.rbegin(), rows.rend());
  std::vector<std::uint8_t> no_magic = fixture::Superfile(listed, "");
  no_magic[0] = 'p';
  // Shortened in two of the cases. Entry 7 starts at 948 + 28 * 7 = 1144: a head of 1150 bytes
  // holds only 6 bytes of it and must not match, while one of 1172 bytes holds it whole.
  const std::vector<std::uint8_t> cut = fixture::Superfile(listed, "");

  struct Case {
    const char* name;
    std::vector<std::uint8_t> head;
    std::vector<ListingRow> rows;
    bool match;
  };
  // Most cases change one thing about the table or the rows. Moving a range from entry 2 to entry
  // 3 keeps its addresses but turns number 0 into 1, so it no longer matches. The last case
  // matches although entries 8 to 29 are cut off, since they were not in use.
  const std::vector<Case> cases = {
      {"the table the rows were listed from", fixture::Superfile(listed, "S70510000000EA\r\n"), rows, true},
      {"no rows and no code group in use", fixture::Superfile({}, ""), {}, true},
      {"an end one byte further",
       fixture::Superfile({{2, {0x10000000, 0x10010000}}, {7, {0x10020000, 0x1003FFFF}}}, ""), rows, false},
      {"a start one byte lower", fixture::Superfile({{2, {0x10000000, 0x1000FFFF}}, {7, {0x1001FFFF, 0x1003FFFF}}}, ""),
       rows, false},
      {"the same ranges under another code group",
       fixture::Superfile({{3, {0x10000000, 0x1000FFFF}}, {7, {0x10020000, 0x1003FFFF}}}, ""), rows, false},
      {"one code group more",
       fixture::Superfile({{2, {0x10000000, 0x1000FFFF}}, {7, {0x10020000, 0x1003FFFF}}, {9, {0x2000, 0x2FFF}}}, ""),
       rows, false},
      {"one code group fewer", fixture::Superfile({{2, {0x10000000, 0x1000FFFF}}}, ""), rows, false},
      {"the rows in another order", fixture::Superfile(listed, ""), reversed, false},
      {"no rows, but code groups in use", fixture::Superfile(listed, ""), {}, false},
      {"rows, but no code group in use", fixture::Superfile({}, ""), rows, false},
      {"no magic", no_magic, rows, false},
      {"a head that ends inside the second entry",
       std::vector<std::uint8_t>(cut.begin(), cut.begin() + 948 + 28 * 7 + 6), rows, false},
      {"a head that ends after the second entry", std::vector<std::uint8_t>(cut.begin(), cut.begin() + 948 + 28 * 8),
       rows, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RowsMatchHead(c.rows, c.head), c.match);
  }
}

}  // namespace
}  // namespace ostrel
