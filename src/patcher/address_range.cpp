#include "patcher/address_range.h"

#include "common/hex.h"

namespace pellum {

namespace {

// The two characters of output byte k: positions 0-7 and 9-16 of the text, two by two.
constexpr std::size_t PairStart(int k) { return static_cast<std::size_t>(k < 4 ? 2 * k : 2 * k + 1); }

// Converts a two-character string: an optional leading '$', then hex digits up to the first
// character that is not one. Never fails; no digit gives 0.
std::uint8_t PairValue(char first, char second) {
  const char pair[2] = {first, second};
  std::size_t i = pair[0] == '$' ? 1 : 0;
  unsigned value = 0;
  for (; i < 2; ++i) {
    const int digit = common::HexDigitValue(static_cast<unsigned char>(pair[i]));
    if (digit < 0) break;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

bool ParseAddressRange(std::string_view text, std::uint8_t* out) {
  if (text.size() != kRangeTextLength) return false;
  for (int k = 0; k < 8; ++k) {
    const std::size_t at = PairStart(k);
    out[k] = PairValue(text[at], text[at + 1]);
  }
  return true;
}

bool IsStrictRangeText(std::string_view text) {
  if (text.size() != kRangeTextLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != 8 && !common::IsHexDigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

}  // namespace pellum
