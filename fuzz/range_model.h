// A plain reading of the range-text rules (patcher/address_range.h), for the fuzz targets:
// "SSSSSSSS-EEEEEEEE", 17 characters, the 9th never looked at; each of the eight digit pairs read
// on its own, a leading '$' skipped, hex digits up to the first character that is none.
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

// What the lenient reading gives: nothing unless the text is 17 characters long.
inline std::optional<std::array<std::uint8_t, 8>> LenientRange(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  std::array<std::uint8_t, 8> out{};
  std::size_t at = 0;
  for (int k = 0; k < 8; ++k) {
    if (at == 8) at = 9;  // the separator
    std::string_view pair = text.substr(at, 2);
    at += 2;
    if (pair[0] == '$') pair.remove_prefix(1);
    unsigned value = 0;
    for (const char c : pair) {
      if (HexValue(c) < 0) break;
      value = value * 16 + static_cast<unsigned>(HexValue(c));
    }
    out[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value);
  }
  return out;
}

// 17 characters, every one but the 9th a hex digit of either case.
inline bool StrictRange(std::string_view text) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < 17; ++i) {
    if (i != 8 && HexValue(text[i]) < 0) return false;
  }
  return true;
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
