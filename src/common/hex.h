// Hexadecimal digits: value of one character, and fixed-width upper-case formatting.
#pragma once

#include <cstdint>
#include <string>

namespace common {

// 0..15 for '0'-'9', 'A'-'F', 'a'-'f'; -1 for every other character.
constexpr int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

constexpr bool IsHexDigit(unsigned char c) { return HexDigitValue(c) >= 0; }

// The digits of 0 to 15, upper- and lower-case.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// Exactly eight upper-case hex digits, leading zeros kept.
inline std::string Hex8(std::uint32_t value) {
  std::string s(8, '0');
  for (int i = 7; i >= 0; --i, value >>= 4) s[static_cast<std::size_t>(i)] = kUpperHexDigits[value & 0xF];
  return s;
}

}  // namespace common
