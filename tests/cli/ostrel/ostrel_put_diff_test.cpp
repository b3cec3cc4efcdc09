// ostrel-cli put and diff on real files: what they print, their exit statuses, and that a refused
// put leaves nothing behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixture.h"
#include "run_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

using ostrel::fixture::Bytes;
using ostrel::fixture::S3;

// The tests drive the built program as a separate process, so they judge it by its exit status,
// its two output streams and the files it leaves.
const std::string kCli = OSTREL_CLI;
// Start addresses of the two code groups that the tests fill: CG0 begins at `s`, CG4 at `t`.
// Expected addresses further down are these plus an offset, such as 10020021 for offset 33 in CG0.
constexpr std::uint32_t s = 0x10020000;
constexpr std::uint32_t t = 0x10030000;

// Puts the records between an S0 header and an S7 end record, so callers pass just the S3 lines.
// Range entry 2 comes out as CG0 and entry 6 as CG4. Range ends are inclusive, which gives each
// group 64 KiB.
std::vector<std::uint8_t> Superfile(const std::string& records) {
  return ostrel::fixture::Superfile({{2, {s, s + 0xFFFF}}, {6, {t, t + 0xFFFF}}},
                                    "S0030000FC\r\n" + records + "S70510000000EA\r\n");
}

// A superfile with CG0 (32 bytes, a gap at 16) and CG4 (8 bytes), and its extracted images.
class OstrelPutDiff : public ::testing::Test {
 protected:
  void SetUp() override {
    // CG0 gets offsets 0 to 15 and 32 to 47. Offsets 16 to 31 have no record, and the refusal test
    // relies on that gap.
    testutil::WriteBytes(dir / "old.shx", Superfile(S3(s, Bytes(16)) + S3(s + 32, Bytes(16, 32)) + S3(t, Bytes(8))));
    fs::create_directory(dir / "img");
    const clitest::Outcome o = clitest::Run(kCli, {"extract", "old.shx", "--out-dir", "img"}, dir.path());
    // A fatal failure here keeps the test body from running without its images.
    ASSERT_EQ(o.status, 0) << o.err;
  }
  // Rebuilds the name that extract gives an image, for example `img/old_CG0(@10020000).smg`, with
  // the address as eight upper-case hex digits. The path starts with the temporary folder.
  fs::path Image(const std::string& cg, std::uint32_t start) {
    char name[64];
    std::snprintf(name, sizeof name, "img/old_%s(@%08X).smg", cg.c_str(), start);
    return dir / name;
  }

  // Made anew for each test. The runs use it as their working folder, so bare names such as
  // `old.shx` resolve here.
  testutil::TempDir dir;
};

TEST_F(OstrelPutDiff, PutWritesTheNewFileAndSaysWhatChanged) {
  std::vector<std::uint8_t> image = testutil::ReadBytes(Image("CG0", s));
  // The image runs from the range's start to the last byte written, gap included: 32 + 16 = 48.
  ASSERT_EQ(image.size(), 48u);
  // Offsets 33 and 34 both lie in the second record, hence "1 of 2 records changed". An edit at 16
  // to 31 would fall in the gap and be refused.
  image[33] = 0xEE;
  image[34] = 0xEE;
  testutil::WriteBytes(dir / "edited.smg", image);
  const clitest::Outcome o =
      clitest::Run(kCli, {"put", "old.shx", "--image", "0=edited.smg", "-o", "new.shx"}, dir.path());
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "CG0 (Flash [part1]): 1 of 2 records changed, 2 bytes differ from before\nnew.shx: written\n");

  // Put back unchanged, with --image= and two code groups: the same bytes.
  const clitest::Outcome same = clitest::Run(kCli,
                                             {"put", "old.shx", "--image=0=" + Image("CG0", s).string(), "--image",
                                              "4=" + Image("CG4", t).string(), "-o", "same.shx"},
                                             dir.path());
  ASSERT_EQ(same.status, 0) << same.err;
  // Equality of the whole file shows that put also keeps everything outside the images as it was.
  EXPECT_EQ(testutil::ReadBytes(dir / "same.shx"), testutil::ReadBytes(dir / "old.shx"));

  // diff of the two: the two bytes, in one range; and of the same file: identical.
  const clitest::Outcome d = clitest::Run(kCli, {"diff", "old.shx", "new.shx"}, dir.path());
  // diff exits with 3 when the files differ and 0 when they are identical, leaving 1 for files it
  // can't use and 2 for a wrong command line.
  EXPECT_EQ(d.status, 3) << d.err;
  EXPECT_EQ(d.out,
            "CG0 (Flash [part1]): differs: 2 bytes in 1 range, first 10020021-10020022\n"
            "CG4 (Lang Pack): identical\n"
            "differ: 1 of 2 code groups\n");
  const clitest::Outcome j = clitest::Run(kCli, {"diff", "old.shx", "new.shx", "--json"}, dir.path());
  EXPECT_EQ(j.status, 3) << j.err;
  const auto json = nlohmann::json::parse(j.out);
  EXPECT_EQ(json["a"], "old.shx");
  EXPECT_EQ(json["b"], "new.shx");
  EXPECT_EQ(json["identical"], false);
  ASSERT_EQ(json["code_groups"].size(), 2u);
  const auto& cg0 = json["code_groups"][0];
  EXPECT_EQ(cg0["number"], 0);
  EXPECT_EQ(cg0["cg"], "CG0");
  EXPECT_EQ(cg0["in_a"], true);
  EXPECT_EQ(cg0["same_range"], true);
  EXPECT_EQ(cg0["identical"], false);
  EXPECT_EQ(cg0["size_a"], 48);
  EXPECT_EQ(cg0["differing_bytes"], 2);
  // JSON gives addresses in decimal, both ends inclusive: 0x10020000 is 268566528, and adding 33
  // and 34 gives these two.
  EXPECT_EQ(cg0["ranges"], nlohmann::json::parse("[[268566561, 268566562]]"));
  EXPECT_EQ(cg0["range_count"], 1);
  EXPECT_EQ(json["code_groups"][1]["identical"], true);

  const clitest::Outcome i = clitest::Run(kCli, {"diff", "old.shx", "same.shx"}, dir.path());
  EXPECT_EQ(i.status, 0) << i.err;
  EXPECT_EQ(i.out, "CG0 (Flash [part1]): identical\nCG4 (Lang Pack): identical\nidentical: 2 code groups\n");
}

TEST_F(OstrelPutDiff, PutRefusalsLeaveNothing) {
  // One byte short of CG0's 48.
  testutil::WriteBytes(dir / "short.smg", Bytes(47));
  std::vector<std::uint8_t> gap = testutil::ReadBytes(Image("CG0", s));
  // Offset 20 is inside the gap, where the image must hold FF. 20 is 0x14, hence address 10020014
  // in the expected message.
  gap[20] = 0;
  testutil::WriteBytes(dir / "gap.smg", gap);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // a part of stderr
  };
  const std::string image = "0=" + Image("CG0", s).string();
  // Status 2 marks a command line that is wrong in itself; status 1 marks arguments that parse but
  // name groups, images or files that put can't accept.
  const std::vector<Case> cases = {
      {{"old.shx", "--image", image}, 2, "put needs -o NEW.shx"},
      {{"old.shx", "-o", "new.shx"}, 2, "put needs --image N=IMAGE.smg"},
      {{"old.shx", "--image", "x=a.smg", "-o", "new.shx"}, 2, "--image takes N=IMAGE.smg"},
      {{"old.shx", "--image", image, "-o", ""}, 2, "put needs -o NEW.shx"},
      {{"old.shx", "--image", image, "--image", image, "-o", "new.shx"}, 1, "code group CG0 is given twice"},
      {{"old.shx", "--image", "7=short.smg", "-o", "new.shx"}, 1, "code group 7 is not in use in \"old.shx\""},
      {{"old.shx", "--image", "0=short.smg", "-o", "new.shx"},
       1,
       "the image \"short.smg\" has 47 bytes, but the image of CG0 that extract writes from \"old.shx\" has 48"},
      {{"old.shx", "--image", "0=gap.smg", "-o", "new.shx"},
       1,
       "holds 1 byte other than FF where no record of CG0 writes, the first at address 10020014"},
      {{"old.shx", "--image", "0=img", "-o", "new.shx"}, 1, "not a regular file"},
      {{"img", "--image", image, "-o", "new.shx"}, 1, "\"img\" is a folder, not a superfile"},
      {{"old.shx", "--image", image, "-o", "old.shx"}, 1, "it is the input"},
  };
  // Taken after the test's own files are in place. Run keeps its captured output in a separate
  // temporary folder, so a new entry here can come only from put.
  const auto before = dir.Entries();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"put"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const clitest::Outcome o = clitest::Run(kCli, args, dir.path());
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(dir.Entries(), before);
  }
}

TEST_F(OstrelPutDiff, APutOfADamagedFileNamesItsProblems) {
  // The last argument of S3 makes the record damaged. The damage is in CG0 while the image is for
  // CG4, so put must refuse even when the group being replaced is intact.
  testutil::WriteBytes(dir / "bad.shx", Superfile(S3(s, Bytes(16), "\r\n", true) + S3(t, Bytes(8))));
  const clitest::Outcome o =
      clitest::Run(kCli, {"put", "bad.shx", "--image", "4=" + Image("CG4", t).string(), "-o", "new.shx"}, dir.path());
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("\"bad.shx\" is not whole"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("1 damaged record"), std::string::npos) << o.err;
  EXPECT_FALSE(fs::exists(dir / "new.shx"));
}

TEST_F(OstrelPutDiff, DiffStatusesAndProblems) {
  // Here the second CG0 record is damaged and CG4 has no record. diff reports the damage on stderr
  // and still ends with 3, not with the 1 of an unreadable file.
  testutil::WriteBytes(dir / "bad.shx", Superfile(S3(s, Bytes(16)) + S3(s + 32, Bytes(16, 32), "\r\n", true)));
  testutil::WriteText(dir / "text.txt", "not a superfile");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of stderr
  };
  const std::vector<Case> cases = {
      {{"old.shx"}, 2, "diff needs A.shx and B.shx"},
      {{"old.shx", "old.shx", "x.shx"}, 2, "diff takes two files"},
      {{"old.shx", "missing.shx"}, 1, "no such file: \"missing.shx\""},
      {{"text.txt", "old.shx"}, 1, "\"text.txt\": File haven`t SHX format"},
      {{"old.shx", "bad.shx"}, 3, "ostrel-cli: bad.shx: 1 damaged record"},
      {{"old.shx", "old.shx"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"diff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.err);
    const clitest::Outcome o = clitest::Run(kCli, args, dir.path());
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
    // An empty expected text is found in any string, so the successful case needs its own check
    // that stderr is empty.
    if (c.status == 0) {
      EXPECT_EQ(o.err, "");
    }
  }
}

#ifdef HOSTILE_SHIM
// SIGTERM while put writes (slowed down by the shim): the run stops, and neither the output nor a
// temporary file is left.
TEST(OstrelPutSignal, SigtermLeavesNothing) {
  testutil::TempDir dir;
  std::string records;
  // 100000 records of 32 bytes make 3,200,000 bytes without gaps, enough to keep put writing while
  // the signal arrives.
  for (std::uint32_t i = 0; i < 100000; ++i) records += S3(s + 32 * i, Bytes(32, static_cast<std::uint8_t>(i)));
  // The local helper's 64 KiB range would hold just 2048 of these records, so this calls the
  // fixture directly with a 16 MiB range.
  testutil::WriteBytes(dir / "big.shx", ostrel::fixture::Superfile({{2, {s, s + 0xFFFFFF}}},
                                                                   "S0030000FC\r\n" + records + "S70510000000EA\r\n"));
  const clitest::Outcome extracted = clitest::Run(kCli, {"extract", "big.shx"}, dir.path());
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  const auto before = dir.Entries();
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a long chain of +.
  std::string script = "cd ";
  // The shim is preloaded into put alone, not into the script's other commands. The loop waits up
  // to about 10 seconds (200 times 0.05) for a temporary file beginning `.~po-`, then 0.2 seconds
  // more, so that the signal lands in mid-write. `wait` then yields put's own status.
  script.append(clitest::ShellQuoted(dir.path().string()))
      .append(" && { PO_SLOW_WRITE_MS=100 LD_PRELOAD=")
      .append(clitest::ShellQuoted(HOSTILE_SHIM))
      .append(" ")
      .append(clitest::ShellQuoted(kCli))
      .append(" put big.shx --image '0=big_CG0(@10020000).smg' -o new.shx >/dev/null 2>err.txt & pid=$!; ")
      .append("for i in $(seq 200); do ls -A | grep -q '^\\.~po-' && break; sleep 0.05; done; sleep 0.2; ")
      .append("kill -TERM $pid; wait $pid; echo $? >status.txt; }");
  // This checks the script, whose last command is an echo; put's status travels through
  // status.txt.
  ASSERT_EQ(std::system(("bash -c " + clitest::ShellQuoted(script)).c_str()), 0);
  // Status 1 means that put handled the signal and exited by itself. Death by SIGTERM would show
  // as 143 (128 + 15).
  EXPECT_EQ(clitest::Slurp(dir / "status.txt"), "1\n");
  const std::string err = clitest::Slurp(dir / "err.txt");
  EXPECT_NE(err.find("ostrel-cli: stopped\nostrel-cli: nothing was written"), std::string::npos) << err;
  // The script made these two files, so they must go before the folder is compared with its
  // earlier entries.
  fs::remove(dir / "status.txt");
  fs::remove(dir / "err.txt");
  EXPECT_EQ(dir.Entries(), before);
}
#endif

TEST(OstrelPutDiffHelp, TheHelpNamesBothCommands) {
  const clitest::Outcome o = clitest::Run(kCli, {"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("ostrel-cli put FILE.shx --image N=IMAGE.smg"), std::string::npos);
  EXPECT_NE(o.out.find("ostrel-cli diff A.shx B.shx [--json]"), std::string::npos);
}

}  // namespace
