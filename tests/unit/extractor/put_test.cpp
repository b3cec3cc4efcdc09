#include "extractor/put.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "extractor/check.h"
#include "extractor/extraction.h"
#include "extractor/listing.h"
#include "fixture.h"
#include "test_util.h"

namespace ostrel {
namespace {

using fixture::Bytes;
using fixture::S3;
using Entries = std::map<int, std::pair<std::uint32_t, std::uint32_t>>;
using Image = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Ranges and record addresses are written as offsets from this base. The overlapping shape also
// goes 0x100 below it, so it can't be zero.
constexpr std::uint32_t s = 0x10020000;

std::string Text(const fs::path& p) { return common::PathText(p); }

// Adds an S0 record in front and an S7 end record behind. PutCodeGroups refuses a file with no end
// record, so a test that expects success needs this wrapper; ACutFileIsRefused calls
// fixture::Superfile directly to go without it.
std::vector<std::uint8_t> Superfile(const Entries& entries, const std::string& records) {
  return fixture::Superfile(entries, "S0030000FC\r\n" + records + "S70510000000EA\r\n");
}

// The images extraction writes for every code group of `file`, in row order.
std::vector<Image> ExtractAll(const fs::path& file, const fs::path& folder) {
  // Asks for all code groups, so that images[r] can be paired with listing row r.
  // RoundTripOnEveryShape asserts that both lists have the same length, its empty code group
  // included.
  const ExtractResult result =
      ExtractSuperfile({.superfile = Text(file), .output_base = Text(folder / file.stem()), .every_code_group = true});
  EXPECT_TRUE(result.Ok()) << result.detail;
  std::vector<Image> images;
  for (const OutputReport& out : result.outputs) images.push_back(testutil::ReadBytes(common::PathFromText(out.path)));
  return images;
}

// The record area read on its own: every S3 record's count and bytes add up to FF. Empty when
// all do; else the file offset of the first that does not.
std::string WrongChecksums(const std::vector<std::uint8_t>& file) {
  const auto hex = [&](std::size_t at) {
    // Takes letters of both cases, because the lower-case shape is checked with this too.
    const auto digit = [](std::uint8_t c) { return std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10; };
    return static_cast<unsigned>(digit(file[at]) * 16 + digit(file[at + 1]));
  };
  // Starts at 8172, where the record area begins, and moves one byte at a time over whatever is
  // not "S3": line ends, other record types and stray text.
  for (std::size_t i = 8172; i + 4 <= file.size();) {
    if (file[i] != 'S' || file[i + 1] != '3') {
      ++i;
      continue;
    }
    const unsigned count = hex(i + 2);
    // The count itself is part of the sum; the bytes it counts are address, data and checksum. A
    // record at 10000000 without data gives 05 + 10 + EA = FF.
    unsigned sum = count;
    for (unsigned k = 0; k < count; ++k) sum += hex(i + 4 + 2 * k);
    if ((sum & 0xFF) != 0xFF) return "the record at file offset " + std::to_string(i);
    // Passes "S3", the two count digits and two digits for each counted byte. A count of 15 hex
    // (21) gives 4 + 42 = 46 characters, which leaves i on the line end.
    i += 4 + 2 * count;
  }
  return {};
}

// Lower-case hex letters, the record letters kept.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct Shape {
  const char* name;
  Entries entries;
  std::string records;
};

// The shapes of superfile the extraction tests take: each is put back unchanged and changed.
std::vector<Shape> Shapes() {
  // Two adjacent ranges of 0x1000 bytes, shared by the shapes that don't need special bounds.
  const Entries two = {{2, {s, s + 0xFFF}}, {3, {s + 0x1000, s + 0x1FFF}}};
  // In "bytes past the end" the record covers s + 4 to s + 0x13 while the range ends at s + 7, so
  // 4 of its 16 bytes lie inside and 12 outside. In the overlapping shape the range of entry 2
  // lies wholly within that of entry 3. In the last shape no record reaches the range of entry 4,
  // so its image is empty.
  return {
      {"in order, CR LF", two, S3(s, Bytes(16, 0)) + S3(s + 16, Bytes(16, 16)) + S3(s + 0x1000, Bytes(32, 7))},
      {"gaps, also at the start", two,
       S3(s + 0x10, Bytes(8)) + S3(s + 0x40, Bytes(16, 0xF0)) + S3(s + 0x1080, Bytes(4))},
      {"records out of address order", two,
       S3(s + 32, Bytes(16, 32)) + S3(s + 0x1000, Bytes(8)) + S3(s, Bytes(16)) + S3(s + 16, Bytes(16, 16))},
      {"lower-case digits", two,
       Lower(S3(s, Bytes(16, 0xA0)) + S3(s + 16, Bytes(16, 0xC8)) + S3(s + 0x1000, Bytes(8, 0xEA)))},
      {"LF, CR and CR LF line ends", two,
       S3(s, Bytes(16), "\n") + S3(s + 16, Bytes(16, 0x30), "\r") + S3(s + 32, Bytes(8, 0x50), "\r\n") +
           S3(s + 0x1000, Bytes(8), "")},
      {"bytes past the end",
       {{2, {s, s + 7}}, {3, {s + 0x1000, s + 0x1FFF}}},
       S3(s + 4, Bytes(16)) + S3(s + 0x1000, {1})},
      {"overlapping code groups",
       {{2, {s, s + 0xFF}}, {3, {s - 0x100, s + 0x1FF}}},
       S3(s - 0x100, {1}) + S3(s, Bytes(16, 0x40)) + S3(s + 0x100, {3})},
      {"records outside every code group, bytes that are no records, an empty code group",
       {{2, {s, s + 0xFFF}}, {3, {s + 0x1000, s + 0x1FFF}}, {4, {0x20000000, 0x2000FFFF}}},
       S3(0x500, Bytes(8)) + "; no record here\r\n" + S3(s, Bytes(16)) + S3(s + 0x1000, Bytes(4))},
  };
}

// Each byte that is not FF changed; FF bytes may be gaps, which must stay FF.
Image Changed(Image image) {
  for (auto& b : image) {
    // XOR with a constant other than zero alters each byte it touches, so 00 becomes 5A, and the
    // image keeps its length. An A5 becomes FF, which is allowed because a record writes that
    // byte.
    if (b != 0xFF) b ^= 0x5A;
  }
  return image;
}

// Each shape is first put back with all images unchanged, which must reproduce the input, then
// once for each code group with only that image changed. Some shapes may have problems from the
// start, so the check of the output is compared with check_in instead of being required to be
// empty.
TEST(PutCodeGroups, RoundTripOnEveryShape) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    testutil::TempDir dir;
    const fs::path in = dir / "in.shx";
    const auto original = Superfile(shape.entries, shape.records);
    testutil::WriteBytes(in, original);
    fs::create_directory(dir / "images");
    const std::vector<Image> images = ExtractAll(in, dir / "images");
    const std::vector<ListingRow> rows = ListSuperfile(in).rows;
    ASSERT_EQ(images.size(), rows.size());
    const SuperfileCheck check_in = CheckSuperfile(in);
    // The shape's name decides which letter case is expected below, so renaming the lower-case
    // shape would turn that check round.
    const bool lower_case = std::string(shape.name).starts_with("lower");

    // Every image unchanged, all at once: the same file, byte for byte.
    std::vector<PutImage> all;
    // Row r and image r are the same code group, but PutImage takes the number from the row, not
    // the index.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const fs::path p = dir / ("same" + std::to_string(r) + ".smg");
      testutil::WriteBytes(p, images[r]);
      all.push_back({rows[r].number, Text(p)});
    }
    const PutResult same = PutCodeGroups(Text(in), all, Text(dir / "same.shx"));
    ASSERT_TRUE(same.Ok()) << same.detail;
    EXPECT_EQ(testutil::ReadBytes(dir / "same.shx"), original);
    for (const PutGroup& g : same.groups) EXPECT_EQ(g.records_changed, 0u);

    // One code group changed at a time: that image comes back changed, the others as they were.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // An empty image has no byte to change, so the counts required below could not be above
      // zero.
      if (images[r].empty()) continue;
      SCOPED_TRACE(rows[r].number);
      const Image changed = Changed(images[r]);
      testutil::WriteBytes(dir / "changed.smg", changed);
      const fs::path out = dir / ("out" + std::to_string(r) + ".shx");
      const PutImage put[] = {{rows[r].number, Text(dir / "changed.smg")}};
      const PutResult result = PutCodeGroups(Text(in), put, Text(out));
      ASSERT_TRUE(result.Ok()) << result.detail;
      ASSERT_EQ(result.groups.size(), 1u);
      EXPECT_GT(result.groups[0].records_changed, 0u);
      EXPECT_GT(result.groups[0].bytes_changed, 0u);

      const auto written = testutil::ReadBytes(out);
      ASSERT_EQ(written.size(), original.size());
      for (std::size_t i = 0; i < written.size(); ++i) {  // only hex digits change, in the record's case
        if (written[i] == original[i]) continue;
        // A difference before the record area would mean that the header had been altered.
        ASSERT_GE(i, kRecordAreaOffset);
        ASSERT_TRUE(std::isxdigit(written[i]) && std::isxdigit(original[i])) << "at " << i;
        // Digits 0 to 9 are neither upper nor lower case, so this tests letters only: a new letter
        // must have the case the shape uses.
        ASSERT_FALSE(lower_case ? std::isupper(written[i]) : std::islower(written[i])) << "at " << i;
      }
      EXPECT_EQ(WrongChecksums(written), "");
      fs::create_directory(dir / ("back" + std::to_string(r)));
      const std::vector<Image> back = ExtractAll(out, dir / ("back" + std::to_string(r)));
      ASSERT_EQ(back.size(), images.size());
      // For the overlapping shape this holds only if a byte in the overlap belongs to one image
      // alone; if two images shared it, changing one would show in the other.
      for (std::size_t k = 0; k < images.size(); ++k) EXPECT_EQ(back[k], k == r ? changed : images[k]) << k;
      const SuperfileCheck check_out = CheckSuperfile(out);
      EXPECT_EQ(check_out.problems, check_in.problems);
    }
  }
}

// Bytes written twice: every record that writes an address takes the image's byte there, so the
// earlier record's bytes that a later one overwrites become the later one's, and extraction of the
// result still gives the image.
TEST(PutCodeGroups, BytesWrittenTwiceTakeTheImagesBytesInEveryRecord) {
  testutil::TempDir dir;
  // The records cover s to s + 15 and s + 8 to s + 23, so bytes 8 to 15 are written twice and the
  // image is 24 bytes long.
  testutil::WriteBytes(dir / "in.shx", Superfile({{2, {s, s + 0xFF}}}, S3(s, Bytes(16)) + S3(s + 8, Bytes(16, 0x80))));
  fs::create_directory(dir / "images");
  const std::vector<Image> images = ExtractAll(dir / "in.shx", dir / "images");
  ASSERT_EQ(images.size(), 1u);
  // Even images[0] need not reproduce in.shx: bytes 8 to 15 of the first record now come from the
  // image, where the second record's bytes won. The expected file is therefore built from slices 0
  // to 16 and 8 to 24 of the image.
  for (const Image& image : {images[0], Changed(images[0])}) {
    testutil::WriteBytes(dir / "image.smg", image);
    const PutImage put[] = {{0, Text(dir / "image.smg")}};
    const PutResult result = PutCodeGroups(Text(dir / "in.shx"), put, Text(dir / "new.shx"));
    ASSERT_TRUE(result.Ok()) << result.detail;
    const std::vector<std::uint8_t> expected =
        Superfile({{2, {s, s + 0xFF}}}, S3(s, Image(image.begin(), image.begin() + 16)) +
                                            S3(s + 8, Image(image.begin() + 8, image.begin() + 24)));
    EXPECT_EQ(testutil::ReadBytes(dir / "new.shx"), expected);
    // Emptied on each pass, so that the images read back can only come from the new file.
    fs::remove_all(dir / "images");
    fs::create_directory(dir / "images");
    EXPECT_EQ(ExtractAll(dir / "new.shx", dir / "images"), std::vector<Image>{image});
  }
}

// What every refusal leaves: no output, no temporary file, the inputs as they were.
struct RefusalCase {
  const char* name;
  std::string records;                              // of CG0 (s to s+FF, an image of 48 bytes with a gap at 16) and CG1
  std::vector<std::pair<int, std::string>> images;  // number and the name of a file the case makes
  PutError error;
  // Compared in each case, so a refusal that concerns the whole superfile must report 0.
  int code_group = 0;
  std::string output = "new.shx";
};

TEST(PutCodeGroups, RefusalsWriteNothing) {
  // Code group 0 gets bytes 0 to 15 and 32 to 47, which leaves a gap at 16 to 31; code group 1
  // gets 8 bytes.
  const std::string good = S3(s, Bytes(16)) + S3(s + 32, Bytes(16, 32)) + S3(s + 0x100, Bytes(8));
  std::string s1;
  superfile_builder::AppendRecord(s1, '1', std::array<std::uint8_t, 2>{0, 0}, Bytes(2), "\r\n");
  std::string s5;
  // The S5 record claims 9 data records where `good` holds 3.
  superfile_builder::AppendRecord(s5, '5', std::array<std::uint8_t, 2>{0, 9}, {}, "\r\n");
  const std::vector<RefusalCase> cases = {
      {"a code group given twice", good, {{0, "image.smg"}, {0, "image.smg"}}, PutError::RepeatedCodeGroup, 0},
      {"no such superfile", good, {{0, "image.smg"}}, PutError::NoSuchFile},
      {"not a superfile", good, {{0, "image.smg"}}, PutError::NotASuperfile},
      {"a code group the file does not list", good, {{5, "image.smg"}}, PutError::NotListed, 5},
      {"an image that is not a regular file", good, {{1, "folder"}}, PutError::BadImage, 1},
      {"a damaged record", good + S3(s + 0x108, {1}, "\r\n", true), {{0, "image.smg"}}, PutError::NotWhole},
      {"S1 records", good + s1, {{0, "image.smg"}}, PutError::NotWhole},
      {"a wrong record count", good + s5, {{0, "image.smg"}}, PutError::NotWhole},
      {"an image one byte short", good, {{0, "short.smg"}}, PutError::WrongSize, 0},
      {"an image with other than FF in a gap", good, {{0, "gap.smg"}}, PutError::NotErased, 0},
      {"the output is the superfile", good, {{0, "image.smg"}}, PutError::OutputFailed, 0, "in.shx"},
      {"the output is an image", good, {{0, "image.smg"}}, PutError::OutputFailed, 0, "image.smg"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    std::vector<std::uint8_t> file = Superfile({{2, {s, s + 0xFF}}, {3, {s + 0x100, s + 0x1FF}}}, c.records);
    // The expected error also steers the set-up: one case spoils the first header byte, another
    // never writes in.shx.
    if (c.error == PutError::NotASuperfile) file[0] = 'X';
    if (c.error != PutError::NoSuchFile) testutil::WriteBytes(dir / "in.shx", file);
    Image image = Bytes(16);
    // Fills the gap with FF, as extraction would: 16 bytes of data, 16 of FF and 16 of data make
    // 48.
    image.resize(32, 0xFF);
    const Image upper = Bytes(16, 32);
    image.insert(image.end(), upper.begin(), upper.end());
    testutil::WriteBytes(dir / "image.smg", image);
    testutil::WriteBytes(dir / "short.smg", Image(image.begin(), image.end() - 1));
    Image gap = image;
    // Offset 19 lies in the gap, so the first wrong address reported must be s + 19.
    gap[19] = 0;
    testutil::WriteBytes(dir / "gap.smg", gap);
    fs::create_directory(dir / "folder");
    // Taken once all inputs exist, so that an output or a temporary file left behind shows up as a
    // difference.
    const std::vector<std::string> before = dir.Entries();

    std::vector<PutImage> images;
    for (const auto& [number, name] : c.images) images.push_back({number, Text(dir / name)});
    const PutResult result = PutCodeGroups(Text(dir / "in.shx"), images, Text(dir / c.output));
    EXPECT_EQ(result.error, c.error) << result.detail;
    EXPECT_EQ(result.code_group, c.code_group);
    EXPECT_EQ(dir.Entries(), before);
    // The folder listing can't reveal an input that was overwritten in place, which matters where
    // the output names in.shx or image.smg, so the contents are compared as well.
    if (c.error != PutError::NoSuchFile) {
      EXPECT_EQ(testutil::ReadBytes(dir / "in.shx"), file);
    }
    EXPECT_EQ(testutil::ReadBytes(dir / "image.smg"), image);
    switch (c.error) {
      case PutError::NotWhole:
        ASSERT_EQ(result.problems.size(), 1u);
        EXPECT_TRUE(RefusesPut(result.problems[0].kind));
        break;
      case PutError::WrongSize:
        // The sizes are reported even though nothing is written: 47 bytes given, 48 expected.
        EXPECT_EQ(result.groups[0].image_size, 47u);
        EXPECT_EQ(result.groups[0].expected_size, 48u);
        break;
      case PutError::NotErased:
        EXPECT_EQ(result.groups[0].not_erased, 1u);
        EXPECT_EQ(result.groups[0].first_not_erased, s + 19);
        break;
      case PutError::OutputFailed:
      case PutError::BadImage: EXPECT_NE(result.detail, ""); break;
      default: break;
    }
  }
}

// A file cut short (no end record) is refused as well: the problem named is that one.
TEST(PutCodeGroups, ACutFileIsRefused) {
  testutil::TempDir dir;
  // The fixture's own Superfile adds no S7 record. The single problem expected below also means
  // that a missing S0 record does not count as one.
  testutil::WriteBytes(dir / "in.shx", fixture::Superfile({{2, {s, s + 0xFF}}}, S3(s, Bytes(16))));
  testutil::WriteBytes(dir / "image.smg", Bytes(16));
  const PutImage images[] = {{0, Text(dir / "image.smg")}};
  const PutResult result = PutCodeGroups(Text(dir / "in.shx"), images, Text(dir / "new.shx"));
  EXPECT_EQ(result.error, PutError::NotWhole);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].kind, ProblemKind::NoEndRecord);
  EXPECT_FALSE(fs::exists(dir / "new.shx"));
}

// Records that span the copy's window: a file of many chunks, every record changed.
TEST(PutCodeGroups, ManyChunksOfRecords) {
  testutil::TempDir dir;
  std::string records;
  Image image;
  for (std::uint32_t i = 0; i < 70000; ++i) {  // more records to rewrite than the copy queues at once
    const Image data = Bytes(32, static_cast<std::uint8_t>(i));
    records += S3(s + 32 * i, data, i % 2 ? "\r\n" : "\n");
    image.insert(image.end(), data.begin(), data.end());
  }
  testutil::WriteBytes(dir / "in.shx", Superfile({{2, {s, s + 0xFFFFFF}}}, records));
  for (auto& b : image) b = static_cast<std::uint8_t>(~b);
  testutil::WriteBytes(dir / "image.smg", image);
  const PutImage put[] = {{0, Text(dir / "image.smg")}};
  const PutResult result = PutCodeGroups(Text(dir / "in.shx"), put, Text(dir / "new.shx"));
  ASSERT_TRUE(result.Ok()) << result.detail;
  EXPECT_EQ(result.groups[0].records_changed, 70000u);
  EXPECT_EQ(result.groups[0].bytes_changed, image.size());
  EXPECT_EQ(WrongChecksums(testutil::ReadBytes(dir / "new.shx")), "");
  fs::create_directory(dir / "back");
  EXPECT_EQ(ExtractAll(dir / "new.shx", dir / "back"), std::vector<Image>{image});
}

#ifndef _WIN32
// Stand-ins for the system's copy (by pread and pwrite): short copies of at most 1000 bytes, and
// one that fails with ENOSPC once 5000 bytes are copied.
std::uint64_t copied = 0;
std::int64_t ShortCopy(int in, std::uint64_t in_offset, int out, std::uint64_t out_offset, std::size_t n, int& code) {
  char buffer[1000];
  const ssize_t got = ::pread(in, buffer, std::min(n, sizeof buffer), static_cast<off_t>(in_offset));
  if (got < 0 ||
      (got > 0 && ::pwrite(out, buffer, static_cast<std::size_t>(got), static_cast<off_t>(out_offset)) != got)) {
    code = EIO;
    return -1;
  }
  copied += static_cast<std::uint64_t>(got);
  return got;
}
std::int64_t FullDisk(int in, std::uint64_t in_offset, int out, std::uint64_t out_offset, std::size_t n, int& code) {
  if (copied >= 5000) {
    code = ENOSPC;
    return -1;
  }
  return ShortCopy(in, in_offset, out, out_offset, n, code);
}

// Stretches copied as they are between records rewritten one by one and in runs: the same file
// whichever way the stretches are copied, and a copy that fails midway leaves nothing.
TEST(PutCodeGroups, EveryWayOfCopyingTheStretchesBetween) {
  testutil::TempDir dir;
  std::string records;
  Image image;
  for (std::uint32_t i = 0; i < 20000; ++i) {
    const Image data = Bytes(32, static_cast<std::uint8_t>(i));
    records += S3(s + 32 * i, data) + S3(0x20000000 + 32 * i, data);  // code groups 2 and 3 in turn
    image.insert(image.end(), data.begin(), data.end());
  }
  testutil::WriteBytes(dir / "in.shx", Superfile({{2, {s, s + 0xFFFFF}}, {3, {0x20000000, 0x200FFFFF}}}, records));
  for (std::size_t i = 0; i < image.size(); i += i < image.size() / 2 ? 32 * 500 : 32) image[i] ^= 0x5A;
  testutil::WriteBytes(dir / "image.smg", image);
  const PutImage put[] = {{0, Text(dir / "image.smg")}};
  // The reads of the scan kept for the copy, as by default.
  const PutResult by_reading = PutCodeGroups(Text(dir / "in.shx"), put, Text(dir / "read.shx"));
  ASSERT_TRUE(by_reading.Ok()) << by_reading.detail;
  const Image expected = testutil::ReadBytes(dir / "read.shx");
  fs::create_directory(dir / "back");
  EXPECT_EQ(ExtractAll(dir / "read.shx", dir / "back")[0], image);
  EXPECT_EQ(WrongChecksums(expected), "");

  // None kept: the copy reads the file itself.
  const std::pair<const char*, common::SystemCopy> copies[] = {
      {"read and written", nullptr}, {"the platform's copy", common::PlatformCopy()}, {"short copies", ShortCopy}};
  for (const auto& [name, copy] : copies) {
    SCOPED_TRACE(name);
    copied = 0;
    const PutResult result = PutCodeGroups(Text(dir / "in.shx"), put, Text(dir / "new.shx"), nullptr,
                                           {.system_copy = copy, .kept_reads = 0});
    ASSERT_TRUE(result.Ok()) << result.detail;
    EXPECT_EQ(result.groups[0].records_changed, by_reading.groups[0].records_changed);
    EXPECT_EQ(testutil::ReadBytes(dir / "new.shx"), expected);
    fs::remove(dir / "new.shx");
  }

  const auto before = dir.Entries();
  copied = 0;
  const PutResult failed = PutCodeGroups(Text(dir / "in.shx"), put, Text(dir / "new.shx"), nullptr,
                                         {.system_copy = FullDisk, .kept_reads = 0});
  EXPECT_EQ(failed.error, PutError::OutputFailed);
  EXPECT_NE(failed.detail.find(common::SystemErrorText(ENOSPC)), std::string::npos) << failed.detail;
  EXPECT_EQ(dir.Entries(), before);
}
#endif

}  // namespace
}  // namespace ostrel
