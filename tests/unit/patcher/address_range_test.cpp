/*
 * Feeds texts to ParseAddressRange and compares each result with the expected eight bytes or with
 * a refusal. Together the rows fix one shape: 17 characters, eight hex digits of either case, one
 * character that is skipped whatever it is, and eight more digits. One loop walks the table, so a
 * new rule needs no more than a new row.
 */
#include "patcher/address_range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pellum {
namespace {

// Start address, then end address, high byte first: "10000000" gives 10 00 00 00 and "11FFFFFF"
// gives 11 FF FF FF.
constexpr AddressRange kExample{0x10, 0x00, 0x00, 0x00, 0x11, 0xFF, 0xFF, 0xFF};

// In "0123456789ABCDEF0" the digit 8 stands in the separator's place, so it is dropped and the end
// address begins with 9A.
TEST(ParseAddressRange, Table) {
  const struct {
    const char* name;
    // Holds its own length, so the row with a NUL separator keeps its 17 characters; a char
    // pointer would end it after 8.
    std::string text;
    std::optional<AddressRange> range;  // nullopt: refused
  } cases[] = {
      {"default text", "00000000-00000000", AddressRange{0, 0, 0, 0, 0, 0, 0, 0}},
      {"example", "10000000-11FFFFFF", kExample},
      {"lower case", "10000000-11ffffff", kExample},
      {"space separator", "10000000 11FFFFFF", kExample},
      {"x separator", "10000000x11FFFFFF", kExample},
      {"NUL separator",
       std::string("10000000\0"
                   "11FFFFFF",
                   17),
       kExample},
      {"byte above 127 as separator",
       "10000000\xC3"
       "11FFFFFF",
       kExample},
      {"digits map in reading order", "0123456789ABCDEF0",
       AddressRange{0x01, 0x23, 0x45, 0x67, 0x9A, 0xBC, 0xDE, 0xF0}},
      {"mixed case", "ABCDEF01x23456789", AddressRange{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89}},
      {"16 characters", "10000000-11FFFFF", std::nullopt},
      {"18 characters, trailing space", "10000000-11FFFFFF ", std::nullopt},
      {"18 characters, trailing digit", "10000000-11FFFFFF0", std::nullopt},
      {"empty", "", std::nullopt},
      {"digit then non-digit", "1G000000-11FFFFFF", std::nullopt},
      {"non-digit then digit", "G1000000-11FFFFFF", std::nullopt},
      {"dollar then digit", "$1000000-11FFFFFF", std::nullopt},
      {"dollar after a digit", "1$000000-11FFFFFF", std::nullopt},
      {"no hex digit at all", "zzzzzzzz-zzzzzzzz", std::nullopt},
      {"byte above 127 among the digits",
       "A\xC3"
       "000000-11FFFFFF",
       std::nullopt},
      {"byte above 127 last of the start", "0000000\xC3-00000000", std::nullopt},
      {"non-digits in the end address", "00000000-$F0GF$$$", std::nullopt},
      {"blank in the end address", "10000000-11FFFF F", std::nullopt},
      {"blank last of the end address", "10000000-11FFFFF ", std::nullopt},
      {"leading blank", " 0000000-00000000", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseAddressRange(c.text), c.range);
  }
}

}  // namespace
}  // namespace pellum
