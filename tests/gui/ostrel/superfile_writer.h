// Superfiles written by the tests, and what their code-group files must hold, worked out here
// from the records the test wrote (not by the extractor core). The bytes are made by the
// superfile builder (tools/superfile_builder).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ostreltest {

struct Range {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

struct Record {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
  bool bad_checksum = false;
};

struct SuperfileSpec {
  std::array<Range, 30> table{};  // entry i; {0, 0} is an entry not in use
  std::vector<Record> records;    // in file order, each an S3 record
  std::string line_end = "\r\n";
};

// The magic, the table at offset 948, an S0 record at offset 8172, the S3 records and an S7.
std::string SuperfileBytes(const SuperfileSpec& spec);
void WriteSuperfile(const std::filesystem::path& file, const SuperfileSpec& spec);

// The memory image of the code group `ranges[which]` among the ticked code groups `ranges`
// (row order): every record whose first address falls into no earlier range and into this one
// is written at address - start as superfile_builder::Place() puts it: a gap is filled with FF
// (erased flash), a record that goes back overwrites what it covers.
std::vector<std::uint8_t> ExpectedImage(const std::vector<Record>& records, const std::vector<Range>& ranges,
                                        std::size_t which);

// `count` records of 32 bytes from `start` on, with bytes made from `seed`.
std::vector<Record> RecordRun(std::uint32_t start, std::size_t count, std::uint32_t seed);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file);
void WriteBytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace ostreltest
