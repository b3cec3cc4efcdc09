/*
 * Checks the step from a loader choice and the state of the option rows to a save decision, then
 * the step from that decision to a file. The helpers build both sides: Inputs makes the option
 * states, while Table and the two range constants give the bytes expected in the patch.
 * Table-driven tests feed these to PlanSave and compare the action, the patch bytes or the refusal
 * text. The last two tests pass a plan on to WriteSavePlan with an embedded image and read the
 * file back, which ties patch bytes to file offsets.
 */
#include "patcher/save_plan.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "option_rows.h"
#include "patcher/embedded_loaders.h"
#include "test_util.h"

namespace pellum {
namespace {

using namespace testrows;

// One ticked row and the range text it holds. The cases fill it by position, as in {Sign, a}, so
// option must stay ahead of text.
struct Tick {
  Opt option;
  std::string text;
};

// Builds option states from ticked rows plus optional texts for rows left unticked. The second
// argument lets a case put junk in an unticked row and show that it has no effect on the plan.
OptionStates Inputs(const std::vector<Tick>& ticks, const std::map<Opt, std::string>& texts = {}) {
  OptionStates in;
  // These texts go in first, so an option that is also in ticks ends up with the text of its tick.
  for (const auto& [option, text] : texts) in[option].text = text;
  for (const Tick& t : ticks) {
    in[t.option].ticked = true;
    in[t.option].text = t.text;
  }
  return in;
}

// Builds the 160-byte patch expected for Tarvy: 20 slots of 8 bytes, with FF wherever no range is
// given. Slots must lie in 0 to 19, since the copy has no bounds check of its own.
std::vector<std::uint8_t> Table(std::map<std::size_t, AddressRange> slots) {
  std::vector<std::uint8_t> t(160, 0xFF);
  // Slot 17, for example, starts at byte 8 * 17 = 136 and fills bytes 136 to 143.
  for (const auto& [slot, range] : slots) std::copy(range.begin(), range.end(), t.begin() + 8 * slot);
  return t;
}

// Start address, then end address, each with its high byte first, so the bytes read in the same
// order as the digits of the text.
constexpr AddressRange kA{0x10, 0x00, 0x00, 0x00, 0x11, 0xFF, 0xFF, 0xFF};  // 10000000-11FFFFFF
constexpr AddressRange kB{0xA0, 0x02, 0x00, 0x00, 0xA0, 0x03, 0xFF, 0xFF};  // A0020000-A003FFFF

// One row of the decision table: what PlanSave is given and what it must answer.
struct PlanCase {
  const char* name;
  // Empty stands for no loader chosen, which must give Nothing even with a valid range ticked.
  std::optional<LoaderKind> loader;
  OptionStates options;
  SaveAction action;
  // 8 bytes for Kelmo, 160 for Tarvy; left empty for the other actions, where it is not compared.
  std::vector<std::uint8_t> patch;  // for AskAndWrite
};

// The two loaders treat the same ticks differently. Kelmo stops at the first ticked row: with Sign
// listed before Boot, Boot's range still wins, so the order inside Inputs does not matter, and a
// bad text in a later row goes unnoticed. Tarvy reads each ticked row: Flash goes to slot 0 and
// Boot to slot 4, filling bytes 0 to 7 and 32 to 39, and one bad ticked text refuses the whole
// plan.
std::vector<PlanCase> Cases() {
  constexpr LoaderKind K = LoaderKind::Kelmo, T = LoaderKind::Tarvy;
  // The text forms of kA and kB; change them together with those constants, or the expected
  // patches no longer match.
  const std::string a = "10000000-11FFFFFF", b = "A0020000-A003FFFF";
  const std::vector<std::uint8_t> va(kA.begin(), kA.end()), vb(kB.begin(), kB.end());
  return {
      // No loader: nothing at all, whatever is ticked.
      {"no loader, Full ticked", std::nullopt, Inputs({{Full, a}}), SaveAction::Nothing, {}},
      {"no loader, nothing ticked", std::nullopt, Inputs({}), SaveAction::Nothing, {}},
      // Kelmo: the first ticked option in row order gives the one range.
      {"kelmo full zeros", K, Inputs({{Full, "00000000-00000000"}}), SaveAction::AskAndWrite,
       std::vector<std::uint8_t>(8, 0)},
      {"kelmo first ticked wins", K, Inputs({{Sign, b}, {Boot, a}}), SaveAction::AskAndWrite, va},
      {"kelmo later options not looked at", K, Inputs({{Pds, b}, {Flash, "bad"}}), SaveAction::AskAndWrite, vb},
      {"kelmo lower case", K, Inputs({{Custom, "10000000-11ffffff"}}), SaveAction::AskAndWrite, va},
      {"kelmo any separator", K, Inputs({{Custom, "10000000_11FFFFFF"}}), SaveAction::AskAndWrite, va},
      {"kelmo nothing ticked", K, Inputs({}), SaveAction::ShowError, {}},
      {"kelmo custom 16 characters", K, Inputs({{Custom, "10000000-11FFFFF"}}), SaveAction::ShowError, {}},
      {"kelmo empty range", K, Inputs({{Drm, ""}}), SaveAction::ShowError, {}},
      // Mended: a range whose digits are not all hex digits is refused, not guessed at.
      {"kelmo non-hex digit", K, Inputs({{Boot, "1G000000-11FFFFFF"}}), SaveAction::ShowError, {}},
      {"kelmo dollar sign", K, Inputs({{Boot, "$1000000-11FFFFFF"}}), SaveAction::ShowError, {}},
      {"kelmo blank in digits", K, Inputs({{Boot, "10000000-11FFFF F"}}), SaveAction::ShowError, {}},
      // Mended: a range whose start lies above its end erases nothing and is refused; a start equal
      // to the end is one byte.
      {"kelmo custom start above end", K, Inputs({{Custom, "10000010-10000000"}}), SaveAction::ShowError, {}},
      {"kelmo start one above end", K, Inputs({{Full, "10000001-10000000"}}), SaveAction::ShowError, {}},
      {"kelmo start above end in the low byte only",
       K,
       Inputs({{Boot, "FFFFFFFF-FFFFFFFE"}}),
       SaveAction::ShowError,
       {}},
      {"kelmo start above end in small letters", K, Inputs({{Custom, "a0000000_9fffffff"}}), SaveAction::ShowError, {}},
      {"kelmo start equal to end",
       K,
       Inputs({{Custom, "10000000-10000000"}}),
       SaveAction::AskAndWrite,
       {0x10, 0, 0, 0, 0x10, 0, 0, 0}},
      {"kelmo start below end in the low byte only",
       K,
       Inputs({{Custom, "FFFFFFFE-FFFFFFFF"}}),
       SaveAction::AskAndWrite,
       {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"kelmo later reversed range not looked at", K, Inputs({{Pds, b}, {Flash, "20000000-1FFFFFFF"}}),
       SaveAction::AskAndWrite, vb},
      // Tarvy: every ticked code group fills its slot; the rest stay FF.
      {"tarvy flash and boot", T, Inputs({{Flash, a}, {Boot, b}}), SaveAction::AskAndWrite, Table({{0, kA}, {4, kB}})},
      {"tarvy sign only", T, Inputs({{Sign, a}}), SaveAction::AskAndWrite, Table({{17, kA}})},
      {"tarvy all nine", T,
       Inputs({{Boot, a}, {Pds, a}, {Panic, a}, {Dsp, a}, {Flash, a}, {Drm, a}, {Lang, a}, {Flex, a}, {Sign, b}}),
       SaveAction::AskAndWrite,
       Table({{4, kA}, {5, kA}, {6, kA}, {2, kA}, {0, kA}, {14, kA}, {3, kA}, {1, kA}, {17, kB}})},
      {"tarvy unticked texts ignored", T, Inputs({{Lang, a}}, {{Boot, "junk"}}), SaveAction::AskAndWrite,
       Table({{3, kA}})},
      {"tarvy nothing ticked", T, Inputs({}), SaveAction::ShowError, {}},
      {"tarvy full ticked", T, Inputs({{Boot, a}, {Full, a}}), SaveAction::ShowError, {}},
      {"tarvy custom ticked", T, Inputs({{Boot, a}, {Custom, a}}), SaveAction::ShowError, {}},
      {"tarvy only full ticked", T, Inputs({{Full, a}}), SaveAction::ShowError, {}},
      {"tarvy last ticked too short", T, Inputs({{Boot, a}, {Sign, "0"}}), SaveAction::ShowError, {}},
      // Mended: a bad range of any ticked option stops the command, not only of the last one.
      {"tarvy earlier ticked too short", T, Inputs({{Boot, "0"}, {Sign, a}}), SaveAction::ShowError, {}},
      {"tarvy earlier ticked non-hex", T, Inputs({{Boot, "X0000000-11FFFFFF"}, {Sign, a}}), SaveAction::ShowError, {}},
      {"tarvy earlier ticked start above end",
       T,
       Inputs({{Boot, "20000000-1FFFFFFF"}, {Sign, a}}),
       SaveAction::ShowError,
       {}},
      {"tarvy last ticked start above end",
       T,
       Inputs({{Flash, a}, {Sign, "A1F10000-A1F0FFFF"}}),
       SaveAction::ShowError,
       {}},
      {"tarvy unticked reversed range ignored", T, Inputs({{Lang, a}}, {{Boot, "20000000-1FFFFFFF"}}),
       SaveAction::AskAndWrite, Table({{3, kA}})},
  };
}

TEST(PlanSave, Table) {
  for (const PlanCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const SavePlan plan = PlanSave(c.loader, c.options);
    // A wrong action ends the whole test here, so the cases after it are not run; the EXPECT
    // checks below let the loop go on.
    ASSERT_EQ(plan.action, c.action);
    if (c.action == SaveAction::ShowError) {
      EXPECT_FALSE(plan.reason.empty());
    }
    // Patch, loader and default file name are compared just for plans that lead to a write.
    if (c.action != SaveAction::AskAndWrite) continue;
    EXPECT_EQ(plan.patch, c.patch);
    EXPECT_EQ(plan.loader, c.loader);
    EXPECT_EQ(plan.default_name, c.loader == LoaderKind::Kelmo ? "LdrByKelmo.bin" : "LdrByTarvy.bin");
  }
}

// Pins the refusal texts word for word. A bad range is reported with the row's label, the text as
// typed in quotes and the cause. Under Tarvy, a ticked Full Memory is refused by name although
// Boot beside it holds a good range, and having nothing ticked reads differently for each loader.
TEST(PlanSave, RefusalNamesTheOffendingOptionAndWhy) {
  constexpr LoaderKind K = LoaderKind::Kelmo, T = LoaderKind::Tarvy;
  const struct {
    const char* name;
    LoaderKind loader;
    OptionStates options;
    std::string reason;
  } cases[] = {
      {"too short", T, Inputs({{Boot, "0"}, {Sign, "10000000-11FFFFFF"}}),
       "Boot (CG5): \"0\" is not a range of the form 00000000-00000000 (8 hex digits, a separator, 8 hex digits)"},
      {"start above end, typed", K, Inputs({{Custom, "10000010-10000000"}}),
       "Custom Memory: \"10000010-10000000\" starts above its end, so it would erase nothing"},
      {"start above end, of a code group", T, Inputs({{Flash, "10100000-10FFFFFF"}, {Sign, "A1F10000-A1F0FFFF"}}),
       "Sign (CG18): \"A1F10000-A1F0FFFF\" starts above its end, so it would erase nothing"},
      {"Full Memory under Tarvy", T, Inputs({{Boot, "10000000-1001FFFF"}, {Full, "10000000-11FFFFFF"}}),
       "Full Memory cannot be used with the Tarvy loader"},
      {"nothing ticked, Kelmo", K, Inputs({}), "no option is ticked"},
      {"nothing ticked, Tarvy", T, Inputs({}), "no code-group option is ticked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SavePlan plan = PlanSave(c.loader, c.options);
    EXPECT_EQ(plan.action, SaveAction::ShowError);
    EXPECT_EQ(plan.reason, c.reason);
  }
}

// The wording is repeated here on purpose of comparison, so changing either constant means
// changing this test too.
TEST(PlanSave, MessagesAreTheWindowsOwn) {
  EXPECT_EQ(kMistakeText, "Mistake of Code groups. Please repeat input of value");
  EXPECT_EQ(kSuccessText, "The loader is kept without mistakes");
}

// A range of zeros starts and ends at the same address, so it is accepted and becomes eight zero
// bytes. The whole file is compared, so a change of length or of a byte outside the patch fails as
// well.
TEST(WriteSavePlan, KelmoFullMemoryZerosGiveTheImageWithZerosAtF8) {
  testutil::TempDir dir;
  const SavePlan plan = PlanSave(LoaderKind::Kelmo, Inputs({{Full, "00000000-00000000"}}));
  std::string error;
  // Stops here if the write fails, with the error text as the message, so the read below never
  // works on a file that was not written.
  ASSERT_TRUE(WriteSavePlan(plan, EmbeddedLoaderImage(LoaderKind::Kelmo), dir / "k.bin", error)) << error;
  const auto image = EmbeddedLoaderImage(LoaderKind::Kelmo);
  std::vector<std::uint8_t> expected(image.begin(), image.end());
  // The end is exclusive: this clears the eight bytes F8 to FF.
  std::fill(expected.begin() + 0xF8, expected.begin() + 0x100, 0);
  EXPECT_EQ(testutil::ReadBytes(dir / "k.bin"), expected);
}

// Links the slot number to the file offset: the table starts at 0x100 and Sign has slot 17, so its
// range lands at 0x100 + 17 * 8 = 0x188.
TEST(WriteSavePlan, TarvySignOnlyLandsAt188) {
  testutil::TempDir dir;
  const SavePlan plan = PlanSave(LoaderKind::Tarvy, Inputs({{Sign, "A1F00000-A1F0FFFF"}}));
  std::string error;
  ASSERT_TRUE(WriteSavePlan(plan, EmbeddedLoaderImage(LoaderKind::Tarvy), dir / "t.bin", error)) << error;
  const auto bytes = testutil::ReadBytes(dir / "t.bin");
  // Must hold before the loop, which indexes up to 0x19F without a bounds check.
  ASSERT_EQ(bytes.size(), 131056u);
  const std::vector<std::uint8_t> sign{0xA1, 0xF0, 0x00, 0x00, 0xA1, 0xF0, 0xFF, 0xFF};
  // Covers the 160 bytes of the table, 0x100 to 0x19F; bytes outside it are not compared in this
  // test.
  for (std::size_t i = 0x100; i < 0x1A0; ++i) {
    // Offset 0x18C, for example, takes sign[4], the first byte of the end address.
    const std::uint8_t want = (i >= 0x188 && i < 0x190) ? sign[i - 0x188] : 0xFF;
    EXPECT_EQ(bytes[i], want) << std::hex << i;
  }
}

}  // namespace
}  // namespace pellum
