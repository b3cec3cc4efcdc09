#include "extractor/slots.h"

#include <gtest/gtest.h>

#include <random>

namespace ostrel {
namespace {

TEST(OutputPath, BaseAndName) {
  struct Case {
    const char* file_name;
    ExtractRow row;
    const char* path;
  };
  const std::vector<Case> cases = {
      {"D:\\fw\\phone.shx", {"CG5", "Boot", "10020000", "1003FFFF"}, "D:\\fw\\phone_CG5(@10020000).smg"},
      {"D:\\fw\\phone.shx", {"", "Ram Downloader", "03FC0000", "03FC7FFF"}, "D:\\fw\\phone_(@03FC0000).smg"},
      {"D:\\fw.old\\phone", {"CG5", "Boot", "10020000", "1003FFFF"}, "D:\\fw_CG5(@10020000).smg"},
      {"/srv/fw/phone.v2.shx", {"CG0", "Flash [part1]", "10000000", "1007FFFF"}, "/srv/fw/phone.v2_CG0(@10000000).smg"},
      {"phone", {"CG18", "Signature (RSA)", "60000000", "6000FFFF"}, "phone_CG18(@60000000).smg"},
      {"", {"CG1", "x", "00000001", "00000002"}, "_CG1(@00000001).smg"},
      {".shx", {"CG1", "x", "00000001", "00000002"}, "_CG1(@00000001).smg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(OutputPath(OutputBase(c.file_name), c.row), c.path);
  }
}

TEST(OutputPath, LongPathIsNeverCut) {
  const std::string folder = "/" + std::string(300, 'f') + "/" + std::string(200, 'g');
  const std::string path = OutputPath(OutputBase(folder + "/phone.shx"), {"CG5", "Boot", "10020000", "1003FFFF"});
  EXPECT_EQ(path, folder + "/phone_CG5(@10020000).smg");
  EXPECT_GT(path.size(), 500u);
}

TEST(MakeSlots, OneSlotPerTickedRowInRowOrder) {
  std::vector<ExtractRow> rows;
  for (int i = 0; i < 30; ++i) {
    char start[9];
    std::snprintf(start, sizeof start, "%08X", 0x10000000u + 0x10000u * static_cast<unsigned>(i));
    rows.push_back({i < 2 ? "" : "CG" + std::to_string(i - 2), "name" + std::to_string(i), start, "1FFFFFFF", i % 7 != 3});
  }
  rows[0].start = "03FC0000";
  rows[1].start = "03FD0000";
  const auto slots = MakeSlots(rows, "/fw/phone.shx");
  std::size_t expected = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!rows[r].ticked) continue;
    SCOPED_TRACE(r);
    ASSERT_LT(expected, slots.size());
    const ExtractionSlot& s = slots[expected++];
    EXPECT_EQ(s.row, r);
    EXPECT_EQ(s.name, rows[r].name);
    EXPECT_EQ(s.status, "Extract: " + rows[r].name);
    EXPECT_EQ(s.output_path, "/fw/phone_" + rows[r].cg + "(@" + rows[r].start + ").smg");
    EXPECT_EQ(s.start, std::stoul(rows[r].start, nullptr, 16));
    EXPECT_EQ(s.end, 0x1FFFFFFFu);
  }
  EXPECT_EQ(slots.size(), expected);
  EXPECT_GT(slots.size(), 20u);  // no limit of 20 rows
}

TEST(MakeSlots, TextsReadAsHexFieldsAndLongNamesCut) {
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  const std::vector<Case> cases = {
      {"0A0B0C0D", 0x0A0B0C0D}, {"ffffffff", 0xFFFFFFFF}, {"12G45678", 0x12}, {"G1234567", 0},
      {"123", 0x123},           {"", 0},                  {"123456789", 0x12345678},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<ExtractRow> rows{{"CG1", std::string(150, 'n'), c.text, c.text, true}};
    const auto slots = MakeSlots(rows, "a.shx");
    ASSERT_EQ(slots.size(), 1u);
    EXPECT_EQ(slots[0].start, c.value);
    EXPECT_EQ(slots[0].end, c.value);
    EXPECT_EQ(slots[0].name, std::string(100, 'n'));
  }
}

TEST(FindSharedOutputPath, SameFileTwice) {
  struct Case {
    const char* name;
    std::vector<ExtractRow> rows;
    std::optional<std::string> shared;
  };
  const std::vector<Case> cases = {
      {"distinct", {{"CG1", "a", "10000000", "1"}, {"CG2", "b", "10000000", "1"}}, std::nullopt},
      {"entries 0 and 1 at one start", {{"", "a", "03FC0000", "1"}, {"", "b", "03FC0000", "1"}}, "f_(@03FC0000).smg"},
      {"letter case only", {{"CG1", "a", "0000000a", "1"}, {"CG1", "b", "0000000A", "1"}}, "f_CG1(@0000000a).smg"},
      {"unticked twin", {{"", "a", "03FC0000", "1"}, {"", "b", "03FC0000", "1", false}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindSharedOutputPath(MakeSlots(c.rows, "f.shx")), c.shared);
  }
}

// The slot that the definition gives: the first whose range holds the address.
int FirstHolder(const std::vector<ExtractionSlot>& slots, std::uint32_t a) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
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
    SlotFinder finder(c.slots);
    std::vector<std::uint32_t> probes = {0, 1, 0xFFFFFFFF, 0xFFFFFFFE};
    for (const auto& s : c.slots) {
      for (const std::uint32_t a : {s.start, s.end}) {
        for (const std::uint32_t d : {0u, 1u, 0xFFFFFFFFu, 2u}) probes.push_back(a + d);
      }
    }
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
