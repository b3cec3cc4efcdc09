/*
 * Checks the two embedded loader images and the writing of patched copies. The first tests pin
 * down the layout that the writing tests rely on: where the range list lies and which slots are
 * used. WriteLoader, WriteLoader2 and WritePatch pass a patch to WriteSavePlan, and the result is
 * compared byte for byte with the image. The last tests make the write fail and check that the
 * folder and an older file stay as they were.
 */
#include "patcher/loader.h"

#include <gtest/gtest.h>

#include "loader_writers.h"
#include "patcher/embedded_loaders.h"
#include "test_util.h"

namespace pellum {
namespace {

using testloaders::RangeTable;
using testloaders::WriteLoader;
using testloaders::WriteLoader2;
using testutil::ReadBytes;
using testutil::TempDir;

// Returns a copy, so a test can patch it into the file it expects.
std::vector<std::uint8_t> Image(LoaderKind kind) {
  const auto span = EmbeddedLoaderImage(kind);
  return {span.begin(), span.end()};
}

TEST(LoaderImages, HaveTheirSizesAndRangeAreas) {
  const auto kelmo = Image(LoaderKind::Kelmo);
  const auto tarvy = Image(LoaderKind::Tarvy);
  // The sizes are asserted first, since the offsets used below are valid only in images that long.
  ASSERT_EQ(kelmo.size(), 60368u);
  ASSERT_EQ(tarvy.size(), 131056u);

  // The range 10000000-11FFFFFF, stored as start and end with the high byte first.
  const std::vector<std::uint8_t> kelmo_range{0x10, 0x00, 0x00, 0x00, 0x11, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<std::uint8_t>(kelmo.begin() + 0xF8, kelmo.begin() + 0x100), kelmo_range);
  // The Tarvy loader's range list: entry 0 and every slot empty but CG5 and CG8.
  std::vector<std::uint8_t> tarvy_list(0x1A0 - 0xF8, 0xFF);
  const std::uint8_t cg5[] = {0x10, 0x00, 0xF0, 0x00, 0x10, 0x00, 0xFF, 0xFF};
  const std::uint8_t cg8[] = {0x10, 0x00, 0x00, 0x00, 0x10, 0x00, 0xEF, 0xFF};
  // Slot n lies at 0xF8 + 8 * n, so slot 5 is at 0x120 and slot 8 at 0x138. The 168 bytes up to
  // 0x1A0 hold 21 slots.
  std::copy(std::begin(cg5), std::end(cg5), tarvy_list.begin() + (0x120 - 0xF8));
  std::copy(std::begin(cg8), std::end(cg8), tarvy_list.begin() + (0x138 - 0xF8));
  EXPECT_EQ(std::vector<std::uint8_t>(tarvy.begin() + 0xF8, tarvy.begin() + 0x1A0), tarvy_list);
}

TEST(LoaderImages, NeighbouringBytesDifferOutsideTheRangeList) {
  // A head or tail copied one byte off must change the output; that holds when no two
  // neighbouring bytes are equal, apart from the FF run of the range list.
  for (LoaderKind kind : {LoaderKind::Kelmo, LoaderKind::Tarvy}) {
    const auto image = Image(kind);
    for (std::size_t i = 1; i < image.size(); ++i) {
      // Offset 0x1A0 is skipped as well, because it is compared with the last byte of the list at
      // 0x19F.
      if (i < 4 || (i >= 0xF8 && i <= 0x1A0)) continue;  // branch word, range list
      ASSERT_NE(image[i], image[i - 1]) << "at " << i;
    }
  }
}

TEST(WriteLoader, TheShippedRangeGivesTheImageItself) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteLoader(EmbeddedLoaderImage(LoaderKind::Kelmo), {0x10, 0, 0, 0, 0x11, 0xFF, 0xFF, 0xFF},
                          dir / "k.bin", error))
      << error;
  EXPECT_EQ(ReadBytes(dir / "k.bin"), Image(LoaderKind::Kelmo));
  // The listing also shows that no other file is left behind in the folder.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"k.bin"});
}

TEST(WriteLoader, PutsTheRangeAtF8AndCopiesTheRest) {
  TempDir dir;
  std::string error;
  // Eight distinct bytes, so a swapped or shifted one would show.
  const AddressRange range{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(WriteLoader(EmbeddedLoaderImage(LoaderKind::Kelmo), range, dir / "k.bin", error)) << error;
  auto expected = Image(LoaderKind::Kelmo);
  std::copy(range.begin(), range.end(), expected.begin() + 0xF8);
  EXPECT_EQ(ReadBytes(dir / "k.bin"), expected);
}

// The table starts at 0x100, so entry 0 at 0xF8 comes from the image. Unused slots are FF on both
// sides, and only slots 5 and 8 change from their shipped ranges to FF.
TEST(WriteLoader2, AnEmptyTableDiffersFromTheImageOnlyInTheTwoUsedSlots) {
  TempDir dir;
  std::string error;
  RangeTable table;
  table.fill(0xFF);
  ASSERT_TRUE(WriteLoader2(EmbeddedLoaderImage(LoaderKind::Tarvy), table, dir / "t.bin", error)) << error;
  const auto written = ReadBytes(dir / "t.bin");
  const auto image = Image(LoaderKind::Tarvy);
  ASSERT_EQ(written.size(), 131056u);
  for (std::size_t i = 0; i < written.size(); ++i) {
    const bool in_used_slot = (i >= 0x120 && i <= 0x127) || (i >= 0x138 && i <= 0x13F);
    if (i >= 0x100 && i < 0x1A0) {
      EXPECT_EQ(written[i], 0xFF) << i;
    }
    if (!in_used_slot) {
      EXPECT_EQ(written[i], image[i]) << i;
    }
  }
  EXPECT_NE(written, image);
}

TEST(WriteLoader2, PutsTheTableAt100) {
  TempDir dir;
  std::string error;
  RangeTable table;
  // The values 0 to 159 mark each position, so a misplaced byte would show.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(WriteLoader2(EmbeddedLoaderImage(LoaderKind::Tarvy), table, dir / "t.bin", error)) << error;
  auto expected = Image(LoaderKind::Tarvy);
  std::copy(table.begin(), table.end(), expected.begin() + 0x100);
  EXPECT_EQ(ReadBytes(dir / "t.bin"), expected);
}

// The old file has 131056 bytes and the new one 60368, so overwriting without cutting the file
// would leave a tail.
TEST(WriteLoader, ReplacesALongerFileWhole) {
  TempDir dir;
  testutil::WriteBytes(dir / "x.bin", std::vector<std::uint8_t>(131056, 0x77));
  std::string error;
  ASSERT_TRUE(WriteLoader(EmbeddedLoaderImage(LoaderKind::Kelmo), {}, dir / "x.bin", error)) << error;
  EXPECT_EQ(std::filesystem::file_size(dir / "x.bin"), 60368u);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"x.bin"});
}

// The error must name the target, and the missing folder must not be created on the way.
TEST(WriteLoader, AFolderThatDoesNotExistCreatesNothing) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(WriteLoader(EmbeddedLoaderImage(LoaderKind::Kelmo), {}, dir / "no" / "k.bin", error));
  EXPECT_NE(error.find("k.bin"), std::string::npos) << error;
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(WriteLoader, AMissingImageWritesNothingAndSaysSo) {
  TempDir dir;
  testutil::WriteBytes(dir / "old.bin", {1, 2, 3});
  std::string error;
  EXPECT_FALSE(WriteLoader(std::span<const std::uint8_t>{}, {}, dir / "old.bin", error));
  EXPECT_NE(error.find("LOADER"), std::string::npos) << error;
  const auto short_image = Image(LoaderKind::Tarvy);
  // The first 0x1A0 bytes hold the whole range list but not the rest of the image, and that is
  // still refused.
  EXPECT_FALSE(WriteLoader2(std::span(short_image).first(0x1A0), {}, dir / "old.bin", error));
  EXPECT_NE(error.find("LOADER2"), std::string::npos) << error;
  EXPECT_EQ(ReadBytes(dir / "old.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old.bin"});
}

TEST(WriteLoader, APatchOfAnotherSizeWritesNothing) {
  TempDir dir;
  testutil::WriteBytes(dir / "old.bin", {1, 2, 3});
  // Nine bytes fit neither the 8 of a Kelmo range nor the 160 of a Tarvy table.
  const std::vector<std::uint8_t> patch(9, 0);
  for (const LoaderKind kind : {LoaderKind::Kelmo, LoaderKind::Tarvy}) {
    SCOPED_TRACE(LayoutOf(kind).resource_name);
    std::string error;
    EXPECT_FALSE(testloaders::WritePatch(kind, EmbeddedLoaderImage(kind), patch, dir / "old.bin", error));
    EXPECT_NE(error.find("a patch of 9 bytes"), std::string::npos) << error;
  }
  EXPECT_EQ(ReadBytes(dir / "old.bin"), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"old.bin"});
}

}  // namespace
}  // namespace pellum
