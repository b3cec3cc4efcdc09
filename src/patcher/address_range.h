// Address-range texts: "SSSSSSSS-EEEEEEEE", eight hex digits for the start address, one separator
// character, eight hex digits for the end address, turned into the 8-byte big-endian AddressRange.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pellum {

using AddressRange = std::array<std::uint8_t, 8>;

inline constexpr std::size_t kRangeTextLength = 17;
inline constexpr std::string_view kDefaultRangeText = "00000000-00000000";

// Converts a range text into 8 bytes at `out` (at least 8 bytes long), the text's digit pairs in
// reading order. Deliberately lenient: only the length is checked. Returns false, and leaves `out`
// untouched, when the text is not exactly 17 characters long. Otherwise each pair is converted on
// its own, skipping a leading '$' and stopping at the first character that is not a hex digit
// ("1G" gives 01, "G1" gives 00), the 9th character is never examined, and the result is true.
bool ParseAddressRange(std::string_view text, std::uint8_t* out);

// True when the text is 17 characters long and its 16 address characters (all but the 9th) are hex
// digits of either case: the texts that ParseAddressRange converts without guessing.
bool IsStrictRangeText(std::string_view text);

}  // namespace pellum
