// A plain reading of the range-text rules (patcher/address_range.h), for the fuzz targets:
// "SSSSSSSS-EEEEEEEE", 17 characters, the 9th never looked at, the other 16 hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fuzz_model {

inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The range a text gives: nothing unless the text is 17 characters long and every character but
// the 9th is a hex digit of either case; then each digit pair in reading order.
inline std::optional<std::array<std::uint8_t, 8>> Range(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  for (std::size_t i = 0; i < 17; ++i) {
    if (i != 8 && HexValue(text[i]) < 0) return std::nullopt;
  }
  std::array<std::uint8_t, 8> out{};
  const std::string_view digits[2] = {text.substr(0, 8), text.substr(9, 8)};
  for (std::size_t k = 0; k < 8; ++k) {
    const std::string_view pair = digits[k / 4].substr(2 * (k % 4), 2);
    out[k] = static_cast<std::uint8_t>(HexValue(pair[0]) * 16 + HexValue(pair[1]));
  }
  return out;
}

// Whether save takes a range: its start (the first 4 bytes, big-endian) not above its end.
inline bool StartNotAboveEnd(const std::array<std::uint8_t, 8>& range) {
  const auto word = [&](std::size_t at) {
    return std::uint32_t{range[at]} << 24 | std::uint32_t{range[at + 1]} << 16 | std::uint32_t{range[at + 2]} << 8 |
           range[at + 3];
  };
  return word(0) <= word(4);
}

// The 8 bytes as a range text, with the given separator and case.
inline std::string FormatRange(const std::array<std::uint8_t, 8>& bytes, char separator, bool lower) {
  const char* const digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string text;
  for (std::size_t k = 0; k < 8; ++k) {
    if (k == 4) text += separator;
    text += digits[bytes[k] >> 4];
    text += digits[bytes[k] & 0xF];
  }
  return text;
}

}  // namespace fuzz_model
