// ostrel-cli run on files written by the test; its output, messages, exit status and the files
// it writes are compared with what they must be.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "extractor/problems.h"
#include "fixture.h"
#include "po_version.h"
#include "run_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using ostrel::fixture::Bytes;
using ostrel::fixture::S3;

// Runs the ostrel-cli program as a separate process and checks what a user would meet: its output,
// messages, exit status and the files it leaves. Most tests build a superfile in memory, write it
// to a temporary folder of their own, run a command on it through clitest::Run and compare the
// result. Phone() is the shared sound input, and kPhoneTable and Cg0Image() hold results worked
// out from it, so a change to its records or ranges must be carried into them and into the names,
// counts and offsets in the tests. Across the tests, status 0 means success, 1 a refused request
// or failed output, 2 a wrong command line and 3 a superfile with damage or other problems.
const std::string kCli = OSTREL_CLI;

// Goes through u8string so that the result is UTF-8 on every platform, which path::string() does
// not promise. The copy turns the char8_t units into plain char, as the program's output is
// compared byte by byte.
std::string Text(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}
// The reverse of Text: the char8_t copy makes the path constructor read the bytes as UTF-8 instead
// of the platform's narrow encoding, which the Cyrillic names below depend on.
fs::path Path(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// Entries 0, 2, 7 and 20 in use, entry 3 with a wrapping size (which no record can fall in);
// records for the other four, an S7 at the end: a whole superfile.
std::vector<std::uint8_t> Phone() {
  // The two records at 10000000 and 10000040 leave 32 addresses unwritten between them (10000020
  // to 1000003F), which gives code group 0 a gap to fill. The S7 line must stay last and 16
  // characters long with its line end, as the check test finds its offset by counting back from
  // the end of the file.
  const std::string records = "S0030000FC\r\n" + S3(0x03FC0000, Bytes(16, 0x30)) + S3(0x10000000, Bytes(32, 0)) +
                              S3(0x10000040, Bytes(16, 0x40)) + S3(0x10020000, Bytes(8, 0x50)) +
                              S3(0x60000000, Bytes(4, 0x60)) + "S70510000000EA\r\n";
  // An entry's index is its code-group number plus 2: entry 0 is listed as -2, entry 2 as CG0,
  // entry 7 as CG5 and entry 20 as CG18.
  return ostrel::fixture::Superfile({{0, {0x03FC0000, 0x03FC7FFF}},
                                     {2, {0x10000000, 0x1001FFFF}},
                                     {3, {0x00000020, 0x00000010}},
                                     {7, {0x10020000, 0x1003FFFF}},
                                     {20, {0x60000000, 0x6000FFFF}}},
                                    records);
}

// Size is end - start + 1, with a sign: 03FC7FFF - 03FC0000 + 1 is 32768, and the reversed range
// 00000020 to 00000010 gives 16 - 32 + 1 = -15. Code group -2 has a name but an empty first
// column.
const char* kPhoneTable =
    "# CG  Name             Start     End        Size (byte)\n"
    "      Ram Downloader   03FC0000  03FC7FFF  32768\n"
    "CG0   Flash [part1]    10000000  1001FFFF  131072\n"
    "CG1   Flash [part2]    00000020  00000010  -15\n"
    "CG5   Boot             10020000  1003FFFF  131072\n"
    "CG18  Signature (RSA)  60000000  6000FFFF  65536\n";

// The image Phone() gives for code group 0. It stops at the last byte written, so it is 32 + 32 +
// 16 = 80 bytes long, not the 131072 of the range.
std::vector<std::uint8_t> Cg0Image() {
  auto v = Bytes(32, 0);
  // resize fills just the added elements, so offsets 32 to 63, the gap between the two records,
  // become FF and the zeros before them stay.
  v.resize(64, 0xFF);
  const auto b = Bytes(16, 0x40);
  v.insert(v.end(), b.begin(), b.end());
  return v;
}

// Status 2 is for arguments that are wrong in themselves, 1 for a well-formed request that this
// superfile cannot meet. Either way standard output stays empty and the folder is unchanged.
TEST(OstrelCli, UsageAndExitStatus) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "phone.shx", Phone());
  const std::string f = Text(dir / "phone.shx");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of stderr
  };
  // 28 and -3 lie just outside the accepted range at either end. 9 and -1 are inside it but not in
  // use in Phone(), so they get status 1; -1 also shows that a value starting with a minus sign is
  // not taken for an option. For \"1,,2\" the message quotes the empty item, but for \"5,\" the
  // whole value.
  const std::vector<Case> cases = {
      {{}, 2, "ostrel-cli: a command is needed; see ostrel-cli --help\n"},
      {{"frob"}, 2, "ostrel-cli: unknown command \"frob\"; see ostrel-cli --help\n"},
      {{"list"}, 2, "ostrel-cli: list needs FILE.shx\n"},
      {{"list", f, f}, 2, "ostrel-cli: list takes one FILE"},
      {{"list", f, "--xml"}, 2, "ostrel-cli: unexpected option \"--xml\"\n"},
      {{"extract"}, 2, "ostrel-cli: extract needs FILE.shx\n"},
      {{"extract", f, "--cg"}, 2, "ostrel-cli: --cg needs a value\n"},
      {{"extract", f, "--out-dir"}, 2, "ostrel-cli: --out-dir needs a value\n"},
      {{"extract", f, "--cg", "28"}, 2, "ostrel-cli: --cg takes code-group numbers from -2 to 27, not \"28\"\n"},
      {{"extract", f, "--cg", "-3"}, 2, "ostrel-cli: --cg takes code-group numbers from -2 to 27, not \"-3\"\n"},
      {{"extract", f, "--cg", "1,,2"}, 2, "ostrel-cli: --cg takes code-group numbers from -2 to 27, not \"\"\n"},
      {{"extract", f, "--cg", "5x"}, 2, "ostrel-cli: --cg takes code-group numbers from -2 to 27, not \"5x\"\n"},
      {{"extract", f, "--cg", "5,"}, 2, "ostrel-cli: --cg takes code-group numbers from -2 to 27, not \"5,\"\n"},
      {{"extract", f, "--cg", "9"}, 1, "ostrel-cli: code group 9 is not in use in \"" + f + "\"\n"},
      {{"extract", f, "--cg", "-1"}, 1, "ostrel-cli: code group -1 is not in use in \"" + f + "\"\n"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const auto& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    // Taken afresh for each case, so that a file left behind is reported under the case that wrote
    // it.
    const auto before = dir.Entries();
    const auto o = clitest::Run(kCli, c.args);
    EXPECT_EQ(o.status, c.status);
    // Compares the start alone, because a case may give just the first part of a message, as
    // \"list takes one FILE\" does. If stderr is shorter than that, substr returns what there is
    // and the comparison fails.
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(dir.Entries(), before);  // nothing written
  }
}

TEST(OstrelCli, HelpAndVersion) {
  const auto v = clitest::Run(kCli, {"--version"});
  EXPECT_EQ(v.status, 0);
  // The version macros must be string literals, since they are joined to their neighbours at
  // compile time.
  EXPECT_EQ(v.out, "ostrel-cli " PO_OSTREL_VERSION " (release " PO_RELEASE_VERSION ")\n");
  const auto h = clitest::Run(kCli, {"--help"});
  EXPECT_EQ(h.status, 0);
  // rfind with position 0 can match at the very start or not at all, so comparing with 0 is a
  // prefix test; the rest of the help text may change freely. The same idiom is used further down.
  EXPECT_EQ(h.out.rfind("Usage: ostrel-cli list FILE.shx [--json]\n       ostrel-cli extract FILE.shx [--cg N[,N...]] "
                        "[--out-dir DIR] [--json] [-q]\n",
                        0),
            0u)
      << h.out;
  EXPECT_EQ(h.err, "");
}

TEST(OstrelCli, ListAsTheWindowShowsIt) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "phone.shx", Phone());
  // Run inside the temporary folder so that the file can be named without a path; the JSON below
  // must repeat the name just as it was given.
  const auto o = clitest::Run(kCli, {"list", "phone.shx"}, dir.path());
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, kPhoneTable);
  EXPECT_EQ(o.err, "");

  const auto j = clitest::Run(kCli, {"list", "phone.shx", "--json"}, dir.path());
  EXPECT_EQ(j.status, 0);
  // Both sides are parsed first, so spacing and the order of keys do not matter, while the order
  // of the rows does. Each address appears twice, as hex text and as a number: 03FC0000 is
  // 66846720.
  EXPECT_EQ(nlohmann::json::parse(j.out), nlohmann::json::parse(R"js({"file": "phone.shx", "rows": [
      {"number": -2, "cg": "", "name": "Ram Downloader", "start": "03FC0000", "end": "03FC7FFF", "size": "32768",
       "start_address": 66846720, "end_address": 66879487, "size_bytes": 32768},
      {"number": 0, "cg": "CG0", "name": "Flash [part1]", "start": "10000000", "end": "1001FFFF", "size": "131072",
       "start_address": 268435456, "end_address": 268566527, "size_bytes": 131072},
      {"number": 1, "cg": "CG1", "name": "Flash [part2]", "start": "00000020", "end": "00000010", "size": "-15",
       "start_address": 32, "end_address": 16, "size_bytes": -15},
      {"number": 5, "cg": "CG5", "name": "Boot", "start": "10020000", "end": "1003FFFF", "size": "131072",
       "start_address": 268566528, "end_address": 268697599, "size_bytes": 131072},
      {"number": 18, "cg": "CG18", "name": "Signature (RSA)", "start": "60000000", "end": "6000FFFF",
       "size": "65536", "start_address": 1610612736, "end_address": 1610678271, "size_bytes": 65536}]})js"))
      << j.out;

  // A superfile with no entry in use is accepted, not refused: status 0 and the heading line
  // alone, its columns closed up because no row widens them.
  testutil::WriteBytes(dir / "empty.shx", ostrel::fixture::Superfile({}, ""));
  const auto e = clitest::Run(kCli, {"list", "empty.shx"}, dir.path());
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(e.out, "# CG  Name  Start  End   Size (byte)\n");
}

// Whatever a file name holds, the JSON is valid UTF-8 that parses back to the name: quotes,
// backslashes and control characters escaped, bytes that are not UTF-8 shown as U+FFFD.
TEST(OstrelCli, JsonOfAnyFileName) {
  testutil::TempDir dir;
  struct Case {
    std::string name;   // as given on the command line
    std::string shown;  // what "file" must parse back to
  };
  const Case cases[] = {
      {"quote\"and\\backslash.shx", "quote\"and\\backslash.shx"},
      {"tab\tand\x01control.shx", "tab\tand\x01control.shx"},
      {"\xD0\x9F\xD1\x80\xD0\xB8.shx", "\xD0\x9F\xD1\x80\xD0\xB8.shx"},
      {"bad\xFFname.shx", "bad\xEF\xBF\xBDname.shx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The name is used as raw bytes, not passed through Path, because one case is deliberately not
    // UTF-8.
    testutil::WriteBytes(dir / c.name, Phone());
    const auto o = clitest::Run(kCli, {"list", c.name, "--json"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    nlohmann::json parsed;
    // The parse is itself a check: the library throws on invalid UTF-8 and on unescaped control
    // characters inside a string. It is an ASSERT because the lines after it need the parsed
    // value.
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(o.out)) << o.out;
    EXPECT_EQ(parsed["file"], c.shown);
    // The five entries of Phone(), so an odd name must not disturb the rows that follow it.
    EXPECT_EQ(parsed["rows"].size(), 5u);
  }
}

TEST(OstrelCli, RefusedFiles) {
  testutil::TempDir dir;
  testutil::WriteText(dir / "notes.shx", "P2K superfile? no");
  // Stands where extract would put code group 0 of notes.shx, so a refusal that came too late
  // would show as changed content.
  testutil::WriteText(dir / "notes_CG0(@10000000).smg", "old");
  // Has the right extension, so it must be refused for being a folder and not for its name.
  fs::create_directory(dir / "folder.shx");
  struct Case {
    std::string file;
    std::string err;
  };
  // Messages are compared whole, so the spelling and the backquote in \"haven`t\" are part of what
  // is checked.
  const std::vector<Case> cases = {
      {"notes.shx", "ostrel-cli: \"notes.shx\": File haven`t SHX format\n"},
      {"missing.shx", "ostrel-cli: no such file: \"missing.shx\"\n"},
      {"folder.shx", "ostrel-cli: \"folder.shx\" is a folder, not a superfile\n"},
  };
  for (const auto& c : cases) {
    // Both commands must refuse a file with the same message and status.
    for (const char* command : {"list", "extract"}) {
      SCOPED_TRACE(c.file + " " + command);
      const auto o = clitest::Run(kCli, {command, c.file}, dir.path());
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.err, c.err);
      EXPECT_EQ(o.out, "");
      EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"folder.shx", "notes.shx", "notes_CG0(@10000000).smg"}));
    }
  }
  // The list of names above cannot show an overwritten file, so the content is checked as well.
  EXPECT_EQ(clitest::Slurp(dir / "notes_CG0(@10000000).smg"), "old");
}

TEST(OstrelCli, ExtractWritesBesideTheFile) {
  struct Case {
    const char* name;
    std::string folder;  // under the temporary folder
    std::string file;
    std::vector<std::string> cg_args;
    std::vector<std::string> written;  // names, in row order
  };
  // Output follows the order of the rows, not of the request: \"5,-2\" still writes code group -2
  // first. A repeated --cg adds to the earlier one, and both \"--cg 0\" and \"--cg=18\" are
  // accepted. Code group -2 has no CG label, so its file name has nothing between the underscore
  // and the bracket.
  const std::vector<Case> cases = {
      {"every code group",
       "",
       "phone.shx",
       {},
       {"phone_(@03FC0000).smg", "phone_CG0(@10000000).smg", "phone_CG1(@00000020).smg", "phone_CG5(@10020000).smg",
        "phone_CG18(@60000000).smg"}},
      {"chosen ones", "", "phone.shx", {"--cg", "5,-2"}, {"phone_(@03FC0000).smg", "phone_CG5(@10020000).smg"}},
      {"--cg twice",
       "",
       "phone.shx",
       {"--cg", "0", "--cg=18"},
       {"phone_CG0(@10000000).smg", "phone_CG18(@60000000).smg"}},
      {"spaces and non-ASCII",
       "Firmware ü 2/новый",
       "Мой телефон v1.shx",
       {"--cg", "0"},
       {"Мой телефон v1_CG0(@10000000).smg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const fs::path folder = c.folder.empty() ? dir.path() : dir.path() / Path(c.folder);
    fs::create_directories(folder);
    const fs::path file = folder / Path(c.file);
    testutil::WriteBytes(file, Phone());
    // Run from the temporary folder with a relative path; the outputs still land beside the file.
    std::vector<std::string> args{"extract", c.folder.empty() ? c.file : c.folder + "/" + c.file};
    args.insert(args.end(), c.cg_args.begin(), c.cg_args.end());
    const auto o = clitest::Run(kCli, args, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");  // no progress line when stderr is no terminal

    // The expected report is one line per file in row order. Sizes are taken from the files on
    // disk, so this checks that the report agrees with them; the bytes themselves are checked in
    // ExtractedBytes.
    std::string expected_out;
    for (const auto& name : c.written) {
      const fs::path out = folder / Path(name);
      const auto bytes = testutil::ReadBytes(out);
      // The program prints the resolved path even when given a relative one, hence canonical: the
      // temporary folder may itself be reached through a symbolic link.
      expected_out += Text(fs::canonical(folder) / Path(name)) + ": " + std::to_string(bytes.size()) + " bytes\n";
    }
    // Must be an ASSERT: substr below throws if its start lies past the end of the string.
    ASSERT_GE(o.out.size(), expected_out.size());
    EXPECT_EQ(o.out.substr(0, expected_out.size()), expected_out);
    // The time differs from run to run, so just the start and the end of this last line are fixed.
    const std::string time_line = o.out.substr(expected_out.size());
    EXPECT_EQ(time_line.rfind("Time: ", 0), 0u) << time_line;
    EXPECT_EQ(time_line.substr(time_line.size() - 5), " sec\n") << time_line;

    std::vector<std::string> entries{c.file};
    entries.insert(entries.end(), c.written.begin(), c.written.end());
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> actual;
    for (const auto& e : fs::directory_iterator(folder)) actual.push_back(Text(e.path().filename()));
    // directory_iterator gives names in no set order, so both lists are sorted before they are
    // compared.
    std::sort(actual.begin(), actual.end());
    EXPECT_EQ(actual, entries);  // nothing else, no temporary file
  }
}

// Each image begins at the start address of its code group and ends with the last byte written to
// it.
TEST(OstrelCli, ExtractedBytes) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "phone.shx", Phone());
  const auto o = clitest::Run(kCli, {"extract", "phone.shx"}, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  struct Case {
    const char* file;
    std::vector<std::uint8_t> bytes;
  };
  // Code group 1 has a reversed range that no record can fall in, yet its file is still written,
  // with no bytes in it.
  const std::vector<Case> cases = {
      {"phone_(@03FC0000).smg", Bytes(16, 0x30)},
      {"phone_CG0(@10000000).smg", Cg0Image()},
      {"phone_CG1(@00000020).smg", {}},
      {"phone_CG5(@10020000).smg", Bytes(8, 0x50)},
      {"phone_CG18(@60000000).smg", Bytes(4, 0x60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(testutil::ReadBytes(dir / c.file), c.bytes);
  }
}

// Damaged records of every kind are written as far as read, reported on stderr with the first
// one's place, and make the exit status 3; a clean superfile gives 0. A record cut off by the end
// of the file leaves no room for an end record: that is named first.
TEST(OstrelCli, DamagedRecordsReportedWithStatus3) {
  const std::string good = S3(0x100, {1});
  const std::string end = "S70500000100F9\r\n";
  // The damaged record comes directly after good in the cases below, so its file offset is 8172,
  // where the records begin, plus the length of good.
  const std::string at = std::to_string(8172 + good.size());
  std::string ff_count = S3(0x104, {2});
  // Characters 2 and 3 of a record hold its byte count. FF claims 255 bytes, or 510 hex digits,
  // which is more than is left in these files, so the record runs past the end and takes in
  // whatever follows it.
  ff_count.replace(2, 2, "FF");
  // Message for exactly one damaged record; the case with two spells out its own plural.
  // kBadRecordKinds comes from the program's header, so a change to that wording does not break
  // the test.
  const std::string damaged = std::string("ostrel-cli: 1 damaged record (") + ostrel::kBadRecordKinds +
                              "), written as far as read; the first at ";
  const std::string no_end = "ostrel-cli: no end record (S7): the file may have been cut short\n";
  struct Case {
    const char* name;
    std::string records;
    int status;
    std::string err;
    std::vector<std::uint8_t> image;
  };
  // A wrong or unreadable checksum does not lose the data: 2 still lands at offset 4, after three
  // FF bytes for 101 to 103. A record that runs out of file adds nothing to the image, even when,
  // as in the 20-character one, the type, count, address and all eight data digits are there.
  // Where FF takes in the record at 108 and the S7 line, those are the 2 record starts reported as
  // lost. \"S\" and \"S30\" end before any address, so just the offset is given.
  const std::vector<Case> cases = {
      {"clean", good + S3(0x104, {2}) + end, 0, "", {1, 0xFF, 0xFF, 0xFF, 2}},
      {"bad checksums",
       good + S3(0x104, {2}, "\r\n", true) + S3(0x108, {3}, "\r\n", true) + end,
       3,
       std::string("ostrel-cli: 2 damaged records (") + ostrel::kBadRecordKinds +
           "), written as far as read; the first at address 00000104, file offset " + at + "\n",
       {1, 0xFF, 0xFF, 0xFF, 2, 0xFF, 0xFF, 0xFF, 3}},
      {"not hex digits",
       good + "S3060000010402G2\r\n" + end,
       3,
       damaged + "address 00000104, file offset " + at + "\n",
       {1, 0xFF, 0xFF, 0xFF, 0x02}},
      {"cut off in its data",
       good + S3(0x104, {2, 2, 2, 2}).substr(0, 20),
       3,
       no_end + damaged + "address 00000104, file offset " + at + "\n",
       {1}},
      {"count changed to FF", good + ff_count, 3, no_end + damaged + "address 00000104, file offset " + at + "\n", {1}},
      {"count changed to FF, taking in the end record",
       good + ff_count + S3(0x108, {3}) + end,
       3,
       no_end + damaged + "address 00000104, file offset " + at +
           "; their counts take in 2 record starts after them, lost with them\n",
       {1}},
      {"S as the last character",
       good + "S",
       3,
       no_end + damaged + "file offset " + at + " (no address could be read)\n",
       {1}},
      {"count cut off", good + "S30", 3, no_end + damaged + "file offset " + at + " (no address could be read)\n", {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    // The range starts at 0x100, the address of good, so offset 0 of each expected image is the
    // byte from good.
    testutil::WriteBytes(dir / "bad.shx", ostrel::fixture::Superfile({{2, {0x100, 0x1FF}}}, c.records));
    const auto o = clitest::Run(kCli, {"extract", "bad.shx"}, dir.path());
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out.find("damaged"), std::string::npos) << "reasons go to stderr, not stdout: " << o.out;
    EXPECT_EQ(testutil::ReadBytes(dir / "bad_CG0(@00000100).smg"), c.image);
  }
}

// The sample superfile cut short: what was cut off is reported, not passed as success.
TEST(OstrelCli, SampleCutShortIsNotSuccess) {
  const auto sample = testutil::ReadBytes(fs::path(PO_SAMPLES) / "sample.shx");
  // Guards the copy below: begin() + 262000 is undefined if the sample is shorter than that.
  ASSERT_GT(sample.size(), 262000u);
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "y.shx", std::vector<std::uint8_t>(sample.begin(), sample.begin() + 262000));
  // Asking for one code group does not narrow the report: the missing end record concerns the
  // whole file.
  const auto o = clitest::Run(kCli, {"extract", "y.shx", "--cg", "18"}, dir.path());
  EXPECT_EQ(o.status, 3) << o.out << o.err;
  // The expected text stops at the opening bracket, so the damaged record's kind and place in the
  // sample are left open.
  EXPECT_EQ(o.err.rfind(std::string("ostrel-cli: no end record (S7): the file may have been cut short\n") +
                            "ostrel-cli: 1 damaged record (",
                        0),
            0u)
      << o.err;
}

// --out-dir: the files go into the folder given, named from the superfile's own name (dots in
// folder names play no part), all or nothing as beside the superfile; a folder that is not there
// is refused before anything is written.
TEST(OstrelCli, ExtractIntoAnotherFolder) {
  testutil::TempDir dir;
  const auto entries_of = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  fs::create_directories(dir / "fw.old");
  fs::create_directories(dir / "out");
  // Two dots in the file name and one in the folder's: just the last extension may be dropped,
  // giving \"phone.v2\" as the start of each output name.
  testutil::WriteBytes(dir / "fw.old" / "phone.v2.shx", Phone());
  const std::string shx = Text(dir / "fw.old" / "phone.v2.shx");
  const auto o = clitest::Run(kCli, {"extract", shx, "--cg", "0,5", "--out-dir", Text(dir / "out")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(testutil::ReadBytes(dir / "out" / "phone.v2_CG0(@10000000).smg"), Cg0Image());
  EXPECT_EQ(testutil::ReadBytes(dir / "out" / "phone.v2_CG5(@10020000).smg"), Bytes(8, 0x50));
  // With --out-dir nothing may appear beside the superfile.
  EXPECT_EQ(entries_of(dir / "fw.old"), (std::vector<std::string>{"phone.v2.shx"}));

  testutil::WriteText(dir / "out" / "phone.v2_CG0(@10000000).smg", "old");
  // The file from the first run has to go first, since create_directory does not replace a file.
  fs::remove(dir / "out" / "phone.v2_CG5(@10020000).smg");
  fs::create_directory(dir / "out" / "phone.v2_CG5(@10020000).smg");  // a folder where a file must go
  // Also covers the \"--out-dir=\" spelling; the run above passes the folder as a separate
  // argument.
  const auto failed = clitest::Run(kCli, {"extract", shx, "--cg", "0,5", "--out-dir=" + Text(dir / "out")});
  EXPECT_EQ(failed.status, 1);
  // Code group 0 comes before 5 in row order and could have been replaced, yet it must still hold
  // \"old\": one output that cannot be put in place holds back the others.
  EXPECT_EQ(clitest::Slurp(dir / "out" / "phone.v2_CG0(@10000000).smg"), "old");
  // The same two names as before the run, so no temporary file is left in the folder either.
  EXPECT_EQ(entries_of(dir / "out"),
            (std::vector<std::string>{"phone.v2_CG0(@10000000).smg", "phone.v2_CG5(@10020000).smg"}));

  testutil::WriteText(dir / "a file", "x");
  // A path that is missing, one that is a plain file and an empty one all get the same message.
  // The empty value must not fall back to the superfile's own folder, which is checked after the
  // loop.
  for (const std::string& bad : {Text(dir / "missing"), Text(dir / "a file"), std::string()}) {
    SCOPED_TRACE(bad);
    const auto refused = clitest::Run(kCli, {"extract", shx, "--out-dir", bad});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "ostrel-cli: no such folder: \"" + bad + "\"\n");
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(entries_of(dir / "fw.old"), (std::vector<std::string>{"phone.v2.shx"}));
}

TEST(OstrelCli, FailedOutputLeavesEverythingAsItWas) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "phone.shx", Phone());
  fs::create_directory(dir / "phone_CG5(@10020000).smg");  // a folder where the file must go
  // Code group 0 is not asked for in this run, so its earlier file must not be touched.
  testutil::WriteText(dir / "phone_CG0(@10000000).smg", "old");
  const auto before = dir.Entries();
  const auto o = clitest::Run(kCli, {"extract", "phone.shx", "--cg", "5"}, dir.path());
  EXPECT_EQ(o.status, 1);
  const std::string target = Text(fs::canonical(dir.path()) / "phone_CG5(@10020000).smg");
  // The reason after the colon is left out of the comparison, as its wording is not fixed here.
  EXPECT_EQ(o.err.rfind("ostrel-cli: cannot replace \"" + target + "\": ", 0), 0u) << o.err;
  // The leading line break makes sure this is a line of its own after the reason.
  EXPECT_NE(o.err.find("\nostrel-cli: no code-group file was written; existing files are unchanged\n"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(dir.Entries(), before);
  EXPECT_EQ(clitest::Slurp(dir / "phone_CG0(@10000000).smg"), "old");
}

// check reads the whole superfile and writes nothing: a report per code group, then what lies
// outside, what is damaged and the entry point; 0 when clean, 3 when not, 1 refused, 2 usage.
TEST(OstrelCli, CheckReportsAndExitStatus) {
  testutil::TempDir dir;
  testutil::WriteBytes(dir / "phone.shx", Phone());
  // CG0 and CG1 overlap; a record rewrites a byte, one runs past CG0's end, one lies outside,
  // one has a wrong checksum; no S7.
  const std::string first = S3(0x100, {1, 2}) + S3(0x100, {3}) + S3(0x1FF, {4, 5}) + S3(0x50, {6});
  testutil::WriteBytes(dir / "faulty.shx", ostrel::fixture::Superfile({{2, {0x100, 0x1FF}}, {3, {0x180, 0x27F}}},
                                                                      first + S3(0x104, {7}, "\r\n", true)));
  testutil::WriteText(dir / "notes.shx", "P2K superfile? no");
  const auto before = dir.Entries();

  const auto clean = clitest::Run(kCli, {"check", "phone.shx"}, dir.path());
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(clean.err, "");
  // Gaps do not make a superfile unclean, nor does a reversed range that receives no records. CG0
  // has 32 + 16 = 48 bytes with a gap of 32 between its two records; the unwritten space after the
  // last record is not counted as a gap. The S7 line is 16 characters with its line end, hence its
  // offset.
  EXPECT_EQ(clean.out,
            "phone.shx: 5 code groups in use\n"
            "# CG  Name             Start     End       Records  Bytes  Covered  Gaps  Gap bytes  Past end  Rewritten  "
            "Out of order\n"
            "      Ram Downloader   03FC0000  03FC7FFF        1     16       16     0          0         0          0  "
            "           0\n"
            "CG0   Flash [part1]    10000000  1001FFFF        2     48       48     1         32         0          0  "
            "           0\n"
            "CG1   Flash [part2]    00000020  00000010        0      0        0     0          0         0          0  "
            "           0\n"
            "CG5   Boot             10020000  1003FFFF        1      8        8     0          0         0          0  "
            "           0\n"
            "CG18  Signature (RSA)  60000000  6000FFFF        1      4        4     0          0         0          0  "
            "           0\n"
            "overlapping ranges: none\n"
            "outside every code group: none\n"
            "damaged records: none\n"
            "entry point: 10000000 (S7 at file offset " +
                std::to_string(Phone().size() - 16) +
                ")\n"
                "clean\n");

  const auto clean_json = clitest::Run(kCli, {"check", "phone.shx", "--json"}, dir.path());
  EXPECT_EQ(clean_json.status, 0) << clean_json.err;
  nlohmann::json j;
  ASSERT_NO_THROW(j = nlohmann::json::parse(clean_json.out)) << clean_json.out;
  EXPECT_EQ(j["file"], "phone.shx");
  ASSERT_EQ(j["code_groups"].size(), 5u);
  // Index 1, because the rows begin with code group -2.
  EXPECT_EQ(j["code_groups"][1], nlohmann::json::parse(R"js({"number": 0, "cg": "CG0", "name": "Flash [part1]",
      "start": 268435456, "end": 268566527, "records": 2, "bytes": 48, "covered": 48, "gaps": 1, "gap_bytes": 32,
      "past_end": 0, "rewritten": 0, "out_of_order": 0})js"));
  EXPECT_EQ(j["code_groups"][0]["cg"], "");
  EXPECT_EQ(j["code_groups"][0]["number"], -2);
  EXPECT_EQ(j["overlaps"], nlohmann::json::array());
  // Where there is nothing to point at, the first address and offset are null and not 0, which
  // would be a valid value.
  EXPECT_EQ(j["outside"], nlohmann::json::parse(R"({"records": 0, "bytes": 0, "first_address": null})"));
  EXPECT_EQ(j["damaged"], nlohmann::json::parse(R"({"records": 0, "first_offset": null, "first_address": null})"));
  EXPECT_EQ(j["entry_point"], 0x10000000);
  EXPECT_EQ(j["end_record"], true);
  EXPECT_EQ(j["table_complete"], true);
  EXPECT_EQ(j["problems"], nlohmann::json::array());
  EXPECT_EQ(j["clean"], true);

  const auto faulty = clitest::Run(kCli, {"check", "faulty.shx"}, dir.path());
  EXPECT_EQ(faulty.status, 3) << faulty.err;
  const std::string at = std::to_string(8172 + first.size());
  // Four records count for CG0: 2 bytes at 100, 1 at 100 again, 2 at 1FF and the damaged 1 at 104,
  // 6 bytes in all. They cover 100, 101, 104 and 1FF. The gaps are 102 to 103 and 105 to 1FE, 2 +
  // 250 = 252. Byte 200 is past the end, 100 is rewritten, and 104 after 1FF is out of order.
  EXPECT_NE(faulty.out.find("\nCG0   Flash [part1]  00000100  000001FF        4      6        4     2        252       "
                            "  1          1             1\n"),
            std::string::npos)
      << faulty.out;
  // The address 1FF lies in both ranges, but its record is counted for CG0, so CG1 stays empty.
  // Gaps and records out of order appear in the table but are not among the 7 problems.
  EXPECT_NE(faulty.out.find("\noverlapping ranges: CG0 and CG1\n"
                            "outside every code group: 1 record, 1 byte, the first at address 00000050\n"
                            "damaged records: 1, the first at address 00000104, file offset " +
                            at +
                            "\n"
                            "entry point: none (no S7 record)\n"
                            "not clean: 7 problems\n"
                            "- no end record (S7): the file may have been cut short\n"
                            "- 1 damaged record (" +
                            std::string(ostrel::kBadRecordKinds) +
                            "), written as far as read; the first at address 00000104, file offset " + at +
                            "\n"
                            "- no record writes to CG1: its image is empty\n"
                            "- the ranges of CG0 and CG1 overlap\n"
                            "- 1 byte past the end address of CG0\n"
                            "- 1 byte written more than once in CG0\n"
                            "- 1 record (1 byte) outside every code group, the first at address 00000050\n"),
            std::string::npos)
      << faulty.out;

  const auto faulty_json = clitest::Run(kCli, {"check", "faulty.shx", "--json"}, dir.path());
  EXPECT_EQ(faulty_json.status, 3);
  ASSERT_NO_THROW(j = nlohmann::json::parse(faulty_json.out)) << faulty_json.out;
  EXPECT_EQ(j["code_groups"][0]["past_end"], 1);
  EXPECT_EQ(j["code_groups"][0]["rewritten"], 1);
  // Each overlap is a pair of code-group numbers, not of table entries, which would be 2 and 3.
  EXPECT_EQ(j["overlaps"], nlohmann::json::parse("[[0, 1]]"));
  EXPECT_EQ(j["outside"], nlohmann::json::parse(R"({"records": 1, "bytes": 1, "first_address": 80})"));
  EXPECT_EQ(j["damaged"]["records"], 1);
  EXPECT_EQ(j["damaged"]["first_offset"], 8172 + first.size());
  EXPECT_EQ(j["damaged"]["first_address"], 0x104);
  EXPECT_EQ(j["entry_point"], nullptr);
  EXPECT_EQ(j["end_record"], false);
  EXPECT_EQ(j["table_complete"], true);
  std::vector<std::string> kinds;
  // Collects the kinds in the order given, which must match the order of the text report above;
  // each problem must also carry its text.
  for (const auto& p : j["problems"]) {
    kinds.push_back(p["kind"]);
    EXPECT_TRUE(p["text"].is_string());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"no_end_record", "damaged", "empty_code_group", "overlap", "past_end",
                                             "rewritten", "outside"}));
  // The expected JSON is pieced together as text, so at serves both inside the message and,
  // unquoted, as the number first_offset. kBadRecordKinds goes in unescaped: a quote or backslash
  // in it would break this parse. 260 is 0x104.
  EXPECT_EQ(j["problems"][1],
            nlohmann::json::parse(R"({"kind": "damaged", "text": ")" +
                                  std::string(ostrel::kBadRecordKinds).insert(0, "1 damaged record (") +
                                  "), written as far as read; the first at address 00000104, file offset " + at +
                                  R"(", "records": 1, "first_offset": )" + at +
                                  R"(, "first_address": 260, "record_starts_inside": 0})"));
  EXPECT_EQ(j["problems"][2],
            nlohmann::json::parse(R"({"kind": "empty_code_group", "text": "no record writes to CG1: its image is empty",
      "code_group": 1, "code_group_cg": "CG1"})"));
  EXPECT_EQ(j["clean"], false);

  struct Refused {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // With --json a refusal is still plain text on stderr, and standard output stays empty, so a
  // reader of the JSON gets nothing rather than half an object.
  const std::vector<Refused> refused = {
      {{"check", "notes.shx"}, 1, "ostrel-cli: \"notes.shx\": File haven`t SHX format\n"},
      {{"check", "missing.shx", "--json"}, 1, "ostrel-cli: no such file: \"missing.shx\"\n"},
      {{"check"}, 2, "ostrel-cli: check needs FILE.shx\n"},
      {{"check", "phone.shx", "faulty.shx"}, 2, "ostrel-cli: check takes one FILE, not also \"faulty.shx\"\n"},
      {{"check", "phone.shx", "--cg", "0"}, 2, "ostrel-cli: unexpected option \"--cg\"\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.back());
    const auto o = clitest::Run(kCli, c.args, dir.path());
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(dir.Entries(), before);  // nothing written
}

}  // namespace
