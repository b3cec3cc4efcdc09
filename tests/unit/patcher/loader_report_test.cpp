/*
 * Checks the report read back from a loader file: which loader it is, the entries in use in its
 * erase list, the warnings about them, and how its other bytes compare with the image. Saved sends
 * ticked options through PlanSave, WriteSavePlan and ReadLoaderFile, and Report passes the bytes
 * to ReadLoaderReport, so those tests cover the round trip from option to entry. Other tests edit
 * a copy of an image with SetEntry, which reaches lists that save would not write. Patterned
 * images are used except in the test that matches files against the embedded ones. The last tests
 * cover the warning texts and the limits of ReadLoaderFile.
 */
#include "patcher/loader_report.h"

#include <gtest/gtest.h>

#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "common/file_io.h"
#include "common/hex.h"
#include "patcher/embedded_loaders.h"
#include "patcher/patcher_state.h"
#include "patcher/save_plan.h"
#include "test_util.h"

namespace pellum {
namespace {

// A stand-in for a loader image: a byte pattern, FF over the whole erase list.
std::vector<std::uint8_t> FakeImage(LoaderKind kind) {
  // A report accepts only the exact size of a loader, so the pattern has to fill all
  // LayoutOf(kind).size bytes.
  std::vector<std::uint8_t> image(LayoutOf(kind).size);
  // Neighbouring bytes differ by 7 modulo 256, so a shift by one byte shows up as a difference.
  // The added 3 or 5 keeps the two patterns apart: offset 0 holds 03 for Kelmo and 05 for Tarvy,
  // offset 1 holds 0A and 0C.
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<std::uint8_t>(i * 7 + (kind == LoaderKind::Kelmo ? 3 : 5));
  // Has to follow the loop, which fills this area too. An entry whose start is FFFFFFFF counts as
  // empty, so a fresh image reports no entries until SetEntry or a save fills some in.
  std::fill_n(image.begin() + kEraseListOffset, kEraseListSize, 0xFF);
  return image;
}

// Both images are built on the first call and live until the program ends, so references and spans
// to them stay valid. Callers that change bytes must work on a copy, as the tests that call
// SetEntry do.
const std::vector<std::uint8_t>& Image(LoaderKind kind) {
  static const std::vector<std::uint8_t> kelmo = FakeImage(LoaderKind::Kelmo), tarvy = FakeImage(LoaderKind::Tarvy);
  return kind == LoaderKind::Kelmo ? kelmo : tarvy;
}

// Both images are handed over whatever the file is, and the report uses the one that belongs to
// the loader it finds. Without a catalogue no entry gets models.
LoaderReport Report(const std::vector<std::uint8_t>& file, const Catalogue* catalogue = nullptr) {
  return ReadLoaderReport(file, Image(LoaderKind::Kelmo), Image(LoaderKind::Tarvy), catalogue);
}

std::string RangeText(std::uint32_t start, std::uint32_t end) { return common::Hex8(start) + "-" + common::Hex8(end); }

// Entry `n` of the erase list set to start and end, big-endian.
void SetEntry(std::vector<std::uint8_t>& file, std::size_t n, std::uint32_t start, std::uint32_t end) {
  // An entry is 8 bytes, four of start and then four of end. Entry 5 begins 40 bytes into the
  // list, which is offset 0x120 with the list at 0xF8.
  const std::size_t at = kEraseListOffset + 8 * n;
  // The shift falls through 24, 16, 8 and 0, so the top byte is stored first: 0x10800000 becomes
  // 10 80 00 00.
  for (std::size_t i = 0; i < 4; ++i) {
    file[at + i] = static_cast<std::uint8_t>(start >> (24 - 8 * i));
    file[at + 4 + i] = static_cast<std::uint8_t>(end >> (24 - 8 * i));
  }
}

// The file save writes for `loader` with the options ticked at their ranges,
// written to `dir` and read back as `show` reads it.
std::vector<std::uint8_t> Saved(const testutil::TempDir& dir, LoaderKind loader,
                                const std::map<std::size_t, std::string>& ticks,
                                std::span<const std::uint8_t> image = {}) {
  OptionStates inputs;
  for (const auto& [option, text] : ticks) {
    inputs[option].ticked = true;
    inputs[option].text = text;
  }
  const SavePlan plan = PlanSave(loader, inputs);
  // The plan can refuse its input, so callers must pass ticks that can be saved. EXPECT is used
  // here because the ASSERT macros return without a value, which does not compile in a function
  // that returns one.
  EXPECT_EQ(plan.action, SaveAction::AskAndWrite) << plan.reason;
  // An empty span means the caller gave no image, so the pattern for the planned loader is used.
  if (image.empty()) image = Image(plan.loader);
  std::string error;
  EXPECT_TRUE(WriteSavePlan(plan, image, dir / "ldr.bin", error)) << error;
  auto bytes = ReadLoaderFile(dir / "ldr.bin", error);
  EXPECT_TRUE(bytes) << error;
  // After a failed read an empty vector goes back. Its report is NotALoader without entries, which
  // stops the callers at their assertion on the error or the entry count, before they read an
  // entry that is not there.
  return bytes ? *bytes : std::vector<std::uint8_t>{};
}

// A distinct range for each option, so that an entry shows which option it came from.
std::uint32_t StartFor(std::size_t option) { return 0x10000000u + static_cast<std::uint32_t>(option) * 0x00100000u; }

// Saves one option at a time and expects a single entry in return, free of warnings. Kelmo keeps
// its one range in entry 0 and does not record the option, while Tarvy puts the range in the entry
// numbered by the option's code group, from which the option can be told again.
TEST(ReadLoaderReport, EveryOptionUnderBothLoadersReadsBackWhatSaveWrote) {
  for (const LoaderKind loader : {LoaderKind::Kelmo, LoaderKind::Tarvy}) {
    for (std::size_t option = 0; option < kOptionCount; ++option) {
      SCOPED_TRACE(std::string(LoaderKey(loader)) + " " + std::string(kOptions[option].key));
      // Starts lie 0x100000 apart and a range spans 0x10000 bytes, so no two options share an
      // address: option 4 gets 10400000-1040FFFF.
      const std::uint32_t start = StartFor(option), end = start + 0xFFFF;
      if (loader == LoaderKind::Tarvy && option >= kCodeGroupOptionCount) {
        // Full and Custom Memory cannot be saved for the Tarvy loader.
        OptionStates inputs;
        inputs[option] = {.ticked = true, .text = RangeText(start, end)};
        // There is no file to read back in this case, so the refusal is all that is checked before
        // the loop goes on.
        EXPECT_EQ(PlanSave(loader, inputs).action, SaveAction::ShowError);
        continue;
      }
      // A new folder for each pass keeps the file of an earlier pass from being read when a save
      // fails.
      testutil::TempDir dir;
      const LoaderReport r = Report(Saved(dir, loader, {{option, RangeText(start, end)}}));
      ASSERT_EQ(r.error, LoaderReportError::None);
      EXPECT_EQ(r.loader, loader);
      EXPECT_EQ(r.size, LayoutOf(r.loader).size);
      EXPECT_TRUE(r.MatchesImage());
      EXPECT_EQ(r.first_difference, std::nullopt);
      ASSERT_EQ(r.entries.size(), 1u);
      const LoaderEntry& e = r.entries[0];
      if (loader == LoaderKind::Kelmo) {
        EXPECT_EQ(e.entry, 0u);
        EXPECT_EQ(e.option, std::nullopt);
      } else {
        EXPECT_EQ(e.entry, static_cast<std::size_t>(kOptions[option].code_group));
        EXPECT_EQ(e.option, option);
      }
      EXPECT_EQ(e.start, start);
      EXPECT_EQ(e.end, end);
      // The end address is included, so the size is end - start + 1, here 0xFFFF + 1.
      EXPECT_EQ(e.size, 0x10000u);
      EXPECT_TRUE(e.models.empty());
      EXPECT_TRUE(r.warnings.empty());
    }
  }
}

// Ticks every code group option in one save. Option order differs from code group order, for
// instance option 0 is entry 5 and option 4 is entry 1, so the test shows that the report follows
// the table and still maps each entry back to its option.
TEST(ReadLoaderReport, TarvyWithAllNineCodeGroupsListsThemByCodeGroup) {
  testutil::TempDir dir;
  std::map<std::size_t, std::string> ticks;
  for (std::size_t option = 0; option < kCodeGroupOptionCount; ++option) {
    ticks[option] = RangeText(StartFor(option), StartFor(option) + 0xFFF);
  }
  const LoaderReport r = Report(Saved(dir, LoaderKind::Tarvy, ticks));
  ASSERT_EQ(r.error, LoaderReportError::None);
  EXPECT_TRUE(r.MatchesImage());
  ASSERT_EQ(r.entries.size(), kCodeGroupOptionCount);
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const LoaderEntry& e = r.entries[i];
    SCOPED_TRACE("entry " + std::to_string(e.entry));
    // Strictly rising numbers also rule out an entry that is listed twice.
    if (i > 0) {
      EXPECT_LT(r.entries[i - 1].entry, e.entry);
    }
    // Has to be an ASSERT, because the next lines dereference the option.
    ASSERT_TRUE(e.option);
    EXPECT_EQ(static_cast<std::size_t>(kOptions[*e.option].code_group), e.entry);
    EXPECT_EQ(e.start, StartFor(*e.option));
    EXPECT_EQ(e.size, 0x1000u);
  }
  EXPECT_TRUE(r.warnings.empty());
}

// Runs the round trip with the embedded images for both saving and reporting. Differences are
// counted only outside the erase list, so the newly saved range must not spoil the match.
TEST(ReadLoaderReport, FilesSavedWithThisProgramsImagesMatchThem) {
  for (const LoaderKind kind : {LoaderKind::Kelmo, LoaderKind::Tarvy}) {
    SCOPED_TRACE(LoaderKey(kind));
    testutil::TempDir dir;
    const std::vector<std::uint8_t> file =
        Saved(dir, kind, {{0, RangeText(0xA0000000, 0xA001FFFF)}}, EmbeddedLoaderImage(kind));
    const LoaderReport r =
        ReadLoaderReport(file, EmbeddedLoaderImage(LoaderKind::Kelmo), EmbeddedLoaderImage(LoaderKind::Tarvy), nullptr);
    ASSERT_EQ(r.error, LoaderReportError::None);
    EXPECT_EQ(r.loader, kind);
    EXPECT_TRUE(r.MatchesImage());
    const std::size_t entry = kind == LoaderKind::Kelmo ? 0 : static_cast<std::size_t>(kOptions[0].code_group);
    // Looked up by entry number, so the check does not depend on which other entries the image
    // itself holds.
    const auto it =
        std::find_if(r.entries.begin(), r.entries.end(), [&](const LoaderEntry& e) { return e.entry == entry; });
    ASSERT_NE(it, r.entries.end());
    EXPECT_EQ(it->start, 0xA0000000u);
    EXPECT_EQ(it->end, 0xA001FFFFu);
  }
}

// A Kelmo file holds a range but no trace of the option, so Full and Custom Memory look the same
// in the report. The ranges go from a single byte to one that ends just below the top address.
TEST(ReadLoaderReport, KelmoFullAndCustomGiveEntryZeroWithoutAnOption) {
  struct Case {
    std::size_t option;
    std::uint32_t start, end;
    std::uint64_t size;
  };
  // With the end included, 00000000-00000000 is 1 byte, 10000000-11FFFFFF is 0x2000000 bytes and
  // 00000000-FFFFFFFE is 0xFFFFFFFF bytes. The ull suffix makes the subtraction 64 bits wide, like
  // the size field.
  for (const Case& c : std::vector<Case>{{kFullMemory, 0x00000000, 0x00000000, 1},
                                         {kFullMemory, 0x10000000, 0x11FFFFFF, 0x2000000},
                                         {kCustomMemory, 0x12345678, 0x9ABCDEF0, 0x9ABCDEF0ull - 0x12345678 + 1},
                                         {kCustomMemory, 0x00000000, 0xFFFFFFFE, 0xFFFFFFFFull}}) {
    SCOPED_TRACE(RangeText(c.start, c.end));
    testutil::TempDir dir;
    const LoaderReport r = Report(Saved(dir, LoaderKind::Kelmo, {{c.option, RangeText(c.start, c.end)}}));
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].entry, 0u);
    EXPECT_EQ(r.entries[0].option, std::nullopt);
    EXPECT_EQ(r.entries[0].start, c.start);
    EXPECT_EQ(r.entries[0].end, c.end);
    EXPECT_EQ(r.entries[0].size, c.size);
  }
}

// Flips single bytes around the edges of the erase list, which covers offsets 0xF8 to 0x19F. Bytes
// inside it do not count, so a file with 0x19F and 0x200 changed has one differing byte, and the
// first difference is at 0x200.
TEST(ReadLoaderReport, BytesOutsideTheEraseListAreComparedWithTheImage) {
  struct Case {
    const char* name;
    std::vector<std::size_t> flipped;  // offsets whose byte is changed; size_t(-1): the last byte
    std::size_t differing;
    // The lowest differing offset, not the first one flipped: flipping 0x1A0, 0xF7 and 5 gives 5.
    std::optional<std::size_t> first;
  };
  // The loaders differ in size, so the last offset is known only inside the loop, where this
  // marker is replaced by file.size() - 1.
  const std::size_t last = static_cast<std::size_t>(-1);
  const std::vector<Case> cases = {
      {"untouched", {}, 0, std::nullopt},
      {"first byte", {0}, 1, 0},
      {"just before the list", {0xF7}, 1, 0xF7},
      {"just after the list", {0x1A0}, 1, 0x1A0},
      {"last byte", {last}, 1, last},
      {"several, out of order", {0x1A0, 0xF7, 5}, 3, 5},
      {"inside the list only", {0xF8, 0x150, 0x19F}, 0, std::nullopt},
      {"inside and outside", {0x19F, 0x200}, 1, 0x200},
  };
  for (const LoaderKind kind : {LoaderKind::Kelmo, LoaderKind::Tarvy}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(LoaderName(kind)) + ": " + c.name);
      std::vector<std::uint8_t> file = Image(kind);
      for (std::size_t at : c.flipped) {
        // The loop variable is a copy, so the shared case keeps its marker for the second loader.
        if (at == last) at = file.size() - 1;
        // XOR with a nonzero value changes the byte whatever the pattern holds there.
        file[at] ^= 0x5A;
      }
      const LoaderReport r = Report(file);
      ASSERT_EQ(r.error, LoaderReportError::None);
      EXPECT_EQ(r.loader, kind);
      EXPECT_EQ(r.differing_bytes, c.differing);
      EXPECT_EQ(r.MatchesImage(), c.differing == 0);
      // An empty optional compares unequal to the marker and passes through as it is, so cases
      // without a difference still expect nullopt.
      const auto first = c.first == last ? std::optional<std::size_t>(file.size() - 1) : c.first;
      EXPECT_EQ(r.first_difference, first);
    }
  }
}

using Kind = LoaderWarning::Kind;

// Writes entries straight into an image and compares the whole report. Warnings are compared as a
// vector, so their order is part of the rule: first those about single entries, in entry order and
// with NotWrittenBySave ahead of StartAboveEnd or ZeroRange, then the overlaps pair by pair. An
// overlap runs from the higher start to the lower end: 10000000-10FFFFFF and 10800000-11FFFFFF
// share 10800000-10FFFFFF.
TEST(ReadLoaderReport, EntriesAndWarnings) {
  struct Set {
    std::size_t n;
    std::uint32_t start, end;
  };
  // Start and end are left out here, because the loop takes them from the Set with the same entry
  // number.
  struct Want {
    std::size_t n;
    std::optional<std::size_t> option;
    // Needs 64 bits, because 00000000-FFFFFFFF is 0x100000000 bytes. A start above the end gives
    // 0.
    std::uint64_t size;
  };
  struct Case {
    const char* name;
    LoaderKind loader;
    std::vector<Set> set;
    std::vector<Want> entries;
    // A warning holds its kind, the entry, a second entry, and a start and end. Only Overlap uses
    // the second entry; the other kinds expect 0 there.
    std::vector<LoaderWarning> warnings;
  };
  // Options by their number in kOptions. In the expected entries the entry number comes first, so
  // {5, boot, 0} means entry 5, option 0, no bytes erased.
  const std::size_t boot = 0, flash = 4, sign = 8;
  const std::vector<Case> cases = {
      {"empty list", LoaderKind::Tarvy, {}, {}, {}},
      {"start FFFFFFFF is empty whatever the end", LoaderKind::Tarvy, {{5, 0xFFFFFFFF, 0x00001000}}, {}, {}},
      {"end FFFFFFFF is in use", LoaderKind::Tarvy, {{1, 0x00000000, 0xFFFFFFFF}}, {{1, flash, 0x100000000ull}}, {}},
      {"start above end",
       LoaderKind::Tarvy,
       {{5, 0x20000000, 0x1FFFFFFF}},
       {{5, boot, 0}},
       {{Kind::StartAboveEnd, 5, 0, 0x20000000, 0x1FFFFFFF}}},
      {"kelmo start above end",
       LoaderKind::Kelmo,
       {{0, 0x00000001, 0x00000000}},
       {{0, std::nullopt, 0}},
       {{Kind::StartAboveEnd, 0, 0, 0x00000001, 0x00000000}}},
      {"kelmo 00000000-00000000",
       LoaderKind::Kelmo,
       {{0, 0, 0}},
       {{0, std::nullopt, 1}},
       {{Kind::ZeroRange, 0, 0, 0, 0}}},
      {"tarvy 00000000-00000000",
       LoaderKind::Tarvy,
       {{1, 0, 0}, {5, 0xA0000000, 0xA001FFFF}},
       {{1, flash, 1}, {5, boot, 0x20000}},
       {{Kind::ZeroRange, 1, 0, 0, 0}}},
      {"a zero start or a zero end alone is no warning",
       LoaderKind::Tarvy,
       {{1, 0, 1}, {5, 0x10, 0}},
       {{1, flash, 2}, {5, boot, 0}},
       {{Kind::StartAboveEnd, 5, 0, 0x10, 0}}},
      {"two entries 00000000-00000000 overlap",
       LoaderKind::Tarvy,
       {{2, 0, 0}, {18, 0, 0}},
       {{2, 7, 1}, {18, sign, 1}},
       {{Kind::ZeroRange, 2, 0, 0, 0}, {Kind::ZeroRange, 18, 0, 0, 0}, {Kind::Overlap, 2, 18, 0, 0}}},
      {"kelmo stray 00000000-00000000",
       LoaderKind::Kelmo,
       {{0, 0x1000, 0x1FFF}, {4, 0, 0}},
       {{0, std::nullopt, 0x1000}, {4, std::nullopt, 1}},
       {{Kind::NotWrittenBySave, 4, 0, 0, 0}, {Kind::ZeroRange, 4, 0, 0, 0}}},
      {"overlap",
       LoaderKind::Tarvy,
       {{1, 0x10000000, 0x10FFFFFF}, {5, 0x10800000, 0x11FFFFFF}},
       {{1, flash, 0x1000000}, {5, boot, 0x1800000}},
       {{Kind::Overlap, 1, 5, 0x10800000, 0x10FFFFFF}}},
      {"one inside another",
       LoaderKind::Tarvy,
       {{2, 0x10000000, 0x1FFFFFFF}, {18, 0x12000000, 0x1200FFFF}},
       {{2, 7, 0x10000000}, {18, sign, 0x10000}},
       {{Kind::Overlap, 2, 18, 0x12000000, 0x1200FFFF}}},
      {"the same range twice",
       LoaderKind::Tarvy,
       {{6, 0xA0000000, 0xA0000000}, {7, 0xA0000000, 0xA0000000}},
       {{6, 1, 1}, {7, 2, 1}},
       {{Kind::Overlap, 6, 7, 0xA0000000, 0xA0000000}}},
      {"adjacent ranges do not overlap",
       LoaderKind::Tarvy,
       {{1, 0x10000000, 0x1000FFFF}, {2, 0x10010000, 0x1001FFFF}},
       {{1, flash, 0x10000}, {2, 7, 0x10000}},
       {}},
      {"a range that erases nothing overlaps nothing",
       LoaderKind::Tarvy,
       {{1, 0x10000000, 0x1FFFFFFF}, {3, 0x12000000, 0x11000000}},
       {{1, flash, 0x10000000}, {3, 3, 0}},
       {{Kind::StartAboveEnd, 3, 0, 0x12000000, 0x11000000}}},
      {"three overlapping, pair by pair",
       LoaderKind::Tarvy,
       {{1, 0x00000000, 0x000000FF}, {4, 0x00000080, 0x0000017F}, {20, 0x000000F0, 0x000000F0}},
       {{1, flash, 0x100}, {4, 6, 0x100}, {20, std::nullopt, 1}},
       {{Kind::Overlap, 1, 4, 0x80, 0xFF}, {Kind::Overlap, 1, 20, 0xF0, 0xF0}, {Kind::Overlap, 4, 20, 0xF0, 0xF0}}},
      {"tarvy code groups without an option",
       LoaderKind::Tarvy,
       {{8, 0x1000, 0x1FFF}, {20, 0x3000, 0x3FFF}},
       {{8, std::nullopt, 0x1000}, {20, std::nullopt, 0x1000}},
       {}},
      {"tarvy entry 0 is before the table",
       LoaderKind::Tarvy,
       {{0, 0x1000, 0x1FFF}},
       {{0, std::nullopt, 0x1000}},
       {{Kind::NotWrittenBySave, 0, 0, 0x1000, 0x1FFF}}},
      {"kelmo entries beyond 0",
       LoaderKind::Kelmo,
       {{0, 0x1000, 0x1FFF}, {3, 0x5000, 0x4000}, {20, 0x1800, 0x27FF}},
       {{0, std::nullopt, 0x1000}, {3, std::nullopt, 0}, {20, std::nullopt, 0x1000}},
       {{Kind::NotWrittenBySave, 3, 0, 0x5000, 0x4000},
        {Kind::StartAboveEnd, 3, 0, 0x5000, 0x4000},
        {Kind::NotWrittenBySave, 20, 0, 0x1800, 0x27FF},
        {Kind::Overlap, 0, 20, 0x1800, 0x1FFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since Image returns the shared pattern that later cases need unchanged.
    std::vector<std::uint8_t> file = Image(c.loader);
    for (const Set& s : c.set) SetEntry(file, s.n, s.start, s.end);
    const LoaderReport r = Report(file);
    ASSERT_EQ(r.error, LoaderReportError::None);
    EXPECT_TRUE(r.MatchesImage());
    ASSERT_EQ(r.entries.size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(c.entries[i].n));
      EXPECT_EQ(r.entries[i].entry, c.entries[i].n);
      EXPECT_EQ(r.entries[i].option, c.entries[i].option);
      EXPECT_EQ(r.entries[i].size, c.entries[i].size);
      // Found by entry number rather than position, because a Set that counts as empty, such as
      // one with start FFFFFFFF, has no entry in the report.
      const auto set = std::find_if(c.set.begin(), c.set.end(), [&](const Set& s) { return s.n == c.entries[i].n; });
      ASSERT_NE(set, c.set.end());
      EXPECT_EQ(r.entries[i].start, set->start);
      EXPECT_EQ(r.entries[i].end, set->end);
    }
    EXPECT_EQ(r.warnings, c.warnings);
  }
}

// Tries sizes on both sides of each loader's size, plus files too short for the erase list and one
// that ends right after it (0x1A0). The text must give the file's own size and both sizes a loader
// can have.
TEST(ReadLoaderReport, OtherSizesAreNoLoader) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{0x1A0}, kKelmoLayout.size - 1,
                                 kKelmoLayout.size + 1, kTarvyLayout.size - 1, kTarvyLayout.size + 1}) {
    SCOPED_TRACE(size);
    const LoaderReport r = Report(std::vector<std::uint8_t>(size, 0xFF));
    EXPECT_EQ(r.error, LoaderReportError::NotALoader);
    // The size is filled in on failure too, and the error text below has to show it.
    EXPECT_EQ(r.size, size);
    EXPECT_TRUE(r.entries.empty());
    const std::string text = LoaderReportErrorText(r, "x.bin");
    EXPECT_NE(text.find("\"x.bin\" is not a loader"), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(size) + " bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("60368"), std::string::npos) << text;
    EXPECT_NE(text.find("131056"), std::string::npos) << text;
  }
}

// The loader is known from the file even when the image to compare with is missing, so the error
// text can name that image, LOADER2 for Tarvy.
TEST(ReadLoaderReport, MissingImageIsReported) {
  const std::vector<std::uint8_t> file = Image(LoaderKind::Tarvy);
  const LoaderReport r = ReadLoaderReport(file, Image(LoaderKind::Kelmo), {}, nullptr);
  EXPECT_EQ(r.error, LoaderReportError::ImageMissing);
  EXPECT_EQ(r.loader, LoaderKind::Tarvy);
  EXPECT_NE(LoaderReportErrorText(r, "x").find("LOADER2"), std::string::npos);
  // The other loader's image is not needed.
  EXPECT_EQ(ReadLoaderReport(file, {}, Image(LoaderKind::Tarvy), nullptr).error, LoaderReportError::None);
  // A report without an error gives an empty text.
  EXPECT_EQ(LoaderReportErrorText(Report(file), "x"), "");
}

// A model is listed for an entry when one of its option ranges has exactly the entry's start and
// end. Each match pairs the display name with the option number, in catalogue order and then in
// option order.
TEST(ReadLoaderReport, CatalogueModelsWithExactlyThatRange) {
  // Lower-case digits and an underscore as the separator still match, as Full in [a] and Lang in
  // [b] show. Sign in [b] has only seven digits in its start and DRM is empty, so neither gives a
  // match.
  const Catalogue catalogue = Catalogue::Parse(
      "[a]\nCaption=Phone A\nBoot=A0000000-A001FFFF\nFull=a0000000-a1ffffff\nPds=10000000-1000FFFF\n"
      "[b]\nCaption=Phone B\nFlash=A0000000-A001FFFF\nDRM=\nLang=A0000000_A001FFFF\nSign=A000000-A001FFFF\n"
      "[c]\nCaption=Phone A\nBoot=10000000-1000FFFF\n"        // a second Phone A is never loaded
      "[a]\nCaption=Phone D\nBoot=10000000-1000FFFF\n"        // a second [a] is never read
      "[e]\nBoot=10000000-1000FFFF\n"                         // no Caption: no model
      "[f]\nCaption=Phone F\nFlex=\"10000000-1000FFFF\"\n");  // quotes stripped
  struct Case {
    const char* name;
    std::uint32_t start, end;
    std::vector<ModelMatch> models;
  };
  // A missing key must not match 00000000-00000000, although the window shows that text for it.
  const std::vector<Case> cases = {
      {"two models, two options", 0xA0000000, 0xA001FFFF, {{"Phone A", 0}, {"Phone B", 4}, {"Phone B", 6}}},
      {"lower-case hex in the catalogue", 0xA0000000, 0xA1FFFFFF, {{"Phone A", 9}}},
      {"first entry of a name, first section of a name", 0x10000000, 0x1000FFFF, {{"Phone A", 1}, {"Phone F", 7}}},
      {"a key the entry does not have is no range", 0x00000000, 0x00000000, {}},
      {"one byte more is another range", 0xA0000000, 0xA0020000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> file = Image(LoaderKind::Kelmo);
    // Entry 0 of a Kelmo file does not tell the option, so the range alone decides, and it may
    // match several options of one model.
    SetEntry(file, 0, c.start, c.end);
    const LoaderReport r = Report(file, &catalogue);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].models, c.models);
    EXPECT_TRUE(Report(file, nullptr).entries[0].models.empty());
  }
}

// Option 0 is saved in entry 5 and option 4 in entry 1, so the models come back in the opposite
// order to the ticks.
TEST(ReadLoaderReport, ModelsOfEveryEntryInTheTarvyTable) {
  const Catalogue catalogue = Catalogue::Parse("[x]\nCaption=X\nBoot=B0000000-B001FFFF\nFlash=B0100000-B0FFFFFF\n");
  testutil::TempDir dir;
  const LoaderReport r =
      Report(Saved(dir, LoaderKind::Tarvy, {{0, "B0000000-B001FFFF"}, {4, "B0100000-B0FFFFFF"}}), &catalogue);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].models, (std::vector<ModelMatch>{{"X", 4}}));  // entry 1, Flash
  EXPECT_EQ(r.entries[1].models, (std::vector<ModelMatch>{{"X", 0}}));  // entry 5, Boot
}

// Where an entry 00000000-00000000 comes from: an option whose key the catalogue entry lacks shows
// that range, and ticked as it is, it is saved; show then warns about it.
TEST(ReadLoaderReport, AnOptionWithoutItsCatalogueKeySavedAsItIsIsWarnedAbout) {
  // Has neither Pds (option 1) nor Flash (option 4), the two keys the cases need to be absent.
  const Catalogue catalogue = Catalogue::Parse("[b]\nCaption=B\nBoot=B0000000-B001FFFF\nFull=B0000000-B0FFFFFF\n");
  const struct {
    LoaderKind loader;
    std::size_t option;  // an option the entry has no key for
    std::size_t entry;
  } cases[] = {{LoaderKind::Kelmo, 1, 0}, {LoaderKind::Tarvy, 4, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(LoaderKey(c.loader)) + " " + std::string(kOptions[c.option].key));
    PatcherState state;
    FillModelList(state, &catalogue);
    state.loader = c.loader;
    // Must follow the change of loader, since it reloads the texts and sets which options are
    // enabled for that loader.
    ApplySelectionChange(state, &catalogue);
    ASSERT_EQ(state.options[c.option].text, kDefaultRangeText);
    ASSERT_TRUE(state.options[c.option].enabled);
    // The tick comes first and the rule after it, as in a real click. Under Kelmo the rule then
    // unticks Full, which the selection change had ticked, and leaves one option to save.
    state.options[c.option].ticked = true;
    ApplyOptionClick(state, c.option);
    const SavePlan plan = PlanSave(state.loader, state.options);
    ASSERT_EQ(plan.action, SaveAction::AskAndWrite) << plan.reason;
    testutil::TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteSavePlan(plan, Image(c.loader), dir / "ldr.bin", error)) << error;
    const auto bytes = ReadLoaderFile(dir / "ldr.bin", error);
    ASSERT_TRUE(bytes) << error;
    const LoaderReport r = Report(*bytes, &catalogue);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(r.entries[0].entry, c.entry);
    EXPECT_TRUE(r.entries[0].models.empty()) << "a key the entry lacks is no range of it";
    EXPECT_EQ(r.warnings, (std::vector<LoaderWarning>{{Kind::ZeroRange, c.entry, 0, 0, 0}}));
  }
}

// Addresses appear as eight hex digits without a prefix. The loader is passed along because the
// NotWrittenBySave text depends on it: Kelmo has one range in entry 0, Tarvy a table of entries 1
// to 20.
TEST(LoaderWarningText, NamesEntriesAndAddresses) {
  struct Case {
    LoaderWarning warning;
    LoaderKind loader;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{Kind::StartAboveEnd, 3, 0, 0x20000000, 0x1FFFFFFF},
       LoaderKind::Tarvy,
       "entry 3: the start 20000000 is above the end 1FFFFFFF, so it erases nothing"},
      {{Kind::Overlap, 1, 5, 0x10800000, 0x10FFFFFF},
       LoaderKind::Tarvy,
       "entries 1 and 5 overlap at 10800000-10FFFFFF"},
      {{Kind::NotWrittenBySave, 4, 0, 0, 0},
       LoaderKind::Kelmo,
       "entry 4: save never writes it for the Kelmo loader (its one range is entry 0)"},
      {{Kind::NotWrittenBySave, 0, 0, 0, 0},
       LoaderKind::Tarvy,
       "entry 0: save never writes it for the Tarvy loader (its table is entries 1 to 20)"},
      {{Kind::ZeroRange, 1, 0, 0, 0},
       LoaderKind::Tarvy,
       "entry 1: 00000000-00000000 erases only the byte at address 0; it usually comes from an option whose "
       "catalogue key is missing, saved without a range"},
  };
  for (const Case& c : cases) EXPECT_EQ(LoaderWarningText(c.warning, c.loader), c.text);
}

// A file of exactly the limit is read and one byte more is refused. Content is not judged at this
// stage: limit.bin holds only zeros and is still read.
TEST(ReadLoaderFile, ReadsRegularFilesUpToTheLimitOnly) {
  testutil::TempDir dir;
  std::string error;
  const std::vector<std::uint8_t> bytes = Image(LoaderKind::Tarvy);
  testutil::WriteBytes(dir / "ok.bin", bytes);
  const auto read = ReadLoaderFile(dir / "ok.bin", error);
  ASSERT_TRUE(read) << error;
  EXPECT_EQ(*read, bytes);

  testutil::WriteBytes(dir / "limit.bin", std::vector<std::uint8_t>(kLoaderFileLimit, 0));
  EXPECT_TRUE(ReadLoaderFile(dir / "limit.bin", error)) << error;

  struct Case {
    const char* name;
    std::filesystem::path path;
    // The expected beginning of the message. For a missing file it stops after the colon, and the
    // reason that follows is left open.
    std::string message;
  };
  testutil::WriteBytes(dir / "over.bin", std::vector<std::uint8_t>(kLoaderFileLimit + 1, 0));
  std::vector<Case> cases = {
      {"one byte over the limit", dir / "over.bin",
       NotALoaderText(common::PathText(dir / "over.bin"), kLoaderFileLimit + 1)},
      {"no such file", dir / "none.bin", "cannot open \"" + common::PathText(dir / "none.bin") + "\": "},
      {"a folder", dir.path(), "cannot open \"" + common::PathText(dir.path()) + "\": not a regular file"},
  };
#ifndef _WIN32
  // Refused without opening it for reading, which would wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  cases.push_back(
      {"a pipe", dir / "fifo", "cannot open \"" + common::PathText(dir / "fifo") + "\": not a regular file"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so that a message left by the case before cannot pass for this one.
    error.clear();
    EXPECT_FALSE(ReadLoaderFile(c.path, error));
    EXPECT_EQ(error.substr(0, c.message.size()), c.message);
  }
}

}  // namespace
}  // namespace pellum
