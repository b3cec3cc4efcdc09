/*
 * Builds the bytes of an S-record superfile in memory from a spec, and works out separately what
 * each address range should hold for a given list of records. RecordRun makes repeatable input,
 * and one list can serve both SuperfileSpec::records and ExpectedImage. No state is kept between
 * calls.
 */
#include "superfile_writer.h"

#include <fstream>
#include <iterator>
#include <span>

#include "superfile_builder.h"
#include "test_util.h"

namespace ostreltest {

namespace sb = superfile_builder;

std::string SuperfileBytes(const SuperfileSpec& spec) {
  std::vector<std::uint8_t> header = sb::Header();
  for (std::size_t i = 0; i < spec.table.size(); ++i) sb::PutEntry(header, i, spec.table[i].start, spec.table[i].end);
  std::string out(header.begin(), header.end());
  const std::string title = "gui test";
  const std::uint8_t s0_address[2] = {0, 0};
  sb::AppendRecord(out, '0', s0_address, std::span(reinterpret_cast<const std::uint8_t*>(title.data()), title.size()),
                   spec.line_end);
  for (const Record& r : spec.records) {
    sb::AppendRecord(out, '3', sb::BigEndian(r.address), r.data, spec.line_end, r.bad_checksum ? sb::kChecksumFlip : 0);
  }
  sb::AppendRecord(out, '7', sb::BigEndian(0), {}, spec.line_end);
  return out;
}

void WriteSuperfile(const std::filesystem::path& file, const SuperfileSpec& spec) {
  WriteBytes(file, SuperfileBytes(spec));
}

std::vector<std::uint8_t> ExpectedImage(const std::vector<Record>& records, const std::vector<Range>& ranges,
                                        std::size_t which) {
  std::vector<std::uint8_t> image;
  for (const Record& r : records) {
    // The value ranges.size() stands for no owner, so `which` has to be a valid index. Both ends
    // of a range are inclusive and the first match wins: with ranges 0-FF and 80-1FF, a record at
    // 90 belongs to index 0 and is left out of the image for index 1.
    std::size_t owner = ranges.size();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (ranges[i].start <= r.address && r.address <= ranges[i].end) {
        owner = i;
        break;
      }
    }
    if (owner == which) sb::Place(image, r.address - ranges[which].start, r.data);
  }
  return image;
}

std::vector<Record> RecordRun(std::uint32_t start, std::size_t count, std::uint32_t seed) {
  std::vector<Record> records;
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t n = 0; n < count; ++n) {
    Record r;
    r.address = start + static_cast<std::uint32_t>(32 * n);
    for (int i = 0; i < 32; ++i) {
      x = x * 1103515245u + 12345u;
      // Bits 16 to 23 are taken because the low bits of a generator that wraps at a power of two
      // repeat after short periods.
      r.data.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) { return testutil::ReadBytes(file); }

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ostreltest
