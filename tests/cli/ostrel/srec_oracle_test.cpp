// Every code-group file that ostrel-cli writes from a generated superfile equals what srec_cat
// makes of the same S-records for that code group's range.
//
// How the comparison is kept honest:
// - srec_cat reads the record area (the superfile from offset 8172 on) as an S-record file.
// - Our rule gives a record that begins inside a range all its bytes, even past the range's end,
//   and none to a record that begins below the start; srec_cat's -crop cuts bytes, not records.
//   The generator lays every range on 256-byte boundaries and writes 32-byte records on 32-byte
//   boundaries, so no record crosses a range's edge and both rules give the same bytes. (Records
//   across an edge are covered by the unit tests.)
// - Our file is the memory image from the range's start up to the highest byte written, with FF
//   in the gaps; it does not run on to the range's end. So srec_cat fills with 0xFF from the
//   range's start up to the maximum address of the cropped data (-maximum-addr), computed by
//   srec_cat itself from the records, not by us. A range with no data at all gives an empty file
//   on both sides (checked without the fill, whose range would be empty).
// - Generated records never overlap, so the order of the records (shuffled) does not matter to
//   srec_cat; for ours it is exactly what is under test.
#include <gtest/gtest.h>

#include <algorithm>

#include "extractor/code_group_names.h"
#include "extractor/listing.h"
#include "run_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

const std::string kCli = OSTREL_CLI;
const std::string kGenerator = GEN_SUPERFILE;
const std::string kSrecCat = SREC_CAT;

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

struct Case {
  const char* name;
  std::vector<std::string> options;
  bool bad_checksums = false;
};

// One test per superfile, so that ctest runs them side by side.
const std::vector<Case> kCases = {
    {"Plain", {"--seed", "11", "--size", "150000"}},
    {"GapsAndOutOfOrder", {"--seed", "12", "--size", "300000", "--gaps", "--shuffle"}},
    {"GapsOutOfOrderLf", {"--seed", "13", "--size", "250000", "--gaps", "--shuffle", "--lf"}},
    {"GapsOnly", {"--seed", "14", "--size", "200000", "--gaps"}},
    {"BadChecksums", {"--seed", "15", "--size", "120000", "--shuffle", "--bad-checksums", "7"}, true},
    // Large enough to be scanned in segments side by side wherever there are two processors.
    {"SegmentsGaps", {"--seed", "16", "--size", "17500000", "--gaps", "--lf"}},
    {"SegmentsGapsOutOfOrder", {"--seed", "17", "--size", "17500000", "--gaps", "--shuffle"}},
    // One-byte records in falling address order, and one-byte records far apart.
    {"DescendingOneByteRecords", {"--seed", "18", "--size", "600000", "--record-bytes", "1", "--descending"}},
    {"SparseOneByteRecords", {"--seed", "19", "--size", "60000", "--record-bytes", "1", "--stride", "1024"}},
};

class SrecOracle : public ::testing::TestWithParam<Case> {};

TEST_P(SrecOracle, CodeGroupFilesMatchSrecCat) {
  const Case& c = GetParam();
  testutil::TempDir dir;
  const fs::path shx = dir / "gen.shx";
  std::vector<std::string> gen_args{"-o", shx.string()};
  gen_args.insert(gen_args.end(), c.options.begin(), c.options.end());
  const auto gen = clitest::Run(kGenerator, gen_args);
  ASSERT_EQ(gen.status, 0) << gen.err;

  const auto run = clitest::Run(kCli, {"extract", shx.string()});
  const bool damaged = std::find(c.options.begin(), c.options.end(), "--bad-checksums") != c.options.end();
  ASSERT_EQ(run.status, damaged ? 3 : 0) << run.err;

  // The record area as an S-record file of its own.
  const auto bytes = testutil::ReadBytes(shx);
  ASSERT_GT(bytes.size(), 8172u);
  testutil::WriteBytes(dir / "area.srec", std::vector<std::uint8_t>(bytes.begin() + 8172, bytes.end()));
  const std::string area = (dir / "area.srec").string();

  const ostrel::Listing listing = ostrel::ListSuperfile(shx);
  ASSERT_EQ(listing.error, ostrel::SuperfileError::None);
  ASSERT_EQ(listing.rows.size(), 20u);
  std::size_t non_empty = 0;
  for (const auto& row : listing.rows) {
    SCOPED_TRACE(row.number);
    const std::string start = Hex(row.start_address);
    const std::string after = Hex(row.end_address + 1);
    const std::vector<std::uint8_t> ours =
        testutil::ReadBytes(dir / ("gen_" + ostrel::CodeGroupTag(row.number) + "(@" + start.substr(2) + ").smg"));

    const std::vector<std::string> crop{area, "-crop", start, after};
    std::vector<std::string> args{"-disable-sequence-warnings"};
    if (c.bad_checksums) args.push_back("-ignore-checksums");  // ours writes them as read, too
    const std::vector<std::string> common_args = args;
    args.push_back("(");
    args.insert(args.end(), crop.begin(), crop.end());
    args.insert(args.end(), {"-fill", "0xFF", start, "-maximum-addr", "("});
    args.insert(args.end(), crop.begin(), crop.end());
    args.insert(args.end(), {")", ")", "-offset", "-", start, "-o", (dir / "oracle.bin").string(), "-binary"});

    // Whether srec_cat finds any data in the range at all.
    std::vector<std::string> probe = common_args;
    probe.insert(probe.end(), crop.begin(), crop.end());
    probe.insert(probe.end(), {"-o", (dir / "probe.bin").string(), "-binary"});
    const auto p = clitest::Run(kSrecCat, probe);
    ASSERT_EQ(p.status, 0) << p.err;
    if (fs::file_size(dir / "probe.bin") == 0) {
      EXPECT_TRUE(ours.empty());
      continue;
    }
    ++non_empty;
    const auto o = clitest::Run(kSrecCat, args);
    ASSERT_EQ(o.status, 0) << o.err;
    const auto oracle = testutil::ReadBytes(dir / "oracle.bin");
    ASSERT_EQ(ours.size(), oracle.size());
    EXPECT_TRUE(ours == oracle);
  }
  EXPECT_GT(non_empty, 15u);  // the comparison had data to compare
}

INSTANTIATE_TEST_SUITE_P(Superfiles, SrecOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
