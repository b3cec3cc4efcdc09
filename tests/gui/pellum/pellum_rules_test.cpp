// The option-click and selection-change rules, driven through Pellum's controls as a user clicks,
// picks and types, with the catalogue beside the program read, edited and deleted meanwhile.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <algorithm>
#include <fstream>

#include "pellum_app.h"

namespace pellumtest {
namespace {

using namespace guitest;

// Serves traces and failure messages. The checks themselves compare wide strings, so nothing
// depends on how this conversion treats a character.
std::string Narrow(const std::wstring& w) { return fs::path(w).string(); }

// Positions in the loader box, handed to it as they are by PickLoader, so they must follow the
// order in which Pellum lists the two loaders.
constexpr int kKelmo = 0;
constexpr int kTarvy = 1;

// Index of the `occurrence`-th item with this text in the Model or Platform box, or -1.
int ModelIndex(const Pellum& app, const std::wstring& name, int occurrence = 0) {
  // The comparison is case-sensitive, and && keeps the countdown from running on other names. With
  // Spelling, Alpha, alpha, Beta, Alpha, Broken and occurrence 1, item 1 matches and lowers the
  // count to 0, item 2 is passed over, and item 4 matches at 0 and is returned.
  const auto items = ComboItems(app.ModelBox());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i] == name && occurrence-- == 0) return static_cast<int>(i);
  }
  return -1;
}

::testing::AssertionResult PickModel(const Pellum& app, const std::wstring& name, int occurrence = 0) {
  const int index = ModelIndex(app, name, occurrence);
  if (index < 0) return ::testing::AssertionFailure() << "no model " << Narrow(name) << " #" << occurrence;
  SelectComboItem(app.ModelBox(), index);
  // The selection is read back so that a test stops here when the box did not take the pick,
  // instead of failing later on range texts of another model.
  if (ComboSelection(app.ModelBox()) != index) return ::testing::AssertionFailure() << "the pick did not stay";
  return ::testing::AssertionSuccess();
}

void PickLoader(const Pellum& app, int loader) { SelectComboItem(app.LoaderBox(), loader); }

// Rows come out in ascending order whatever the order of the clicks, so the Rows values they are
// compared with must be ascending too.
std::vector<std::size_t> TickedRows(const Pellum& app) {
  std::vector<std::size_t> rows;
  for (std::size_t row = 0; row < kRows; ++row) {
    if (IsChecked(app.Option(row))) rows.push_back(row);
  }
  return rows;
}

using Rows = std::vector<std::size_t>;

// The range texts that the rules catalogue gives an entry, as the profile functions read them,
// with the Custom Memory field at its default.
std::array<std::wstring, kRows> CatalogueTexts(const Pellum& app, const std::wstring& name) {
  std::array<std::wstring, kRows> texts;
  // The defaults go in first and the catalogue's ranges then cover the front of the array, which
  // leaves Custom Memory at its default. A name the catalogue lacks fails the check below but
  // still returns an array of defaults.
  texts.fill(kDefaultRange);
  const auto ranges = ExpectedRanges(app.CataloguePath(), name);
  EXPECT_TRUE(ranges) << Narrow(name);
  if (ranges) std::copy(ranges->begin(), ranges->end(), texts.begin());
  return texts;
}

// Custom Memory is compared along with the other rows, so a caller that has typed into it must
// expect either that text or the reset.
void ExpectTexts(const Pellum& app, const std::array<std::wstring, kRows>& texts) {
  for (std::size_t row = 0; row < kRows; ++row) {
    SCOPED_TRACE(Narrow(kRowTable[row].caption));
    EXPECT_EQ(TextOf(app.Range(row)), texts[row]);
  }
}

class PellumRules : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.Start(DataFile(L"rules.ini")));
    // Start-up selects Spelling, which is listed first and has an empty Full range. This picks
    // list item 1, the upper of the two Alphas.
    ASSERT_TRUE(PickModel(app_, L"Alpha"));  // every range present: every option enabled
  }
  Pellum app_;
};

TEST_F(PellumRules, KelmoClickLeavesExactlyTheClickedOptionTicked) {
  for (std::size_t row = 0; row < kRows; ++row) {
    SCOPED_TRACE(Narrow(kRowTable[row].caption));
    ASSERT_TRUE(ClickOption(app_, row));
    EXPECT_EQ(TickedRows(app_), Rows{row});
    // Under Kelmo a click moves the tick and does not toggle it: a second click on the same option
    // must not leave nothing ticked.
    ASSERT_TRUE(ClickOption(app_, row));  // clicking the ticked one again
    EXPECT_EQ(TickedRows(app_), Rows{row});
    EXPECT_TRUE(IsEnabled(app_.Option(kFullRow)));
    EXPECT_TRUE(IsEnabled(app_.Option(kCustomRow)));
  }
}

TEST_F(PellumRules, TarvyClicksToggleCodeGroupsAndKeepMemoryOptionsOff) {
  PickLoader(app_, kTarvy);
  // Full Memory was ticked under Kelmo. Tarvy does not allow it and puts nothing in its place.
  EXPECT_TRUE(TickedRows(app_).empty());
  EXPECT_FALSE(IsEnabled(app_.Option(kFullRow)));
  EXPECT_FALSE(IsEnabled(app_.Option(kCustomRow)));

  // Each step starts from the ticks the step before left, so the order of the rows matters. The
  // second click on 4 takes {0, 4, 8} to {0, 8}, which shows that a click on a ticked option
  // unticks it and leaves the others alone.
  const struct {
    std::size_t row;
    Rows ticked_after;
  } clicks[] = {
      {0, {0}}, {4, {0, 4}}, {8, {0, 4, 8}}, {4, {0, 8}}, {1, {0, 1, 8}}, {0, {1, 8}}, {8, {1}},
  };
  for (const auto& click : clicks) {
    SCOPED_TRACE(Narrow(kRowTable[click.row].caption));
    ASSERT_TRUE(ClickOption(app_, click.row));
    EXPECT_EQ(TickedRows(app_), click.ticked_after);
    EXPECT_FALSE(IsEnabled(app_.Option(kFullRow)));
    EXPECT_FALSE(IsEnabled(app_.Option(kCustomRow)));
  }
}

TEST_F(PellumRules, SwitchingTarvyToKelmoLeavesOnlyFullMemoryTicked) {
  PickLoader(app_, kTarvy);
  // Two code groups are ticked, more than Kelmo allows. The switch keeps neither of them and goes
  // to Full Memory.
  ASSERT_TRUE(ClickOption(app_, 0));
  ASSERT_TRUE(ClickOption(app_, 4));
  PickLoader(app_, kKelmo);
  EXPECT_EQ(TickedRows(app_), Rows{kFullRow});
  EXPECT_TRUE(IsEnabled(app_.Option(kFullRow)));
  EXPECT_TRUE(IsEnabled(app_.Option(kCustomRow)));
}

TEST_F(PellumRules, SwitchingKelmoToTarvyKeepsATickedCodeGroup) {
  for (const std::size_t row : {0u, 5u, 8u}) {
    SCOPED_TRACE(Narrow(kRowTable[row].caption));
    // Back to Kelmo at the start of each pass, because the pass before ended under Tarvy, where
    // the click would add a tick instead of moving the one there is.
    PickLoader(app_, kKelmo);
    ASSERT_TRUE(ClickOption(app_, row));
    PickLoader(app_, kTarvy);
    EXPECT_EQ(TickedRows(app_), Rows{row});
    EXPECT_FALSE(IsEnabled(app_.Option(kFullRow)));
    EXPECT_FALSE(IsChecked(app_.Option(kFullRow)));
    EXPECT_FALSE(IsEnabled(app_.Option(kCustomRow)));
  }
}

TEST_F(PellumRules, AnEmptyRangeDisablesAndUnticksItsOptionUnderEitherLoader) {
  for (const int loader : {kKelmo, kTarvy}) {
    SCOPED_TRACE(loader == kKelmo ? "Kelmo" : "Tarvy");
    PickLoader(app_, loader);
    // The pass before left Beta selected, with options 5 and 8 disabled. Alpha has to come back
    // before they can be clicked.
    ASSERT_TRUE(PickModel(app_, L"Alpha"));
    if (loader == kTarvy) {  // tick the two that Beta lacks, and one it has
      ASSERT_TRUE(ClickOption(app_, 5));
      ASSERT_TRUE(ClickOption(app_, 8));
      ASSERT_TRUE(ClickOption(app_, 0));
    }
    ASSERT_TRUE(PickModel(app_, L"Beta"));
    ExpectTexts(app_, CatalogueTexts(app_, L"Beta"));
    for (std::size_t row = 0; row < kCodeGroupRows; ++row) {
      SCOPED_TRACE(Narrow(kRowTable[row].caption));
      const bool lacking = row == 5 || row == 8;  // DRM and Sign are empty for Beta
      EXPECT_EQ(IsEnabled(app_.Option(row)), !lacking);
      if (lacking) {
        EXPECT_FALSE(IsChecked(app_.Option(row)));
      }
    }
    // Kelmo had Full Memory ticked from the start and keeps it. Under Tarvy 5, 8 and 0 were
    // ticked, and Beta's empty ranges take away the first two.
    EXPECT_EQ(TickedRows(app_), loader == kKelmo ? Rows{kFullRow} : Rows{0});
  }
}

TEST_F(PellumRules, ChangingTheLoaderTypeReloadsRangesAndResetsCustomMemory) {
  HWND custom = app_.Range(kCustomRow);
  ReplaceText(custom, L"abcdef01-23456789");
  EXPECT_EQ(TextOf(custom), L"abcdef01-23456789") << "typed as is: no case conversion in Custom Memory";
  for (const int loader : {kTarvy, kKelmo}) {
    SCOPED_TRACE(loader);
    // Typed anew in each pass, since the loader change just before has put the default back.
    // ExpectTexts then finds the default only if this change resets the field as well.
    ReplaceText(custom, L"12345678-12345678");
    PickLoader(app_, loader);
    ExpectTexts(app_, CatalogueTexts(app_, L"Alpha"));
  }
}

TEST_F(PellumRules, ReadOnlyRangeFieldsIgnoreTypingAndCustomMemoryStaysEditableWhileDisabled) {
  const std::wstring boot = TextOf(app_.Range(0));
  TypeText(app_.Range(0), L"1234");
  EXPECT_EQ(TextOf(app_.Range(0)), boot);

  PickLoader(app_, kTarvy);
  ASSERT_FALSE(IsEnabled(app_.Option(kCustomRow)));
  // Tarvy disables the option but not its text field, so the two are checked separately.
  EXPECT_TRUE(IsEnabled(app_.Range(kCustomRow)));
  ReplaceText(app_.Range(kCustomRow), L"00001111-22223333");
  EXPECT_EQ(TextOf(app_.Range(kCustomRow)), L"00001111-22223333");
}

// Beta stands between the two Alphas so that the Boot field has to change for each of them.
// Without it the second Alpha would pass even if nothing were loaded.
TEST_F(PellumRules, EqualDisplayNamesLoadTheFirstEntryAndCaseMatters) {
  const struct {
    const wchar_t* name;
    int occurrence;
    const wchar_t* boot;  // the Boot range of the entry that must load
  } picks[] = {
      {L"Alpha", 1, L"10000000-1001FFFF"},  // listed twice: both load the first in the file
      {L"Beta", 0, L"20000000-2001FFFF"},
      {L"Alpha", 0, L"10000000-1001FFFF"},
      {L"alpha", 0, L"30000000-3001FFFF"},  // differs only in case: an entry of its own
  };
  for (const auto& pick : picks) {
    SCOPED_TRACE(Narrow(pick.name) + " #" + std::to_string(pick.occurrence));
    ASSERT_TRUE(PickModel(app_, pick.name, pick.occurrence));
    EXPECT_EQ(TextOf(app_.Range(0)), pick.boot);
    ExpectTexts(app_, CatalogueTexts(app_, pick.name));
  }
}

TEST_F(PellumRules, KeysInAnyCaseBlanksAndQuotesAreReadAsTheProfileFunctionsReadThem) {
  ASSERT_TRUE(PickModel(app_, L"Spelling"));
  const auto texts = CatalogueTexts(app_, L"Spelling");
  ExpectTexts(app_, texts);
  // ExpectTexts compared Pellum with the test's own reading of the file. These literals pin that
  // reading down, so an error shared by both would still show.
  EXPECT_EQ(texts[0], L"60000000-6001FFFF");  // BOOT=
  EXPECT_EQ(texts[1], L"60020000-6003FFFF");  // pds = with blanks around the value
  EXPECT_EQ(texts[2], L"60040000-6004FFFF");  // in double quotes
  EXPECT_EQ(texts[3], L"60050000-600FFFFF");  // in single quotes
}

TEST_F(PellumRules, FullMemoryWithAnEmptyRangeIsStillTickedUnderKelmo) {
  ASSERT_TRUE(PickModel(app_, L"Spelling"));  // Full= is empty
  // An empty range disables a code group's option, but Full Memory is exempt under Kelmo: it stays
  // enabled and ticked with nothing in its field.
  EXPECT_EQ(TextOf(app_.Range(kFullRow)), L"");
  EXPECT_TRUE(IsEnabled(app_.Option(kFullRow)));
  EXPECT_EQ(TickedRows(app_), Rows{kFullRow});
  PickLoader(app_, kTarvy);
  EXPECT_FALSE(IsEnabled(app_.Option(kFullRow)));
  EXPECT_TRUE(TickedRows(app_).empty());
}

TEST_F(PellumRules, EntriesWithoutDisplayNameAreNotListed) {
  EXPECT_EQ(ComboItems(app_.ModelBox()), ExpectedModels(app_.CataloguePath()));
  // The literal list also fixes the order and shows that the repeated Alpha is listed twice and
  // not merged.
  EXPECT_EQ(ComboItems(app_.ModelBox()),
            (std::vector<std::wstring>{L"Spelling", L"Alpha", L"alpha", L"Beta", L"Alpha", L"Broken"}));
}

TEST_F(PellumRules, ACatalogueDeletedWhileRunningLeavesTheFieldsAsTheyWere) {
  // A text other than the default, so that a reset of Custom Memory on the failed load would show
  // up against `before`.
  ReplaceText(app_.Range(kCustomRow), L"0000AAAA-0000BBBB");
  std::array<std::wstring, kRows> before;
  for (std::size_t row = 0; row < kRows; ++row) before[row] = TextOf(app_.Range(row));
  const auto models = ComboItems(app_.ModelBox());
  ASSERT_TRUE(fs::remove(app_.CataloguePath()));

  // The pick itself still works, because the names are in the box already. It is the ranges that
  // can no longer be read.
  ASSERT_TRUE(PickModel(app_, L"Beta"));
  ExpectTexts(app_, before);
  EXPECT_EQ(ComboItems(app_.ModelBox()), models) << "the names stay listed";
  EXPECT_EQ(TickedRows(app_), Rows{kFullRow});
  PickLoader(app_, kTarvy);
  ExpectTexts(app_, before);
}

TEST_F(PellumRules, ACatalogueEditedWhileRunningIsReadAfresh) {
  // Read before the file is rewritten, as CatalogueTexts goes to the file on each call.
  const auto alpha = CatalogueTexts(app_, L"Alpha");
  {
    // The inner block closes the stream, so the whole text is on disk before the pick below makes
    // Pellum read it.
    std::ofstream out(app_.CataloguePath(), std::ios::binary | std::ios::trunc);
    out << "[changed]\r\nCaption=Alpha\r\nBoot=ABCDEF00-ABCDEFFF\r\nFlash=\r\n";
  }
  ASSERT_TRUE(PickModel(app_, L"Beta"));  // Beta is gone from the file: nothing changes
  ExpectTexts(app_, alpha);
  ASSERT_TRUE(PickModel(app_, L"Alpha"));
  // Three cases in one entry: Boot has a new value, Flash is there but empty and so disables its
  // option, and Pds (row 1) has no key and gets the default range. The name list below stays as it
  // was read at start-up.
  EXPECT_EQ(TextOf(app_.Range(0)), L"ABCDEF00-ABCDEFFF");
  EXPECT_EQ(TextOf(app_.Range(4)), L"");
  EXPECT_FALSE(IsEnabled(app_.Option(4)));
  EXPECT_EQ(TextOf(app_.Range(1)), kDefaultRange);
  EXPECT_EQ(ComboItems(app_.ModelBox()),
            (std::vector<std::wstring>{L"Spelling", L"Alpha", L"alpha", L"Beta", L"Alpha", L"Broken"}));
}

TEST(PellumRulesWithoutCatalogue, OptionsWorkAndALoaderChangeKeepsTheFields) {
  Pellum app;
  ASSERT_TRUE(app.Start(std::nullopt));
  EXPECT_TRUE(TickedRows(app).empty());
  ASSERT_TRUE(ClickOption(app, 3));
  EXPECT_EQ(TickedRows(app), Rows{3});

  ReplaceText(app.Range(kCustomRow), L"01234567-89ABCDEF");
  PickLoader(app, kTarvy);  // the rule runs with no model name: no range is loaded
  EXPECT_EQ(TextOf(app.Range(kCustomRow)), L"01234567-89ABCDEF");
  EXPECT_EQ(TickedRows(app), Rows{3});
  EXPECT_FALSE(IsEnabled(app.Option(kFullRow)));
  // Going back to Kelmo ticks Full Memory even with no model to load, while the typed Custom
  // Memory survives. With a model selected the same change would reset it.
  PickLoader(app, kKelmo);
  EXPECT_EQ(TickedRows(app), Rows{kFullRow});
  EXPECT_TRUE(IsEnabled(app.Option(kCustomRow)));
  EXPECT_EQ(TextOf(app.Range(kCustomRow)), L"01234567-89ABCDEF");
  // Stops after Full Memory, leaving out Custom Memory, which still holds the typed text.
  for (std::size_t row = 0; row < kFullRow + 1; ++row) EXPECT_EQ(TextOf(app.Range(row)), kDefaultRange);
}

TEST(PellumRulesWithoutDisplayNames, TheRuleRanAtStartUpWithNothingToLoad) {
  Pellum app;
  ASSERT_TRUE(app.Start(DataFile(L"no_captions.ini")));
  EXPECT_TRUE(ComboItems(app.ModelBox()).empty());
  // Here a catalogue exists but names no model, and Full Memory is ticked at start-up. Without a
  // catalogue nothing is ticked until the first click or loader change.
  EXPECT_EQ(TickedRows(app), Rows{kFullRow});
  PickLoader(app, kTarvy);
  EXPECT_TRUE(TickedRows(app).empty());
  for (std::size_t row = 0; row < kRows; ++row) EXPECT_EQ(TextOf(app.Range(row)), kDefaultRange);
}

}  // namespace
}  // namespace pellumtest
