/*
 * Checks the way from ticked listing rows to the slot that holds an address. Row() makes the rows;
 * OutputBase() and OutputPath() turn the superfile's name and a row into a path, and MakeSlots()
 * joins row, name, path and range into slots. FindSharedOutputPath() then has to spot two slots
 * that would write one file. SlotFinder is run on slots built by hand and compared with
 * FirstHolder(), a plain search in slot order. The tests share no state, and the random probes
 * come from a fixed seed.
 */
#include "extractor/slots.h"

#include <gtest/gtest.h>

#include "extractor/code_group_names.h"

#include <filesystem>
#include <random>

namespace ostrel {
namespace {

// A listed row: entry `entry` of the table (0 and 1 are the RAM downloaders, 2 on CG0 to CG27).
ListingRow Row(std::size_t entry, std::uint32_t start, std::uint32_t end) {
  // Entry 7 becomes CG5 in the paths below, as the two downloaders come first. The range is taken
  // as given, so a test can also ask for a start above the end.
  return {CodeGroupNumber(entry), start, end};
}

// The outputs land beside the superfile: only the extension of its own name goes, whichever
// separator the path uses.
TEST(OutputPath, BaseAndName) {
  struct Case {
    const char* file_name;
    ListingRow row;
    const char* path;
  };
  // The dot that counts is the last one after the last separator of either kind, so
  // "D:\\fw.old\\phone" keeps its folder whole. A dot that begins the name starts no extension:
  // ".shx" stays, while "..shx" becomes ".". The start is written as eight hex digits, 1 as
  // 00000001, and the downloader's path has no CG part.
  const std::vector<Case> cases = {
      {"D:\\fw\\phone.shx", Row(7, 0x10020000, 0x1003FFFF), "D:\\fw\\phone_CG5(@10020000).smg"},
      {"D:\\fw\\phone.shx", Row(0, 0x03FC0000, 0x03FC7FFF), "D:\\fw\\phone_(@03FC0000).smg"},
      {"D:\\fw.old\\phone", Row(7, 0x10020000, 0x1003FFFF), "D:\\fw.old\\phone_CG5(@10020000).smg"},
      {"d/fw.v2/firmware", Row(2, 0x10000000, 0x1007FFFF), "d/fw.v2/firmware_CG0(@10000000).smg"},
      {"D:/fw.v2\\firmware", Row(2, 0x10000000, 0x1007FFFF), "D:/fw.v2\\firmware_CG0(@10000000).smg"},
      {"D:\\fw.v2/firmware", Row(2, 0x10000000, 0x1007FFFF), "D:\\fw.v2/firmware_CG0(@10000000).smg"},
      {"d.x\\fw.v2/phone.shx", Row(2, 0x10000000, 0x1007FFFF), "d.x\\fw.v2/phone_CG0(@10000000).smg"},
      {"/srv/fw/phone.v2.shx", Row(2, 0x10000000, 0x1007FFFF), "/srv/fw/phone.v2_CG0(@10000000).smg"},
      {"phone", Row(20, 0x60000000, 0x6000FFFF), "phone_CG18(@60000000).smg"},
      {"phone.", Row(20, 0x60000000, 0x6000FFFF), "phone_CG18(@60000000).smg"},
      {"", Row(3, 1, 2), "_CG1(@00000001).smg"},
      {".shx", Row(3, 1, 2), ".shx_CG1(@00000001).smg"},
      {"/srv/fw.v2/.shx", Row(3, 1, 2), "/srv/fw.v2/.shx_CG1(@00000001).smg"},
      {"D:\\fw.v2\\.shx", Row(3, 1, 2), "D:\\fw.v2\\.shx_CG1(@00000001).smg"},
      {"/srv/.phone.shx", Row(3, 1, 2), "/srv/.phone_CG1(@00000001).smg"},
      {"/srv/..shx", Row(3, 1, 2), "/srv/._CG1(@00000001).smg"},
      {"/srv/fw.v2/", Row(3, 1, 2), "/srv/fw.v2/_CG1(@00000001).smg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(OutputPath(OutputBase(c.file_name), c.row), c.path);
  }
}

// ostrel-cli --out-dir names the outputs from the superfile's name by std::filesystem's stem():
// with and without it, a superfile gives the same names.
TEST(OutputBase, AgreesWithTheStemOfTheFileName) {
  for (const char* name : {"phone.shx", "phone.v2.shx", "phone", "phone.", ".shx", ".phone.shx", "..shx", "x..y", ".",
                           "..", "Телефон ü.shx"}) {
    SCOPED_TRACE(name);
    // u8string() gives char8_t text, while OutputBase() works on std::string; the bytes are copied
    // unchanged.
    const auto utf8 = [](const std::u8string& text) { return std::string(text.begin(), text.end()); };
    const std::string text = name;
    // Built from char8_t, so the name is read as UTF-8 even where the system's narrow encoding is
    // another one.
    const std::filesystem::path file =
        std::filesystem::path(u8"/srv/fw.v2") / std::filesystem::path(std::u8string(text.begin(), text.end()));
    EXPECT_EQ(OutputBase(utf8(file.u8string())), utf8((file.parent_path() / file.filename().stem()).u8string()));
  }
}

TEST(OutputPath, LongPathIsNeverCut) {
  // The folder alone has 1 + 300 + 1 + 200 = 502 characters, so the whole path must pass 500.
  const std::string folder = "/" + std::string(300, 'f') + "/" + std::string(200, 'g');
  const std::string path = OutputPath(OutputBase(folder + "/phone.shx"), Row(7, 0x10020000, 0x1003FFFF));
  EXPECT_EQ(path, folder + "/phone_CG5(@10020000).smg");
  EXPECT_GT(path.size(), 500u);
}

TEST(MakeSlots, OneSlotPerTickedRowInRowOrder) {
  std::vector<ListingRow> rows;
  std::vector<std::size_t> ticked;
  for (std::size_t i = 0; i < 30; ++i) {
    rows.push_back(Row(i, 0x10000000u + 0x10000u * static_cast<std::uint32_t>(i), 0x1FFFFFFF));
    // Leaves out rows 3, 10, 17 and 24, so 26 of the 30 are ticked and a slot's position soon
    // differs from its row: slot 3 belongs to row 4.
    if (i % 7 != 3) ticked.push_back(i);
  }
  rows[0] = Row(0, 0x03FC0000, 0x1FFFFFFF);
  rows[1] = Row(1, 0x03FD0000, 0x1FFFFFFF);
  // Handed over in any order, some twice, one past the rows: the slots are the same.
  for (const auto& order : {ticked, std::vector<std::size_t>(ticked.rbegin(), ticked.rend())}) {
    std::vector<std::size_t> given = order;
    // A row given twice must still make one slot, and index 30, one past the last row, must make
    // none.
    given.push_back(given.front());
    given.push_back(rows.size());
    const auto slots = MakeSlots(rows, given, "/fw/phone");
    // Ends the test on a wrong count, because the loop below indexes slots by the ticked rows.
    ASSERT_EQ(slots.size(), ticked.size());
    for (std::size_t k = 0; k < ticked.size(); ++k) {
      const std::size_t r = ticked[k];
      SCOPED_TRACE(r);
      const ExtractionSlot& s = slots[k];
      EXPECT_EQ(s.row, r);
      EXPECT_EQ(s.name, CodeGroupName(rows[r].number));
      EXPECT_EQ(s.output_path, OutputPath("/fw/phone", rows[r]));
      EXPECT_EQ(s.start, rows[r].start_address);
      EXPECT_EQ(s.end, 0x1FFFFFFFu);
    }
  }
  EXPECT_GT(ticked.size(), 20u);  // no limit of 20 rows
  EXPECT_TRUE(MakeSlots(rows, {}, "/fw/phone").empty());
}

TEST(MakeSlots, RangesFromTheNumbers) {
  const std::uint32_t values[] = {0, 0x0A0B0C0D, 0xFFFFFFFF};
  for (const std::uint32_t v : values) {
    SCOPED_TRACE(v);
    // The complement gives ranges at both extremes: 0 to 0xFFFFFFFF, and 0xFFFFFFFF to 0, where
    // the start lies above the end. MakeSlots() has to pass both numbers on unchanged.
    const std::vector<ListingRow> rows{Row(3, v, ~v)};
    const auto slots = MakeSlots(rows, EveryRow(1), "a");
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].start, v);
    EXPECT_EQ(slots[0].end, ~v);
    EXPECT_EQ(slots[0].name, "Flash [part2]");
  }
}

TEST(FindSharedOutputPath, SameFileTwice) {
  struct Case {
    const char* name;
    std::vector<ListingRow> rows;
    std::vector<std::size_t> ticked;
    std::optional<std::string> shared;
  };
  // Entries 3 and 4 differ in the CG part of their names, so one start address is no clash.
  // Entries 0 and 1 have no such part, and only the address can keep their paths apart. An
  // unticked row makes no slot and so cannot clash.
  const std::vector<Case> cases = {
      {"distinct", {Row(3, 0x10000000, 1), Row(4, 0x10000000, 1)}, EveryRow(2), std::nullopt},
      {"entries 0 and 1 at one start",
       {Row(0, 0x03FC0000, 1), Row(1, 0x03FC0000, 1)},
       EveryRow(2),
       "f_(@03FC0000).smg"},
      {"unticked twin", {Row(0, 0x03FC0000, 1), Row(1, 0x03FC0000, 1)}, {0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindSharedOutputPath(MakeSlots(c.rows, c.ticked, "f")), c.shared);
  }
  // Names that differ in the letter case only name one file where the file system ignores it.
  std::vector<ExtractionSlot> by_case(2);
  by_case[0].output_path = "D:\\fw\\phone_CG1(@0000000a).smg";
  by_case[1].output_path = "D:\\FW\\phone_CG1(@0000000A).smg";
  // The path comes back in the spelling of the first of the two slots.
  EXPECT_EQ(FindSharedOutputPath(by_case), by_case[0].output_path);
}

// The slot that the definition gives: the first whose range holds the address.
int FirstHolder(const std::vector<ExtractionSlot>& slots, std::uint32_t a) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Both ends belong to the range, so a start above the end holds no address at all.
    if (slots[i].start <= a && a <= slots[i].end) return static_cast<int>(i);
  }
  return SlotFinder::kNone;
}

TEST(SlotFinder, AgreesWithTheFirstHolder) {
  auto slot = [](std::uint32_t s, std::uint32_t e) {
    ExtractionSlot x;
    x.start = s;
    x.end = e;
    return x;
  };
  struct Case {
    const char* name;
    std::vector<ExtractionSlot> slots;
  };
  // In the overlapping case 0x180 belongs to slot 0 and 0x200 to slot 1; slot 2 lies wholly inside
  // slot 1 and is never the answer.
  const std::vector<Case> cases = {
      {"none", {}},
      {"one", {slot(0x10000000, 0x1000FFFF)}},
      {"overlapping, upper row wins", {slot(0x100, 0x1FF), slot(0x0, 0x3FF), slot(0x180, 0x2FF)}},
      {"whole address space", {slot(0, 0xFFFFFFFF), slot(5, 6)}},
      {"start above end holds nothing", {slot(0x20, 0x10), slot(0x18, 0x18)}},
      {"touching the top", {slot(0xFFFFFF00, 0xFFFFFFFF), slot(0xFFFFFFFF, 0xFFFFFFFF)}},
      {"single addresses", {slot(7, 7), slot(9, 9), slot(8, 8)}},
  };
  std::mt19937 rng(42);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One finder answers all probes of a case, so a result that depended on an earlier lookup
    // would show up.
    SlotFinder finder(c.slots);
    std::vector<std::uint32_t> probes = {0, 1, 0xFFFFFFFF, 0xFFFFFFFE};
    for (const auto& s : c.slots) {
      for (const std::uint32_t a : {s.start, s.end}) {
        // Adding 0xFFFFFFFF wraps round to one less, so each end is probed from one below to two
        // above; past the top, the probes go on at 0.
        for (const std::uint32_t d : {0u, 1u, 0xFFFFFFFFu, 2u}) probes.push_back(a + d);
      }
    }
    // Most ranges above lie below 0x500, where probes from the full 32 bits would hardly ever
    // land; the next loop covers the rest.
    for (int i = 0; i < 2000; ++i) probes.push_back(static_cast<std::uint32_t>(rng()) % 0x500);
    for (int i = 0; i < 200; ++i) probes.push_back(static_cast<std::uint32_t>(rng()));
    for (const std::uint32_t a : probes) {
      SCOPED_TRACE(testing::Message() << std::hex << a);
      ASSERT_EQ(finder.Find(a), FirstHolder(c.slots, a));
    }
  }
}

}  // namespace
}  // namespace ostrel
