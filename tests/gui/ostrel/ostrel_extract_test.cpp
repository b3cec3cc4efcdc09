// The Extract command as a user drives it: rows unticked with the mouse, the code-group files
// beside the superfile compared byte for byte with the images worked out from the records the
// test wrote, the time box, the window after the run, the failures the user is told of, and
// input that arrives while a run is under way.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <cwctype>
#include <functional>
#include <iostream>
#include <map>

#include "ostrel_app.h"
#include "superfile_writer.h"

namespace ostreltest {
namespace {

using namespace guitest;

// "Time: M min S sec" with S below 60.
bool IsTimeText(const std::wstring& text) {
  unsigned minutes = 0;
  unsigned seconds = 0;
  wchar_t tail[8] = {};
  if (swscanf(text.c_str(), L"Time: %u min %u sec%7ls", &minutes, &seconds, tail) != 2) return false;
  return seconds < 60 && text == L"Time: " + std::to_wstring(minutes) + L" min " + std::to_wstring(seconds) + L" sec";
}

void ExpectTimeBox(const RunBoxes& boxes) {
  ASSERT_TRUE(boxes.time) << "no time box";
  EXPECT_TRUE(IsTimeText(boxes.time->text)) << Narrow(boxes.time->text);
  EXPECT_EQ(boxes.time->title, kCaption);
  EXPECT_EQ(boxes.time->icon, nullptr) << "the time box has no icon";
  ASSERT_EQ(boxes.time->buttons.size(), 1u);
  EXPECT_EQ(boxes.time->buttons[0].first, IDOK);
}

void ExpectWindowAfterRun(const Ostrel& app) {
  EXPECT_EQ(TextOf(app.Status()), L"") << "the status label is emptied";
  EXPECT_EQ(ReadProgress(app.Progress()).pos, 0);
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// The file of each row, by its "# CG" and "Start" texts.
struct Row {
  std::size_t entry;
  Range range;
  const wchar_t* cg;
  const wchar_t* start;
};

class OstrelExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.Start());
    folder_ = app_.Folder() / L"fw 1";
    fs::create_directories(folder_);
    superfile_ = folder_ / L"phone.shx";
  }

  // Writes the superfile, opens it through the dialog and checks that it lists `rows`.
  void OpenSuperfile(const SuperfileSpec& spec, const std::vector<Row>& rows) {
    WriteSuperfile(superfile_, spec);
    ASSERT_TRUE(OpenThroughDialog(app_, superfile_));
    ASSERT_TRUE(WaitForNoDialog(app_));
    const auto listed = Rows(app_);
    ASSERT_EQ(listed.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ASSERT_EQ(listed[i].cells[1], rows[i].cg);
      ASSERT_EQ(listed[i].cells[3], rows[i].start);
    }
  }

  fs::path FileOf(const Row& row) const { return OutputFile(superfile_, row.cg, row.start); }

  // A run from a click on Extract that shows only the time box, leaves no temporary file and
  // leaves the window as before.
  void ExtractWithoutErrors() {
    const RunBoxes boxes = ExtractAndAnswer(app_, folder_);
    for (const auto& e : boxes.errors) ADD_FAILURE() << "unexpected box: " << Narrow(e.text);
    ExpectTimeBox(boxes);
    EXPECT_TRUE(boxes.folder_clean_at_time_box) << "temporary files left when the time box showed";
    ASSERT_TRUE(WaitForNoDialog(app_));
    ExpectWindowAfterRun(app_);
  }

  // Every ticked row's file holds its image; an unticked row has none.
  void ExpectFiles(const std::vector<Record>& records, const std::vector<Row>& rows, const std::vector<bool>& ticked) {
    std::vector<Range> ranges;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (ticked[i]) ranges.push_back(rows[i].range);
    }
    std::size_t slot = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(Narrow(FileOf(rows[i]).filename().wstring()));
      if (!ticked[i]) {
        EXPECT_FALSE(fs::exists(FileOf(rows[i]))) << "a file for an unticked row";
        continue;
      }
      ASSERT_TRUE(fs::is_regular_file(FileOf(rows[i])));
      const auto want = ExpectedImage(records, ranges, slot++);
      const auto got = ReadBytes(FileOf(rows[i]));
      EXPECT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "the file differs from the code group's image";
    }
  }

  std::vector<std::wstring> TempFiles() const {
    std::vector<std::wstring> temps;
    for (const std::wstring& name : FolderNames(folder_)) {
      if (name.size() >= 4 && name.compare(name.size() - 4, 4, L".tmp") == 0) temps.push_back(name);
    }
    return temps;
  }

  Ostrel app_;
  fs::path folder_;
  fs::path superfile_;
};

// Four code groups; the records of each are interleaved with the others' and with records in no
// range, one of them leaves a gap and one goes back.
const std::vector<Row> kFourRows = {
    {0, {0x03FC0000, 0x03FC7FFF}, L"", L"03FC0000"},
    {2, {0x10000000, 0x1000FFFF}, L"CG0", L"10000000"},
    {7, {0x10020000, 0x1003FFFF}, L"CG5", L"10020000"},
    {9, {0x10040000, 0x1004FFFF}, L"CG7", L"10040000"},
};

SuperfileSpec FourCodeGroups() {
  SuperfileSpec spec;
  for (const Row& row : kFourRows) spec.table[row.entry] = row.range;
  auto add = [&](std::vector<Record> records) {
    spec.records.insert(spec.records.end(), records.begin(), records.end());
  };
  add(RecordRun(0x03FC0000, 40, 1));
  add(RecordRun(0x10000000, 30, 2));
  add(RecordRun(0x20000000, 5, 3));  // in no code group
  add(RecordRun(0x10020000, 50, 4));
  add(RecordRun(0x10000000 + 32 * 40, 10, 5));  // CG0 again, after a gap of 320 bytes
  add(RecordRun(0x10040000, 25, 6));
  add(RecordRun(0x10000000 + 32 * 5, 3, 7));  // CG0 goes back over bytes already written
  add(RecordRun(0x03FC0000 + 32 * 40, 12, 8));
  Record short_record{0x10040000 + 32 * 25, {0xDE, 0xAD, 0xBE}};  // fewer bytes than the others
  spec.records.push_back(short_record);
  return spec;
}

TEST_F(OstrelExtract, TickedRowsGoToTheirFilesAndUntickedOnesDoNot) {
  const SuperfileSpec spec = FourCodeGroups();
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kFourRows));
  ASSERT_TRUE(ClickCheckBox(app_, 2));  // CG5 is not wanted
  const auto rows = Rows(app_);
  const std::vector<bool> ticked{true, true, false, true};
  for (std::size_t i = 0; i < ticked.size(); ++i) ASSERT_EQ(rows[i].checked, ticked[i]);

  ASSERT_NO_FATAL_FAILURE(ExtractWithoutErrors());
  ExpectFiles(spec.records, kFourRows, ticked);
  EXPECT_EQ(FolderNames(folder_).size(), 4u) << "the superfile and three code-group files";

  // A second run over files that exist replaces them with the same bytes, and the list is as it was.
  ASSERT_TRUE(ClickCheckBox(app_, 2));
  const RunBoxes again = ExtractAndAnswer(app_, folder_);
  EXPECT_TRUE(again.errors.empty());
  ExpectTimeBox(again);
  ASSERT_TRUE(WaitForNoDialog(app_));
  ExpectFiles(spec.records, kFourRows, {true, true, true, true});
}

TEST_F(OstrelExtract, LineEndsOfEveryKindGiveTheSameFiles) {
  for (const char* line_end : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(std::to_string(std::string(line_end).size()) + (line_end[0] == '\r' ? " CR" : " LF"));
    SuperfileSpec spec = FourCodeGroups();
    spec.line_end = line_end;
    ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kFourRows));
    const RunBoxes boxes = ExtractAndAnswer(app_, folder_);
    EXPECT_TRUE(boxes.errors.empty());
    ExpectTimeBox(boxes);
    ASSERT_TRUE(WaitForNoDialog(app_));
    ExpectFiles(spec.records, kFourRows, {true, true, true, true});
  }
}

TEST_F(OstrelExtract, AllThirtyRowsAreExtracted) {
  SuperfileSpec spec;
  std::vector<Row> rows;
  std::vector<std::wstring> cgs;
  std::vector<std::wstring> starts;
  for (std::size_t i = 0; i < 30; ++i) {
    const std::uint32_t start = 0x20000000u + static_cast<std::uint32_t>(i) * 0x10000u;
    spec.table[i] = {start, start + 0xFFFF};
    cgs.push_back(i < 2 ? L"" : L"CG" + std::to_wstring(i - 2));
    wchar_t hex[9];
    swprintf(hex, 9, L"%08X", start);
    starts.push_back(hex);
  }
  for (std::size_t i = 0; i < 30; ++i) rows.push_back({i, spec.table[i], cgs[i].c_str(), starts[i].c_str()});
  for (std::size_t i = 0; i < 30; ++i) {
    const auto run = RecordRun(spec.table[29 - i].start, 3 + i % 4, static_cast<std::uint32_t>(100 + i));
    spec.records.insert(spec.records.end(), run.begin(), run.end());
  }
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, rows));
  const RunBoxes boxes = ExtractAndAnswer(app_, folder_);
  EXPECT_TRUE(boxes.errors.empty());
  ExpectTimeBox(boxes);
  ASSERT_TRUE(WaitForNoDialog(app_));
  ExpectFiles(spec.records, rows, std::vector<bool>(30, true));
}

TEST_F(OstrelExtract, NothingTickedWritesNothingAndShowsTheTime) {
  const SuperfileSpec spec = FourCodeGroups();
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kFourRows));
  for (int row = 0; row < 4; ++row) ASSERT_TRUE(ClickCheckBox(app_, row));
  const RunBoxes boxes = ExtractAndAnswer(app_, folder_);
  EXPECT_TRUE(boxes.errors.empty());
  ExpectTimeBox(boxes);
  ASSERT_TRUE(WaitForNoDialog(app_));
  ExpectWindowAfterRun(app_);
  EXPECT_EQ(FolderNames(folder_), (std::vector<std::wstring>{L"phone.shx"}));
}

TEST_F(OstrelExtract, BadRecordsAreWrittenAndReportedBeforeTheTime) {
  SuperfileSpec spec = FourCodeGroups();
  spec.records[3].bad_checksum = true;   // RAM downloader, address 03FC0060
  spec.records[45].bad_checksum = true;  // CG0
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kFourRows));
  const RunBoxes boxes = ExtractAndAnswer(app_, folder_);
  ASSERT_EQ(boxes.errors.size(), 1u);
  const std::wstring& text = boxes.errors[0].text;
  EXPECT_NE(text.find(L"2 damaged records"), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(L"03FC0060"), std::wstring::npos) << "the first one's address: " << Narrow(text);
  EXPECT_EQ(boxes.errors[0].title, L"Error");
  EXPECT_NE(boxes.errors[0].icon, nullptr);
  ExpectTimeBox(boxes);
  ASSERT_TRUE(WaitForNoDialog(app_));
  ExpectFiles(spec.records, kFourRows, {true, true, true, true});
}

// A superfile cut short at a line end: every record that is there is whole, yet the files may
// not be: the box before the time says so.
TEST_F(OstrelExtract, ASuperfileCutShortIsReportedBeforeTheTime) {
  const SuperfileSpec spec = FourCodeGroups();
  std::string bytes = SuperfileBytes(spec);
  bytes.resize(bytes.rfind("\r\nS3") + 2);  // the last record and the S7 are gone
  WriteBytes(superfile_, bytes);
  ASSERT_TRUE(OpenThroughDialog(app_, superfile_));
  ASSERT_TRUE(WaitForNoDialog(app_));
  const RunBoxes boxes = ExtractAndAnswer(app_, folder_);
  ASSERT_EQ(boxes.errors.size(), 1u);
  EXPECT_EQ(boxes.errors[0].text, L"no end record (S7): the file may have been cut short")
      << Narrow(boxes.errors[0].text);
  ExpectTimeBox(boxes);
  ASSERT_TRUE(WaitForNoDialog(app_));
}

TEST_F(OstrelExtract, EmptyListAndEmptyFieldSayNoFileIsChosenThenTheTime) {
  const RunBoxes boxes = ExtractAndAnswer(app_, app_.Folder());
  ASSERT_EQ(boxes.errors.size(), 1u);
  EXPECT_EQ(boxes.errors[0].text, L"No SHX file chosen");
  EXPECT_NE(boxes.errors[0].icon, nullptr);
  ExpectTimeBox(boxes);
  ASSERT_TRUE(WaitForNoDialog(app_));
  ExpectWindowAfterRun(app_);
  EXPECT_EQ(FolderNames(app_.Folder()), (std::vector<std::wstring>{L"Ostrel.exe", L"fw 1"}));
}

// The file-name field changed by the user after the listing: the rows stay, the file does not fit.
TEST_F(OstrelExtract, FieldNamingNoSuperfileIsReportedAndNothingIsCreated) {
  const SuperfileSpec spec = FourCodeGroups();
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kFourRows));
  const fs::path text_file = folder_ / L"notes.shx";
  WriteBytes(text_file, "S3 this is not a superfile\r\n");
  const struct {
    const char* what;
    fs::path field;
    std::wstring want;  // the error box's text
  } cases[] = {
      {"no such file", folder_ / L"missing.shx", L"No such file: \"" + (folder_ / L"missing.shx").wstring() + L"\""},
      {"a folder", folder_,
       std::wstring(kNotSuperfile) + L"\r\n\"" + folder_.wstring() + L"\" is a folder, not a superfile"},
      {"not a superfile", text_file, kNotSuperfile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplaceText(app_.FileName(), c.field.wstring());
    ASSERT_EQ(TextOf(app_.FileName()), c.field.wstring());
    const RunBoxes boxes = ExtractAndAnswer(app_, folder_);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0].text, c.want);
    EXPECT_EQ(boxes.errors[0].title, L"Error");
    EXPECT_NE(boxes.errors[0].icon, nullptr);
    ExpectTimeBox(boxes);
    ASSERT_TRUE(WaitForNoDialog(app_));
    ExpectWindowAfterRun(app_);
    EXPECT_EQ(FolderNames(folder_), (std::vector<std::wstring>{L"notes.shx", L"phone.shx"})) << "a file was created";
    EXPECT_EQ(Rows(app_).size(), kFourRows.size());
  }
}

// The list shows one superfile's code groups and Exctract is asked to use them on another table:
// the field names another superfile, or the superfile was replaced since it was listed. Nothing is
// written, the box says why and what to do, and the list stays as it was. Opened as the box says,
// the other superfile is then extracted with its own table.
TEST_F(OstrelExtract, AnotherTableThanTheListedOneIsRefusedAndNothingIsWritten) {
  // Another superfile whose CG0 starts where no row of the list starts.
  const fs::path other = folder_ / L"other.shx";
  const Range other_range{0x10015C00, 0x10025AFF};  // 65,280 bytes
  SuperfileSpec other_layout;
  other_layout.table[2] = other_range;
  other_layout.records = RecordRun(0x10015C00, 20, 9);
  // The listed superfile with its CG5 moved: the same file name, another table.
  SuperfileSpec moved = FourCodeGroups();
  moved.table[7] = {0x10030000, 0x1003FFFF};

  const struct {
    const char* what;
    std::function<void()> change;     // what happens after the listing
    std::vector<std::wstring> names;  // the folder's files afterwards
  } cases[] = {
      {"another superfile's path typed into the field",
       [&] {
         WriteSuperfile(other, other_layout);
         ReplaceText(app_.FileName(), other.wstring());
       },
       {L"other.shx", L"phone.shx"}},
      {"the listed superfile replaced on disk",
       [&] { WriteSuperfile(superfile_, moved); },
       {L"other.shx", L"phone.shx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(OpenSuperfile(FourCodeGroups(), kFourRows));
    c.change();
    const std::wstring field = TextOf(app_.FileName());
    const RunBoxes boxes = ExtractAndAnswer(app_, folder_);
    ASSERT_EQ(boxes.errors.size(), 1u);
    EXPECT_EQ(boxes.errors[0].text, L"Nothing was written: the list shows another file's code groups, not those of \"" +
                                        field + L"\" as it is now; open the file first");
    EXPECT_EQ(boxes.errors[0].title, L"Error");
    EXPECT_NE(boxes.errors[0].icon, nullptr);
    ExpectTimeBox(boxes);
    ASSERT_TRUE(WaitForNoDialog(app_));
    ExpectWindowAfterRun(app_);
    EXPECT_EQ(FolderNames(folder_), c.names) << "a file was created";
    EXPECT_EQ(Rows(app_).size(), kFourRows.size()) << "the list changed";
    EXPECT_EQ(TextOf(app_.FileName()), field);
  }

  // Opened first, as the box says: the other superfile's own table gives its file.
  ASSERT_TRUE(OpenThroughDialog(app_, other));
  ASSERT_TRUE(WaitForNoDialog(app_));
  const auto listed = Rows(app_);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(listed[0].cells[3], L"10015C00");
  ASSERT_NO_FATAL_FAILURE(ExtractWithoutErrors());
  const fs::path file = OutputFile(other, L"CG0", L"10015C00");
  ASSERT_TRUE(fs::is_regular_file(file));
  EXPECT_TRUE(ReadBytes(file) == ExpectedImage(other_layout.records, {other_range}, 0));
  EXPECT_EQ(FolderNames(folder_), (std::vector<std::wstring>{L"other.shx", file.filename().wstring(), L"phone.shx"}));
}

// An output that cannot be put in place: the box names it, the thing in its place stays as it
// was, and no temporary file is left.
TEST_F(OstrelExtract, OutputThatCannotBeWrittenIsNamedAndLeftAsItWas) {
  const SuperfileSpec spec = FourCodeGroups();
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kFourRows));
  const struct {
    const char* what;
    std::size_t row;
    bool folder;  // a folder in the file's place; otherwise a read-only file
  } cases[] = {{"folder in place of CG0's file", 1, true}, {"read-only file of CG7", 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.folder && UnderWine()) {
      // Wine replaces a read-only file when a file is moved over it; Windows refuses.
      std::cout << "[ SKIPPED  ] " << c.what << ": Wine lets a file be moved over a read-only one\n";
      continue;
    }
    for (const Row& row : kFourRows) {
      SetFileAttributesW(FileOf(row).c_str(), FILE_ATTRIBUTE_NORMAL);
      std::error_code ec;
      fs::remove_all(FileOf(row), ec);
    }
    const fs::path blocked = FileOf(kFourRows[c.row]);
    const std::string old = "old bytes of this code group";
    if (c.folder) {
      fs::create_directory(blocked);
      WriteBytes(blocked / L"inside.txt", old);
    } else {
      WriteBytes(blocked, old);
      ASSERT_TRUE(SetFileAttributesW(blocked.c_str(), FILE_ATTRIBUTE_READONLY));
    }

    const RunBoxes boxes = ExtractAndAnswer(app_, folder_);
    ASSERT_EQ(boxes.errors.size(), 1u);
    const std::wstring& text = boxes.errors[0].text;
    EXPECT_NE(text.find(blocked.wstring() + L": "), std::wstring::npos) << "the box names the file: " << Narrow(text);
    EXPECT_NE(boxes.errors[0].icon, nullptr);
    ExpectTimeBox(boxes);
    EXPECT_TRUE(boxes.folder_clean_at_time_box);
    ASSERT_TRUE(WaitForNoDialog(app_));
    ExpectWindowAfterRun(app_);
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(blocked));
      EXPECT_EQ(ReadBytes(blocked / L"inside.txt"), Bytes(old));
    } else {
      EXPECT_EQ(ReadBytes(blocked), Bytes(old)) << "the read-only file was changed";
    }
    EXPECT_TRUE(TempFiles().empty());
    // Every other file is either absent or whole: never a part of its image.
    std::vector<Range> ranges;
    for (const Row& row : kFourRows) ranges.push_back(row.range);
    for (std::size_t i = 0; i < kFourRows.size(); ++i) {
      if (i == c.row || !fs::exists(FileOf(kFourRows[i]))) continue;
      SCOPED_TRACE(Narrow(FileOf(kFourRows[i]).filename().wstring()));
      EXPECT_TRUE(ReadBytes(FileOf(kFourRows[i])) == ExpectedImage(spec.records, ranges, i));
    }
  }
}

// ---- Input while a run is under way. A superfile of a few megabytes whose records change code
// group often, so that the run hands the window its messages many times.

const std::vector<Row> kTwoRows = {
    {2, {0x10000000, 0x10FFFFFF}, L"CG0", L"10000000"},
    {3, {0x11000000, 0x11FFFFFF}, L"CG1", L"11000000"},
};

// Blocks of 100 records (80 bytes each) of the two code groups by turns: 400 blocks make about
// 3.2 MB, 2200 blocks about 17.6 MB, enough to be read in segments side by side.
SuperfileSpec BigSuperfile(std::size_t blocks = 400) {
  SuperfileSpec spec;
  for (const Row& row : kTwoRows) spec.table[row.entry] = row.range;
  constexpr std::size_t kPerBlock = 100;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint32_t base =
        (b % 2 == 0 ? 0x10000000u : 0x11000000u) + static_cast<std::uint32_t>(b / 2 * kPerBlock * 32);
    const auto run = RecordRun(base, kPerBlock, static_cast<std::uint32_t>(b));
    spec.records.insert(spec.records.end(), run.begin(), run.end());
  }
  return spec;
}

TEST_F(OstrelExtract, TwoClicksPostedAtOnceMakeOneRun) {
  const SuperfileSpec spec = BigSuperfile();
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kTwoRows));
  // Both clicks wait in the queue: the second reaches the window while the first run hands it
  // its messages.
  ASSERT_TRUE(PostTogether(app_, [&] {
    PostClick(app_.ExtractButton());
    PostClick(app_.ExtractButton());
  }));
  const RunBoxes boxes = AnswerRunBoxes(app_, folder_);
  EXPECT_TRUE(boxes.errors.empty());
  ExpectTimeBox(boxes);
  // A second run started inside the first would show its time box while the first one's
  // temporary files are still open.
  EXPECT_TRUE(boxes.folder_clean_at_time_box) << "a run was still under way when a time box showed";
  ASSERT_TRUE(WaitForNoDialog(app_));
  ExpectWindowAfterRun(app_);
  ExpectFiles(spec.records, kTwoRows, {true, true});
  // No time box is left to come: the window closes at once.
  const auto code = app_.Close();
  ASSERT_TRUE(code.has_value()) << "Ostrel did not end: a box is still up";
  EXPECT_EQ(*code, 0u);
}

TEST_F(OstrelExtract, OpenClickDuringARunIsIgnored) {
  const SuperfileSpec spec = BigSuperfile();
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kTwoRows));
  ASSERT_TRUE(PostTogether(app_, [&] {
    PostClick(app_.ExtractButton());
    PostClick(app_.OpenButton());
  }));
  const RunBoxes boxes = AnswerRunBoxes(app_, folder_);
  EXPECT_TRUE(boxes.errors.empty()) << "a box other than the time box showed";
  ExpectTimeBox(boxes);
  ASSERT_TRUE(WaitForNoDialog(app_));
  ExpectFiles(spec.records, kTwoRows, {true, true});
  const auto code = app_.Close();
  ASSERT_TRUE(code.has_value()) << "Ostrel did not end: a dialog is still up";
  EXPECT_EQ(*code, 0u);
}

TEST_F(OstrelExtract, ALargeSuperfileReadInSegmentsGivesTheSameFiles) {
  const SuperfileSpec spec = BigSuperfile(2200);
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kTwoRows));
  ASSERT_NO_FATAL_FAILURE(ExtractWithoutErrors());
  ExpectFiles(spec.records, kTwoRows, {true, true});
}

class OstrelClose : public OstrelExtract, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(OstrelClose, ClosingDuringARunStopsItLeavesOldFilesAndEnds) {
  const SuperfileSpec spec = BigSuperfile(GetParam());
  ASSERT_NO_FATAL_FAILURE(OpenSuperfile(spec, kTwoRows));
  std::map<fs::path, std::vector<std::uint8_t>> old;
  for (const Row& row : kTwoRows) {
    const std::string bytes = "old image of " + Narrow(row.cg);
    WriteBytes(FileOf(row), bytes);
    old[FileOf(row)] = Bytes(bytes);
  }
  const auto names_before = FolderNames(folder_);

  // Both wait in the queue: the close request reaches the window while the run hands it its
  // messages.
  ASSERT_TRUE(PostTogether(app_, [&] {
    PostClick(app_.ExtractButton());
    PostMessageW(app_.Main(), WM_CLOSE, 0, 0);
  }));
  std::vector<std::wstring> boxes_seen;  // there must be none
  const std::optional<DWORD> code = WaitForExitAnsweringBoxes(app_, boxes_seen);
  ASSERT_TRUE(code.has_value()) << "Ostrel did not end";
  EXPECT_EQ(*code, 0u);
  for (const auto& seen : boxes_seen) ADD_FAILURE() << "a box showed while closing: " << Narrow(seen);
  EXPECT_EQ(FolderNames(folder_), names_before) << "files were added or removed";
  for (const auto& [file, bytes] : old) {
    SCOPED_TRACE(Narrow(file.filename().wstring()));
    EXPECT_EQ(ReadBytes(file), bytes);
  }
}

// Read in one piece, and in segments side by side.
INSTANTIATE_TEST_SUITE_P(Sizes, OstrelClose, ::testing::Values(std::size_t{400}, std::size_t{2200}));

}  // namespace
}  // namespace ostreltest
