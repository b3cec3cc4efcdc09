// Superfiles built in memory for the extractor's tests: header, code-group table, record text,
// made by the superfile builder (tools/superfile_builder).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "superfile_builder.h"

namespace ostrel::fixture {

// An S3 record with its checksum (or a wrong one: the right one with its lowest bit flipped) and
// the line end.
inline std::string S3(std::uint32_t address, const std::vector<std::uint8_t>& data, const std::string& eol = "\r\n",
                      bool bad_checksum = false) {
  return superfile_builder::S3(address, data, eol, bad_checksum ? 0x01 : 0x00);
}

// n bytes counting up from `first`.
inline std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

// Magic, the given table entries (entry index -> start, end), and the record text at 8172.
inline std::vector<std::uint8_t> Superfile(const std::map<int, std::pair<std::uint32_t, std::uint32_t>>& entries,
                                           const std::string& records) {
  std::vector<std::uint8_t> b = superfile_builder::Header();
  for (const auto& [entry, range] : entries) {
    superfile_builder::PutEntry(b, static_cast<std::size_t>(entry), range.first, range.second);
  }
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

}  // namespace ostrel::fixture
