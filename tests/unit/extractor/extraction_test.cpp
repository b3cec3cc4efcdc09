/*
 * Runs ExtractSuperfile on superfiles built in temporary folders and compares the output files,
 * the result and the observer's calls with what is expected. A run usually lists the file first,
 * passes the rows back in the request with the numbers wanted, and gets one output per ticked row
 * in table order. A file or table that does not fit is refused before any output is touched;
 * otherwise the images are completed first and moved into place at the end. So a failure or a stop
 * must leave the superfile and the older outputs whole and no temporary file behind.
 */
#include "extractor/extraction.h"

#include <gtest/gtest.h>

#include <functional>

#include "extractor/listing.h"
#include "common/hex.h"
#include "extractor/code_group_names.h"
#include "fixture.h"
#include "recorder.h"
#include "test_util.h"

namespace ostrel {
namespace {

// The message for a folder given as the superfile. Appended piece by piece: GCC 12 warns falsely
// (-Wrestrict) about a chain of + here.
std::string FolderText(const std::string& path) {
  std::string text = "\"";
  text.append(path).append("\" is a folder, not a superfile");
  return text;
}

using fixture::Bytes;
using fixture::Recorder;
using fixture::S3;
using Entries = std::map<int, std::pair<std::uint32_t, std::uint32_t>>;
namespace fs = std::filesystem;

// The rows the listing gives for a superfile file.
std::vector<ListingRow> RowsOf(const fs::path& file) { return ListSuperfile(file).rows; }

// The request of a window that lists `rows` and runs with `numbers` ticked, its outputs beside
// the file.
ExtractRequest Ticked(std::span<const ListingRow> rows, const std::string& file, std::vector<int> numbers) {
  // `listed` carries the rows the caller saw, so that the extraction can refuse a file whose table
  // no longer matches them. The numbers may come in any order: the outputs follow the table.
  return {.superfile = file,
          .output_base = OutputBase(file),
          .code_groups = std::move(numbers),
          .listed = std::vector<ListingRow>(rows.begin(), rows.end())};
}

// The extraction of every row.
ExtractResult ExtractAll(std::span<const ListingRow> rows, const std::string& file,
                         ExtractObserver* observer = nullptr) {
  std::vector<int> every;
  for (const ListingRow& row : rows) every.push_back(row.number);
  return ExtractSuperfile(Ticked(rows, file, every), observer);
}

std::string Text(const fs::path& p) { return common::PathText(p); }

TEST(ExtractSuperfile, MemoryImagesOfTheCodeGroups) {
  struct Case {
    const char* name;
    Entries entries;
    std::string records;
    // One image per listed row, in table order; an empty one stands for an output file of zero
    // bytes.
    std::vector<std::vector<std::uint8_t>> files;  // per row
  };
  const std::uint32_t s = 0x10020000;
  // A record belongs to a code group by its first address alone. Starting at s - 1 it is dropped
  // whole, although 15 of its 16 bytes lie in the range, and the image is empty. A record without
  // data, whose count of 05 covers four address bytes and the checksum, does not stretch the image
  // to its address.
  const std::vector<Case> cases = {
      {"two records in order", {{7, {s, s + 0xFFFF}}}, S3(s, Bytes(16, 0)) + S3(s + 16, Bytes(16, 16)), {Bytes(32, 0)}},
      {"two records in the opposite order",
       {{7, {s, s + 0xFFFF}}},
       S3(s + 16, Bytes(16, 16)) + S3(s, Bytes(16, 0)),
       {Bytes(32, 0)}},
      {"a gap is filled with FF", {{7, {s, s + 0xFFFF}}}, S3(s, Bytes(32, 0)) + S3(s + 64, {9}), {[] {
         // Offsets 0 to 31 are data, 32 to 63 the gap, and 64 the last record's single byte, so
         // the image has 65 bytes and stops there, not at the end of the range.
         auto v = Bytes(32, 0);
         v.resize(64, 0xFF);
         v.push_back(9);
         return v;
       }()}},
      {"a record one byte below the start is not written", {{7, {s, s + 0xFFFF}}}, S3(s - 1, Bytes(16)), {{}}},
      {"a record that begins inside keeps all its bytes", {{7, {s, s + 7}}}, S3(s + 4, Bytes(16)), {[] {
         // The range ends at s + 7, but the record at s + 4 keeps its 16 bytes, so the image runs
         // to s + 19: 4 bytes of FF, then the data, 20 in all.
         auto v = std::vector<std::uint8_t>(4, 0xFF);
         auto b = Bytes(16);
         v.insert(v.end(), b.begin(), b.end());
         return v;
       }()}},
      {"overlapping rows: the upper row only",
       {{2, {s, s + 0xFF}}, {3, {s - 0x100, s + 0x1FF}}},
       S3(s - 0x100, {1}) + S3(s, {2}) + S3(s + 0x100, {3}),
       {{2},
        [] {
          // The second row's range contains the first's. The record at s goes to the upper row
          // alone, so in this image offset 0x100 stays FF between the 1 at offset 0 and the 3 at
          // offset 0x200.
          std::vector<std::uint8_t> v(0x201, 0xFF);
          v[0] = 1;
          v[0x200] = 3;
          return v;
        }()}},
      {"count 15 appends 16 bytes, count 05 none",
       {{2, {s, s + 0xFF}}},
       S3(s + 0x20, {}) + S3(s, Bytes(16)),
       {Bytes(16)}},
      {"LF line ends lose nothing",
       {{2, {s, s + 0xFF}}},
       S3(s, Bytes(16, 0), "\n") + S3(s + 16, Bytes(16, 16), "\n") + S3(s + 32, Bytes(16, 32), "\n"),
       {Bytes(48, 0)}},
      {"an empty code group gives an empty file",
       {{2, {s, s + 0xFF}}, {3, {0x20000000, 0x2000FFFF}}},
       S3(s, {1}),
       {{1}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    testutil::WriteBytes(dir / "phone.shx",
                         fixture::Superfile(c.entries, "S0030000FC\r\n" + c.records + "S70510000000EA\r\n"));
    const auto rows = RowsOf(dir / "phone.shx");
    ASSERT_EQ(rows.size(), c.files.size());
    const ExtractResult result = ExtractAll(rows, Text(dir / "phone.shx"));
    ASSERT_TRUE(result.Ok()) << result.detail;
    ASSERT_EQ(result.outputs.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(i);
      // Slot 7 is code group 5, so the first case expects phone_CG5(@10020000).smg beside the
      // superfile.
      const fs::path expected_path =
          dir / ("phone_" + CodeGroupTag(rows[i].number) + "(@" + common::Hex8(rows[i].start_address) + ").smg");
      EXPECT_EQ(result.outputs[i].path, Text(expected_path));
      EXPECT_TRUE(result.outputs[i].ok);
      EXPECT_EQ(result.outputs[i].bytes, c.files[i].size());
      EXPECT_EQ(testutil::ReadBytes(expected_path), c.files[i]);
    }
    EXPECT_EQ(dir.Entries().size(), 1 + rows.size());  // no temporary file left
    EXPECT_EQ(result.bad.count, 0u);
  }
}

TEST(ExtractSuperfile, UntickedRowsAndTheCodeGroupBeingWritten) {
  testutil::TempDir dir;
  // 0x5000 lies in no range and comes between two records of the first code group, which is
  // therefore told twice. 0x101 and 0x201 each follow a record of their own group and cause no
  // call.
  const std::string records = S3(0x100, {1}) + S3(0x101, {2}) + S3(0x5000, {3}) + S3(0x102, {4}) + S3(0x200, {5}) +
                              S3(0x201, {6}) + S3(0x300, {7});
  testutil::WriteBytes(dir / "a.shx",
                       fixture::Superfile({{2, {0x100, 0x1FF}}, {3, {0x200, 0x2FF}}, {4, {0x300, 0x3FF}}}, records));
  const auto rows = RowsOf(dir / "a.shx");
  Recorder rec;
  const ExtractResult result = ExtractAll(rows, Text(dir / "a.shx"), &rec);
  ASSERT_TRUE(result.Ok()) << result.detail;
  // Told only when it changes; "" while the records fall into no code group.
  EXPECT_EQ(rec.writing, (std::vector<std::string>{"Flash [part1]", "", "Flash [part1]", "Flash [part2]", "Flex"}));

  // CG1 unticked: its records fall into no code group.
  testutil::TempDir some_dir;
  // A folder of its own for each run, so that its entries show only what this run made.
  testutil::WriteBytes(some_dir / "a.shx", testutil::ReadBytes(dir / "a.shx"));
  Recorder some;
  // The numbers are given as 2, 0, against table order. The records at 0x200 and 0x201 now have no
  // code group, which gives a single "" between the two names.
  const ExtractResult two = ExtractSuperfile(Ticked(rows, Text(some_dir / "a.shx"), {2, 0}), &some);
  ASSERT_TRUE(two.Ok()) << two.detail;
  ASSERT_EQ(two.outputs.size(), 2u);  // in table order
  EXPECT_EQ(two.outputs[0].number, 0);
  EXPECT_EQ(two.outputs[1].number, 2);
  EXPECT_EQ(some.writing, (std::vector<std::string>{"Flash [part1]", "", "Flash [part1]", "", "Flex"}));
  EXPECT_EQ(some_dir.Entries(), (std::vector<std::string>{"a.shx", "a_CG0(@00000100).smg", "a_CG2(@00000300).smg"}));

  // Nothing ticked: no file, but the whole file is read and the status names no code group.
  testutil::TempDir empty_dir;
  testutil::WriteBytes(empty_dir / "a.shx", testutil::ReadBytes(dir / "a.shx"));
  Recorder none;
  const ExtractResult nothing = ExtractSuperfile(Ticked(rows, Text(empty_dir / "a.shx"), {}), &none);
  EXPECT_TRUE(nothing.Ok());
  EXPECT_TRUE(nothing.outputs.empty());
  EXPECT_EQ(empty_dir.Entries(), std::vector<std::string>{"a.shx"});
  EXPECT_EQ(none.writing, std::vector<std::string>{""});
  // back() below needs at least one progress report; the last one must equal the file's size, even
  // though no image is written.
  ASSERT_FALSE(none.progress.empty());
  EXPECT_EQ(none.progress.back(), none.total);
  EXPECT_EQ(none.total, fs::file_size(empty_dir / "a.shx"));
}

TEST(ExtractSuperfile, BadRecordsAreCountedAndStillWritten) {
  testutil::TempDir dir;
  std::string non_hex = S3(0x120, {0xAB, 0xCD});
  // Characters 0 to 11 are S3, two digits of count and eight of address, so 12 is the first digit
  // of AB.
  non_hex[12] = 'x';  // first data pair "xB" reads as 0
  // The last record's count of 3 leaves no room for four address bytes and a checksum, which take
  // 5. It is counted as bad but adds no byte to the image.
  const std::string records = S3(0x100, {1}) + S3(0x110, {2}, "\r\n", true) + non_hex + "S303000000\r\n";
  testutil::WriteBytes(dir / "a.shx", fixture::Superfile({{2, {0x100, 0x1FF}}}, records));
  const ExtractResult result = ExtractAll(RowsOf(dir / "a.shx"), Text(dir / "a.shx"));
  ASSERT_TRUE(result.Ok()) << result.detail;
  EXPECT_EQ(result.bad.count, 3u);
  EXPECT_EQ(result.bad.first_address, 0x110u);
  // There is no S0 record here, so the good record starts at 8172 and the first bad one right
  // behind it.
  EXPECT_EQ(result.bad.first_offset, 8172u + S3(0x100, {1}).size());
  // The image runs from 0x100 to 0x121, the second byte of the non-hex record, which makes 0x22
  // bytes. The pair that is not hex becomes 0 and the pair after it keeps its CD.
  std::vector<std::uint8_t> expected(0x22, 0xFF);
  expected[0] = 1;
  expected[0x10] = 2;
  expected[0x20] = 0;
  expected[0x21] = 0xCD;
  EXPECT_EQ(testutil::ReadBytes(dir / "a_CG0(@00000100).smg"), expected);
}

TEST(ExtractSuperfile, AllThirtyCodeGroups) {
  testutil::TempDir dir;
  Entries entries;
  std::string records;
  // Fills slots 0 to 29, code groups -2 to 27. Each start is 0x10000 above the last, which also
  // keeps the outputs of -2 and -1 apart: neither has a tag, so only the address in the name
  // differs.
  for (int i = 0; i < 30; ++i) {
    const std::uint32_t start = 0x10000000u + 0x10000u * static_cast<std::uint32_t>(i);
    entries[i] = {start, start + 0xFFFF};
    // The first byte is the slot number, so an image that landed in another code group's file
    // would be noticed.
    records += S3(start, Bytes(4, static_cast<std::uint8_t>(i)));
  }
  testutil::WriteBytes(dir / "all.shx", fixture::Superfile(entries, records));
  const auto rows = RowsOf(dir / "all.shx");
  ASSERT_EQ(rows.size(), 30u);
  const ExtractResult result = ExtractAll(rows, Text(dir / "all.shx"));
  ASSERT_TRUE(result.Ok()) << result.detail;
  for (std::size_t i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(result.outputs[i].ok);
    EXPECT_EQ(testutil::ReadBytes(common::PathFromText(result.outputs[i].path)),
              Bytes(4, static_cast<std::uint8_t>(i)));
  }
}

TEST(ExtractSuperfile, RefusedBeforeAnyOutputIsTouched) {
  testutil::TempDir dir;
  // Made by hand instead of listed, so the same request fits each file name below. Code group 0 at
  // 0x100 is what gives the old outputs their CG0(@00000100) names.
  const std::vector<ListingRow> rows = {{.number = 0, .start_address = 0x100, .end_address = 0x1FF}};
  testutil::WriteText(dir / "text.shx", "p2k superfile, but not really");
  testutil::WriteText(dir / "text_CG0(@00000100).smg", "old");
  testutil::WriteText(dir / "missing_CG0(@00000100).smg", "old");
  fs::create_directory(dir / "folder.shx");
  testutil::WriteText(dir / "folder_CG0(@00000100).smg", "old");
  // A superfile, but not the one the rows were listed from: its CG0 starts elsewhere, or it has
  // one code group more (another file named, or the file replaced since it was listed).
  testutil::WriteBytes(dir / "other.shx", fixture::Superfile({{2, {0x200, 0x2FF}}}, S3(0x200, Bytes(8))));
  testutil::WriteText(dir / "other_CG0(@00000100).smg", "old");
  testutil::WriteBytes(dir / "more.shx",
                       fixture::Superfile({{2, {0x100, 0x1FF}}, {3, {0x200, 0x2FF}}}, S3(0x100, Bytes(8))));
  testutil::WriteText(dir / "more_CG0(@00000100).smg", "old");
  struct Case {
    const char* file;
    ExtractError error;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"text.shx", ExtractError::NotASuperfile, ""},
      {"missing.shx", ExtractError::NoSuchFile, "no such file: \"" + Text(dir / "missing.shx") + "\""},
      {"folder.shx", ExtractError::NotASuperfile, FolderText(Text(dir / "folder.shx"))},
      {"other.shx", ExtractError::TableChanged,
       "the code-group table of \"" + Text(dir / "other.shx") +
           "\" is not the one listed: the file changed since it was listed, or is another one"},
      {"more.shx", ExtractError::TableChanged,
       "the code-group table of \"" + Text(dir / "more.shx") +
           "\" is not the one listed: the file changed since it was listed, or is another one"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto before = dir.Entries();
    const ExtractResult result = ExtractAll(rows, Text(dir / c.file));
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_EQ(dir.Entries(), before);
    EXPECT_TRUE(result.outputs.empty());  // refused before any output was named
    EXPECT_FALSE(result.scanned);
    if (c.error == ExtractError::TableChanged) {
      EXPECT_NE(result.detail.find(Text(dir / c.file)), std::string::npos) << result.detail;
    }
  }
  {
    SCOPED_TRACE("a code group the file does not list");
    const std::string more = Text(dir / "more.shx");
    const auto before = dir.Entries();
    // No rows are passed in `listed`, and this is not taken as a changed table. Code group 0 is in
    // use but 7 is not, and that one number refuses the whole request.
    const ExtractResult result =
        ExtractSuperfile({.superfile = more, .output_base = OutputBase(more), .code_groups = {0, 7}});
    EXPECT_EQ(result.error, ExtractError::NotListed);
    EXPECT_EQ(result.detail, "code group 7 is not in use in \"" + more + "\"");
    EXPECT_EQ(dir.Entries(), before);
    EXPECT_FALSE(result.scanned);
  }
  for (const char* f : {"text_CG0(@00000100).smg", "missing_CG0(@00000100).smg", "folder_CG0(@00000100).smg",
                        "other_CG0(@00000100).smg", "more_CG0(@00000100).smg"}) {
    EXPECT_EQ(testutil::ReadBytes(dir / f), (std::vector<std::uint8_t>{'o', 'l', 'd'})) << f;
  }
}

// A superfile with two code groups and an existing output of the first from an earlier run.
struct TwoGroups {
  testutil::TempDir dir;
  std::vector<ListingRow> rows;
  fs::path old_output;
  TwoGroups() {
    testutil::WriteBytes(dir / "p.shx", fixture::Superfile({{2, {0x100, 0x1FF}}, {3, {0x200, 0x2FF}}},
                                                           S3(0x100, Bytes(8)) + S3(0x200, Bytes(8))));
    rows = RowsOf(dir / "p.shx");
    old_output = dir / "p_CG0(@00000100).smg";
    // The text has 3 bytes and a new image 8, so a replaced file cannot pass for the old one.
    testutil::WriteText(old_output, "old");
  }
  // Comparing the full list of entries also catches a leftover temporary file or a second output
  // that was moved into place too early.
  void ExpectUntouched() {
    EXPECT_EQ(testutil::ReadBytes(old_output), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"p.shx", "p_CG0(@00000100).smg"}));
  }
};

// A run that fails or is stopped (an output that cannot be created, a folder in its place, two rows
// with one output, a stop at any point) moves no file into place: the old files stay whole.
TEST(ExtractSuperfile, AFailedOrStoppedRunLeavesTheOldFilesWhole) {
  {
    SCOPED_TRACE("an output that cannot be created");
    TwoGroups t;
    // Output names longer than any file system takes.
    ExtractRequest request = Ticked(t.rows, Text(t.dir / "p.shx"), {0, 1});
    // The output name adds _CG0(@00000100).smg, 19 characters, to the 248, which makes 267; common
    // file systems allow 255 for a name.
    request.output_base = Text(t.dir / std::string(248, 'x'));
    const ExtractResult result = ExtractSuperfile(request);
    EXPECT_EQ(result.error, ExtractError::OutputFailed);
    EXPECT_NE(result.outputs[0].error.find(std::string(248, 'x')), std::string::npos) << result.outputs[0].error;
    EXPECT_NE(result.outputs[0].error.find(": "), std::string::npos) << "no system reason";
    t.ExpectUntouched();
  }
  {
    SCOPED_TRACE("a folder in the place of the second output");
    TwoGroups t;
    fs::create_directory(t.dir / "p_CG1(@00000200).smg");
    const ExtractResult result = ExtractAll(t.rows, Text(t.dir / "p.shx"));
    EXPECT_EQ(result.error, ExtractError::OutputFailed);
    EXPECT_NE(result.outputs[1].error.find("p_CG1(@00000200).smg"), std::string::npos) << result.outputs[1].error;
    // The first row's own place is free to be replaced, yet it is not ok: one output failing holds
    // back the others.
    EXPECT_FALSE(result.outputs[0].ok);
    EXPECT_EQ(testutil::ReadBytes(t.old_output), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(t.dir.Entries(), (std::vector<std::string>{"p.shx", "p_CG0(@00000100).smg", "p_CG1(@00000200).smg"}));
  }
  {
    SCOPED_TRACE("two rows with the same output");
    // Code groups -2 and -1 have no "CG" tag: both starting at 100 name one file.
    TwoGroups t;
    const fs::path shx = t.dir / "p.shx";
    // Replaces the superfile, so t.rows no longer fits it and the rows are listed again below.
    testutil::WriteBytes(shx, fixture::Superfile({{0, {0x100, 0x1FF}}, {1, {0x100, 0x2FF}}}, S3(0x100, Bytes(8))));
    const ExtractResult result = ExtractAll(RowsOf(shx), Text(shx));
    EXPECT_EQ(result.error, ExtractError::SharedOutput);
    EXPECT_NE(result.detail.find("p_(@00000100).smg"), std::string::npos) << result.detail;
    // Both rows carry the message, since neither has a better claim to the name.
    EXPECT_EQ(result.outputs[0].error, result.detail);
    EXPECT_EQ(result.outputs[1].error, result.detail);
    t.ExpectUntouched();
  }
  for (const int answers : {0, 1, 2}) {
    SCOPED_TRACE("stopped after " + std::to_string(answers) + " answers");
    TwoGroups t;
    Recorder rec;
    // The recorder says yes this many times and no after that, so the questions asked come to one
    // more, such as 3 for 2.
    rec.keep_going_for = answers;
    const ExtractResult result = ExtractAll(t.rows, Text(t.dir / "p.shx"), &rec);
    EXPECT_EQ(result.error, ExtractError::Stopped);
    EXPECT_EQ(rec.asked, answers + 1);  // nothing more is asked after the first "no"
    for (const auto& out : result.outputs) {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.error, kStoppedText);
    }
    t.ExpectUntouched();
  }
  {
    // Every file is complete before any is moved; a folder that appears meanwhile where a later
    // output must go is found then, and the earlier output is not replaced either.
    SCOPED_TRACE("a folder appears in the place of the second output during the run");
    TwoGroups t;
    struct MakeFolder final : ExtractObserver {
      fs::path where;
      // Progress may be reported more than once; for a folder that already exists create_directory
      // just returns false, without an error.
      void Progress(std::uint64_t, std::uint64_t) override { fs::create_directory(where); }
      void Writing(const ExtractionSlot*) override {}
      bool KeepGoing() override { return true; }
    } observer;
    observer.where = t.dir / "p_CG1(@00000200).smg";
    const ExtractResult result = ExtractAll(t.rows, Text(t.dir / "p.shx"), &observer);
    EXPECT_EQ(result.error, ExtractError::OutputFailed);
    EXPECT_NE(result.outputs[1].error.find("a folder stands there"), std::string::npos) << result.outputs[1].error;
    EXPECT_FALSE(result.outputs[0].ok);
    EXPECT_EQ(testutil::ReadBytes(t.old_output), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(t.dir.Entries(), (std::vector<std::string>{"p.shx", "p_CG0(@00000100).smg", "p_CG1(@00000200).smg"}));
  }
  {
    SCOPED_TRACE("a complete run replaces the old file");
    TwoGroups t;
    const ExtractResult result = ExtractAll(t.rows, Text(t.dir / "p.shx"));
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(testutil::ReadBytes(t.old_output), Bytes(8));
  }
}

// An output name that is the superfile itself, by a symbolic link or a second hard link (planted
// there, or left by a mistake), is refused before anything is created: the superfile and every
// existing output stay as they were. A link to another file is followed as always.
TEST(ExtractSuperfile, NeverWritesOverTheSuperfile) {
  struct Case {
    const char* what;
    // Puts the link under the second output's name. The first output keeps its old file, which
    // shows whether a refusal leaves the other rows' files alone too.
    std::function<void(const fs::path& shx, const fs::path& output)> plant;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"a second hard link", [](const fs::path& shx, const fs::path& out) { fs::create_hard_link(shx, out); }, true},
#ifndef _WIN32
      {"a symbolic link", [](const fs::path&, const fs::path& out) { fs::create_symlink("p.shx", out); }, true},
      {"a chain of links",
       [](const fs::path& shx, const fs::path& out) {
         // Two steps lead to the superfile: the output name to via by a relative target, which
         // counts from the link's own folder, and via to the superfile by the path in shx.
         // Following one link only would miss it.
         fs::create_symlink(shx, shx.parent_path() / "via");
         fs::create_symlink("via", out);
       },
       true},
      {"a link to another file",
       [](const fs::path& shx, const fs::path& out) {
         // The link leads elsewhere, so the run must succeed and put the image into other.bin.
         testutil::WriteText(shx.parent_path() / "other.bin", "other");
         fs::create_symlink("other.bin", out);
       },
       false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TwoGroups t;
    const fs::path shx = t.dir / "p.shx";
    const fs::path second = t.dir / "p_CG1(@00000200).smg";
    const auto superfile = testutil::ReadBytes(shx);
    c.plant(shx, second);
    const auto before = t.dir.Entries();
    const ExtractResult result = ExtractAll(t.rows, Text(shx));
    EXPECT_EQ(testutil::ReadBytes(shx), superfile);
    if (!c.refused) {
      ASSERT_TRUE(result.Ok()) << result.detail;
      EXPECT_EQ(testutil::ReadBytes(t.dir / "other.bin"), Bytes(8));  // the second code group, through the link
      continue;
    }
    EXPECT_EQ(result.error, ExtractError::OutputFailed);
    EXPECT_EQ(result.detail, "cannot write \"" + Text(second) + "\": it is the input \"" + Text(shx) + "\"");
    EXPECT_EQ(result.outputs[1].error, result.detail);
    // The first output is not at fault, so it gets the general text instead of the reason.
    EXPECT_EQ(result.outputs[0].error, kNotWrittenText);
    EXPECT_FALSE(result.scanned);
    EXPECT_EQ(t.dir.Entries(), before);
    EXPECT_EQ(testutil::ReadBytes(t.old_output), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  }
}

// The outputs go beside the superfile, whatever dots the folders' names hold.
TEST(ExtractSuperfile, OutputsLandBesideTheSuperfile) {
  struct Case {
    const char* folder;
    const char* file;
    const char* output;
  };
  // The name firmware has no extension, so a search for the last dot of the whole path would find
  // the one in fw.v2 and cut there. The name .shx is all stem: its leading dot starts no
  // extension, and the output keeps it whole.
  const Case cases[] = {
      {"fw.v2", "firmware", "firmware_CG0(@00000100).smg"},
      {"fw.v2", "phone.shx", "phone_CG0(@00000100).smg"},
      {"fw.v2", ".shx", ".shx_CG0(@00000100).smg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    testutil::TempDir dir;
    fs::create_directories(dir / c.folder);
    const fs::path file = dir / c.folder / c.file;
    testutil::WriteBytes(file, fixture::Superfile({{2, {0x100, 0x1FF}}}, S3(0x100, Bytes(8))));
    const ExtractResult result = ExtractAll(RowsOf(file), Text(file));
    ASSERT_TRUE(result.Ok()) << result.detail;
    EXPECT_EQ(result.outputs[0].path, Text(dir / c.folder / c.output));
    EXPECT_EQ(testutil::ReadBytes(dir / c.folder / c.output), Bytes(8));
    // The outer folder holds nothing but fw.v2, so no output went astray next to it.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{c.folder});
  }
}

TEST(ExtractSuperfile, LongAndUnusualPaths) {
  testutil::TempDir dir;
  // Over 255 characters in all (each name within the file system's limit), spaces, non-ASCII.
  fs::path folder = dir.path();
  // Each name has 70 letters, a space and ü, 72 characters; with its separator it adds 73, so the
  // four add 292, past 255 even before the file name.
  for (int i = 0; i < 4; ++i) folder /= common::PathFromText(std::string(70, static_cast<char>('a' + i)) + " ü");
  fs::create_directories(folder);
  const fs::path file = folder / common::PathFromText("Телефон v1.shx");
  testutil::WriteBytes(file, fixture::Superfile({{2, {0x100, 0x1FF}}}, S3(0x100, Bytes(8))));
  const ExtractResult result = ExtractAll(RowsOf(file), Text(file));
  ASSERT_TRUE(result.Ok()) << result.detail;
  const fs::path out = folder / common::PathFromText("Телефон v1_CG0(@00000100).smg");
  // Makes sure the path is as long as the test needs, whatever the temporary folder is called.
  EXPECT_GT(Text(out).size(), 255u);
  EXPECT_EQ(result.outputs[0].path, Text(out));
  EXPECT_EQ(testutil::ReadBytes(out), Bytes(8));
}

TEST(ExtractSuperfile, ManyChunksOfRecords) {
  // Several chunks of the scan, so that records are cut by chunk ends and read again.
  testutil::TempDir dir;
  std::string records;
  std::vector<std::uint8_t> image;
  std::uint32_t address = 0x10000000;
  // Runs until there are more than three chunks of text, so that at least four have to be read;
  // the count of progress reports below rests on this.
  for (int i = 0; records.size() < 3 * kDefaultChunkSize + 12345; ++i) {
    // The lengths go round from 1 to 64 bytes and one record in three ends in LF alone, so chunk
    // ends fall at changing places within the records.
    const auto data = Bytes(1 + static_cast<std::size_t>(i) % 64, static_cast<std::uint8_t>(i));
    records += S3(address, data, i % 3 ? "\r\n" : "\n");
    image.insert(image.end(), data.begin(), data.end());
    // The next record starts where this one ends, so the image has no gap and equals the data put
    // end to end.
    address += static_cast<std::uint32_t>(data.size());
  }
  testutil::WriteBytes(dir / "big.shx", fixture::Superfile({{2, {0x10000000, 0x1FFFFFFF}}}, records));
  Recorder rec;
  const ExtractResult result = ExtractAll(RowsOf(dir / "big.shx"), Text(dir / "big.shx"), &rec);
  ASSERT_TRUE(result.Ok()) << result.detail;
  EXPECT_GE(rec.progress.size(), 4u);
  EXPECT_EQ(result.outputs[0].bytes, image.size());
  EXPECT_EQ(testutil::ReadBytes(dir / "big_CG0(@10000000).smg"), image);
}

TEST(ExtractSuperfile, LargeEnoughToBeReadInSegments) {
  // Read in segments side by side wherever there are two processors.
  testutil::TempDir dir;
  std::string records;
  std::vector<std::uint8_t> image;
  std::uint32_t address = 0x10000000;
  // More than two segments of text, so that there is work to share out.
  for (int i = 0; records.size() < 2 * kMinSegmentSize + 4321; ++i) {
    const auto data = Bytes(32, static_cast<std::uint8_t>(i));
    records += S3(address, data);
    image.insert(image.end(), data.begin(), data.end());
    address += 32;
  }
  const fs::path shx = dir / "big.shx";
  const fs::path smg = dir / "big_CG0(@10000000).smg";
  testutil::WriteBytes(shx, fixture::Superfile({{2, {0x10000000, 0x1FFFFFFF}}}, records));
  testutil::WriteBytes(smg, std::vector<std::uint8_t>{'o', 'l', 'd'});

  // 0 stops the run at its first question; 3 lets it go on for a while first.
  for (const int answers : {0, 3}) {
    SCOPED_TRACE("stopped after " + std::to_string(answers) + " answers");
    Recorder rec;
    rec.keep_going_for = answers;
    const ExtractResult result = ExtractAll(RowsOf(shx), Text(shx), &rec);
    EXPECT_EQ(result.error, ExtractError::Stopped);
    EXPECT_EQ(rec.asked, answers + 1);
    ASSERT_EQ(result.outputs.size(), 1u);
    // A stopped run may have got any distance, so only the upper bound can be checked.
    EXPECT_LE(result.outputs[0].bytes, image.size());
    EXPECT_EQ(testutil::ReadBytes(smg), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"big.shx", "big_CG0(@10000000).smg"}));
  }
  Recorder rec;
  const ExtractResult result = ExtractAll(RowsOf(shx), Text(shx), &rec);
  ASSERT_TRUE(result.Ok()) << result.detail;
  EXPECT_EQ(result.outputs[0].bytes, image.size());
  EXPECT_EQ(testutil::ReadBytes(smg), image);
  // The reports must never step back, even with segments read side by side; equal neighbours are
  // allowed.
  EXPECT_TRUE(std::is_sorted(rec.progress.begin(), rec.progress.end()));
  EXPECT_EQ(rec.progress.back(), fs::file_size(shx));
  // All the records belong to one code group, so it is told once, however many segments the file
  // is read in.
  EXPECT_EQ(rec.writing, (std::vector<std::string>{"Flash [part1]"}));
}

}  // namespace
}  // namespace ostrel
