// The check of a superfile in the window: the warning after Open when the superfile is not whole
// (none when it is), the code-group list's context menu (Check superfile, Save memory map...,
// Tick all, Untick all), the open button's tooltip and Ctrl+O. Pictures of the warning and of the
// menu are kept in the build's tests/gui/screenshots.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "control_ids.h"
#include "ostrel_app.h"
#include "superfile_writer.h"

namespace ostreltest {
namespace {

using namespace guitest;
namespace ids = ostrel::ids;

// A whole superfile: two code groups, each written by its records, and the end record.
SuperfileSpec Whole() {
  SuperfileSpec spec;
  spec.table[2] = {0x10000000, 0x1000FFFF};  // CG0
  spec.table[7] = {0x10020000, 0x1003FFFF};  // CG5
  spec.records = RecordRun(0x10000000, 40, 1);
  const auto boot = RecordRun(0x10020000, 20, 2);
  spec.records.insert(spec.records.end(), boot.begin(), boot.end());
  return spec;
}
const std::vector<std::wstring> kWholeCodeGroups = {L"CG0", L"CG5"};

// The same cut short at a line end: the last record and the end record are gone.
std::string CutBytes() {
  std::string bytes = SuperfileBytes(Whole());
  bytes.resize(bytes.rfind("\r\nS3") + 2);
  return bytes;
}

// Two kinds of problems: CG5 gets no record, and 3 records lie in no code group.
SuperfileSpec TwoKinds() {
  SuperfileSpec spec = Whole();
  spec.table[7] = {0x12000000, 0x1200FFFF};  // CG5, now written by no record
  return spec;
}
const std::vector<std::wstring> kTwoKindsLines = {
    L"\"two kinds.shx\" is not whole:",
    L"no record writes to CG5: its image is empty",
    L"20 records (640 bytes) outside every code group, the first at address 10020000",
};

// Twelve code groups that no record writes to: ten lines, then the count of the others.
SuperfileSpec TwelveEmpty() {
  SuperfileSpec spec;
  for (int cg = 0; cg < 12; ++cg) {
    const auto base = static_cast<std::uint32_t>(0x20000000 + cg * 0x10000);
    spec.table[2 + cg] = {base, base + 0xFFFF};
  }
  return spec;
}

std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = text.find(L'\n', from);
    std::wstring line = text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    lines.push_back(line);
    if (end == std::wstring::npos) return lines;
    from = end + 1;
  }
}

std::vector<std::wstring> CodeGroupsListed(const Ostrel& app) {
  std::vector<std::wstring> cgs;
  for (const auto& row : Rows(app)) cgs.push_back(row.cells[1]);
  return cgs;
}

// What a menu item sends its window.
void PostMenuCommand(const Ostrel& app, int id) { PostMessageW(app.Main(), WM_COMMAND, MAKEWPARAM(id, 0), 0); }

// Reads the box that is up, checks that it shows `icon` (IDI_EXCLAMATION, IDI_INFORMATION) once
// it is painted, and answers it.
std::optional<MessageBoxView> AnswerBoxWithIcon(HWND box, const wchar_t* icon) {
  const auto view = ReadBox(box);
  if (!view) return std::nullopt;
  EXPECT_NE(view->icon, nullptr) << "no icon";
  if (view->icon != nullptr) {
    EXPECT_TRUE(WaitUntil([&] { return IconLikeness(view->icon, icon) > 0.9; }, std::chrono::milliseconds(5000)))
        << "not the icon expected";
  }
  return AnswerMessageBox(box);
}

// The warning: the exclamation icon (checked by AnswerBoxWithIcon), the caption, OK alone.
void ExpectWarning(const MessageBoxView& view) {
  EXPECT_EQ(view.title, kCaption) << "the window's caption as title";
  ASSERT_EQ(view.buttons.size(), 1u);
  EXPECT_EQ(view.buttons[0].first, IDOK);
}

class OstrelCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.Start());
    whole_ = app_.Folder() / L"whole.shx";
    cut_ = app_.Folder() / L"cut.shx";
    WriteSuperfile(whole_, Whole());
    WriteBytes(cut_, CutBytes());
  }
  Ostrel app_;
  fs::path whole_;
  fs::path cut_;
};

// ---- The warning after Open

TEST_F(OstrelCheck, OpenButtonWarnsOfACutSuperfileAfterListingItAndNotOfAWholeOne) {
  std::optional<MessageBoxView> warning;
  ASSERT_TRUE(OpenThroughDialog(app_, whole_, {}, &warning));
  EXPECT_FALSE(warning) << "a whole superfile got a box: " << Narrow(warning->text);
  ASSERT_TRUE(WaitForNoDialog(app_));
  EXPECT_EQ(CodeGroupsListed(app_), kWholeCodeGroups);

  // The cut one: listed first, then the box, owned by the window.
  PostClick(app_.OpenButton());
  ASSERT_TRUE(ChooseInOpenDialog(WaitForOwnedDialog(app_), cut_));
  HWND box = WaitForOwnedDialog(app_);
  ASSERT_NE(box, nullptr) << "no warning";
  EXPECT_EQ(GetWindow(box, GW_OWNER), app_.Main());
  EXPECT_EQ(CodeGroupsListed(app_), kWholeCodeGroups) << "the rows are not there while the warning is up";
  EXPECT_EQ(fs::path(TextOf(app_.FileName())), cut_);
  const auto view = AnswerBoxWithIcon(box, IDI_EXCLAMATION);
  ASSERT_TRUE(view);
  ExpectWarning(*view);
  const auto lines = Lines(view->text);
  ASSERT_EQ(lines.size(), 2u) << Narrow(view->text);
  EXPECT_EQ(lines[0], L"\"cut.shx\" is not whole:");
  EXPECT_TRUE(lines[1].starts_with(L"no end record (S7)")) << Narrow(lines[1]);
  ASSERT_TRUE(WaitForNoDialog(app_));
  EXPECT_EQ(ReadProgress(app_.Progress()).pos, 0) << "the progress bar was left where the check ended";
  EXPECT_EQ(TextOf(app_.Status()), L"Status");
}

TEST_F(OstrelCheck, WarningHasALineForEachProblemAndAtMostTen) {
  const struct {
    const char* what;
    const wchar_t* name;
    SuperfileSpec spec;
    std::vector<std::wstring> lines;
  } cases[] = {
      {"two kinds, the most serious first", L"two kinds.shx", TwoKinds(), kTwoKindsLines},
      {"twelve problems",
       L"twelve.shx",
       TwelveEmpty(),
       {L"\"twelve.shx\" is not whole:", L"no record writes to CG0: its image is empty",
        L"no record writes to CG1: its image is empty", L"no record writes to CG2: its image is empty",
        L"no record writes to CG3: its image is empty", L"no record writes to CG4: its image is empty",
        L"no record writes to CG5: its image is empty", L"no record writes to CG6: its image is empty",
        L"no record writes to CG7: its image is empty", L"no record writes to CG8: its image is empty",
        L"no record writes to CG9: its image is empty", L"and 2 more"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = app_.Folder() / c.name;
    WriteSuperfile(file, c.spec);
    PostClick(app_.OpenButton());
    ASSERT_TRUE(ChooseInOpenDialog(WaitForOwnedDialog(app_), file));
    HWND box = WaitForOwnedDialog(app_);
    ASSERT_NE(box, nullptr) << "no warning";
    const auto warning = AnswerBoxWithIcon(box, IDI_EXCLAMATION);
    ASSERT_TRUE(warning);
    ExpectWarning(*warning);
    EXPECT_EQ(Lines(warning->text), c.lines) << Narrow(warning->text);
    ASSERT_TRUE(WaitForNoDialog(app_));
  }
}

// A superfile large enough that its check takes a while: the records of a few megabytes written
// over and over (which the check reports, so a box would follow a check that ran to its end).
fs::path WriteLargeSuperfile(const fs::path& folder) {
  SuperfileSpec spec;
  spec.table[2] = {0x10000000, 0x10FFFFFF};
  spec.records = RecordRun(0x10000000, 40000, 3);  // 1.25 MB of data, about 3.4 MB of records
  const std::string bytes = SuperfileBytes(spec);
  const std::size_t first = bytes.find("\r\nS3") + 2;
  const std::size_t last = bytes.rfind("\r\nS7") + 2;
  std::string large = bytes.substr(0, first);
  const std::string records = bytes.substr(first, last - first);
  for (int i = 0; i < 48; ++i) large += records;  // about 160 MB: a check of many times 20 ms
  large += bytes.substr(last);
  const fs::path file = folder / L"large.shx";
  WriteBytes(file, large);
  return file;
}

TEST_F(OstrelCheck, CheckOfALargeSuperfileMovesTheBarAndClosingThenEndsTheProgram) {
  const fs::path large = WriteLargeSuperfile(app_.Folder());
  ASSERT_TRUE(OpenThroughDialog(app_, whole_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  // Ostrel on one processor: its check of the large file, which runs on every processor the
  // machine has, then takes long enough on any machine for the test to watch it and close the
  // window during it.
  HANDLE process = OpenProcess(PROCESS_SET_INFORMATION | PROCESS_QUERY_INFORMATION, FALSE, app_.Pid());
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(SetProcessAffinityMask(process, 1));
  CloseHandle(process);
  // The window takes its messages during the check, and the bar moves. A test process that the
  // machine keeps waiting may see the check only after its end (the check's box shows, the bar
  // is back at 0): that box is answered and the file opened again, up to three times.
  bool moved = false;
  for (int attempt = 0; attempt < 3 && !moved; ++attempt) {
    PostClick(app_.OpenButton());
    ASSERT_TRUE(ChooseInOpenDialog(WaitForOwnedDialog(app_), large));
    HWND box = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      moved = ReadProgress(app_.Progress()).pos > 0;
      box = moved ? nullptr : FindDialog(app_.Pid(), app_.Main());
      return moved || box != nullptr;
    })) << "the bar did not move and no box showed";
    if (!moved) {
      ASSERT_TRUE(AnswerMessageBox(box));
    }
  }
  ASSERT_TRUE(moved) << "three checks ran to their end before the bar was seen to move";
  PostMessageW(app_.Main(), WM_CLOSE, 0, 0);
  std::vector<std::wstring> boxes_seen;  // there must be none
  const std::optional<DWORD> code = WaitForExitAnsweringBoxes(app_, boxes_seen);
  ASSERT_TRUE(code.has_value()) << "Ostrel did not end";
  EXPECT_EQ(*code, 0u);
  for (const auto& seen : boxes_seen) ADD_FAILURE() << "a box showed while closing: " << Narrow(seen);
}

// ---- The context menu's commands, sent as the menu sends them

TEST_F(OstrelCheck, CheckSuperfileGivesTheVerdict) {
  ASSERT_TRUE(OpenThroughDialog(app_, whole_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  PostMenuCommand(app_, ids::kCheckSuperfile);
  HWND box = WaitForOwnedDialog(app_);
  ASSERT_NE(box, nullptr) << "no verdict";
  auto view = AnswerBoxWithIcon(box, IDI_INFORMATION);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title, kCaption);
  EXPECT_EQ(view->text, L"\"whole.shx\" is whole: 2 code groups, 60 records, 1920 bytes of data.");

  // Not whole: the lines of the warning.
  const fs::path two_kinds = app_.Folder() / L"two kinds.shx";
  WriteSuperfile(two_kinds, TwoKinds());
  ASSERT_TRUE(OpenThroughDialog(app_, two_kinds));
  ASSERT_TRUE(WaitForNoDialog(app_));
  PostMenuCommand(app_, ids::kCheckSuperfile);
  box = WaitForOwnedDialog(app_);
  ASSERT_NE(box, nullptr) << "no verdict";
  view = AnswerBoxWithIcon(box, IDI_EXCLAMATION);
  ASSERT_TRUE(view);
  ExpectWarning(*view);
  EXPECT_EQ(Lines(view->text), kTwoKindsLines);
}

TEST_F(OstrelCheck, TickAllAndUntickAllChangeEveryRow) {
  const fs::path file = app_.Folder() / L"twelve.shx";
  WriteSuperfile(file, TwelveEmpty());
  ASSERT_TRUE(OpenThroughDialog(app_, file));
  ASSERT_TRUE(WaitForNoDialog(app_));
  ASSERT_TRUE(ClickCheckBox(app_, 3));  // one row unticked by hand
  const struct {
    int id;
    bool ticked;
  } steps[] = {{ids::kUntickAll, false}, {ids::kTickAll, true}, {ids::kUntickAll, false}};
  for (const auto& step : steps) {
    PostMenuCommand(app_, step.id);
    ASSERT_TRUE(WaitForNoDialog(app_));
    // The command is posted, as the menu posts it: the window takes it in its own time.
    const auto all_as_wanted = [&] {
      const auto rows = Rows(app_);
      return std::all_of(rows.begin(), rows.end(), [&](const auto& row) { return row.checked == step.ticked; });
    };
    WaitUntil(all_as_wanted);
    const auto rows = Rows(app_);
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].checked, step.ticked) << "row " << i;
  }
}

TEST_F(OstrelCheck, CommandsDoNothingWhileNothingIsListed) {
  const auto names = FolderNames(app_.Folder());
  for (const int id : {ids::kCheckSuperfile, ids::kSaveMemoryMap, ids::kTickAll, ids::kUntickAll}) {
    SCOPED_TRACE(id);
    PostMenuCommand(app_, id);
    ASSERT_TRUE(WaitForNoDialog(app_));
    EXPECT_EQ(FindDialog(app_.Pid(), app_.Main()), nullptr) << "a box or dialog showed";
  }
  EXPECT_TRUE(Rows(app_).empty());
  EXPECT_EQ(FolderNames(app_.Folder()), names) << "a file was written";
}

// The picture that ostrel-cli map draws of `superfile`, written to `svg`.
::testing::AssertionResult CliMap(const fs::path& superfile, const fs::path& svg) {
  Process cli;
  std::wstring error;
  const fs::path exe = ProgramUnderTest(L"ostrel-cli.exe");
  if (!cli.Start(exe, svg.parent_path(), error, {L"map", superfile.wstring(), L"-q", L"-o", svg.wstring()})) {
    return ::testing::AssertionFailure() << "cannot start " << exe << ": " << Narrow(error);
  }
  const auto code = cli.WaitForExit();
  if (!code || *code != 0) return ::testing::AssertionFailure() << "ostrel-cli map failed";
  return ::testing::AssertionSuccess();
}

TEST_F(OstrelCheck, SaveMemoryMapOffersTheNameBesideTheSuperfileAndWritesTheCliPicture) {
  for (const fs::path& superfile : {whole_, cut_}) {
    SCOPED_TRACE(Narrow(superfile.filename().wstring()));
    ASSERT_TRUE(OpenThroughDialog(app_, superfile));
    ASSERT_TRUE(WaitForNoDialog(app_));
    PostMenuCommand(app_, ids::kSaveMemoryMap);
    HWND dialog = WaitForOwnedDialog(app_);
    ASSERT_NE(dialog, nullptr) << "no save dialog";
    ASSERT_NE(WaitForFileNameBox(dialog), nullptr);
    fs::path offered = superfile.stem();
    offered += L".svg";
    EXPECT_EQ(TextOf(FileNameBox(dialog)), offered.wstring());
    const fs::path saved = app_.Folder() / offered;
    ASSERT_TRUE(AnswerFileDialog(dialog, saved));
    ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
    ASSERT_TRUE(WaitForNoDialog(app_));
    ASSERT_TRUE(fs::is_regular_file(saved)) << "no picture";

    const fs::path cli = app_.Folder() / L"cli map.svg";
    ASSERT_TRUE(CliMap(superfile, cli));
    const auto window_map = ReadBytes(saved);
    EXPECT_GT(window_map.size(), 1000u);
    EXPECT_EQ(window_map, ReadBytes(cli)) << "the window's picture is not the CLI's";
    fs::remove(cli);
  }
}

TEST_F(OstrelCheck, SaveMemoryMapCancelledOrOverTheSuperfileWritesNothing) {
  ASSERT_TRUE(OpenThroughDialog(app_, whole_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  const auto names = FolderNames(app_.Folder());
  const auto superfile = ReadBytes(whole_);

  PostMenuCommand(app_, ids::kSaveMemoryMap);
  HWND dialog = WaitForOwnedDialog(app_);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
  ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
  ASSERT_TRUE(WaitForNoDialog(app_));
  EXPECT_EQ(FolderNames(app_.Folder()), names);

  // The superfile itself chosen (and its replacement confirmed): refused with a message.
  PostMenuCommand(app_, ids::kSaveMemoryMap);
  dialog = WaitForOwnedDialog(app_);
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(WaitForFileNameBox(dialog), nullptr);
  ASSERT_TRUE(AnswerFileDialog(dialog, whole_));
  HWND confirm = WaitForDialog(app_.Pid(), dialog);
  ASSERT_NE(confirm, nullptr) << "the dialog did not ask before replacing";
  ASSERT_TRUE(PressDialogButton(confirm, IDYES));
  ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
  HWND box = WaitForOwnedDialog(app_);
  ASSERT_NE(box, nullptr) << "no message";
  const auto view = AnswerMessageBox(box);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title, L"Error");
  EXPECT_NE(view->text.find(L"whole.shx"), std::wstring::npos) << Narrow(view->text);
  ASSERT_TRUE(WaitForNoDialog(app_));
  EXPECT_EQ(FolderNames(app_.Folder()), names);
  EXPECT_EQ(ReadBytes(whole_), superfile);
}

// ---- The real menu, the tooltip and Ctrl+O

// Asks for the menu with `ask` (a right click, Shift+F10) and waits for it. Under Wine on a bare
// X server the first input a fresh window gets after others came and went is now and then taken
// for nothing; the request is then made again, up to three times.
HWND OpenMenu(const Ostrel& app, const std::function<void()>& ask) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    SetForegroundWindow(app.Main());
    WaitUntil([&] { return GetForegroundWindow() == app.Main(); }, std::chrono::milliseconds(3000));
    ask();
    if (HWND menu = WaitForPopupMenu(app.Pid(), std::chrono::milliseconds(5000))) return menu;
  }
  return nullptr;
}

// Clicks the first or the last item of an open menu with the mouse: a tenth of the menu's height
// from its top or its bottom lies inside it (four items and a separator).
void ClickMenuItem(HWND menu, bool first) {
  RECT r{};
  GetWindowRect(menu, &r);
  const int from_edge = (r.bottom - r.top) / 10;
  MouseClickAt({r.left + (r.right - r.left) / 3, first ? r.top + from_edge : r.bottom - from_edge});
}

// Opens the menu with `ask` and clicks its first or last item until `acted` holds. A click on a
// menu that has just opened is, like the request for it (OpenMenu), now and then taken for
// nothing: the menu is then closed with Escape and asked for again, up to three times.
bool ChooseFromMenu(const Ostrel& app, const std::function<void()>& ask, bool first,
                    const std::function<bool()>& acted) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    HWND menu = OpenMenu(app, ask);
    if (menu == nullptr) return false;
    ClickMenuItem(menu, first);
    if (WaitUntil(acted, std::chrono::milliseconds(5000))) return true;
    if (IsWindow(menu)) PressKeys(app.Main(), {VK_ESCAPE});
    WaitForClosed(menu);
  }
  return false;
}

TEST_F(OstrelCheck, ShiftF10AndARightClickOpenTheMenuWhoseItemsAct) {
  ASSERT_TRUE(OpenThroughDialog(app_, whole_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  RECT r{};
  GetWindowRect(app_.List(), &r);
  const POINT on_rows{r.left + (r.right - r.left) / 3, r.top + (r.bottom - r.top) / 4};

  // Shift+F10 on the list, then a click on the first item: the verdict.
  MouseClickAt(on_rows);  // the keyboard's focus on the list
  ASSERT_TRUE(WaitUntil([&] { return GetForegroundWindow() == app_.Main(); }));
  HWND box = nullptr;
  ASSERT_TRUE(ChooseFromMenu(
      app_,
      [&] {
        PressKeys(app_.Main(), {VK_SHIFT, VK_F10});
      },
      true, [&] { return (box = FindDialog(app_.Pid(), app_.Main())) != nullptr; }))
      << "Shift+F10 and a click on the first item showed no verdict";
  auto view = AnswerMessageBox(box);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->text.starts_with(L"\"whole.shx\" is whole")) << Narrow(view->text);
  ASSERT_TRUE(WaitForNoDialog(app_));

  // A right click on the list, then a click on the last item: Untick all.
  const auto none_ticked = [&] {
    for (const auto& row : Rows(app_)) {
      if (row.checked) return false;
    }
    return true;
  };
  ASSERT_FALSE(none_ticked()) << "the rows should start ticked";
  EXPECT_TRUE(ChooseFromMenu(
      app_, [&] { RightClickAt(on_rows); }, false, none_ticked))
      << "a right click and a click on the last item (Untick all) left a row ticked";
  ASSERT_TRUE(WaitForNoDialog(app_));
}

TEST_F(OstrelCheck, OpenButtonHasItsTooltip) {
  EXPECT_EQ(ToolTipTexts(app_, app_.OpenButton()), std::vector<std::wstring>{L"Open a superfile"});
  EXPECT_TRUE(ToolTipTexts(app_, app_.ExtractButton()).empty()) << "another button has a tooltip";
}

TEST_F(OstrelCheck, CtrlOShowsTheOpenDialogAsTheButtonDoes) {
  // Real key presses: the accelerator goes through the window's message loop.
  PressKeys(app_.Main(), {VK_CONTROL, 'O'});
  HWND dialog = WaitForOwnedDialog(app_);
  ASSERT_NE(dialog, nullptr) << "Ctrl+O showed no dialog";
  EXPECT_EQ(TextOf(dialog), L"Opened SHX FIles");
  ASSERT_TRUE(ChooseInOpenDialog(dialog, whole_));
  EXPECT_FALSE(TakeOpenWarning(app_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  EXPECT_EQ(CodeGroupsListed(app_), kWholeCodeGroups);
}

TEST_F(OstrelCheck, KeepsPicturesOfTheWarningAndTheMenu) {
  const fs::path file = app_.Folder() / L"two kinds.shx";
  WriteSuperfile(file, TwoKinds());
  ASSERT_NO_FATAL_FAILURE(KeepCheckScreenshots(app_, file, 96));
}

}  // namespace
}  // namespace ostreltest
