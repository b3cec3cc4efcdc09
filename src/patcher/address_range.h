// Address-range texts: "SSSSSSSS-EEEEEEEE", eight hex digits for the start address, one separator
// character, eight hex digits for the end address, turned into the 8-byte big-endian AddressRange.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pellum {

using AddressRange = std::array<std::uint8_t, 8>;

inline constexpr std::string_view kDefaultRangeText = "00000000-00000000";

// The range of a text, its digit pairs in reading order: nullopt unless the text is 17 characters
// long and its 16 address characters (all but the 9th, which may be any character) are hex digits
// of either case, so that a mistyped range is refused rather than read with guessed values.
std::optional<AddressRange> ParseAddressRange(std::string_view text);

}  // namespace pellum
