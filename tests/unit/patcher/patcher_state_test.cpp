/*
 * Checks the rules that turn clicks and selections into the state of the window: the model list,
 * and for each option its tick, whether it is enabled, and its range text. Click runs
 * ApplyOptionClick, which leaves the texts alone; SetLoader and Pick run ApplySelectionChange,
 * which may reload the texts before it settles ticks and enabled options. FillModelList comes
 * first, as at start-up, and fills the box that Pick chooses from. The table tests pass a parsed
 * catalogue, while CatalogueFileTest goes through a file that can change between two operations.
 */
#include "patcher/patcher_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_cases.h"
#include "catalogue_file.h"
#include "option_rows.h"
#include "test_util.h"

namespace pellum {
namespace {

using Names = std::vector<std::string>;
using testfile::ApplySelectionChangeFromFile;
using testfile::FillModelListFromFile;

using namespace testrows;

// Eleven characters, one per option in row order (Boot Pds Panic DSP Flash DRM Lang Flex Sign Full
// Custom): '1' for ticked (or enabled), '0' for not.
std::string Ticked(const PatcherState& s) {
  std::string out;
  for (const auto& o : s.options) out += o.ticked ? '1' : '0';
  return out;
}
std::string Enabled(const PatcherState& s) {
  std::string out;
  for (const auto& o : s.options) out += o.enabled ? '1' : '0';
  return out;
}
// Returns copies, so a snapshot taken before an operation can be compared with the state after it.
std::vector<std::string> Texts(const PatcherState& s) {
  std::vector<std::string> out;
  for (const auto& o : s.options) out.push_back(o.text);
  return out;
}

// A user's click: the check box toggles, then the rule runs.
void Click(PatcherState& s, std::size_t option) {
  // The toggle has to come first, because the rule works on the new tick. Under Kelmo a second
  // click on Pds clears the tick here and ApplyOptionClick sets it again, so one option stays
  // ticked.
  s.options[option].ticked = !s.options[option].ticked;
  ApplyOptionClick(s, option);
}

// Item 0 is Kelmo and item 1 is Tarvy; another item leaves no loader. The loader is set before the
// rule runs, because ticks and enabled options depend on it.
void SetLoader(PatcherState& s, int item, const Catalogue* cat) {
  s.loader = LoaderKindOfItem(item);
  ApplySelectionChange(s, cat);
}

// The index is a position in the box, which lists the catalogue in reverse: for the example
// catalogue 0 is Example Platform B and 1 is Example Phone A.
void Pick(PatcherState& s, std::size_t index, const Catalogue* cat) {
  s.model_index = static_cast<int>(index);
  ApplySelectionChange(s, cat);
}

const std::string kZero = "00000000-00000000";
// Needs kZero to be defined above it, because objects at namespace scope in one file are
// initialized in the order of their definitions.
const std::vector<std::string> kDefaults(kOptionCount, kZero);
// The texts expected for Example Phone A, in option order. The last one is Custom, which goes back
// to the default when the model is loaded.
const std::vector<std::string> kPhoneA = {"A0000000-A001FFFF",
                                          "A0020000-A003FFFF",
                                          "A0040000-A004FFFF",
                                          "A0050000-A00FFFFF",
                                          "A0100000-A0FFFFFF",
                                          "A1000000-A100FFFF",
                                          "A1010000-A17FFFFF",
                                          "A1800000-A1EFFFFF",
                                          "A1F00000-A1F0FFFF",
                                          "A0000000-A1FFFFFF",
                                          kZero};
// The sixth text, DRM, is empty rather than the default: a key without a value gives an empty
// text, while a missing key gives kZero. The empty text is what disables DRM in the scenarios
// below.
const std::vector<std::string> kPlatformB = {"B0000000-B001FFFF", kZero, kZero, kZero, kZero, "", kZero, kZero, kZero,
                                             "B0000000-B0FFFFFF", kZero};

TEST(PatcherStateTest, LoaderOfTheSelectedItem) {
  EXPECT_EQ(LoaderKindOfItem(0), LoaderKind::Kelmo);
  EXPECT_EQ(LoaderKindOfItem(1), LoaderKind::Tarvy);
  // No item is selected at -1, and 2 is one past the last item; neither has a loader.
  for (const int none : {-1, 2}) EXPECT_EQ(LoaderKindOfItem(none), std::nullopt) << none;
  EXPECT_EQ(PatcherState().loader, LoaderKind::Kelmo);  // item 0 at start-up
}

struct ClickCase {
  const char* name;
  std::optional<LoaderKind> loader;
  std::function<void(PatcherState&)> before;  // state before the clicks
  std::vector<std::size_t> clicks;
  std::string ticked, enabled;
};

// Under Kelmo the options act like radio buttons: the clicked one ends up ticked alone, and Full
// and Custom are enabled. Tarvy lets code groups toggle freely but keeps Full and Custom unticked
// and disabled. Without a loader only the toggle made by Click remains, so from Boot, Full and
// Custom ticked, clicks on Pds and Boot give 01000000011.
TEST(PatcherStateTest, OptionClickRule) {
  const std::optional<LoaderKind> kelmo = LoaderKind::Kelmo, tarvy = LoaderKind::Tarvy;
  auto none = [](PatcherState&) {};
  auto full_ticked = [](PatcherState& s) { s.options[Full].ticked = true; };
  // The state Tarvy leaves behind, from which Kelmo has to enable both options again.
  auto memory_disabled = [](PatcherState& s) {
    s.options[Full].enabled = false;
    s.options[Custom].enabled = false;
  };
  // Several ticks at once, memory options among them, which the rule of neither loader would leave
  // standing.
  auto mixed = [](PatcherState& s) {
    s.options[Boot].ticked = true;
    s.options[Full].ticked = true;
    s.options[Custom].ticked = true;
  };
  //                          Boot..Custom            ticked         enabled
  const std::vector<ClickCase> cases = {
      {"kelmo: the clicked one alone", kelmo, full_ticked, {Boot}, "10000000000", "11111111111"},
      {"kelmo: clicking it again keeps it", kelmo, none, {Pds, Pds}, "01000000000", "11111111111"},
      {"kelmo: the last click counts", kelmo, none, {Boot, Sign, Custom}, "00000000001", "11111111111"},
      {"kelmo: enables the memory options", kelmo, memory_disabled, {Flash}, "00001000000", "11111111111"},
      {"kelmo: unticks all others", kelmo, mixed, {Drm}, "00000100000", "11111111111"},
      {"tarvy: clicks toggle code groups", tarvy, none, {Boot, Flex, Sign}, "10000001100", "11111111100"},
      {"tarvy: a second click unticks", tarvy, none, {Boot, Pds, Boot}, "01000000000", "11111111100"},
      {"tarvy: memory options off", tarvy, mixed, {Lang}, "10000010000", "11111111100"},
      {"tarvy: clicking Full leaves it off", tarvy, none, {Full}, "00000000000", "11111111100"},
      {"tarvy: memory options unticked", tarvy, full_ticked, {Dsp}, "00010000000", "11111111100"},
      {"neither: only the click's own toggle", std::nullopt, mixed, {Pds, Boot}, "01000000011", "11111111111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatcherState s;
    s.loader = c.loader;
    c.before(s);
    // Taken after the starting state is set up, so only changes made by the clicks can show.
    const auto texts = Texts(s);
    for (const std::size_t o : c.clicks) Click(s, o);
    EXPECT_EQ(Ticked(s), c.ticked);
    EXPECT_EQ(Enabled(s), c.enabled);
    EXPECT_EQ(Texts(s), texts);  // the rule never touches the range fields
  }
}

// kOptionCount is one past the last option. The loader is Kelmo by default, where a valid click
// would have unticked the others, so the tick left on Boot shows that the rule did nothing.
TEST(PatcherStateTest, OptionClickOutOfRangeChangesNothing) {
  PatcherState s;
  s.options[Boot].ticked = true;
  ApplyOptionClick(s, kOptionCount);
  EXPECT_EQ(Ticked(s), "10000000000");
}

// What the window shows after a sequence of user steps, starting from start-up with a catalogue.
struct Scenario {
  const char* name;
  std::string catalogue;
  // Gets the catalogue because each change of loader or model looks the ranges up again.
  std::function<void(PatcherState&, const Catalogue*)> steps;
  Names models;
  int model_index;
  std::string ticked, enabled;
  std::vector<std::string> texts;
};

// A selection change works in two parts. When the selected name is found, all texts are reloaded
// and Custom goes back to its default. Then an option with an empty text is disabled and loses its
// tick. Kelmo leaves only Full ticked and enables Full and Custom whatever their texts, while
// Tarvy keeps the remaining code group ticks and turns both memory options off.
TEST(PatcherStateTest, StartUpAndSelectionChanges) {
  const std::string example = testcases::kExampleCatalogue;
  auto nothing = [](PatcherState&, const Catalogue*) {};
  const Names example_box = {"Example Platform B", "Example Phone A"};
  // Takes the vector by value, so the shared constant passed in stays unchanged.
  auto with_custom = [](std::vector<std::string> t, std::string custom) {
    t[Custom] = std::move(custom);
    return t;
  };
  auto with = [](std::vector<std::string> t, std::size_t o, std::string v) {
    t[o] = std::move(v);
    return t;
  };
  const std::vector<Scenario> cases = {
      {"start-up selects the last entry", example, nothing, example_box, 0, "00000000010", "11111011111", kPlatformB},
      {"picking the other entry", example, [](PatcherState& s, const Catalogue* c) { Pick(s, 1, c); }, example_box, 1,
       "00000000010", "11111111111", kPhoneA},
      {"kelmo click after start-up", example, [](PatcherState& s, const Catalogue*) { Click(s, Boot); }, example_box, 0,
       "10000000000", "11111011111", kPlatformB},
      {"empty range disables its option under tarvy too", example,
       [](PatcherState& s, const Catalogue* c) {
         // DRM and Boot are both ticked while Phone A is loaded. Picking Platform B brings an
         // empty DRM text, so DRM loses its tick and is disabled, while Boot stays: 10000000000
         // ticked and 11111011100 enabled.
         SetLoader(s, 1, c);
         Pick(s, 1, c);
         Click(s, Drm);
         Click(s, Boot);
         Pick(s, 0, c);
       },
       example_box, 0, "10000000000", "11111011100", kPlatformB},
      {"kelmo to tarvy keeps a ticked code group", example,
       [](PatcherState& s, const Catalogue* c) {
         // The click replaces the Full tick from start-up with Boot, and Boot then survives the
         // change of loader.
         Click(s, Boot);
         SetLoader(s, 1, c);
       },
       example_box, 0, "10000000000", "11111011100", kPlatformB},
      {"kelmo to tarvy drops a ticked option whose range is empty", example,
       [](PatcherState& s, const Catalogue* c) {
         Pick(s, 1, c);
         Click(s, Drm);
         SetLoader(s, 1, c);  // reloads Phone A: DRM not empty, kept
         Pick(s, 0, c);       // Platform B: DRM empty
       },
       example_box, 0, "00000000000", "11111011100", kPlatformB},
      {"tarvy to kelmo leaves only Full", example,
       [](PatcherState& s, const Catalogue* c) {
         // Tarvy allows two ticks at once; the return to Kelmo replaces both with Full.
         SetLoader(s, 1, c);
         Click(s, Boot);
         Click(s, Pds);
         SetLoader(s, 0, c);
       },
       example_box, 0, "00000000010", "11111011111", kPlatformB},
      {"loader change reloads and resets Custom", example,
       [](PatcherState& s, const Catalogue* c) {
         // Set straight into the field, as typing would. The change of loader finds the selected
         // model again and reloads every field, so this text is lost.
         s.options[Custom].text = "12345678-9ABCDEF0";
         SetLoader(s, 1, c);
       },
       example_box, 0, "00000000000", "11111011100", kPlatformB},
      {"typing in Custom kept until a rule reloads", example,
       [](PatcherState& s, const Catalogue*) {
         // Only a click follows, and since that does not reload anything, the typed range
         // survives.
         s.options[Custom].text = "12345678-9ABCDEF0";
         Click(s, Custom);
       },
       example_box, 0, "00000000001", "11111011111", with_custom(kPlatformB, "12345678-9ABCDEF0")},
      {"an emptied Custom field takes part in step 2", example,
       [](PatcherState& s, const Catalogue* c) {
         s.model_index = -1;  // no name: nothing is reloaded
         s.options[Custom].text = "";
         s.loader = LoaderKind::Tarvy;
         ApplySelectionChange(s, c);
       },
       example_box, -1, "00000000000", "11111011100", with_custom(kPlatformB, "")},
      {"kelmo enables Full and Custom whatever their texts",
       "[m]\nCaption=M\nFull=\n",
       [](PatcherState& s, const Catalogue* c) {
         // Full is already empty from the catalogue, and Custom is emptied here. With no name
         // selected neither is reloaded, yet Kelmo enables both and ticks Full, where an empty
         // code group such as DRM would be disabled.
         s.options[Custom].text = "";
         s.model_index = -1;
         ApplySelectionChange(s, c);
       },
       {"M"},
       -1,
       "00000000010",
       "11111111111",
       with_custom(with(kDefaults, Full, ""), "")},
      {"three entries listed in reverse",
       "[1]\nCaption=X\n[2]\nCaption=Y\n[3]\nCaption=Z\nBoot=Z0000000-Z0000000\n",
       nothing,
       {"Z", "Y", "X"},
       0,
       "00000000010",
       "11111111111",
       with(kDefaults, Boot, "Z0000000-Z0000000")},
      {"same display name twice loads the first",
       "[1]\nCaption=S\nBoot=first\n[2]\nCaption=S\nBoot=second\n",
       [](PatcherState& s, const Catalogue* c) { Pick(s, 0, c); },
       {"S", "S"},
       0,
       "00000000010",
       "11111111111",
       with(kDefaults, Boot, "first")},
      {"same display name twice, other item",
       "[1]\nCaption=S\nBoot=first\n[2]\nCaption=S\nBoot=second\n",
       [](PatcherState& s, const Catalogue* c) { Pick(s, 1, c); },
       {"S", "S"},
       1,
       "00000000010",
       "11111111111",
       with(kDefaults, Boot, "first")},
      {"names differing in case load their own",
       "[1]\nCaption=abc\nBoot=lower\n[2]\nCaption=ABC\nBoot=upper\n",
       [](PatcherState& s, const Catalogue* c) { Pick(s, 1, c); },
       {"ABC", "abc"},
       1,
       "00000000010",
       "11111111111",
       with(kDefaults, Boot, "lower")},
      {"keys in capitals and small letters",
       "[1]\nCaption=M\nBOOT=b\npds=p\n",
       nothing,
       {"M"},
       0,
       "00000000010",
       "11111111111",
       with(with(kDefaults, Boot, "b"), Pds, "p")},
      {"blanks and quotes around ranges",
       "[1]\nCaption=M\nBoot =  b b  \nPds=\"p\"\nPanic=' q '\n",
       nothing,
       {"M"},
       0,
       "00000000010",
       "11111111111",
       with(with(with(kDefaults, Boot, "b b"), Pds, "p"), Panic, " q ")},
      {"empty caption neither listed nor loadable",
       "[1]\nCaption=\nBoot=hidden\n[2]\nCaption=V\n",
       nothing,
       {"V"},
       0,
       "00000000010",
       "11111111111",
       kDefaults},
      {"no display names: empty box, Full still ticked",
       "[1]\nBoot=1\n[2]\nComment=x\n",
       nothing,
       {},
       -1,
       "00000000010",
       "11111111111",
       kDefaults},
      {"no display names, tarvy",
       "[1]\nBoot=1\n",
       [](PatcherState& s, const Catalogue* c) { SetLoader(s, 1, c); },
       {},
       -1,
       "00000000000",
       "11111111100",
       kDefaults},
      {"a value that is no range is shown unchanged",
       "[1]\nCaption=M\nBoot=not a range\n",
       nothing,
       {"M"},
       0,
       "00000000010",
       "11111111111",
       with(kDefaults, Boot, "not a range")},
  };
  // Two entries captioned S both appear in the box, but ranges are looked up by display name, so
  // either item loads Boot=first. The lookup is case-sensitive, so ABC and abc each find their own
  // entry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Catalogue cat = Catalogue::Parse(c.catalogue);
    PatcherState s;
    // Selects item 0, the last named entry of the catalogue, and runs the selection rule, so Full
    // is ticked under Kelmo before the first step. With no display names the index is -1 and the
    // rule still runs.
    FillModelList(s, &cat);
    c.steps(s, &cat);
    EXPECT_EQ(s.models, c.models);
    EXPECT_EQ(s.model_index, c.model_index);
    EXPECT_EQ(Ticked(s), c.ticked);
    EXPECT_EQ(Enabled(s), c.enabled);
    EXPECT_EQ(Texts(s), c.texts);
  }
}

// The fields keep what was typed unless the name matches a display name exactly. A null catalogue
// counts as a name that is not found.
TEST(PatcherStateTest, SelectionChangeLoadsNoRangesWhenTheModelIsNotFound) {
  const Catalogue cat = Catalogue::Parse(testcases::kExampleCatalogue);
  struct Case {
    const char* name;
    const Catalogue* catalogue;
    std::string model;
  };
  const std::vector<Case> cases = {
      {"empty name", &cat, ""},
      {"unknown name", &cat, "Example Phone C"},
      {"other case", &cat, "example phone a"},
      {"a section name is no display name", &cat, "first"},
      {"no catalogue", nullptr, "Example Phone A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PatcherState s;
    s.models = {c.model};
    s.model_index = 0;
    // A different text in each field, so a reload or reset of any one of them would show.
    for (std::size_t i = 0; i < kOptionCount; ++i) s.options[i].text = "typed " + std::to_string(i);
    const auto before = Texts(s);
    ApplySelectionChange(s, c.catalogue);
    EXPECT_EQ(Texts(s), before);
  }
  // The counterpart with a known name: every field is replaced, the typed Custom included.
  PatcherState s;
  s.models = {"Example Phone A"};
  s.model_index = 0;
  s.options[Custom].text = "typed";
  ApplySelectionChange(s, &cat);
  EXPECT_EQ(Texts(s), kPhoneA);
}

// The same rules through the file at the catalogue path, read afresh by each operation.
class CatalogueFileTest : public ::testing::Test {
 protected:
  std::filesystem::path Path() const { return dir_ / "CodeGroup.ini"; }
  void Write(const std::string& text) const { testutil::WriteText(Path(), text); }
  // GoogleTest builds a new fixture for each test, so each one works in its own folder.
  testutil::TempDir dir_;
};

TEST_F(CatalogueFileTest, NoFileOrAFolderLeavesTheStartUpState) {
  struct Case {
    const char* name;
    bool make_folder;
  };
  // The order matters: both cases share one folder, so the missing file has to be tried before the
  // directory is created.
  for (const Case& c : {Case{"no file", false}, Case{"a folder of that name", true}}) {
    SCOPED_TRACE(c.name);
    if (c.make_folder) std::filesystem::create_directory(Path());
    PatcherState s;
    FillModelListFromFile(s, Path());
    EXPECT_TRUE(s.models.empty());
    EXPECT_EQ(s.model_index, -1);
    // Nothing is ticked here, unlike with a catalogue that can be read but has no display names,
    // where the rule runs and ticks Full.
    EXPECT_EQ(Ticked(s), "00000000000");
    EXPECT_EQ(Enabled(s), "11111111111");
    EXPECT_EQ(Texts(s), kDefaults);
    // A change of loader type then runs the rule with no name: texts kept, Full ticked.
    s.options[Custom].text = "typed";
    s.loader = LoaderKind::Kelmo;
    ApplySelectionChangeFromFile(s, Path());
    EXPECT_EQ(Ticked(s), "00000000010");
    auto expected = kDefaults;
    expected[Custom] = "typed";
    EXPECT_EQ(Texts(s), expected);
  }
}

TEST_F(CatalogueFileTest, EachOperationReadsTheFileAfresh) {
  Write(testcases::kExampleCatalogue);
  PatcherState s;
  FillModelListFromFile(s, Path());
  ASSERT_EQ(s.models, (Names{"Example Platform B", "Example Phone A"}));
  EXPECT_EQ(Texts(s), kPlatformB);

  // An edit after start-up: the box keeps its items, the ranges follow the file.
  std::string edited = testcases::kExampleCatalogue;
  // The 22 is the length of the text searched for, five characters of key and equals sign plus a
  // range of 17. If the example no longer held that text, find would give npos and replace would
  // throw.
  edited.replace(edited.find("Boot=B0000000-B001FFFF"), 22, "Boot=B1111111-B1111111");
  Write(edited + "[late]\nCaption=Late Entry\n");
  ApplySelectionChangeFromFile(s, Path());
  // Late Entry does not appear, because a selection change reads ranges but leaves the model list
  // alone.
  EXPECT_EQ(s.models, (Names{"Example Platform B", "Example Phone A"}));
  EXPECT_EQ(s.options[Boot].text, "B1111111-B1111111");

  // The display name renamed: nothing is found, every field (Custom included) is kept.
  s.options[Custom].text = "typed";
  Write("[second]\nCaption=Renamed\nBoot=C0000000-C0000000\n");
  ApplySelectionChangeFromFile(s, Path());
  EXPECT_EQ(s.options[Boot].text, "B1111111-B1111111");
  EXPECT_EQ(s.options[Custom].text, "typed");
  // The Kelmo rule still runs when the name is not found, so Full is ticked.
  EXPECT_EQ(Ticked(s), "00000000010");

  // The file deleted while running: the box still lists the names, choosing one changes nothing.
  std::filesystem::remove(Path());
  const auto texts = Texts(s);
  s.loader = LoaderKind::Tarvy;
  // Phone A is now selected but cannot be loaded, so the empty DRM text of Platform B stays and
  // keeps DRM disabled. Together with the two memory options turned off by Tarvy this gives
  // 11111011100.
  s.model_index = 1;
  ApplySelectionChangeFromFile(s, Path());
  EXPECT_EQ(s.models.size(), 2u);
  EXPECT_EQ(Texts(s), texts);
  EXPECT_EQ(Enabled(s), "11111011100");
}

TEST_F(CatalogueFileTest, RangesLoadedThroughThePath) {
  Write(testcases::kExampleCatalogue);
  PatcherState s;
  // The list is set by hand, without FillModelListFromFile, so that it can hold a name the file
  // does not have.
  s.models = {"Example Phone A", "Example Phone Z", "Example Platform B"};
  s.model_index = 0;
  ApplySelectionChangeFromFile(s, Path());
  EXPECT_EQ(Texts(s), kPhoneA);
  s.model_index = 1;
  ApplySelectionChangeFromFile(s, Path());
  EXPECT_EQ(Texts(s), kPhoneA);
  // This name is in the catalogue, but the path passed next leads to no file, so the ranges of
  // Phone A stay.
  s.model_index = 2;
  ApplySelectionChangeFromFile(s, dir_ / "none.ini");
  EXPECT_EQ(Texts(s), kPhoneA);
}

// The program's file name is replaced and its folder kept. A bare name gives a bare relative path,
// and a program without an extension is treated the same way.
TEST(PatcherStateTest, CataloguePathIsBesideTheProgram) {
  struct Case {
    std::filesystem::path program;
    std::filesystem::path catalogue;
  };
  const std::vector<Case> cases = {
      {std::filesystem::path("dir") / "sub" / "Pellum.exe", std::filesystem::path("dir") / "sub" / "CodeGroup.ini"},
      {std::filesystem::path("Pellum.exe"), std::filesystem::path("CodeGroup.ini")},
      {std::filesystem::current_path() / "pellum-cli", std::filesystem::current_path() / "CodeGroup.ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    EXPECT_EQ(CataloguePathFor(c.program), c.catalogue);
  }
}

// An index outside the list gives an empty name, both before any model is listed and at 2, one
// past the last of two names.
TEST(PatcherStateTest, ModelText) {
  PatcherState s;
  EXPECT_EQ(s.ModelText(), "");
  s.models = {"a", "b"};
  s.model_index = 1;
  EXPECT_EQ(s.ModelText(), "b");
  s.model_index = 2;
  EXPECT_EQ(s.ModelText(), "");
}

}  // namespace
}  // namespace pellum
