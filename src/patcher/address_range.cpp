/*
 * Converts fixed-width text to bytes in one pass, giving up at the first pair that is not hex.
 */
#include "patcher/address_range.h"

#include "common/hex.h"

namespace pellum {

namespace {

constexpr std::size_t kRangeTextLength = 17;

}  // namespace

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  // Keeps the indexing below in bounds: the last pair read is 15 and 16.
  if (text.size() != kRangeTextLength) return std::nullopt;
  AddressRange range{};
  for (std::size_t k = 0; k < range.size(); ++k) {
    // Byte 3 comes from 6 and 7, byte 4 from 9 and 10.
    const std::size_t at = k < 4 ? 2 * k : 2 * k + 1;  // the two characters of byte k, past the separator
    const int high = common::HexDigitValue(static_cast<unsigned char>(text[at]));
    const int low = common::HexDigitValue(static_cast<unsigned char>(text[at + 1]));
    if (high < 0 || low < 0) return std::nullopt;
    range[k] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return range;
}

}  // namespace pellum
