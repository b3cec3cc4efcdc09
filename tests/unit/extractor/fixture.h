// Superfiles built in memory for the extractor's tests: header, code-group table, record text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::fixture {

inline void AppendHex(std::string& s, unsigned v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  s += kDigits[(v >> 4) & 0xF];
  s += kDigits[v & 0xF];
}

// An S3 record with its checksum (or a wrong one) and the line end.
inline std::string S3(std::uint32_t address, const std::vector<std::uint8_t>& data, const std::string& eol = "\r\n",
                      bool bad_checksum = false) {
  std::string s = "S3";
  const unsigned count = static_cast<unsigned>(data.size() + 5);
  unsigned sum = count;
  AppendHex(s, count);
  for (int k = 3; k >= 0; --k) {
    const unsigned b = (address >> (8 * k)) & 0xFF;
    AppendHex(s, b);
    sum += b;
  }
  for (const auto b : data) {
    AppendHex(s, b);
    sum += b;
  }
  AppendHex(s, (~sum & 0xFF) ^ (bad_checksum ? 0x01u : 0u));
  return s + eol;
}

// n bytes counting up from `first`.
inline std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 0) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(first + i);
  return v;
}

inline void PutLe32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Magic, the given table entries (entry index -> start, end), and the record text at 8172.
inline std::vector<std::uint8_t> Superfile(const std::map<int, std::pair<std::uint32_t, std::uint32_t>>& entries,
                                           const std::string& records) {
  std::vector<std::uint8_t> b(8172, 0);
  const std::string magic = "P2K Superfile";
  std::copy(magic.begin(), magic.end(), b.begin());
  for (const auto& [entry, range] : entries) {
    PutLe32(b, 948 + 28 * static_cast<std::size_t>(entry), range.first);
    PutLe32(b, 948 + 28 * static_cast<std::size_t>(entry) + 4, range.second);
  }
  b.insert(b.end(), records.begin(), records.end());
  return b;
}

}  // namespace ostrel::fixture
