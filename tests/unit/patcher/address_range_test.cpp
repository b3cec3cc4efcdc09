#include "patcher/address_range.h"

#include <gtest/gtest.h>

#include <string>

namespace pellum {
namespace {

struct ParseCase {
  const char* name;
  std::string text;
  bool result;
  AddressRange bytes;  // expected buffer afterwards (the sentinel when the parse must not touch it)
};

constexpr AddressRange kSentinel{0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
constexpr AddressRange kExample{0x10, 0x00, 0x00, 0x00, 0x11, 0xFF, 0xFF, 0xFF};

const ParseCase kParseCases[] = {
    {"default text", "00000000-00000000", true, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"example", "10000000-11FFFFFF", true, kExample},
    {"lower case", "10000000-11ffffff", true, kExample},
    {"space separator", "10000000 11FFFFFF", true, kExample},
    {"x separator", "10000000x11FFFFFF", true, kExample},
    {"NUL separator", std::string("10000000\0" "11FFFFFF", 17), true, kExample},
    {"digits map in reading order", "0123456789ABCDEF0", true, {0x01, 0x23, 0x45, 0x67, 0x9A, 0xBC, 0xDE, 0xF0}},
    {"16 characters", "10000000-11FFFFF", false, kSentinel},
    {"18 characters, trailing space", "10000000-11FFFFFF ", false, kSentinel},
    {"empty", "", false, kSentinel},
    {"digit then non-digit", "1G000000-11FFFFFF", true, {0x01, 0, 0, 0, 0x11, 0xFF, 0xFF, 0xFF}},
    {"non-digit then digit", "G1000000-11FFFFFF", true, {0x00, 0, 0, 0, 0x11, 0xFF, 0xFF, 0xFF}},
    {"dollar then digit", "$1000000-11FFFFFF", true, {0x01, 0, 0, 0, 0x11, 0xFF, 0xFF, 0xFF}},
    {"dollar only tested first", "1$000000-11FFFFFF", true, {0x01, 0, 0, 0, 0x11, 0xFF, 0xFF, 0xFF}},
    {"no hex digit at all", "zzzzzzzz-zzzzzzzz", true, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"byte above 127 ends a pair", "A\xC3" "000000-11FFFFFF", true, {0x0A, 0, 0, 0, 0x11, 0xFF, 0xFF, 0xFF}},
    {"end address pairs", "00000000-$F0GF$$$", true, {0, 0, 0, 0, 0x0F, 0x00, 0x0F, 0x00}},
};

TEST(ParseAddressRange, Table) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.name);
    AddressRange buffer = kSentinel;
    EXPECT_EQ(ParseAddressRange(c.text, buffer.data()), c.result);
    EXPECT_EQ(buffer, c.bytes);
  }
}

TEST(IsStrictRangeText, AcceptsOnlySixteenHexDigitsAroundAnySeparator) {
  const struct {
    std::string text;
    bool strict;
  } cases[] = {
      {"00000000-00000000", true},   {"10000000-11ffffff", true},   {"ABCDEF01x23456789", true},
      {"10000000 11FFFFFF", true},   {"1G000000-11FFFFFF", false},  {"$1000000-11FFFFFF", false},
      {"10000000-11FFFFF ", false},  {"10000000-11FFFFF", false},   {"10000000-11FFFFFF0", false},
      {"", false},                   {" 0000000-00000000", false},  {"0000000\xC3-00000000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsStrictRangeText(c.text), c.strict);
  }
}

}  // namespace
}  // namespace pellum
