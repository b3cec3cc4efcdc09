/*
 * Builds superfiles in memory and compares the report of the checker with counts worked out by
 * hand, then with the images that ExtractToTargets makes from the same bytes. PlantedCases holds
 * the hand-made files and answers, and ExpectReport compares a report with one of them. The larger
 * tests have no ready answers: CountImage derives them from the images, which is exact only while
 * the record data holds no FF, the byte that fills gaps. Repeating a check with other chunk sizes,
 * segments or coverage buckets must leave the counts unchanged.
 */
#include "extractor/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <random>

#include "extractor/code_group_names.h"
#include "extractor/listing.h"
#include "fixture.h"
#include "test_util.h"
#include "scan_testing.h"

namespace ostrel {
namespace {

using fixture::Bytes;
using fixture::S3;
using Entries = std::map<int, std::pair<std::uint32_t, std::uint32_t>>;

// The report gives offsets from the start of the file, so each expected offset is this base plus
// the length of the record text before the record.
constexpr std::uint64_t kArea = kRecordAreaOffset;

// An S7 record with its checksum.
std::string S7(std::uint32_t address) {
  std::string s;
  // The line is always 16 characters long: S7, two digits of count, eight of address, two of
  // checksum and the line end. Expected offsets that subtract S7(0).size() rely on the length not
  // depending on the address.
  superfile_builder::AppendRecord(s, '7', superfile_builder::BigEndian(address), {}, "\r\n");
  return s;
}

// A record of any type with its checksum: the address field as given (2 bytes for S1 and S5, 3
// for S2 and S6), then the data.
std::string Record(char type, const std::vector<std::uint8_t>& address, const std::vector<std::uint8_t>& data = {}) {
  std::string s;
  superfile_builder::AppendRecord(s, type, address, data, "\r\n");
  return s;
}

// The counts of one code group, in the order of CodeGroupCheck.
struct Counts {
  // For the cases below, bytes is the sum of covered, past_end and rewritten. A gap is a run of
  // unwritten addresses with written ones after it, counted from the start of the range; the
  // unwritten tail after the last written byte is no gap.
  std::uint64_t records, bytes, covered, gaps, gap_bytes, past_end, rewritten, out_of_order;
};

// Takes the index of the entry, not the number of the code group: entry 2 is CG0 and entry 7 is
// CG5, while entry 0 has the number -2. A negative number gets an empty cg text.
CodeGroupCheck Group(std::size_t entry, std::uint32_t start, std::uint32_t end, const Counts& n) {
  CodeGroupCheck c;
  c.number = CodeGroupNumber(entry);
  c.cg = c.number >= 0 ? "CG" + std::to_string(c.number) : "";
  c.name = CodeGroupName(c.number);
  c.start = start;
  c.end = end;
  c.records = n.records;
  c.bytes = n.bytes;
  c.covered = n.covered;
  c.gaps = n.gaps;
  c.gap_bytes = n.gap_bytes;
  c.past_end = n.past_end;
  c.rewritten = n.rewritten;
  c.out_of_order = n.out_of_order;
  return c;
}

// Runs the check on bytes in memory without an observer. With coverage_buckets left at 0, coverage
// stays out of the comparison with the groups that Group builds.
SuperfileCheck Check(const std::vector<std::uint8_t>& file, std::size_t chunk_size = kDefaultChunkSize,
                     std::size_t coverage_buckets = 0) {
  MemorySource source(file);
  ScanOptions options;
  options.chunk_size = chunk_size;
  CheckOptions check_options;
  check_options.coverage_buckets = coverage_buckets;
  return CheckSuperfileSource(source, nullptr, options, check_options);
}

// CG0 at 1000-10FF and CG5 at 2000-20FF.
const Entries kTwo = {{2, {0x1000, 0x10FF}}, {7, {0x2000, 0x20FF}}};
// Expected for a code group that no record falls into, whether its range is empty, hidden behind
// an earlier entry or just not used.
const Counts kNone = {0, 0, 0, 0, 0, 0, 0, 0};

struct Planted {
  const char* name;
  Entries entries;
  std::string records;
  std::vector<CodeGroupCheck> groups;
  // Pairs of code group numbers, not of entry indexes, in the order of the entries: entries 0 and
  // 2 give {-2, 0}.
  std::vector<std::pair<int, int>> overlaps;
  OutsideRecords outside;
  BadRecords damaged;
  std::optional<std::uint32_t> entry_point;
  // Set whenever an S7 was found, even if its address cannot be read; entry_point is then empty
  // while this still tells where the record starts.
  std::optional<std::uint64_t> entry_point_offset;
  std::vector<ProblemKind> problems;  // the kinds, in the order reported
};

std::vector<Planted> PlantedCases() {
  const std::string a16 = S3(0x1000, Bytes(16));
  // A whole record whose checksum is wrong; its four bytes go to 1004-1007, over what a record at
  // 1000 may have written there.
  const std::string bad = S3(0x1004, Bytes(4), "\r\n", true);
  // The full line has 22 characters before its line end. The first 20 hold the address and all
  // four data bytes but no checksum, so the record counts as damaged and adds nothing to its code
  // group.
  const std::string cut = S3(0x1008, Bytes(4)).substr(0, 20);
  std::vector<Planted> cases;
  {
    // The S0 header adds to no count, but its characters do move the offset of the S7 that
    // follows.
    const std::string r = "S0030000FC\r\n" + a16 + S3(0x1010, Bytes(16)) + S3(0x2000, Bytes(8));
    cases.push_back(
        {"clean",
         kTwo,
         r + S7(0x1000),
         {Group(2, 0x1000, 0x10FF, {2, 32, 32, 0, 0, 0, 0, 0}), Group(7, 0x2000, 0x20FF, {1, 8, 8, 0, 0, 0, 0, 0})},
         {},
         {},
         {},
         0x1000,
         kArea + r.size(),
         {}});
  }
  // Unwritten are 1000-1003 and 1008-100F, so 4 + 8 = 12 bytes in two gaps. The last record
  // carries FF as data: those two bytes count as covered, so gaps must come from addresses and not
  // from byte values.
  cases.push_back({"gaps: at the start and between records",
                   kTwo,
                   S3(0x1004, Bytes(4)) + S3(0x1010, Bytes(4)) + S3(0x1014, {0xFF, 0xFF}),
                   {Group(2, 0x1000, 0x10FF, {3, 10, 10, 2, 12, 0, 0, 0}), Group(7, 0x2000, 0x20FF, kNone)},
                   {},
                   {},
                   {},
                   {},
                   {},
                   {ProblemKind::NoEndRecord, ProblemKind::EmptyCodeGroup}});
  // In CG0 the gaps are 5 bytes before the first record, 12298 - 9 = 12289 before the second and
  // 40960 - 12302 = 28658 before the third, 40952 in all. Whole pages of 4096 without a write have
  // to be added in full.
  cases.push_back({"gaps over bitmap pages never written",
                   {{2, {0x100000, 0x1FFFFF}}, {3, {0x200000, 0x2FFFFF}}},
                   S3(0x100005, Bytes(4)) + S3(0x100000 + 3 * 4096 + 10, Bytes(4)) + S3(0x100000 + 10 * 4096, {9}) +
                       S3(0x200000 + 2 * 4096, {1, 2}),
                   {Group(2, 0x100000, 0x1FFFFF, {3, 9, 9, 3, 40952, 0, 0, 0}),
                    Group(3, 0x200000, 0x2FFFFF, {1, 2, 2, 1, 8192, 0, 0, 0})},
                   {},
                   {},
                   {},
                   {},
                   {},
                   {ProblemKind::NoEndRecord}});
  // The record at 1090 lies in the ranges of entries 0 and 2 and goes to entry 0, with a gap of 10
  // hex from 1080. Entry 3 starts after its end, so it is empty; entry 4 holds the single address
  // 10FF and overlaps both large ranges, which gives three pairs.
  cases.push_back(
      {"overlapping ranges: the first entry takes the record; an empty range overlaps nothing",
       {{0, {0x1080, 0x117F}}, {2, {0x1000, 0x10FF}}, {3, {0x1100, 0x1000}}, {4, {0x10FF, 0x10FF}}},
       S3(0x1090, Bytes(4)) + S3(0x1000, Bytes(4)),
       {Group(0, 0x1080, 0x117F, {1, 4, 4, 1, 0x10, 0, 0, 0}), Group(2, 0x1000, 0x10FF, {1, 4, 4, 0, 0, 0, 0, 0}),
        Group(3, 0x1100, 0x1000, kNone), Group(4, 0x10FF, 0x10FF, kNone)},
       {{-2, 0}, {-2, 2}, {0, 2}},
       {},
       {},
       {},
       {},
       {ProblemKind::NoEndRecord, ProblemKind::EmptyCodeGroup, ProblemKind::Overlap, ProblemKind::Overlap,
        ProblemKind::Overlap}});
  // The record at 10FC puts four bytes in 10FC-10FF and four past the end; the one at 20FF splits
  // one and one. A record belongs to the code group where it starts, and its tail is not counted
  // as outside.
  cases.push_back(
      {"past the end",
       kTwo,
       S3(0x10FC, Bytes(8)) + S3(0x20FF, Bytes(2)),
       {Group(2, 0x1000, 0x10FF, {1, 8, 4, 1, 0xFC, 4, 0, 0}), Group(7, 0x2000, 0x20FF, {1, 2, 1, 1, 0xFF, 1, 0, 0})},
       {},
       {},
       {},
       {},
       {},
       {ProblemKind::NoEndRecord, ProblemKind::PastEnd, ProblemKind::PastEnd}});
  // The first record has four bytes up to FFFFFFFF and four beyond it. With 32-bit addresses these
  // would wrap to 0, so the sums need more bits. The second record lies lower, which makes one out
  // of order and leaves the gap FFFFFF02-FFFFFFFB, FA hex bytes.
  cases.push_back({"past the end of the address space: no wrap at 4 GiB",
                   {{2, {0xFFFFFF00, 0xFFFFFFFF}}},
                   S3(0xFFFFFFFC, Bytes(8)) + S3(0xFFFFFF00, Bytes(2)),
                   {Group(2, 0xFFFFFF00, 0xFFFFFFFF, {2, 10, 6, 1, 0xFA, 4, 0, 1})},
                   {},
                   {},
                   {},
                   {},
                   {},
                   {ProblemKind::NoEndRecord, ProblemKind::PastEnd}});
  // The second record writes 1004-1007 again and the third 1000-1001, so 6 of 18 bytes are
  // rewritten and 12 covered. Only the third is out of order: the second overlaps the first but
  // starts after it.
  cases.push_back({"rewritten",
                   kTwo,
                   S3(0x1000, Bytes(8)) + S3(0x1004, Bytes(8)) + S3(0x1000, Bytes(2)),
                   {Group(2, 0x1000, 0x10FF, {3, 18, 12, 0, 0, 0, 6, 1}), Group(7, 0x2000, 0x20FF, kNone)},
                   {},
                   {},
                   {},
                   {},
                   {},
                   {ProblemKind::NoEndRecord, ProblemKind::EmptyCodeGroup, ProblemKind::Rewritten}});
  // Order is judged against the start of the record before, not the highest so far: 1000 after
  // 1010 counts, 1008 after 1000 does not. Records without data count as records but write
  // nothing, so the one at 1014 makes no gap and CG5 is still reported as empty.
  cases.push_back(
      {"out of order, nothing rewritten",
       kTwo,
       S3(0x1010, Bytes(4)) + S3(0x1000, Bytes(4)) + S3(0x1008, Bytes(4)) + S3(0x2000, {}) + S3(0x1014, {}),
       {Group(2, 0x1000, 0x10FF, {4, 12, 12, 2, 8, 0, 0, 1}), Group(7, 0x2000, 0x20FF, {1, 0, 0, 0, 0, 0, 0, 0})},
       {},
       {},
       {},
       {},
       {},
       {ProblemKind::NoEndRecord, ProblemKind::EmptyCodeGroup}});
  // Two records with 4 + 2 bytes have no code group. The last value, 3002, is one past the last
  // byte of the record at 3000. Records outside do not disturb the counts of CG0.
  cases.push_back({"outside every code group",
                   kTwo,
                   S3(0x0500, Bytes(4)) + S3(0x1000, Bytes(4)) + S3(0x3000, Bytes(2)),
                   {Group(2, 0x1000, 0x10FF, {1, 4, 4, 0, 0, 0, 0, 0}), Group(7, 0x2000, 0x20FF, kNone)},
                   {},
                   {2, 6, 0x0500, 0x0500, 0x3002},
                   {},
                   {},
                   {},
                   {ProblemKind::NoEndRecord, ProblemKind::EmptyCodeGroup, ProblemKind::Outside}});
  // Both damaged records are counted, but the address and offset are those of the first one in the
  // file, which starts right after the good record.
  cases.push_back({"damaged: a bad checksum counts with its data, a cut record without",
                   kTwo,
                   S3(0x1000, Bytes(4)) + bad + cut,
                   {Group(2, 0x1000, 0x10FF, {2, 8, 8, 0, 0, 0, 0, 0}), Group(7, 0x2000, 0x20FF, kNone)},
                   {},
                   {},
                   {2, 0x1004, kArea + S3(0x1000, Bytes(4)).size()},
                   {},
                   {},
                   {ProblemKind::NoEndRecord, ProblemKind::Damaged, ProblemKind::EmptyCodeGroup}});
  // Without a complete address there is nothing to report as first address, while the offset of
  // the damaged record is still known.
  cases.push_back({"damaged: cut before its address",
                   kTwo,
                   S3(0x1000, Bytes(4)) + "S30",
                   {Group(2, 0x1000, 0x10FF, {1, 4, 4, 0, 0, 0, 0, 0}), Group(7, 0x2000, 0x20FF, kNone)},
                   {},
                   {},
                   {1, std::nullopt, kArea + S3(0x1000, Bytes(4)).size()},
                   {},
                   {},
                   {ProblemKind::NoEndRecord, ProblemKind::Damaged, ProblemKind::EmptyCodeGroup}});
  {
    // The last S7 counts, whatever its checksum; records may follow it.
    std::string wrong = S7(0x2000);
    // Index 12 is the first checksum digit, after S7, two digits of count and eight of address.
    // Swapping it for another hex digit breaks the checksum and leaves the address readable.
    wrong[12] = wrong[12] == '0' ? '1' : '0';
    const std::string r = S7(0x1000) + S3(0x1000, Bytes(4));
    cases.push_back(
        {"entry point: the last S7, checksum not looked at",
         kTwo,
         r + wrong + S3(0x2000, Bytes(4)),
         {Group(2, 0x1000, 0x10FF, {1, 4, 4, 0, 0, 0, 0, 0}), Group(7, 0x2000, 0x20FF, {1, 4, 4, 0, 0, 0, 0, 0})},
         {},
         {},
         {},
         0x2000,
         kArea + r.size(),
         {ProblemKind::NoEndRecord}});
  }
  {
    // The address holds the letter G, which is no hex digit. The earlier S7 is readable but does
    // not stand in for the last one, so no entry point is reported.
    const std::string r = S7(0x1000) + S3(0x1000, Bytes(4));
    cases.push_back({"entry point: the last S7 has no readable address",
                     kTwo,
                     r + "S7051000G000EA\r\n",
                     {Group(2, 0x1000, 0x10FF, {1, 4, 4, 0, 0, 0, 0, 0}), Group(7, 0x2000, 0x20FF, kNone)},
                     {},
                     {},
                     {},
                     std::nullopt,
                     kArea + r.size(),
                     {ProblemKind::NoEndRecord, ProblemKind::EmptyCodeGroup}});
    // Only one byte of the address is there. The cut S7 still counts as the last one, and it is
    // not reported as damaged.
    cases.push_back({"entry point: the last S7 cut off by the end of the file",
                     kTwo,
                     r + "S70510",
                     {Group(2, 0x1000, 0x10FF, {1, 4, 4, 0, 0, 0, 0, 0}), Group(7, 0x2000, 0x20FF, kNone)},
                     {},
                     {},
                     {},
                     std::nullopt,
                     kArea + r.size(),
                     {ProblemKind::NoEndRecord, ProblemKind::EmptyCodeGroup}});
  }
  {
    // Every fault at once.
    const std::string r = S3(0x0500, Bytes(4)) + S3(0x1010, Bytes(4)) + S3(0x1000, Bytes(8)) + S3(0x1004, Bytes(2)) +
                          S3(0x117E, Bytes(4)) + bad + S7(0x1010);
    cases.push_back({"all together",
                     {{2, {0x1000, 0x10FF}}, {3, {0x1100, 0x117F}}, {7, {0x1000, 0x100F}}},
                     r + cut,
                     {Group(2, 0x1000, 0x10FF, {4, 18, 12, 1, 8, 0, 6, 1}),
                      Group(3, 0x1100, 0x117F, {1, 4, 2, 1, 0x7E, 2, 0, 0}), Group(7, 0x1000, 0x100F, kNone)},
                     {{0, 5}},
                     {1, 4, 0x0500, 0x0500, 0x0504},
                     {2, 0x1004, kArea + r.size() - bad.size() - S7(0).size()},
                     0x1010,
                     kArea + r.size() - S7(0).size(),
                     {ProblemKind::NoEndRecord, ProblemKind::Damaged, ProblemKind::EmptyCodeGroup, ProblemKind::Overlap,
                      ProblemKind::PastEnd, ProblemKind::Rewritten, ProblemKind::Outside}});
  }
  // Even an empty record area has one problem, as there is no S7 at its end.
  cases.push_back({"no code group in use, no records", {}, "", {}, {}, {}, {}, {}, {}, {ProblemKind::NoEndRecord}});
  {
    // S1 and S2 records are data records that no image reads; a record count counts them too.
    const std::string r = Record('1', {0x10, 0x00}, {1, 2}) + S3(0x1000, Bytes(4)) + Record('2', {0, 0x20, 0}, {3}) +
                          S3(0x2000, Bytes(4)) + Record('5', {0x00, 0x04});
    cases.push_back(
        {"S1 and S2 records: counted, not read; a record count that counts them is right",
         kTwo,
         r + S7(0x1000),
         {Group(2, 0x1000, 0x10FF, {1, 4, 4, 0, 0, 0, 0, 0}), Group(7, 0x2000, 0x20FF, {1, 4, 4, 0, 0, 0, 0, 0})},
         {},
         {},
         {},
         0x1000,
         kArea + r.size(),
         {ProblemKind::UnreadDataRecords}});
  }
  {
    const std::string r = S3(0x1000, Bytes(4)) + S3(0x2000, Bytes(4));
    const Counts one = {1, 4, 4, 0, 0, 0, 0, 0};
    // The file has two data records and the S5 states three. The record count itself is no data
    // record, so it adds to no code group.
    cases.push_back({"record count: S5 states another number",
                     kTwo,
                     r + Record('5', {0x00, 0x03}) + S7(0x1000),
                     {Group(2, 0x1000, 0x10FF, one), Group(7, 0x2000, 0x20FF, one)},
                     {},
                     {},
                     {},
                     0x1000,
                     kArea + r.size() + Record('5', {0, 3}).size(),
                     {ProblemKind::RecordCount}});
    // The S6 states its number in three bytes, where an S5 has two; a right number gives no
    // problem.
    cases.push_back({"record count: S6 right",
                     kTwo,
                     r + Record('6', {0x00, 0x00, 0x02}) + S7(0x1000),
                     {Group(2, 0x1000, 0x10FF, one), Group(7, 0x2000, 0x20FF, one)},
                     {},
                     {},
                     {},
                     0x1000,
                     kArea + r.size() + Record('6', {0, 0, 2}).size(),
                     {}});
    // The first S5 is right and the second is not, so a right count does not hide a later wrong
    // one. Both lines have the same length, hence twice one size in the offset.
    cases.push_back({"record count: a second S5 that disagrees with the first",
                     kTwo,
                     r + Record('5', {0x00, 0x02}) + Record('5', {0x00, 0x07}) + S7(0x1000),
                     {Group(2, 0x1000, 0x10FF, one), Group(7, 0x2000, 0x20FF, one)},
                     {},
                     {},
                     {},
                     0x1000,
                     kArea + r.size() + 2 * Record('5', {0, 2}).size(),
                     {ProblemKind::RecordCount}});
    // The G makes the number unreadable, which is reported like a wrong number and not as damage.
    // The line has 10 characters and a line end, hence the 12 in the offset.
    cases.push_back({"record count: unreadable",
                     kTwo,
                     r + "S503000GFA\r\n" + S7(0x1000),
                     {Group(2, 0x1000, 0x10FF, one), Group(7, 0x2000, 0x20FF, one)},
                     {},
                     {},
                     {},
                     0x1000,
                     kArea + r.size() + 12,
                     {ProblemKind::RecordCount}});
    // The S7 still counts as the end record here, as only another record after it would change
    // that.
    cases.push_back({"end record followed only by line ends and text that is no record",
                     kTwo,
                     r + S7(0x1000) + "\r\n\r\n\x1a",
                     {Group(2, 0x1000, 0x10FF, one), Group(7, 0x2000, 0x20FF, one)},
                     {},
                     {},
                     {},
                     0x1000,
                     kArea + r.size(),
                     {}});
  }
  {
    // A count changed to FF takes in the records after it: 514 characters, so the 10 records of
    // 48 that start within them are lost with it; the scan goes on with the 11th.
    std::string swallowing = S3(0x1000, Bytes(16));
    // Characters 2 and 3 are the count. FF stands for 255 bytes, of which 4 are address and 1
    // checksum, so 250 count as data and fill 1000-10F9.
    swallowing.replace(2, 2, "FF");
    std::string rest;
    // Record k starts 48 * (k + 1) characters after the damaged one: the tenth at 480, inside its
    // 514, and the eleventh at 528. Two records are left with 32 bytes, after a gap of 10 * 16 =
    // 160.
    for (std::uint32_t k = 0; k < 12; ++k) rest += S3(0x2000 + 16 * k, Bytes(16));
    cases.push_back({"damaged: a count of FF takes in ten records",
                     kTwo,
                     swallowing + rest + S7(0x1000),
                     {Group(2, 0x1000, 0x10FF, {1, 250, 250, 0, 0, 0, 0, 0}),
                      Group(7, 0x2000, 0x20FF, {2, 32, 32, 1, 160, 0, 0, 0})},
                     {},
                     {},
                     {1, 0x1000, kArea, 10},
                     0x1000,
                     kArea + swallowing.size() + rest.size(),
                     {ProblemKind::Damaged}});
  }
  return cases;
}

void ExpectReport(const SuperfileCheck& got, const Planted& c) {
  EXPECT_EQ(got.error, CheckError::None);
  // Must stop here on a difference, as the loop uses the same index for both lists. The assertion
  // leaves only this function; the caller goes on with its next case.
  ASSERT_EQ(got.code_groups.size(), c.groups.size());
  for (std::size_t i = 0; i < c.groups.size(); ++i) {
    SCOPED_TRACE("code group " + std::to_string(c.groups[i].number));
    EXPECT_EQ(got.code_groups[i], c.groups[i]);
    const CodeGroupCheck& g = got.code_groups[i];
    // Every byte of a record is either written for the first time, written again or past the end,
    // so the three have to add up to bytes.
    EXPECT_EQ(g.rewritten, g.bytes - g.covered - g.past_end);
  }
  EXPECT_EQ(got.overlaps, c.overlaps);
  EXPECT_EQ(got.outside, c.outside);
  EXPECT_EQ(got.damaged.count, c.damaged.count);
  // Without a damaged record the address and offset have no meaning, so they are not compared.
  if (c.damaged.count) {
    EXPECT_EQ(got.damaged.first_address, c.damaged.first_address);
    EXPECT_EQ(got.damaged.first_offset, c.damaged.first_offset);
  }
  EXPECT_EQ(got.damaged.starts_inside, c.damaged.starts_inside);
  EXPECT_EQ(got.entry_point, c.entry_point);
  EXPECT_EQ(got.entry_point_offset, c.entry_point_offset);
  std::vector<ProblemKind> kinds;
  for (const Problem& p : got.problems) kinds.push_back(p.kind);
  EXPECT_EQ(kinds, c.problems);
  EXPECT_EQ(got.Clean(), c.problems.empty());
}

// What an extracted image shows of its code group: its FF bytes and their runs, the other bytes
// inside the range and past it, and those per coverage bucket (when the check has buckets).
struct ImageCounts {
  std::uint64_t ff = 0, runs = 0, kept_in = 0, kept_past = 0;
  std::vector<std::uint64_t> per_bucket;
};
ImageCounts CountImage(const std::vector<std::uint8_t>& image, const CodeGroupCheck& c) {
  // Widened to 64 bits before the subtraction: a range from 0 to FFFFFFFF has 2^32 addresses,
  // which would be 0 in 32 bits.
  const std::uint64_t size = std::uint64_t{c.end} - c.start + 1;
  ImageCounts n;
  // Stays empty when the check ran without buckets, and then the division by bucket_size below is
  // skipped.
  n.per_bucket.resize(c.coverage.written.size());
  for (std::size_t i = 0; i < image.size(); ++i) {
    if (image[i] == 0xFF) {
      ++n.ff;
      // A run is counted at its first byte: an FF at the start of the image or after another
      // value.
      n.runs += i == 0 || image[i - 1] != 0xFF;
    } else {
      // The index in the image is the offset from the start of the code group, so one at or above
      // the size of the range lies past its end.
      ++(i < size ? n.kept_in : n.kept_past);
      if (!n.per_bucket.empty()) ++n.per_bucket[i / c.coverage.bucket_size];
    }
  }
  return n;
}

TEST(CheckSuperfile, PlantedFaults) {
  for (const Planted& c : PlantedCases()) {
    SCOPED_TRACE(c.name);
    const auto file = fixture::Superfile(c.entries, c.records);
    ExpectReport(Check(file), c);
    // In chunks of every small size, so that records and S7s straddle them.
    for (std::size_t chunk = kMinChunkSize; chunk < kMinChunkSize + 48; ++chunk) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      ExpectReport(Check(file, chunk), c);
    }
  }
}

// An S7 among many records is found wherever the chunks cut it, also "S" and "7" in two reads.
TEST(CheckSuperfile, EntryPointAcrossChunks) {
  std::string records;
  // The 64 records before the S7 and the 32 after it follow each other without a gap, 96 * 16 =
  // 1536 bytes from 1000 to 15FF. The later ones end in a bare line feed, so both kinds of line
  // end are cut by chunks.
  for (std::uint32_t a = 0; a < 64; ++a) records += S3(0x1000 + 16 * a, Bytes(16));
  const std::uint64_t at = kArea + records.size();
  // The four bytes of the address differ, so one that is lost or taken twice at a chunk border
  // shows in the result.
  records += S7(0x10203040);
  for (std::uint32_t a = 64; a < 96; ++a) records += S3(0x1000 + 16 * a, Bytes(16), "\n");
  const auto file = fixture::Superfile({{2, {0x1000, 0x1FFF}}}, records);
  for (std::size_t chunk = kMinChunkSize; chunk < kMinChunkSize + 200; ++chunk) {
    SCOPED_TRACE(chunk);
    const SuperfileCheck got = Check(file, chunk);
    EXPECT_EQ(got.entry_point, 0x10203040u);
    EXPECT_EQ(got.entry_point_offset, at);
    EXPECT_EQ(got.code_groups[0].records, 96u);
    EXPECT_EQ(got.code_groups[0].covered, 96u * 16);
    // Records follow the S7: the one problem, naming it and the last data record.
    ASSERT_EQ(got.problems.size(), 1u);
    EXPECT_EQ(got.problems[0].kind, ProblemKind::NoEndRecord);
    EXPECT_EQ(got.problems[0].offset, at);
    // The file ends with a data record of 16 bytes, so its start is found by going back one such
    // line from the end.
    EXPECT_EQ(got.problems[0].last_data_offset, file.size() - S3(0, Bytes(16), "\n").size());
  }
}

// A source that promises more bytes than it gives.
class ShortSource final : public ByteSource {
 public:
  // inner_ is built from the member bytes_, not from the parameter, which has been moved from by
  // then. This needs bytes_ to be declared before inner_.
  explicit ShortSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), inner_(bytes_) {}
  // The size is 4096 too high, so a reader that trusts it asks for bytes that ReadAt cannot
  // deliver.
  std::uint64_t Size() const override { return bytes_.size() + 4096; }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    return inner_.ReadAt(offset, buffer, n);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  MemorySource inner_;
};

TEST(CheckSuperfile, Refusals) {
  testutil::TempDir dir;
  const auto good = fixture::Superfile(kTwo, S3(0x1000, Bytes(4)));
  auto wrong_magic = good;
  wrong_magic[0] = 'Q';
  testutil::WriteBytes(dir / "good.shx", good);
  testutil::WriteBytes(dir / "wrong.shx", wrong_magic);
  struct Case {
    std::string file;
    CheckError error;
  };
  const Case cases[] = {{"good.shx", CheckError::None},
                        {"wrong.shx", CheckError::NotASuperfile},
                        {"missing.shx", CheckError::NoSuchFile},
                        {".", CheckError::NotASuperfile}};  // a folder
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const SuperfileCheck got = CheckSuperfile(dir / c.file);
    EXPECT_EQ(got.error, c.error);
    // A refused file has an empty list of code groups; the good one has both of kTwo, although
    // only one of them has a record.
    EXPECT_EQ(got.code_groups.size(), c.error == CheckError::None ? 2u : 0u);
  }
  EXPECT_EQ(CheckSuperfile(dir / "good.shx").code_groups[0].covered, 4u);

  MemorySource wrong(wrong_magic);
  EXPECT_EQ(CheckSuperfileSource(wrong).error, CheckError::NotASuperfile);
  ShortSource short_source(good);
  // Bytes that Size promised and ReadAt did not give have to end in an error, not in a report on
  // the part that was read.
  EXPECT_EQ(CheckSuperfileSource(short_source).error, CheckError::ReadFailed);

  // Refuses to go on from the first question, so the check has to end as Stopped even for a small,
  // good file.
  class StopAtOnce final : public ExtractObserver {
   public:
    void Progress(std::uint64_t, std::uint64_t) override {}
    void Writing(const ExtractionSlot*) override {}
    bool KeepGoing() override { return false; }
  } stop;
  MemorySource source(good);
  EXPECT_EQ(CheckSuperfileSource(source, &stop).error, CheckError::Stopped);
}

// Random superfiles checked and extracted from the same bytes: each image is as long as the
// bytes covered, past the end and in gaps, and its FF runs are the gaps (the records' data holds
// no FF, so every FF byte of an image is a filled gap).
TEST(CheckSuperfile, AgreesWithExtraction) {
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 random(20240611);
  // Gives 0 to n - 1. n must be at least 1, since 0 - 1 would wrap to the largest 32-bit value.
  const auto below = [&](std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random); };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool ff_data = round % 4 == 3;  // then FF data bytes are allowed, and only bounds hold
    // The first range ends at 10800 or later, so 10400-107FF always lies inside it. Up to the
    // start of the second range there can be a few addresses in no code group, which gives records
    // outside.
    const Entries entries = {{2, {0x10000, 0x10000 + 0x800 + below(0x800)}},
                             {3, {0x11000 + below(0x100), 0x12FFF}},
                             {9, {0x10400, 0x107FF}}};  // lies inside the first: gets nothing
    std::string records;
    const int count = 20 + static_cast<int>(below(200));
    std::uint32_t next = 0x10000 + below(64);
    for (int k = 0; k < count; ++k) {
      std::vector<std::uint8_t> data(below(40));
      // below(255) ends at 254, so FF comes up only in the rounds that allow it.
      for (auto& b : data) b = static_cast<std::uint8_t>(ff_data ? below(256) : below(255));
      std::uint32_t address = next;
      if (below(8) == 0) address = 0x10000 + below(0x3000);  // anywhere: back, forth, outside
      records += S3(address, data);
      // Three records in four go on right after the one before; the others may leave up to 99
      // addresses free. After a jump the run continues from the new place.
      next = address + static_cast<std::uint32_t>(data.size()) + (below(4) == 0 ? below(100) : 0);
    }
    const auto file = fixture::Superfile(entries, records);
    const SuperfileCheck check = Check(file);
    ASSERT_EQ(check.error, CheckError::None);

    const Listing listing = ListSuperfileBytes(file);
    const auto slots = MakeSlots(listing.rows, EveryRow(listing.rows.size()), "x");
    std::vector<VectorTarget> targets(slots.size());
    std::vector<ImageTarget*> pointers;
    for (auto& t : targets) pointers.push_back(&t);
    MemorySource source(file);
    const TargetScan scan = ExtractToTargets(source, slots, pointers, nullptr, {}, 1);
    ASSERT_EQ(scan.end, ScanEnd::Finished);
    // Code groups and targets are compared by index below, so both lists need the same length and
    // order.
    ASSERT_EQ(check.code_groups.size(), targets.size());

    // Starts with the bytes outside, as no image shows them; the loop adds those of each code
    // group.
    std::uint64_t all_bytes = check.outside.bytes;
    for (std::size_t s = 0; s < targets.size(); ++s) {
      SCOPED_TRACE("code group " + std::to_string(check.code_groups[s].number));
      const CodeGroupCheck& c = check.code_groups[s];
      const std::vector<std::uint8_t>& image = targets[s].bytes;
      all_bytes += c.bytes;
      // The image runs from the start of the range to the last byte written. Bytes written twice
      // take up one place, so rewritten is not part of the sum.
      EXPECT_EQ(image.size(), c.covered + c.past_end + c.gap_bytes);
      EXPECT_EQ(c.rewritten, c.bytes - c.covered - c.past_end);
      const auto [ff, runs, kept_in, kept_past, per_bucket] = CountImage(image, c);
      // An FF in the data looks like a filled gap in the image. The FF count can then only be too
      // high and the kept counts too low, and runs can join or split, so they are not compared.
      if (ff_data) {
        EXPECT_LE(c.gap_bytes, ff);
        EXPECT_LE(kept_in, c.covered);
        EXPECT_LE(kept_past, c.past_end);
      } else {
        EXPECT_EQ(c.gap_bytes, ff);
        EXPECT_EQ(c.gaps, runs);
        EXPECT_EQ(c.covered, kept_in);
        EXPECT_EQ(c.past_end, kept_past);
      }
    }
    EXPECT_EQ(check.code_groups[2].records, 0u);
    // Coverage, in buckets of 1024 addresses and more (7 buckets) and of a few (560): what each
    // bucket counts is the bytes of the image there that are no filled gap.
    if (!ff_data) {
      for (const std::size_t buckets : {std::size_t{7}, std::size_t{560}}) {
        SCOPED_TRACE(std::to_string(buckets) + " buckets");
        SuperfileCheck with = Check(file, kDefaultChunkSize, buckets);
        for (std::size_t s = 0; s < targets.size(); ++s) {
          const Coverage& cov = with.code_groups[s].coverage;
          const std::vector<std::uint8_t>& image = targets[s].bytes;
          const std::uint64_t size = std::uint64_t{with.code_groups[s].end} - with.code_groups[s].start + 1;
          // The buckets also cover bytes past the end, so an image longer than its range extends
          // them.
          EXPECT_EQ(cov.extent, std::max<std::uint64_t>(size, image.size()));
          // Rounded up, as the last bucket may be only partly filled. The length must be right
          // before expected is indexed by it.
          ASSERT_EQ(cov.written.size(), (cov.extent + cov.bucket_size - 1) / cov.bucket_size);
          EXPECT_LE(cov.written.size(), buckets);
          EXPECT_EQ(std::popcount(cov.bucket_size), 1);
          std::vector<std::uint64_t> expected(cov.written.size());
          for (std::size_t i = 0; i < image.size(); ++i) expected[i / cov.bucket_size] += image[i] != 0xFF;
          EXPECT_EQ(cov.written, expected);
          // The first check had no buckets, so the coverage is cleared to let the comparison of
          // the whole struct look at the other fields.
          with.code_groups[s].coverage = {};
          EXPECT_EQ(with.code_groups[s], check.code_groups[s]);  // the counts are the same
        }
      }
    }
    // Every data byte of the file is counted once, in a code group or outside.
    std::uint64_t file_bytes = 0;
    // The letter S is no hex digit, so S3 is found only at the start of a record.
    for (std::size_t at = 0; (at = records.find("S3", at)) != std::string::npos; at += 2) {
      // The count takes in 4 bytes of address and 1 of checksum: 15 hex is 21, which leaves 16
      // bytes of data.
      file_bytes += std::stoul(records.substr(at + 2, 2), nullptr, 16) - 5;
    }
    EXPECT_EQ(all_bytes, file_bytes);
  }
}

// The shapes of input that cost most when handled record by record: one-byte records in falling
// address order, one-byte records far apart, and records out of order (neighbours swapped, runs
// reversed, some moved far away). Each is checked and extracted from the same bytes, in one
// segment and in three side by side: the checks agree, the images agree, and each image is what
// the check counts (the data holds no FF, so the FF runs of an image are its gaps).
TEST(CheckSuperfile, AgreesWithExtractionInEveryShape) {
  struct Shape {
    const char* name;
    std::vector<std::uint32_t> addresses;
    std::size_t bytes;  // per record
  };
  std::mt19937 random(20261214);
  std::vector<Shape> shapes;
  {
    Shape s{"descending one-byte records", {}, 1};
    // From 1176F down to 10000: each record after the first is out of order, yet no gap is left in
    // the end.
    for (std::uint32_t k = 0; k < 6000; ++k) s.addresses.push_back(0x10000 + 5999 - k);
    shapes.push_back(s);
  }
  {
    Shape s{"one-byte records 4096 apart", {}, 1};
    // The first 47 addresses, up to 3E000, fall into the first code group and the others into the
    // second. The last is BC7000, still inside its range.
    for (std::uint32_t k = 0; k < 3000; ++k) s.addresses.push_back(0x10000 + 4096 * k);
    shapes.push_back(s);
  }
  {
    Shape s{"shuffled", {}, 32};
    for (std::uint32_t k = 0; k < 6000; ++k) s.addresses.push_back(0x10000 + 32 * k);
    auto& a = s.addresses;
    for (std::size_t k = 0; k + 1 < a.size(); ++k) {
      if (random() % 50 == 0) std::swap(a[k], a[k + 1]);
      // Turns round 2 to 41 addresses from k on, cut at the end of the list so that the iterator
      // stays inside it.
      if (random() % 200 == 0) std::reverse(a.begin() + k, a.begin() + std::min(a.size(), k + 2 + random() % 40));
      if (random() % 300 == 0) std::swap(a[k], a[random() % a.size()]);
    }
    // A few bytes written twice and a few past the end, across the segments.
    for (int k = 0; k < 5; ++k) a.insert(a.begin() + random() % a.size(), 0x10000 + 32 * (random() % 6000) + 7);
    // This is 3EF00, which lies in the range of the second code group, so its record goes there
    // and leaves a gap of 100 hex before it.
    a.push_back(0x10000 + 32 * 6000 + 0x100);
    shapes.push_back(s);
  }
  // The ranges meet at 3EE00 and reach up to FFFFFF, so every address of the shapes has a code
  // group and nothing is outside.
  const Entries entries = {{2, {0x10000, 0x10000 + 32 * 6000 - 1}}, {3, {0x10000 + 32 * 6000, 0xFFFFFF}}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::string records;
    for (const std::uint32_t address : shape.addresses) {
      std::vector<std::uint8_t> data(shape.bytes);
      // At most 254, so FF in an image can only be a filled gap and the counts can be compared
      // exactly.
      for (auto& b : data) b = static_cast<std::uint8_t>(random() % 255);
      records += S3(address, data);
    }
    const auto file = fixture::Superfile(entries, records + S7(0x10000));
    const Listing listing = ListSuperfileBytes(file);
    const auto slots = MakeSlots(listing.rows, EveryRow(listing.rows.size()), "x");
    ScanOptions options;
    options.chunk_size = kMinChunkSize;  // many chunks in every segment

    // Kept from the run with one segment, which is the reference for the run with three.
    std::optional<SuperfileCheck> first_check;
    std::vector<std::vector<std::uint8_t>> first_images;
    for (const unsigned segments : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(segments) + " segments");
      MemorySource check_source(file);
      CheckOptions check_options;
      check_options.segments = segments;
      check_options.coverage_buckets = 97;
      const SuperfileCheck check = CheckSuperfileSource(check_source, nullptr, options, check_options);
      ASSERT_EQ(check.error, CheckError::None);

      std::vector<VectorTarget> targets(slots.size());
      std::vector<ImageTarget*> pointers;
      for (auto& t : targets) pointers.push_back(&t);
      MemorySource source(file);
      const TargetScan scan = ExtractToTargets(source, slots, pointers, nullptr, options, segments);
      ASSERT_EQ(scan.end, ScanEnd::Finished);
      ASSERT_EQ(check.code_groups.size(), targets.size());

      std::uint64_t bytes = 0;
      for (std::size_t s = 0; s < targets.size(); ++s) {
        SCOPED_TRACE("code group " + std::to_string(check.code_groups[s].number));
        const CodeGroupCheck& c = check.code_groups[s];
        const std::vector<std::uint8_t>& image = targets[s].bytes;
        bytes += c.bytes;
        const auto [ff, runs, kept_in, kept_past, per_bucket] = CountImage(image, c);
        EXPECT_EQ(image.size(), c.covered + c.past_end + c.gap_bytes);
        EXPECT_EQ(c.gap_bytes, ff);
        EXPECT_EQ(c.gaps, runs);
        EXPECT_EQ(c.covered, kept_in);
        EXPECT_EQ(c.past_end, kept_past);
        // Holds bucket by bucket because CountImage uses the bucket size of this check and leaves
        // out the filled gaps.
        EXPECT_EQ(c.coverage.written, per_bucket);
      }
      // Compared with the data put into the file: a record lost or counted twice where two
      // segments meet would change the sum.
      EXPECT_EQ(bytes, shape.addresses.size() * shape.bytes);
      EXPECT_EQ(check.entry_point, std::optional<std::uint32_t>(0x10000));
      EXPECT_TRUE(check.HasEndRecord());
      EXPECT_EQ(check.damaged.count, 0u);
      if (!first_check) {
        first_check = check;
        for (const auto& t : targets) first_images.push_back(t.bytes);
        continue;
      }
      EXPECT_EQ(check.code_groups, first_check->code_groups);
      EXPECT_EQ(check.outside, first_check->outside);
      EXPECT_EQ(check.problems, first_check->problems);
      // Compared as a plain truth value, so that a difference does not print whole images.
      for (std::size_t s = 0; s < targets.size(); ++s) EXPECT_TRUE(targets[s].bytes == first_images[s]);
    }
    // Guards the test itself: each shape has to bring records out of order or gaps into the first
    // code group, or it would not exercise those paths.
    EXPECT_GT(first_check->code_groups[0].out_of_order + first_check->code_groups[0].gaps, 0u);
  }
}

}  // namespace
}  // namespace ostrel
