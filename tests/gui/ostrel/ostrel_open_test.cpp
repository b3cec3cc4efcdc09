// The Open command through the real open dialog: the rows a superfile gives, a second superfile,
// a file that is not a superfile, a cancel, and what the dialog offers the next time. A picture
// of the window with a listed superfile is kept beside the test program.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <commctrl.h>

#include <algorithm>

#include "ostrel_app.h"
#include "superfile_writer.h"

namespace ostreltest {
namespace {

using namespace guitest;

// Works the open button, the dialog and the list as a user would, then reads the window back and
// compares it with what was written into the superfile. A test gets past the dialog, waits until
// none is left, and only then looks at the field and the rows. Each table function is paired with
// the rows it must give, so a change to one needs the same change in the other. The refusal and
// cancel tests untick a row before they take their snapshot, because a refilled list has every row
// ticked and would otherwise look the same.
struct RowText {
  const wchar_t* cg;
  const wchar_t* name;
  const wchar_t* start;
  const wchar_t* end;
  const wchar_t* size;
};

// A table with the edge cases of the listing, and the rows it must give.
SuperfileSpec EdgeCaseTable() {
  // The CG number is the entry's index less 2: entry 7 gives CG5 and entry 29 gives CG27, while
  // entries 0 and 1 fall below CG0 and leave the "# CG" cell blank.
  SuperfileSpec spec;
  // The size is end - start + 1: 0x03FC7FFF - 0x03FC0000 + 1 is 0x8000, shown as 32768.
  spec.table[0] = {0x03FC0000, 0x03FC7FFF};   // the RAM downloader: no "# CG"
  spec.table[1] = {0x0A0B0C0D, 0x0A0B0C0D};   // CG-1; leading zero; size 1
  // The sum gives 0xFFFFFFFF, which the list shows as a signed 32-bit number, hence -1.
  spec.table[2] = {0x00000001, 0xFFFFFFFF};   // size -1
  // A zero in either bound is enough to leave the entry out, so entries 3 and 4 each try one of
  // them and have no row in kEdgeCaseRows.
  spec.table[3] = {0x00000000, 0x00000005};   // not in use: start 0
  spec.table[4] = {0x00000005, 0x00000000};   // not in use: end 0
  spec.table[7] = {0x10020000, 0x1003FFFF};   // CG5
  // An end below its start does not drop the entry: 0x10 - 0x20 + 1 is -15, and the row is listed
  // with it.
  spec.table[20] = {0x00000020, 0x00000010};  // CG18; size -15
  spec.table[29] = {0xABCDEF00, 0xABCDEFFF};  // CG27: upper-case hex
  return spec;
}
// Six rows for the eight entries set above, in table order. The names are compared letter for
// letter, so their spelling here has to be the program's own.
const std::vector<RowText> kEdgeCaseRows = {
    {L"", L"Ram Downloader", L"03FC0000", L"03FC7FFF", L"32768"},
    {L"", L"Uncknow [CG-1]", L"0A0B0C0D", L"0A0B0C0D", L"1"},
    {L"CG0", L"Flash [part1]", L"00000001", L"FFFFFFFF", L"-1"},
    {L"CG5", L"Boot", L"10020000", L"1003FFFF", L"131072"},
    {L"CG18", L"Signature (RSA)", L"00000020", L"00000010", L"-15"},
    {L"CG27", L"Uncknow [CG27]", L"ABCDEF00", L"ABCDEFFF", L"256"},
};

// Two rows against the six of the edge cases, none of them alike, so a row left over from the
// other table shows up in the count or in the cells.
SuperfileSpec SecondTable() {
  SuperfileSpec spec;
  spec.table[9] = {0x11000000, 0x1100FFFF};
  spec.table[12] = {0x12000000, 0x1200000F};
  return spec;
}
const std::vector<RowText> kSecondRows = {
    {L"CG7", L"Panic", L"11000000", L"1100FFFF", L"65536"},
    {L"CG10", L"Uncknow [CG10]", L"12000000", L"1200000F", L"16"},
};

// A fatal failure here returns from this function only; the calling test goes on. The count is
// asserted first because the loop indexes both lists with the same i.
void ExpectRows(const Ostrel& app, const std::vector<RowText>& want) {
  const auto rows = Rows(app);
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " " + Narrow(want[i].name));
    // The first cell is blank because column 0 carries just the tick box.
    const std::vector<std::wstring> cells{L"", want[i].cg, want[i].name, want[i].start, want[i].end, want[i].size};
    EXPECT_EQ(rows[i].cells, cells);
    EXPECT_TRUE(rows[i].checked) << "every row is ticked when it is added";
  }
}

// GoogleTest builds a new fixture for each test, so ticks, the remembered filter and the files do
// not pass from one test to the next.
class OstrelOpen : public ::testing::Test {
 protected:
  // The program starts without a file, so the list is empty until a test opens one. One file name
  // has a space and the other has Cyrillic letters, so both kinds pass through the dialog and the
  // field.
  void SetUp() override {
    ASSERT_TRUE(app_.Start());
    edge_ = app_.Folder() / L"edge cases.shx";
    second_ = app_.Folder() / L"второй.shx";
    WriteSuperfile(edge_, EdgeCaseTable());
    WriteSuperfile(second_, SecondTable());
  }
  Ostrel app_;
  fs::path edge_;
  fs::path second_;
};

TEST_F(OstrelOpen, SuperfileChosenInTheDialogFillsTheRowsAllTicked) {
  ASSERT_TRUE(OpenThroughDialog(app_, edge_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  // Compared as paths, not as strings, so a different kind of separator does not count as a
  // difference.
  EXPECT_EQ(fs::path(TextOf(app_.FileName())), edge_) << "the field shows the full path";
  ExpectRows(app_, kEdgeCaseRows);
  // The listing touches neither the status label nor the progress bar.
  EXPECT_EQ(TextOf(app_.Status()), L"Status");
  EXPECT_EQ(ReadProgress(app_.Progress()).pos, 0);
}

TEST_F(OstrelOpen, OpenDialogHasItsTitleFilterAndOptions) {
  // The click has to be posted: a sent one would not return before the modal dialog closed, and
  // the test could not look at it.
  PostClick(app_.OpenButton());
  HWND dialog = WaitForOwnedDialog(app_);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(TextOf(dialog), L"Opened SHX FIles");
  HWND types = GetDlgItem(dialog, cmb1);
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(ComboItems(types), (std::vector<std::wstring>{L"SHX FIle (*.shx)", L"All Files (*.*)"}));
  EXPECT_EQ(ComboSelection(types), 0) << "the first entry is in force at first";
  // The check box may be absent or merely hidden; both count as not shown.
  HWND read_only = GetDlgItem(dialog, chx1);
  EXPECT_TRUE(read_only == nullptr || !IsVisible(read_only)) << "the dialog shows a read-only check box";
  ASSERT_NE(FileNameBox(dialog), nullptr);
  EXPECT_EQ(TextOf(FileNameBox(dialog)), L"") << "the first dialog offers no name";
  EXPECT_TRUE(StyleOf(dialog) & WS_THICKFRAME) << "the dialog can be resized";
  ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
  EXPECT_TRUE(WaitForClosed(dialog));
}

TEST_F(OstrelOpen, DialogOffersTheLastChoiceAndItsFilterAndNothingAfterACancel) {
  // The filter index counts from 0. The second entry is picked because the first is the default,
  // and a remembered 0 could not be told from a forgotten one.
  ASSERT_TRUE(OpenThroughDialog(app_, edge_, 1));  // picked with "All Files (*.*)" in force
  ASSERT_TRUE(WaitForNoDialog(app_));

  PostClick(app_.OpenButton());
  HWND dialog = WaitForOwnedDialog(app_);
  ASSERT_NE(dialog, nullptr);
  const std::wstring offered = TextOf(FileNameBox(dialog));
  // The dialog may offer the whole path or just the file name, so both are accepted.
  EXPECT_TRUE(offered == edge_.wstring() || offered == edge_.filename().wstring()) << Narrow(offered);
  EXPECT_EQ(ComboSelection(GetDlgItem(dialog, cmb1)), 1) << "the filter entry of the last choice";
  ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
  ASSERT_TRUE(WaitForClosed(dialog));
  ASSERT_TRUE(WaitForNoDialog(app_));

  // The third dialog separates the two memories: the cancel before it drops the name but leaves
  // the filter entry alone.
  PostClick(app_.OpenButton());
  dialog = WaitForOwnedDialog(app_);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(TextOf(FileNameBox(dialog)), L"") << "after a cancel the dialog offers no name";
  EXPECT_EQ(ComboSelection(GetDlgItem(dialog, cmb1)), 1) << "a cancel keeps the filter entry";
  ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
  ASSERT_TRUE(WaitForClosed(dialog));
}

TEST_F(OstrelOpen, SecondSuperfileReplacesTheRowsAllTickedAgain) {
  ASSERT_TRUE(OpenThroughDialog(app_, edge_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  // Row 0 exists in both lists, so a tick state kept by position would show in the second one; row
  // 3 exists only in the first and would show on the way back.
  ASSERT_TRUE(ClickCheckBox(app_, 0));
  ASSERT_TRUE(ClickCheckBox(app_, 3));
  // Proves that the click did untick the row; without it "ticked again" would hold for a list that
  // was never changed.
  ASSERT_FALSE(Rows(app_)[3].checked);

  ASSERT_TRUE(OpenThroughDialog(app_, second_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  EXPECT_EQ(fs::path(TextOf(app_.FileName())), second_);
  ExpectRows(app_, kSecondRows);

  // And back: the first superfile's rows, every one ticked again.
  ASSERT_TRUE(OpenThroughDialog(app_, edge_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  ExpectRows(app_, kEdgeCaseRows);
}

TEST_F(OstrelOpen, FileThatIsNoSuperfileIsRefusedAndTheRowsStay) {
  ASSERT_TRUE(OpenThroughDialog(app_, edge_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  ASSERT_TRUE(ClickCheckBox(app_, 1));
  // Taken once, before the first refused file, so a change made by one of the four files is still
  // seen after the later ones.
  const auto before = Rows(app_);

  // The lower-case entry is 9013 bytes long, so it is not refused merely for being short like the
  // other three.
  const struct {
    const char* what;
    std::string bytes;
  } refused[] = {
      {"text", "This is no superfile at all\r\n"},
      {"magic in lower case", "p2k superfile" + std::string(9000, ' ')},
      {"magic cut short", "P2K Superfil"},
      {"empty file", ""},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    const fs::path file = app_.Folder() / (std::string("refused ") + r.what + ".shx");
    WriteBytes(file, r.bytes);
    PostClick(app_.OpenButton());
    HWND dialog = WaitForOwnedDialog(app_);
    ASSERT_NE(dialog, nullptr);
    // The dialog is answered step by step here because a second one, the message box, follows it
    // and has to be read before it goes.
    ASSERT_TRUE(ChooseInOpenDialog(dialog, file));
    HWND box = WaitForOwnedDialog(app_);
    ASSERT_NE(box, nullptr) << "no message";
    const auto view = AnswerMessageBox(box);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->text, kNotSuperfile);
    EXPECT_EQ(view->title, L"Error") << "the system's default title";
    EXPECT_NE(view->icon, nullptr) << "an error icon";
    ASSERT_EQ(view->buttons.size(), 1u);
    EXPECT_EQ(view->buttons[0].first, IDOK);
    ASSERT_TRUE(WaitForNoDialog(app_));

    // The field names the rejected file; the list still shows the superfile before, ticks and all.
    EXPECT_EQ(fs::path(TextOf(app_.FileName())), file);
    const auto after = Rows(app_);
    // The loop below indexes both snapshots with one i, so unequal sizes must end the test here.
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].cells, before[i].cells);
      EXPECT_EQ(after[i].checked, before[i].checked);
    }
  }
}

TEST_F(OstrelOpen, CancelChangesNeitherFieldNorList) {
  ASSERT_TRUE(OpenThroughDialog(app_, second_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  ASSERT_TRUE(ClickCheckBox(app_, 1));
  const auto before = Rows(app_);
  const std::wstring field = TextOf(app_.FileName());

  PostClick(app_.OpenButton());
  HWND dialog = WaitForOwnedDialog(app_);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
  ASSERT_TRUE(WaitForClosed(dialog));
  ASSERT_TRUE(WaitForNoDialog(app_));

  EXPECT_EQ(TextOf(app_.FileName()), field);
  const auto after = Rows(app_);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].cells, before[i].cells);
    EXPECT_EQ(after[i].checked, before[i].checked);
  }
}

TEST_F(OstrelOpen, SuperfileWithNoEntryInUseEmptiesTheList) {
  ASSERT_TRUE(OpenThroughDialog(app_, edge_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  // Without rows to begin with, the empty list at the end would prove nothing.
  ASSERT_FALSE(Rows(app_).empty());
  const fs::path empty = app_.Folder() / L"empty table.shx";
  WriteSuperfile(empty, SuperfileSpec{});
  ASSERT_TRUE(OpenThroughDialog(app_, empty));
  ASSERT_TRUE(WaitForNoDialog(app_));
  // The field takes the name of a refused file too, so it is the emptied list that shows this one
  // was accepted.
  EXPECT_TRUE(Rows(app_).empty());
  EXPECT_EQ(fs::path(TextOf(app_.FileName())), empty);
}

TEST_F(OstrelOpen, ClickingAColumnHeaderDoesNothing) {
  ASSERT_TRUE(OpenThroughDialog(app_, edge_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  const auto before = Rows(app_);
  HWND header = reinterpret_cast<HWND>(SendMessageW(app_.List(), LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  RECT r{};
  GetWindowRect(header, &r);
  // The middles of the "Name", "Start" and " Size (byte)" headers.
  for (const int x : {20 + 40 + 50, 20 + 40 + 100 + 32, 20 + 40 + 100 + 65 + 65 + 35}) {
    // With columns 20, 40, 100, 65, 65 and 70 wide, the offsets are 110, 192 and 325, which fall
    // within columns 2, 3 and 5.
    SCOPED_TRACE(x);
    // The rows stand in table order, which is sorted neither up nor down by name, start or size,
    // so a sort on one of these headers would move them.
    MouseClickAt({r.left + x, (r.top + r.bottom) / 2});
    ASSERT_TRUE(WaitForNoDialog(app_));
    const auto after = Rows(app_);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i].cells, before[i].cells);
      EXPECT_EQ(after[i].checked, before[i].checked);
    }
  }
}

TEST_F(OstrelOpen, WindowWithAListedSuperfileIsKeptAsAPicture) {
  ASSERT_TRUE(OpenThroughDialog(app_, edge_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  // One unticked row puts both states of the box into the picture.
  ASSERT_TRUE(ClickCheckBox(app_, 2));
  WaitUntil([&] { return GetForegroundWindow() == app_.Main(); }, std::chrono::milliseconds(3000));
  RedrawWindow(app_.Main(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  // Let the window finish painting: the same picture twice in a row.
  std::optional<Picture> picture;
  WaitUntil(
      [&] {
        // The first pass has nothing to compare with, so at least two captures are made. The
        // newest replaces the older one after the comparison, and on a time-out the last one taken
        // is used.
        auto now = CaptureWindow(app_.Main());
        const bool steady = now && picture && now->pixels == picture->pixels;
        picture = std::move(now);
        return steady;
      },
      std::chrono::milliseconds(5000));
  ASSERT_TRUE(picture);
  const fs::path file = ProgramFolder() / L"ostrel-listed.bmp";
  ASSERT_TRUE(SaveBitmap(*picture, file));
  // Not a blank picture: the window shows more than a few colours.
  std::vector<std::uint32_t> colours(picture->pixels);
  // std::unique drops only neighbouring duplicates, so the pixels are sorted first.
  std::sort(colours.begin(), colours.end());
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  EXPECT_GT(colours.size(), 4u);
}

}  // namespace
}  // namespace ostreltest
