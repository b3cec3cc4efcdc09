// A superfile in a folder whose path has more than 300 characters: opened from the command line,
// extracted beside itself with every file as it must be (twice, the second time over the files of
// the first), and a file name there that the file system refuses named in the error box.
//
// Not through the open dialog: Wine's file dialog (comdlg32 of Wine 8) copies the path typed into
// it into a buffer of MAX_PATH characters on the stack and brings the program down with a longer
// one.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include "ostrel_app.h"
#include "superfile_writer.h"

namespace ostreltest {
namespace {

using namespace guitest;

struct Row {
  std::size_t entry;
  Range range;
  const wchar_t* cg;
  const wchar_t* start;
};
const std::vector<Row> kRows = {
    {2, {0x10000000, 0x1000FFFF}, L"CG0", L"10000000"},
    {7, {0x10020000, 0x1003FFFF}, L"CG5", L"10020000"},
};

SuperfileSpec Phone() {
  SuperfileSpec phone;
  for (const Row& row : kRows) phone.table[row.entry] = row.range;
  phone.records = RecordRun(0x10000000, 40, 1);
  const auto boot = RecordRun(0x10020100, 20, 2);
  phone.records.insert(phone.records.end(), boot.begin(), boot.end());
  return phone;
}

class OstrelLongPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(app_.Prepare());
    folder_ = std::make_unique<LongFolder>(app_.Folder());
    ASSERT_TRUE(folder_->Made());
    superfile_ = folder_->Path() / L"phone ü.shx";
    ASSERT_GT(superfile_.native().size(), 300u);
    WriteSuperfile(Extended(superfile_), Phone());
  }

  std::vector<std::wstring> Cells() const {
    std::vector<std::wstring> cells;
    for (const auto& row : Rows(app_)) cells.push_back(row.cells[1] + L" " + row.cells[3]);
    return cells;
  }
  ::testing::AssertionResult WaitForRows() const {
    const std::vector<std::wstring> want{L"CG0 10000000", L"CG5 10020000"};
    if (WaitUntil([&] { return Cells() == want; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the list shows " << Cells().size() << " rows, not the superfile's two";
  }

  // Extracts and compares every file with the image worked out from the records.
  void ExtractAndCompare() {
    const RunBoxes boxes = ExtractAndAnswer(app_, folder_->Path());
    for (const auto& error : boxes.errors) ADD_FAILURE() << "error box: " << Narrow(error.text);
    ASSERT_TRUE(boxes.time) << "no time box";
    EXPECT_TRUE(boxes.folder_clean_at_time_box) << "a temporary file was left";
    const SuperfileSpec phone = Phone();
    std::vector<Range> ranges;
    for (const Row& row : kRows) ranges.push_back(row.range);
    for (std::size_t i = 0; i < kRows.size(); ++i) {
      const fs::path file = OutputFile(superfile_, kRows[i].cg, kRows[i].start);
      SCOPED_TRACE(Narrow(file.filename().wstring()));
      EXPECT_EQ(ReadBytes(Extended(file)), ExpectedImage(phone.records, ranges, i));
    }
  }

  Ostrel app_;
  std::unique_ptr<LongFolder> folder_;
  fs::path superfile_;
};

TEST_F(OstrelLongPath, SuperfileNamedOnTheCommandLineIsListedAndExtracted) {
  ASSERT_TRUE(app_.Start({superfile_.wstring()}));
  ASSERT_TRUE(WaitForRows());
  EXPECT_EQ(TextOf(app_.FileName()), superfile_.wstring());
  ASSERT_NO_FATAL_FAILURE(ExtractAndCompare());

  // Again over the files of the first run: replaced whole.
  ASSERT_TRUE(WaitForNoDialog(app_));
  ASSERT_NO_FATAL_FAILURE(ExtractAndCompare());
  EXPECT_EQ(NamesIn(folder_->Path()).size(), 3u) << "the superfile and its two files";
}

// A name of more than 255 characters is more than any Windows file system takes: the error box
// names the file, and nothing is written.
TEST_F(OstrelLongPath, NameTheFileSystemRefusesIsNamedInTheErrorBox) {
  const fs::path superfile = folder_->Path() / (std::wstring(245, L'n') + L".shx");
  WriteSuperfile(Extended(superfile), Phone());
  ASSERT_TRUE(app_.Start({superfile.wstring()}));
  ASSERT_TRUE(WaitForRows());
  const RunBoxes boxes = ExtractAndAnswer(app_, folder_->Path());
  ASSERT_EQ(boxes.errors.size(), 1u);
  const std::wstring output = OutputFile(superfile, L"CG0", L"10000000").wstring();
  EXPECT_NE(boxes.errors[0].text.find(L"\"" + output + L"\": "), std::wstring::npos) << Narrow(boxes.errors[0].text);
  EXPECT_TRUE(boxes.errors[0].text.starts_with(L"Nothing was written:")) << Narrow(boxes.errors[0].text);
  EXPECT_EQ(NamesIn(folder_->Path()).size(), 2u) << "only the two superfiles";
}

}  // namespace
}  // namespace ostreltest
