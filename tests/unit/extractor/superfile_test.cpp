/*
 * Checks how a superfile is recognised and how its code group table is read. HasMagic() judges the
 * first bytes, ReadCodeGroupTable() turns the head into entries, and each entry tells from its two
 * addresses whether it is in use and how large it is. These work on bytes in memory;
 * OpenSuperfile() is tested on real files in a temporary folder, with its error, its detail text
 * and the state of the file checked together.
 */
#include "extractor/superfile.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "test_util.h"

namespace ostrel {
namespace {

// The message for a folder given as the superfile. Appended piece by piece: GCC 12 warns falsely
// (-Wrestrict) about a chain of + here.
std::string FolderText(const std::string& path) {
  std::string text = "\"";
  text.append(path).append("\" is a folder, not a superfile");
  return text;
}

std::vector<std::uint8_t> Text(const std::string& s) { return {s.begin(), s.end()}; }

TEST(Magic, Recognition) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> head;
    bool superfile;
  };
  // Index 12 is the last of the 13 letters, so the length is right and only that byte can cause
  // the refusal.
  std::vector<std::uint8_t> with_zero = Text("P2K Superfile");
  with_zero[12] = 0;
  const std::vector<Case> cases = {
      {"exact 13 bytes", Text("P2K Superfile"), true}, {"followed by more", Text("P2K Superfile and more"), true},
      {"lower-case s", Text("P2K superfile"), false},  {"upper-case word", Text("P2K SUPERFILE"), false},
      {"12 bytes", Text("P2K Superfil"), false},       {"empty", {}, false},
      {"zero byte in place of e", with_zero, false},   {"leading space", Text(" P2K Superfile"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HasMagic(c.head), c.superfile);
  }
}

TEST(CodeGroupEntry, UseAndSize) {
  struct Case {
    std::uint32_t start, end;
    bool in_use;
    std::int32_t size;
  };
  // An entry is in use when both addresses are non-zero, whatever their order. The size is end -
  // start + 1 in 32 bits, read as signed: 0x20 to 0x10 gives -15, and 1 to 0xFFFFFFFF gives -1.
  const std::vector<Case> cases = {
      {0x10000000, 0x1007FFFF, true, 524288},
      {0, 0x1007FFFF, false, 0x10080000},
      {0x10000000, 0, false, static_cast<std::int32_t>(0xF0000001u)},
      {0, 0, false, 1},
      {0x10, 0x0F, true, 0},
      {0x20, 0x10, true, -15},
      {1, 0xFFFFFFFF, true, -1},
      {0x1234, 0x1234, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << "-" << c.end);
    const CodeGroupEntry e{c.start, c.end};
    EXPECT_EQ(e.InUse(), c.in_use);
    EXPECT_EQ(e.Size(), c.size);
  }
}

TEST(CodeGroupTable, ReadsLittleEndianEntriesAndZeroForMissingBytes) {
  auto full = fixture::Superfile(
      {{0, {0x03FC0000, 0x03FC7FFF}}, {2, {0x10000000, 0x1007FFFF}}, {29, {0x0A0B0C0D, 0xA0B0C0D0}}}, "");
  const CodeGroupTable t = ReadCodeGroupTable(full);
  EXPECT_EQ(t[0].start, 0x03FC0000u);
  EXPECT_EQ(t[0].end, 0x03FC7FFFu);
  EXPECT_EQ(t[1].start, 0u);
  EXPECT_EQ(t[2].start, 0x10000000u);
  EXPECT_EQ(t[2].end, 0x1007FFFFu);
  EXPECT_EQ(t[29].start, 0x0A0B0C0Du);
  EXPECT_EQ(t[29].end, 0xA0B0C0D0u);

  // Cut inside entry 29's end word: only its two low-order bytes are there.
  struct Case {
    std::size_t length;
    std::uint32_t start29, end29;
  };
  // The table begins at byte 948 with 28 bytes per entry, so entry 29 is at 1760: its start word
  // comes first, its end word 4 bytes later. A cut at 1766 leaves C0 D0 of the end word's value,
  // as the low-order bytes are stored first.
  const std::size_t e29 = 948 + 28 * 29;
  const std::vector<Case> cases = {
      {e29 + 8, 0x0A0B0C0D, 0xA0B0C0D0},
      {e29 + 6, 0x0A0B0C0D, 0x0000C0D0},
      {e29 + 4, 0x0A0B0C0D, 0},
      {e29 + 1, 0x0000000D, 0},
      {e29, 0, 0},
      {13, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const CodeGroupTable cut = ReadCodeGroupTable(std::span<const std::uint8_t>(full.data(), c.length));
    EXPECT_EQ(cut[29].start, c.start29);
    EXPECT_EQ(cut[29].end, c.end29);
  }
}

TEST(OpenSuperfile, RefusesWhatIsNoSuperfile) {
  testutil::TempDir dir;
  testutil::WriteText(dir / "magic.shx", "P2K Superfile");
  // Longer than the magic, so it is refused for its lower-case letter and not for its length.
  testutil::WriteText(dir / "lower.shx", "P2K superfile with more text after it");
  testutil::WriteText(dir / "empty.shx", "");
  std::filesystem::create_directory(dir / "folder.shx");
  struct Case {
    const char* name;
    SuperfileError error;
  };
  // The bare magic is enough to open a file, even with no table after it.
  const std::vector<Case> cases = {
      {"magic.shx", SuperfileError::None},          {"lower.shx", SuperfileError::NotASuperfile},
      {"empty.shx", SuperfileError::NotASuperfile}, {"folder.shx", SuperfileError::Folder},
      {"missing.shx", SuperfileError::NoSuchFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::InputFile file;
    SuperfileHead head;
    std::string detail;
    EXPECT_EQ(OpenSuperfile(dir / c.name, file, head, detail), c.error);
    // The file stays open on success only; after a refusal the caller holds no open file.
    EXPECT_EQ(file.IsOpen(), c.error == SuperfileError::None);
    if (c.error == SuperfileError::Folder) {
      EXPECT_EQ(detail, FolderText(common::PathText(dir / c.name)));
    } else {
      EXPECT_TRUE(detail.empty()) << detail;  // none of the others fails to open
    }
  }
}

}  // namespace
}  // namespace ostrel
