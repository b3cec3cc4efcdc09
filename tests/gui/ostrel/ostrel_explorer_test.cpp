// Opening a superfile from Explorer: Ostrel.exe started with a path, as a double click on a
// superfile, "Open with" or a superfile dropped on the program's icon start it; and files
// dropped on its window, as real drops: Wine turns the XDND drop of an X client into WM_DROPFILES
// with an HDROP (see guitest::XdndDrop). Either opens the file exactly as the Open command does;
// a drop while the window is busy (a run, a box) is ignored.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <string>
#include <vector>

#include "ostrel_app.h"
#include "superfile_writer.h"

namespace ostreltest {
namespace {

using namespace guitest;

// Two superfiles that list differently, and their rows ("# CG", "Name", "Start", "End", size).
SuperfileSpec FirstSuperfile() {
  SuperfileSpec first;
  first.table[2] = {0x10000000, 0x1001FFFF};  // CG0
  first.table[7] = {0x10020000, 0x1003FFFF};  // CG5
  // Enough records for a run that hands the window its messages several times; both code
  // groups get records and none lies outside them, so that the superfile is whole (no warning
  // at open) and the run has nothing to report.
  for (std::uint32_t b = 0; b < 81; ++b) {  // 81 runs of 3200 bytes end below 10040000
    const auto run = RecordRun(0x10000000 + b * 100 * 32, 100, b);
    first.records.insert(first.records.end(), run.begin(), run.end());
  }
  return first;
}
const std::vector<std::vector<std::wstring>> kFirstRows = {
    {L"", L"CG0", L"Flash [part1]", L"10000000", L"1001FFFF", L"131072"},
    {L"", L"CG5", L"Boot", L"10020000", L"1003FFFF", L"131072"},
};

SuperfileSpec SecondSuperfile() {
  SuperfileSpec second;
  second.table[9] = {0x11000000, 0x1100FFFF};
  second.records = RecordRun(0x11000000, 4, 7);  // whole: its one code group gets records
  return second;
}
const std::vector<std::vector<std::wstring>> kSecondRows = {
    {L"", L"CG7", L"Panic", L"11000000", L"1100FFFF", L"65536"},
};

// The first superfile cut short after its first record: no end record follows.
std::string CutFirstSuperfile() {
  std::string bytes = SuperfileBytes(FirstSuperfile());
  bytes.resize(bytes.find("\r\nS3", bytes.find("\r\nS3") + 2) + 2);
  return bytes;
}

// Waits for the warning box that follows the listing of a superfile that is not whole, checks
// that it names `file` and that the rows are there while it is up, and answers it.
void ExpectWarningAfterListing(const Ostrel& app, const fs::path& file,
                               const std::vector<std::vector<std::wstring>>& rows);

std::vector<std::vector<std::wstring>> Cells(const Ostrel& app) {
  std::vector<std::vector<std::wstring>> cells;
  for (const auto& row : Rows(app)) cells.push_back(row.cells);
  return cells;
}

// Waits until the list shows `want`, every row ticked.
::testing::AssertionResult WaitForRows(const Ostrel& app, const std::vector<std::vector<std::wstring>>& want) {
  if (!WaitUntil([&] { return Cells(app) == want; })) {
    return ::testing::AssertionFailure() << "the list shows " << Cells(app).size() << " rows, not the " << want.size()
                                         << " expected";
  }
  for (const auto& row : Rows(app)) {
    if (!row.checked) return ::testing::AssertionFailure() << "a row is not ticked";
  }
  return ::testing::AssertionSuccess();
}

void ExpectWarningAfterListing(const Ostrel& app, const fs::path& file,
                               const std::vector<std::vector<std::wstring>>& rows) {
  HWND box = WaitForOwnedDialog(app);
  ASSERT_NE(box, nullptr) << "no warning";
  EXPECT_EQ(Cells(app), rows) << "the rows are not there while the warning is up";
  const auto view = AnswerMessageBox(box);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title, kCaption);
  EXPECT_NE(view->icon, nullptr);
  EXPECT_TRUE(view->text.starts_with(L"\"" + file.filename().wstring() + L"\" is not whole:\r\nno end record (S7)"))
      << Narrow(view->text);
  ASSERT_TRUE(WaitForNoDialog(app));
  EXPECT_EQ(TextOf(app.FileName()), file.wstring());
}

// Reads the error box that is up, presses OK; its text.
std::wstring AnswerErrorBox(const Ostrel& app) {
  HWND box = WaitForOwnedDialog(app);
  if (box == nullptr) return L"(no box)";
  const auto view = AnswerMessageBox(box);
  if (!view) return L"(not a box)";
  EXPECT_EQ(view->title, L"Error") << "the system's default title";
  EXPECT_NE(view->icon, nullptr) << "an error icon";
  return view->text;
}

// ---- The path given at start

TEST(OstrelArgument, OpensTheSuperfileAtStartAsOpenWould) {
  const struct {
    const char* what;
    std::wstring argument;  // "{folder}" stands for the program's folder, its current folder
  } cases[] = {
      {"absolute", L"{folder}\\fw 1\\phone ü.shx"},
      {"relative", L"fw 1\\phone ü.shx"},
      {"relative with dots", L".\\fw 1\\..\\fw 1\\phone ü.shx"},
      {"forward slashes", L"fw 1/phone ü.shx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Ostrel app;
    ASSERT_TRUE(app.Prepare());
    const fs::path superfile = app.Folder() / L"fw 1" / L"phone ü.shx";
    fs::create_directories(superfile.parent_path());
    WriteSuperfile(superfile, FirstSuperfile());
    std::wstring argument = c.argument;
    if (argument.starts_with(L"{folder}")) argument.replace(0, 8, app.Folder().wstring());
    ASSERT_TRUE(app.Start({argument}));
    ASSERT_TRUE(WaitForRows(app, kFirstRows));
    EXPECT_EQ(TextOf(app.FileName()), superfile.wstring()) << "the field shows the full path";
    EXPECT_EQ(TextOf(app.Status()), L"Status");
    EXPECT_EQ(FindDialog(app.Pid(), app.Main()), nullptr) << "a box showed";

    // As after Open: the next open dialog offers the file.
    PostClick(app.OpenButton());
    HWND dialog = WaitForOwnedDialog(app);
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(WaitForFileNameBox(dialog), nullptr);
    const std::wstring offered = TextOf(FileNameBox(dialog));
    EXPECT_TRUE(offered == superfile.wstring() || offered == superfile.filename().wstring()) << Narrow(offered);
    ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
    ASSERT_TRUE(WaitForClosed(dialog));
  }
}

TEST(OstrelArgument, SuperfileThatIsNotWholeIsListedThenWarnedOf) {
  Ostrel app;
  ASSERT_TRUE(app.Prepare());
  const fs::path cut = app.Folder() / L"cut ü.shx";
  WriteBytes(cut, CutFirstSuperfile());
  ASSERT_TRUE(app.Start({cut.filename().wstring()}));
  ASSERT_NO_FATAL_FAILURE(ExpectWarningAfterListing(app, cut, kFirstRows));
}

TEST(OstrelArgument, FileThatIsNoSuperfileGivesTheErrorBoxOfOpen) {
  Ostrel app;
  ASSERT_TRUE(app.Prepare());
  WriteBytes(app.Folder() / L"notes.txt", "This is no superfile\r\n");
  ASSERT_TRUE(app.Start({L"notes.txt"}));
  EXPECT_EQ(AnswerErrorBox(app), kNotSuperfile);
  ASSERT_TRUE(WaitForNoDialog(app));
  EXPECT_EQ(TextOf(app.FileName()), (app.Folder() / L"notes.txt").wstring());
  EXPECT_TRUE(Rows(app).empty());
}

TEST(OstrelArgument, PathOfNoFileGivesABoxThatNamesIt) {
  for (const std::wstring name : {L"missing.shx", L"a folder.shx"}) {
    SCOPED_TRACE(Narrow(name));
    Ostrel run;
    ASSERT_TRUE(run.Prepare());
    fs::create_directories(run.Folder() / L"a folder.shx");
    ASSERT_TRUE(run.Start({name}));
    const std::wstring quoted = L"\"" + (run.Folder() / name).wstring() + L"\"";
    EXPECT_EQ(AnswerErrorBox(run),
              name == L"missing.shx" ? L"No such file: " + quoted : quoted + L" is a folder, not a superfile");
    ASSERT_TRUE(WaitForNoDialog(run));
    EXPECT_TRUE(Rows(run).empty());
  }
}

// ---- Files dropped on the window

class OstrelDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XdndDrop::Available()) GTEST_SKIP() << "drops need Wine and the xdnd_drop helper of this build";
    ASSERT_TRUE(app_.Start());
    first_ = app_.Folder() / L"первый.shx";
    second_ = app_.Folder() / L"second one.shx";
    text_ = app_.Folder() / L"notes.txt";
    WriteSuperfile(first_, FirstSuperfile());
    WriteSuperfile(second_, SecondSuperfile());
    WriteBytes(text_, "This is no superfile\r\n");
  }

  // The middle of the list, on the screen.
  POINT ListMiddle() const {
    RECT r{};
    GetWindowRect(app_.List(), &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  // A point of the main window that no other window covers.
  POINT UncoveredPoint() const {
    RECT r{};
    GetWindowRect(app_.Main(), &r);
    for (int y = r.bottom - 4; y > r.top; y -= 8) {
      for (int x = r.left + 4; x < r.right; x += 8) {
        if (GetAncestor(WindowFromPoint({x, y}), GA_ROOT) == app_.Main()) return {x, y};
      }
    }
    return {r.left + 4, r.bottom - 4};
  }

  // Drops `files` at `at` and waits until Wine has handed the drop to the window.
  void DropAndWait(const std::vector<fs::path>& files, POINT at) {
    XdndDrop drop;
    std::wstring error;
    ASSERT_TRUE(drop.Start(at, files, true, error)) << Narrow(error);
    EXPECT_EQ(drop.WaitEnd(), "finished");
  }
  void DropAndWait(const std::vector<fs::path>& files) { DropAndWait(files, ListMiddle()); }

  Ostrel app_;
  fs::path first_;
  fs::path second_;
  fs::path text_;
};

TEST_F(OstrelDrop, DroppedSuperfileIsOpenedAsOpenWould) {
  ASSERT_NO_FATAL_FAILURE(DropAndWait({first_}));
  ASSERT_TRUE(WaitForRows(app_, kFirstRows));
  EXPECT_EQ(TextOf(app_.FileName()), first_.wstring());
  ASSERT_TRUE(ClickCheckBox(app_, 1));

  // Another drop replaces the rows, every one ticked again.
  ASSERT_NO_FATAL_FAILURE(DropAndWait({second_}));
  ASSERT_TRUE(WaitForRows(app_, kSecondRows));
  EXPECT_EQ(TextOf(app_.FileName()), second_.wstring());
  EXPECT_EQ(FindDialog(app_.Pid(), app_.Main()), nullptr) << "a box showed";
}

TEST_F(OstrelDrop, DroppedSuperfileThatIsNotWholeIsListedThenWarnedOf) {
  const fs::path cut = app_.Folder() / L"cut ü.shx";
  WriteBytes(cut, CutFirstSuperfile());
  ASSERT_NO_FATAL_FAILURE(DropAndWait({cut}));
  ASSERT_NO_FATAL_FAILURE(ExpectWarningAfterListing(app_, cut, kFirstRows));
}

TEST_F(OstrelDrop, OfSeveralDroppedFilesTheFirstIsOpened) {
  ASSERT_NO_FATAL_FAILURE(DropAndWait({second_, first_, text_}));
  ASSERT_TRUE(WaitForRows(app_, kSecondRows));
  EXPECT_EQ(TextOf(app_.FileName()), second_.wstring());
  ASSERT_NO_FATAL_FAILURE(DropAndWait({first_, second_}));
  ASSERT_TRUE(WaitForRows(app_, kFirstRows));
  EXPECT_EQ(TextOf(app_.FileName()), first_.wstring());
}

TEST_F(OstrelDrop, DroppedFileThatIsNoSuperfileGivesTheErrorBoxAndTheRowsStay) {
  ASSERT_NO_FATAL_FAILURE(DropAndWait({first_}));
  ASSERT_TRUE(WaitForRows(app_, kFirstRows));
  ASSERT_NO_FATAL_FAILURE(DropAndWait({text_, second_}));
  EXPECT_EQ(AnswerErrorBox(app_), kNotSuperfile);
  ASSERT_TRUE(WaitForNoDialog(app_));
  EXPECT_EQ(TextOf(app_.FileName()), text_.wstring());
  EXPECT_EQ(Cells(app_), kFirstRows);
}

TEST_F(OstrelDrop, DropWhileABoxIsUpIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(DropAndWait({first_}));
  ASSERT_TRUE(WaitForRows(app_, kFirstRows));
  PostClick(app_.AboutButton());
  HWND about = WaitForOwnedDialog(app_);
  ASSERT_NE(about, nullptr);
  // Wine has posted WM_DROPFILES to the window once the drop is finished; the box's own message
  // loop hands it over.
  ASSERT_NO_FATAL_FAILURE(DropAndWait({second_}, UncoveredPoint()));
  PostMessageW(about, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitForClosed(about));
  ASSERT_TRUE(WaitForNoDialog(app_));
  EXPECT_EQ(TextOf(app_.FileName()), first_.wstring());
  EXPECT_EQ(Cells(app_), kFirstRows);
}

TEST_F(OstrelDrop, DropDuringARunIsIgnored) {
  ASSERT_NO_FATAL_FAILURE(DropAndWait({first_}));
  ASSERT_TRUE(WaitForRows(app_, kFirstRows));
  XdndDrop drop;
  // With the window's thread held, the click goes into its queue first; the drop, which only
  // that thread can take from the X server, comes after it. So the window hears of the drop
  // (WM_DROPFILES) only once the run has begun, when the run hands it its messages.
  ASSERT_TRUE(PostTogether(app_, [&] {
    PostClick(app_.ExtractButton());
    std::wstring error;
    ASSERT_TRUE(drop.Start(ListMiddle(), {second_}, false, error)) << Narrow(error);
    ASSERT_TRUE(drop.WaitSent()) << "the drop was not sent";
  }));
  const RunBoxes boxes = AnswerRunBoxes(app_, app_.Folder());
  EXPECT_TRUE(boxes.errors.empty()) << "a box other than the time box showed";
  EXPECT_TRUE(boxes.time) << "no time box";
  EXPECT_EQ(drop.WaitEnd(), "finished") << "the window's side did not take the drop";
  ASSERT_TRUE(WaitForNoDialog(app_));
  EXPECT_EQ(TextOf(app_.FileName()), first_.wstring());
  EXPECT_EQ(Cells(app_), kFirstRows);
  for (const auto& row : kFirstRows) {
    EXPECT_TRUE(fs::is_regular_file(OutputFile(first_, row[1], row[3]))) << "the run was not done";
  }

  // Once the run is over, the same drop opens the file.
  ASSERT_NO_FATAL_FAILURE(DropAndWait({second_}));
  ASSERT_TRUE(WaitForRows(app_, kSecondRows));
}

}  // namespace
}  // namespace ostreltest
