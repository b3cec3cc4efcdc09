// ostrel-cli map: the pictures it writes are read back with a real XML parser (xmllint's XPath)
// and drawn with a real SVG renderer (rsvg-convert); the PNG files stay in the build folder
// (MAP_PICTURES) for a person to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "fixture.h"
#include "run_util.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

using ostrel::fixture::Bytes;
using ostrel::fixture::S3;

const std::string kCli = OSTREL_CLI;
const std::string kXmllint = XMLLINT;
const std::string kRsvg = RSVG_CONVERT;

// What xmllint prints for an XPath expression over `svg` (its exit status must be 0).
std::string XPath(const fs::path& svg, const std::string& expr) {
  const clitest::Outcome o = clitest::Run(kXmllint, {"--xpath", expr, svg.string()});
  EXPECT_EQ(o.status, 0) << expr << ": " << o.err;
  std::string out = o.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// An element of the SVG namespace, by its local name.
std::string E(const std::string& name) { return "*[local-name()='" + name + "']"; }
std::string Band(const std::string& number) { return "//" + E("g") + "[@class='band'][@data-number='" + number + "']"; }

double Number(const fs::path& svg, const std::string& expr) { return std::stod(XPath(svg, "number(" + expr + ")")); }
int Count(const fs::path& svg, const std::string& expr) { return std::stoi(XPath(svg, "count(" + expr + ")")); }

// Width and height of a PNG file, from its IHDR chunk.
std::pair<std::uint32_t, std::uint32_t> PngSize(const fs::path& png) {
  const auto b = testutil::ReadBytes(png);
  if (b.size() < 24 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G') return {0, 0};
  auto be = [&](std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
  };
  return {be(16), be(20)};
}

// Draws the map to MAP_PICTURES/name.png (keeping a copy of the SVG beside it) and checks the
// picture has the size the SVG gives.
void Render(const fs::path& svg, const std::string& name) {
  fs::create_directories(MAP_PICTURES);
  fs::copy_file(svg, fs::path(MAP_PICTURES) / (name + ".svg"), fs::copy_options::overwrite_existing);
  const fs::path png = fs::path(MAP_PICTURES) / (name + ".png");
  const clitest::Outcome o = clitest::Run(kRsvg, {"-o", png.string(), svg.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto [w, h] = PngSize(png);
  EXPECT_EQ(w, 1000u);
  EXPECT_EQ(h, static_cast<std::uint32_t>(std::lround(Number(svg, "/" + E("svg") + "/@height"))));
}

// Records of `n` bytes from `from`, 32 bytes each.
std::string Cover(std::uint32_t from, std::uint32_t n) {
  std::string s;
  for (std::uint32_t at = 0; at < n; at += 32) s += S3(from + at, Bytes(std::min<std::uint32_t>(32, n - at), 0x11));
  return s;
}

// The x and width of the shaded stretches of class `cls` in a band, in document order.
std::vector<std::pair<double, double>> Stretches(const fs::path& svg, const std::string& number,
                                                 const std::string& cls) {
  std::vector<std::pair<double, double>> out;
  const std::string rects = Band(number) + "/" + E("rect") + "[@class='" + cls + "']";
  const int n = Count(svg, rects);
  for (int i = 1; i <= n; ++i) {
    const std::string r = "(" + rects + ")[" + std::to_string(i) + "]";
    out.emplace_back(Number(svg, r + "/@x"), Number(svg, r + "/@width"));
  }
  return out;
}

double BandY(const fs::path& svg, const std::string& number) {
  return Number(svg, Band(number) + "/" + E("rect") + "[1]/@y");
}

class OstrelMap : public ::testing::Test {
 protected:
  // Writes the superfile, maps it to map.svg and checks that xmllint reads it as XML.
  fs::path Map(const std::vector<std::uint8_t>& superfile, const std::string& name = "phone.shx") {
    testutil::WriteBytes(dir_ / name, superfile);
    const fs::path svg = dir_ / "map.svg";
    const clitest::Outcome o = clitest::Run(kCli, {"map", (dir_ / name).string(), "-o", svg.string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("map.svg: "), std::string::npos) << o.out;
    const clitest::Outcome lint = clitest::Run(kXmllint, {"--noout", svg.string()});
    EXPECT_EQ(lint.status, 0) << lint.err;
    return svg;
  }

  testutil::TempDir dir_;
};

// Three code groups far apart: bands in address order (not table order), each at its own scale,
// what is written shaded where it lies, the axis broken twice.
TEST_F(OstrelMap, BandsInAddressOrderWithCoverageWhereItLies) {
  const auto file = ostrel::fixture::Superfile(
      {{2, {0x1000, 0x10FF}}, {7, {0x100, 0x1FF}}, {20, {0x60000000, 0x6000FFFF}}},
      Cover(0x1000, 0x80) + Cover(0x100, 0x100) + Cover(0x6000C000, 0x4000) + "S70500001000EA\r\n");
  const fs::path svg = Map(file);
  Render(svg, "address-order");

  EXPECT_EQ(Count(svg, "//" + E("g") + "[@class='band']"), 3);
  EXPECT_LT(BandY(svg, "5"), BandY(svg, "0"));
  EXPECT_LT(BandY(svg, "0"), BandY(svg, "18"));
  EXPECT_EQ(XPath(svg, "string(" + Band("0") + "/@data-start)"), "00001000");
  EXPECT_EQ(XPath(svg, "string(" + Band("0") + "/@data-end)"), "000010FF");

  struct Case {
    const char* number;
    std::vector<std::pair<double, double>> covered;  // x, width
  } cases[] = {
      {"0", {{200, 280}}},   // the first half of 256 addresses
      {"5", {{200, 560}}},   // all of it
      {"18", {{620, 140}}},  // the last quarter of 64 KiB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("CG") + c.number);
    const auto got = Stretches(svg, c.number, "covered");
    ASSERT_EQ(got.size(), c.covered.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].first, c.covered[i].first, 0.01);
      EXPECT_NEAR(got[i].second, c.covered[i].second, 0.01);
    }
    EXPECT_TRUE(Stretches(svg, c.number, "partial").empty());
  }
  // The labels: number, name, range and size.
  const std::string all = XPath(svg, "string(/" + E("svg") + ")");
  for (const char* text : {"CG0  Flash [part1]  \u00B7  00001000\u2013000010FF  \u00B7  256 bytes",
                           "CG5  Boot  \u00B7  00000100\u2013000001FF  \u00B7  256 bytes",
                           "CG18  Signature (RSA)  \u00B7  60000000\u20136000FFFF  \u00B7  64 KiB (65,536 bytes)",
                           "nothing for 3.5 KiB (3,584 bytes) (00000200\u201300000FFF)", "Clean: 3 code groups"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(Count(svg, "//" + E("text") + "[@class='skip'][starts-with(., 'nothing for')]"), 2);
}

// Each fault is marked where it lies: overlap hatched on both bands, bytes past the end red,
// records outside every code group as a band of their own, the first damaged record and the
// entry point on the band that holds them.
TEST_F(OstrelMap, FaultsAreMarked) {
  std::string bad = S3(0x1010, Bytes(4));
  bad[bad.size() - 4] = bad[bad.size() - 4] == '0' ? '1' : '0';  // a wrong checksum
  const auto file = ostrel::fixture::Superfile(
      {{2, {0x1000, 0x10FF}}, {3, {0x1080, 0x117F}}},
      S3(0x1000, Bytes(16)) + bad + S3(0x5000, Bytes(4)) + S3(0x117C, Bytes(8)) + "S70500001000EA\r\n");
  const fs::path svg = Map(file);
  Render(svg, "faults");

  EXPECT_EQ(Count(svg, "//" + E("g") + "[@class='band']"), 3);
  EXPECT_EQ(XPath(svg, "string(" + Band("outside") + "/@data-start)"), "00005000");
  EXPECT_EQ(XPath(svg, "string(" + Band("outside") + "/@data-end)"), "00005003");
  EXPECT_LT(BandY(svg, "1"), BandY(svg, "outside"));

  // CG0's band spans 1000-10FF: the overlap is its upper half.
  const auto overlap0 = Stretches(svg, "0", "overlap");
  ASSERT_EQ(overlap0.size(), 1u);
  EXPECT_NEAR(overlap0[0].first, 480, 0.01);
  EXPECT_NEAR(overlap0[0].second, 280, 0.01);
  // CG1's band spans 1080-1183 (4 bytes past its end): the overlap is 1080-10FF.
  const auto overlap1 = Stretches(svg, "1", "overlap");
  ASSERT_EQ(overlap1.size(), 1u);
  EXPECT_NEAR(overlap1[0].first, 200, 0.01);
  EXPECT_NEAR(overlap1[0].second, 560.0 * 0x80 / 0x104, 0.01);
  const auto past = Stretches(svg, "1", "past-end");
  ASSERT_EQ(past.size(), 1u);
  EXPECT_NEAR(past[0].first + past[0].second, 760, 0.01);

  // The cross at 1010 and the triangle at 1000, both on CG0's band.
  EXPECT_EQ(Count(svg, "//" + E("path") + "[@class='damaged']"), 1);
  EXPECT_EQ(Count(svg, "//" + E("path") + "[@class='entry']"), 1);
  const std::string cross = XPath(svg, "string(//" + E("path") + "[@class='damaged']/@d)");
  EXPECT_EQ(cross.rfind("M 229 ", 0), 0u) << cross;  // x = 200 + 560 * 0x10 / 0x100 - 6
  const std::string all = XPath(svg, "string(/" + E("svg") + ")");
  for (const char* text : {"Not clean: damaged records, overlapping code groups, bytes past the end of CG1, "
                           "records outside every code group",
                           "overlaps CG1", "overlaps CG0", "4 bytes past the end",
                           "Entry point: 00001000 (green triangle)", "Damaged records: 1, the first at file offset"}) {
    EXPECT_NE(all.find(text), std::string::npos) << text;
  }
}

// A file name that is not UTF-8 and holds markup still gives well-formed XML; a code group
// whose start lies above its end gets a dashed row at the end.
TEST_F(OstrelMap, OddNamesAndRanges) {
  const auto file = ostrel::fixture::Superfile({{2, {0x1000, 0x10FF}}, {3, {0x20, 0x10}}}, Cover(0x1000, 0x100));
  const fs::path svg = Map(file, "a<&\xff\"b.shx");
  Render(svg, "odd-names");
  EXPECT_NE(XPath(svg, "string(//" + E("title") + ")").find("a<&\xEF\xBF\xBD\"b.shx"), std::string::npos);
  EXPECT_EQ(Count(svg, Band("1") + "/" + E("rect") + "[@class='norange']"), 1);
  EXPECT_GT(BandY(svg, "1"), BandY(svg, "0"));
}

// The headline states the verdict from the same problems as check: a superfile cut short at a
// line end, whose every record is whole, is not called clean.
TEST_F(OstrelMap, CutShortIsNotClean) {
  const auto file = ostrel::fixture::Superfile({{2, {0x1000, 0x10FF}}, {3, {0x1100, 0x11FF}}}, Cover(0x1000, 0x40));
  const fs::path svg = Map(file);
  const std::string all = XPath(svg, "string(/" + E("svg") + ")");
  EXPECT_NE(all.find("Not clean: no end record (S7) after the data: may be cut short, nothing written to CG1"),
            std::string::npos)
      << all;
  EXPECT_EQ(all.find("Clean:"), std::string::npos) << all;
}

// A name that holds an encoded surrogate (ED A0 80, which is no UTF-8) still gives well-formed
// XML with U+FFFD in the title; code groups whose ranges adjoin get no axis break between them
// (there is nothing to skip).
TEST_F(OstrelMap, SurrogateInTheNameAndAdjoiningRanges) {
  const auto file = ostrel::fixture::Superfile(
      {{2, {0x1000, 0x10FF}}, {3, {0x1100, 0x11FF}}, {4, {0x5000, 0x50FF}}},
      Cover(0x1000, 0x100) + Cover(0x1100, 0x100) + Cover(0x5000, 0x100) + "S70500001000EA\r\n");
  const fs::path svg = Map(file, "fw\xED\xA0\x80.shx");
  Render(svg, "surrogate-adjoining");
  const std::string title = XPath(svg, "string(//" + E("title") + ")");
  EXPECT_NE(title.find("fw\xEF\xBF\xBD"), std::string::npos) << title;
  EXPECT_EQ(title.find("\xED\xA0\x80"), std::string::npos) << title;
  EXPECT_EQ(Count(svg, "//" + E("text") + "[@class='skip'][starts-with(., 'nothing for')]"), 1);  // CG1 to CG2
  EXPECT_EQ(Count(svg, "//" + E("text") + "[@class='skip'][starts-with(., 'nothing for 0')]"), 0);
  EXPECT_EQ(Count(svg, "//" + E("g") + "[@class='band']"), 3);
}

TEST_F(OstrelMap, TheSample) {
  const fs::path svg = dir_ / "sample.svg";
  const clitest::Outcome o = clitest::Run(kCli, {"map", std::string(PO_SAMPLES) + "/sample.shx", "-o", svg.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  Render(svg, "sample");
  EXPECT_EQ(Count(svg, "//" + E("g") + "[@class='band']"), 20);
  EXPECT_EQ(Count(svg, "//" + E("g") + "[@class='band']/" + E("rect") +
                           "[@class='partial' or @class='past-end' or @class='overlap']"),
            0);
  EXPECT_EQ(Count(svg, "//" + E("g") + "[@class='band']/" + E("rect") + "[@class='covered']"), 20);
  EXPECT_EQ(Count(svg, "//" + E("path") + "[@class='entry']"), 1);
}

// Refusals write nothing and leave what was there; a finished map replaces the old one.
TEST_F(OstrelMap, ExitStatusAndOutput) {
  const auto file = ostrel::fixture::Superfile({{2, {0x1000, 0x10FF}}}, Cover(0x1000, 0x10));
  testutil::WriteBytes(dir_ / "phone.shx", file);
  testutil::WriteBytes(dir_ / "not.shx", std::vector<std::uint8_t>(0x500, 'x'));
  fs::create_directories(dir_ / "folder");
  const std::string shx = (dir_ / "phone.shx").string();
  const std::string out = (dir_ / "old.svg").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;  // on stderr
  } cases[] = {
      {"no -o", {"map", shx}, 2, "map needs -o MAP.svg"},
      {"empty -o", {"map", shx, "-o", ""}, 2, "map needs -o MAP.svg"},
      {"-o without a value", {"map", shx, "-o"}, 2, "-o needs a value"},
      {"no file", {"map", "-o", out}, 2, "map needs FILE.shx"},
      {"two files", {"map", shx, shx, "-o", out}, 2, "map takes one FILE"},
      {"not a superfile", {"map", (dir_ / "not.shx").string(), "-o", out}, 1, "File haven`t SHX format"},
      {"no such file", {"map", (dir_ / "none.shx").string(), "-o", out}, 1, "no such file"},
      {"a folder stands there", {"map", shx, "-o", (dir_ / "folder").string()}, 1, "folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::WriteBytes(out, std::vector<std::uint8_t>{'o', 'l', 'd'});
    const clitest::Outcome o = clitest::Run(kCli, c.args);
    EXPECT_EQ(o.status, c.status) << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(clitest::Slurp(out), "old");
    EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  }
  // Success replaces the old file; "-" writes to standard output.
  const clitest::Outcome written = clitest::Run(kCli, {"map", shx, "-o", out});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(clitest::Slurp(out).rfind("<?xml", 0), 0u);
  const clitest::Outcome piped = clitest::Run(kCli, {"map", shx, "-o", "-"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, clitest::Slurp(out));
  std::size_t left = 0;
  for (const auto& e : fs::directory_iterator(dir_.path())) left += e.path().filename().string().rfind(".~po-", 0) == 0;
  EXPECT_EQ(left, 0u);  // no temporary left behind
}

}  // namespace
