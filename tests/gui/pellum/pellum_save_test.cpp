// Save end to end: the real save dialog answered with a path, the written file compared byte for
// byte with the loader image that the program carries, patched as the ticked options say; the
// cancel, the error box, the success box, a path that cannot be written, an overwrite, and the
// catalogue, which is never written over.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <algorithm>
#include <fstream>

#include "pellum_app.h"

namespace pellumtest {
namespace {

using namespace guitest;

// One text covers the refusals tested below: a malformed, empty or reversed range as well as
// nothing ticked. It does not tell which check refused, so each case has to set up exactly one
// reason.
constexpr wchar_t kMistake[] = L"Mistake of Code groups. Please repeat input of value";
constexpr wchar_t kKept[] = L"The loader is kept without mistakes";

std::string Narrow(const std::wstring& w) { return fs::path(w).string(); }

using Bytes = std::vector<std::uint8_t>;

// The Kelmo loader with `range` at 0xF8.
Bytes KelmoExpected(const std::wstring& range) {
  Bytes image = ResourceOf(PellumExe(), L"LOADER");
  const auto bytes = RangeBytes(range);
  // The copy overwrites in place, so the image keeps its length. A range takes eight bytes, 0xF8
  // to 0xFF, and everything else must match the resource.
  std::copy(bytes.begin(), bytes.end(), image.begin() + 0xF8);
  return image;
}

// The Tarvy loader with its table at 0x100: FF, and the ranges of the given code groups.
Bytes TarvyExpected(const std::vector<std::pair<int, std::wstring>>& groups) {
  Bytes image = ResourceOf(PellumExe(), L"LOADER2");
  // The fill has to come before the ranges, or it would wipe them. It covers 0x100 to 0x19F, which
  // is 160 bytes or 20 slots of eight.
  std::fill(image.begin() + 0x100, image.begin() + 0x1A0, 0xFF);
  for (const auto& [group, range] : groups) {
    const auto bytes = RangeBytes(range);
    // Groups count from 1. Group 5 goes to 0x100 + 8 * 4 = 0x120, while a group 0 would land at
    // 0xF8, in front of the table.
    std::copy(bytes.begin(), bytes.end(), image.begin() + 0x100 + 8 * (group - 1));
  }
  return image;
}

class PellumSave : public ::testing::Test {
 protected:
  // An ASSERT that fails in this or another helper leaves that helper alone; the test body goes on
  // with its next line unless it checks for the failure.
  void Start(const std::optional<fs::path>& catalogue) { ASSERT_TRUE(app_.Start(catalogue)); }

  // Clicks Save and returns the dialog it opens (a save dialog or a message box).
  HWND ClickSave() {
    PostClick(app_.SaveButton());
    // The dialog is still open on return and keeps the main window disabled, so the caller has to
    // answer or cancel it before the next click.
    return WaitForDialog(app_.Pid(), app_.Main());
  }

  // Checks that `dialog` is the save dialog offering `default_name`.
  void ExpectSaveDialog(HWND dialog, const std::wstring& default_name) {
    ASSERT_NE(dialog, nullptr) << "no save dialog";
    // A message box has no file name box, so this wait tells the two kinds of dialog apart, and it
    // has to come before the name is read.
    ASSERT_NE(WaitForFileNameBox(dialog), nullptr) << "not a file dialog: " << Narrow(TextOf(dialog));
    EXPECT_EQ(TextOf(dialog), L"Saving Loader");
    EXPECT_EQ(TextOf(FileNameBox(dialog)), default_name);
    HWND types = GetDlgItem(dialog, 1136);  // the file-type list of the dialog
    // The type list is checked when the dialog has a control with this id; a dialog without one
    // still passes.
    if (types != nullptr) {
      EXPECT_EQ(ComboItems(types), (std::vector<std::wstring>{L"Ldr (*.bin; *.ldr)", L"All Files (*.*)"}));
    }
    EXPECT_FALSE(IsEnabled(app_.Main())) << "the save dialog is modal";
  }

  // Checks the message box that follows `dialog` and presses its OK.
  void ExpectBoxAfter(HWND dialog, const std::wstring& title, const std::wstring& text, const wchar_t* icon) {
    // The save dialog and the box are both looked for under the main window, so the first must be
    // gone before the second is searched, or it could be taken for the box.
    ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
    HWND box = WaitForDialog(app_.Pid(), app_.Main());
    ASSERT_NE(box, nullptr) << "no message box";
    ExpectBox(box, title, text, icon);
  }

  void ExpectBox(HWND box, const std::wstring& title, const std::wstring& text, const wchar_t* icon) {
    const auto view = ReadMessageBox(box);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title, title);
    EXPECT_EQ(view->text, text);
    // A single OK button. The count is asserted first because the next line reads element 0.
    ASSERT_EQ(view->buttons.size(), 1u);
    EXPECT_EQ(view->buttons[0].first, IDOK);
    ASSERT_NE(view->icon, nullptr) << "the box shows no icon";
    // The icon has to be close to the expected one and also less like the other. A likeness of
    // 0.95 to the expected icon and 0.97 to the other would pass the first check and fail the
    // second. The first is polled for up to five seconds.
    const wchar_t* other = icon == IDI_ERROR ? IDI_INFORMATION : IDI_ERROR;
    EXPECT_TRUE(WaitUntil([&] { return IconLikeness(view->icon, icon) > 0.9; }, std::chrono::milliseconds(5000)))
        << "not the expected icon";
    EXPECT_LT(IconLikeness(view->icon, other), IconLikeness(view->icon, icon));
    ASSERT_TRUE(PressDialogButton(box, IDOK));
    EXPECT_TRUE(WaitForClosed(box));
    // Waits until the main window accepts input again, so that the caller can go straight on to
    // the next click.
    EXPECT_TRUE(WaitUntil([&] { return IsEnabled(app_.Main()); }));
  }

  // Answers the save dialog with `path` and checks the success box.
  void SaveTo(HWND dialog, const fs::path& path) {
    // `path` must not exist yet. An existing file brings the overwrite prompt first, and the wait
    // for the dialog to close would then fail.
    ASSERT_TRUE(AnswerFileDialog(dialog, path));
    ExpectBoxAfter(dialog, L"Information", kKept, IDI_INFORMATION);
  }

  // Clicks Save and expects the error box, with no save dialog before it.
  void ExpectMistake() {
    HWND box = ClickSave();
    ASSERT_NE(box, nullptr);
    // The first dialog after the click must already be the error box: the input is checked before
    // a path is asked for.
    EXPECT_EQ(FileNameBox(box), nullptr) << "a save dialog opened";
    ExpectBox(box, L"Error", kMistake, IDI_ERROR);
  }

  std::vector<std::wstring> OutFiles() const {
    std::vector<std::wstring> names;
    // The order of a directory iteration is unspecified, so callers compare the result with an
    // empty list or a single name.
    for (const auto& entry : fs::directory_iterator(out_.Path())) names.push_back(entry.path().filename().wstring());
    return names;
  }

  Pellum app_;
  TempFolder out_;
};

TEST_F(PellumSave, KelmoLoaderGetsTheTickedRangeAt0xF8) {
  Start(DataFile(L"three_entries.ini"));  // Example Platform B selected, Full Memory ticked
  // Read before the save, so the expected bytes come from what the window showed when Save was
  // clicked.
  const std::wstring full = TextOf(app_.Range(kFullRow));
  HWND dialog = ClickSave();
  ExpectSaveDialog(dialog, L"LdrByKelmo.bin");
  if (const auto picture = CaptureWindow(dialog)) SaveBitmap(*picture, ProgramFolder() / L"pellum-save-dialog.bmp");
  // Cyrillic letters and an umlaut together, so that a path squeezed through a narrow encoding on
  // its way to the file would probably not arrive intact.
  const fs::path out = out_.Path() / L"Загрузчик ü.bin";
  SaveTo(dialog, out);
  EXPECT_EQ(ReadFileBytes(out), KelmoExpected(full));
  EXPECT_EQ(OutFiles(), std::vector<std::wstring>{out.filename().wstring()}) << "only the file itself";
}

TEST_F(PellumSave, KelmoLoaderTakesAnyTickedOptionsRange) {
  Start(DataFile(L"rules.ini"));
  const struct {
    const char* what;
    std::size_t row;
    const wchar_t* custom;  // typed into Custom Memory first, when given
  } cases[] = {
      {"Boot", 0, nullptr},
      {"Sign", 8, nullptr},
      {"Custom typed in small letters", kCustomRow, L"a0b1c2d3-e4f5a6b7"},
      {"Full of the first Alpha", kFullRow, nullptr},
  };
  // The list is Spelling, Alpha, alpha, Beta, Alpha, Broken, so 4 is the lower Alpha. Either one
  // would load the same ranges, as equal names take the first entry in the file.
  SelectComboItem(app_.ModelBox(), 4);  // the first Alpha of the file: every range present
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.custom) {
      ReplaceText(app_.Range(kCustomRow), c.custom);
    }
    // Under Kelmo the click moves the single tick, so no case has to clear what the one before
    // left.
    ASSERT_TRUE(ClickOption(app_, c.row));
    const std::wstring range = TextOf(app_.Range(c.row));
    HWND dialog = ClickSave();
    ExpectSaveDialog(dialog, L"LdrByKelmo.bin");
    // A new name for each case keeps the overwrite prompt away, which SaveTo does not answer.
    const fs::path out = out_.Path() / (L"kelmo" + std::to_wstring(n++) + L".ldr");
    SaveTo(dialog, out);
    EXPECT_EQ(ReadFileBytes(out), KelmoExpected(range));
  }
}

TEST_F(PellumSave, KelmoFullMemoryOfZerosWithoutCatalogue) {
  Start(std::nullopt);
  ASSERT_TRUE(ClickOption(app_, kFullRow));
  HWND dialog = ClickSave();
  ExpectSaveDialog(dialog, L"LdrByKelmo.bin");
  const fs::path out = out_.Path() / L"zeros.bin";
  SaveTo(dialog, out);
  const Bytes written = ReadFileBytes(out);
  Bytes expected = ResourceOf(PellumExe(), L"LOADER");
  // The expected bytes are written out here without RangeBytes, as a check that does not lean on
  // that helper. It also shows that a range whose start equals its end is accepted: it is a start
  // above the end that is refused.
  std::fill(expected.begin() + 0xF8, expected.begin() + 0x100, 0);
  EXPECT_EQ(written, expected);
}

TEST_F(PellumSave, TarvyLoaderGetsEveryTickedCodeGroupInItsSlot) {
  Start(DataFile(L"rules.ini"));
  SelectComboItem(app_.ModelBox(), 4);  // the first Alpha
  SelectComboItem(app_.LoaderBox(), 1);
  const struct {
    const char* what;
    std::vector<std::size_t> rows;
  } cases[] = {
      {"Flash and Boot", {4, 0}},
      {"Sign only", {8}},
      {"all nine", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Under Tarvy a click toggles, so ticks left from the last case would add their ranges to the
    // file, and clicking such a row again would untick it.
    for (std::size_t row = 0; row < kCodeGroupRows; ++row) {  // untick what the last case left
      if (IsChecked(app_.Option(row))) {
        ASSERT_TRUE(ClickOption(app_, row));
      }
    }
    std::vector<std::pair<int, std::wstring>> groups;
    for (const std::size_t row : c.rows) {
      ASSERT_TRUE(ClickOption(app_, row));
      // The group number comes from the row table, since rows and code groups are numbered
      // differently: row 0 is Boot, which is code group 5.
      groups.emplace_back(kRowTable[row].code_group, TextOf(app_.Range(row)));
    }
    HWND dialog = ClickSave();
    ExpectSaveDialog(dialog, L"LdrByTarvy.bin");
    const fs::path out = out_.Path() / (L"tarvy" + std::to_wstring(n++) + L".bin");
    SaveTo(dialog, out);
    EXPECT_EQ(ReadFileBytes(out), TarvyExpected(groups));
  }
}

TEST_F(PellumSave, RefusedInputShowsTheErrorBoxAndWritesNothing) {
  Start(DataFile(L"rules.ini"));
  const struct {
    const char* what;
    int model;        // index in the Model or Platform box
    int loader;       // 0 Kelmo, 1 Tarvy
    std::size_t row;  // ticked after the picks; kRows for none
    const wchar_t* custom;
  } cases[] = {
      {"Custom Memory with 16 characters", 4, 0, kCustomRow, L"00000000-0000000"},
      {"Custom Memory with 18 characters", 4, 0, kCustomRow, L"00000000-000000000"},
      {"Custom Memory that is not hexadecimal", 4, 0, kCustomRow, L"0000000G-00000000"},
      {"Full Memory ticked with an empty range", 0, 0, kFullRow, nullptr},
      {"Tarvy loader with nothing ticked", 4, 1, kRows, nullptr},
      {"Custom Memory that starts above its end", 4, 0, kCustomRow, L"10000010-10000000"},
      {"Custom Memory that starts one above its end, in small letters", 4, 0, kCustomRow, L"a0000001-a0000000"},
      {"Panic of the catalogue that starts above its end", 5, 0, 2, nullptr},
      {"the same under the Tarvy loader", 5, 1, 2, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SelectComboItem(app_.ModelBox(), c.model);
    SelectComboItem(app_.LoaderBox(), c.loader);
    // Typed after both picks, because a loader change puts Custom Memory back to its default.
    if (c.custom) {
      ReplaceText(app_.Range(kCustomRow), c.custom);
    }
    // In the last case Panic is still ticked from the Kelmo case before it, as the switch keeps a
    // ticked code group. Another click would untick it, and the same error box would then appear
    // for having nothing ticked.
    if (c.row < kRows && !IsChecked(app_.Option(c.row))) {
      ASSERT_TRUE(ClickOption(app_, c.row));
    }
    ExpectMistake();
  }
  EXPECT_TRUE(OutFiles().empty());
}

TEST_F(PellumSave, TarvyRefusesWhenAnyTickedRangeIsMalformedWhereverItsRow) {
  Start(DataFile(L"rules.ini"));
  const int broken = static_cast<int>(ComboItems(app_.ModelBox()).size()) - 1;  // first in the file, last listed
  ASSERT_EQ(TextOf(app_.ModelBox()), L"Spelling");
  SelectComboItem(app_.ModelBox(), broken);
  // Broken's short Boot text confirms that the pick loaded the entry the cases below depend on.
  ASSERT_EQ(TextOf(app_.Range(0)), L"1234");
  SelectComboItem(app_.LoaderBox(), 1);
  const struct {
    const char* what;
    std::vector<std::size_t> rows;
  } cases[] = {
      {"a short Boot range before a good Flash range", {0, 4}},
      {"a Pds range with a letter that is no hex digit, with Flash", {1, 4}},
      {"the short Boot range alone", {0}},
      {"a good Flash range and a Panic range that starts above its end", {4, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t row = 0; row < kCodeGroupRows; ++row) {
      if (IsChecked(app_.Option(row))) {
        ASSERT_TRUE(ClickOption(app_, row));
      }
    }
    for (const std::size_t row : c.rows) ASSERT_TRUE(ClickOption(app_, row));
    ExpectMistake();
  }
  EXPECT_TRUE(OutFiles().empty());
}

TEST_F(PellumSave, NothingTickedWithoutCatalogueShowsTheErrorBox) {
  Start(std::nullopt);
  // Without a catalogue nothing is ticked at start-up, so Save has no range to use.
  ExpectMistake();
}

TEST_F(PellumSave, CancelWritesNothingShowsNothingAndTheNextSaveOffersTheDefaultNameAgain) {
  Start(DataFile(L"three_entries.ini"));
  HWND dialog = ClickSave();
  ExpectSaveDialog(dialog, L"LdrByKelmo.bin");
  // Puts another name into the box before the cancel. If Pellum kept it, the second dialog below
  // would offer it in place of the default.
  SendMessageW(FileNameBox(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"something else.bin"));
  ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
  ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
  EXPECT_EQ(FindDialog(app_.Pid(), app_.Main(), false), nullptr) << "a box followed the cancel";
  EXPECT_TRUE(IsEnabled(app_.Main()));

  dialog = ClickSave();
  ExpectSaveDialog(dialog, L"LdrByKelmo.bin");
  ASSERT_TRUE(PressDialogButton(dialog, IDCANCEL));
  ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
  EXPECT_EQ(FindDialog(app_.Pid(), app_.Main(), false), nullptr);
  EXPECT_TRUE(OutFiles().empty());
}

TEST_F(PellumSave, APathThatCannotBeWrittenIsNamedInAnErrorBox) {
  Start(DataFile(L"three_entries.ini"));
  HWND dialog = ClickSave();
  ExpectSaveDialog(dialog, L"LdrByKelmo.bin");
  // A file in a folder that is not there.
  const fs::path out = out_.Path() / L"no such folder" / L"LdrByKelmo.bin";
  ASSERT_TRUE(AnswerFileDialog(dialog, out));
  ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
  HWND box = WaitForDialog(app_.Pid(), app_.Main());
  ASSERT_NE(box, nullptr);
  const auto view = ReadMessageBox(box);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->title, L"Error");
  // The exact wording is left open: the message has to contain the file name and must not be the
  // success text.
  EXPECT_NE(view->text.find(L"LdrByKelmo.bin"), std::wstring::npos) << Narrow(view->text);
  EXPECT_NE(view->text, kKept);
  RecordProperty("unwritable_path_message", Narrow(view->text));
  // The name has 14 characters, so the message needs more than 24. A box with little beyond the
  // name fails.
  EXPECT_GT(view->text.size(), out.filename().wstring().size() + 10) << "the reason is given too";
  ASSERT_TRUE(view->icon);
  EXPECT_TRUE(WaitUntil([&] { return IconLikeness(view->icon, IDI_ERROR) > 0.9; }, std::chrono::milliseconds(5000)));
  ASSERT_TRUE(PressDialogButton(box, IDOK));
  EXPECT_TRUE(WaitForClosed(box));
  // A refused save must not create the missing folder on the way.
  EXPECT_FALSE(fs::exists(out.parent_path()));
  EXPECT_TRUE(OutFiles().empty());
}

TEST_F(PellumSave, AnExistingFileIsReplacedOnlyAfterTheUserAgrees) {
  Start(DataFile(L"three_entries.ini"));
  const fs::path out = out_.Path() / L"existing.bin";
  { std::ofstream(out, std::ios::binary) << "an older file"; }
  const Bytes old = ReadFileBytes(out);

  HWND dialog = ClickSave();
  ExpectSaveDialog(dialog, L"LdrByKelmo.bin");
  ASSERT_TRUE(AnswerFileDialog(dialog, out));
  // The prompt belongs to the save dialog and not to the main window, so it is looked for under
  // `dialog`.
  HWND prompt = WaitForDialog(app_.Pid(), dialog);
  ASSERT_NE(prompt, nullptr) << "no overwrite prompt";
  auto view = ReadMessageBox(prompt);
  ASSERT_TRUE(view);
  // The system's prompt: a question with Yes and No (whether it names the file is the system's affair).
  std::vector<int> ids;
  for (const auto& button : view->buttons) ids.push_back(button.first);
  EXPECT_NE(std::find(ids.begin(), ids.end(), IDYES), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), IDNO), ids.end());
  ASSERT_TRUE(PressDialogButton(prompt, IDNO));  // back to the dialog, nothing written
  EXPECT_TRUE(WaitForClosed(prompt));
  // After No the same save dialog is still open, and its handle is used again for the second
  // answer.
  EXPECT_TRUE(IsWindow(dialog));
  EXPECT_EQ(ReadFileBytes(out), old);

  ASSERT_TRUE(AnswerFileDialog(dialog, out));
  prompt = WaitForDialog(app_.Pid(), dialog);
  ASSERT_NE(prompt, nullptr) << "no overwrite prompt";
  ASSERT_TRUE(PressDialogButton(prompt, IDYES));
  // Yes closes the prompt and then the save dialog. The success box comes up under the main window
  // after that, which is the order ExpectBoxAfter waits for.
  ExpectBoxAfter(dialog, L"Information", kKept, IDI_INFORMATION);
  EXPECT_EQ(ReadFileBytes(out), KelmoExpected(TextOf(app_.Range(kFullRow))));
  EXPECT_EQ(OutFiles(), std::vector<std::wstring>{L"existing.bin"});
}

// The catalogue beside Pellum.exe is its input: Save refuses to write the loader over it, by its
// name or by a second hard link, after the user agreed to replace it; the catalogue stays.
TEST_F(PellumSave, TheCatalogueIsNeverWrittenOver) {
  Start(DataFile(L"three_entries.ini"));
  const Bytes catalogue = ReadFileBytes(app_.CataloguePath());
  const fs::path hard = out_.Path() / L"second name.ini";
  // A second name for the same file, in another folder. Comparing paths would not reveal that it
  // is the catalogue. Hard links need both names on one volume, and the call throws if it cannot
  // make one.
  fs::create_hard_link(app_.CataloguePath(), hard);
  for (const fs::path& target : {app_.CataloguePath(), hard}) {
    SCOPED_TRACE(Narrow(target.wstring()));
    HWND dialog = ClickSave();
    ExpectSaveDialog(dialog, L"LdrByKelmo.bin");
    ASSERT_TRUE(AnswerFileDialog(dialog, target));
    // The system's prompt comes first and gets a Yes, so the refusal that follows is Pellum's own
    // and not the result of a user who declined.
    HWND prompt = WaitForDialog(app_.Pid(), dialog);
    ASSERT_NE(prompt, nullptr) << "no overwrite prompt";
    ASSERT_TRUE(PressDialogButton(prompt, IDYES));
    ASSERT_TRUE(WaitForDialogToClose(dialog, app_.Main()));
    HWND box = WaitForDialog(app_.Pid(), app_.Main());
    ASSERT_NE(box, nullptr) << "no error box";
    const auto view = ReadMessageBox(box);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->title, L"Error");
    // rfind with position 0 can match at the very start alone, so this checks how the message
    // begins.
    EXPECT_EQ(view->text.rfind(L"cannot write \"", 0), 0u) << Narrow(view->text);
    EXPECT_NE(view->text.find(target.filename().wstring() + L"\": it is the input \""), std::wstring::npos)
        << Narrow(view->text);
    // The backslash, the 13 characters of CodeGroup.ini and the closing quote make 15. The input
    // is named by the catalogue's own path even when the target was the hard link.
    EXPECT_EQ(view->text.substr(view->text.size() - 15), L"\\CodeGroup.ini\"") << Narrow(view->text);
    ASSERT_TRUE(PressDialogButton(box, IDOK));
    EXPECT_TRUE(WaitForClosed(box));
    EXPECT_EQ(ReadFileBytes(app_.CataloguePath()), catalogue);
    // Both names are read: writing in place would change the two together, while replacing the
    // link with a new file would show under this name alone.
    EXPECT_EQ(ReadFileBytes(hard), catalogue);
  }
  EXPECT_EQ(OutFiles(), std::vector<std::wstring>{L"second name.ini"});
}

}  // namespace
}  // namespace pellumtest
