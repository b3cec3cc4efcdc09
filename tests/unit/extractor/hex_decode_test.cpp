/*
 * Tests the decoding of hex text into bytes, once for every kernel the CPU can run. The strict
 * decoder is checked against a digit rule written out here and, on random text, against the
 * portable kernel. The lenient decoder and the field reader, which accept text with other
 * characters in it, are checked by fixed examples.
 */
#include "extractor/hex_decode.h"
#include "scan_testing.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ostrel {
namespace {

// What a byte pair means, from the definition of a hex digit.
int Digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::vector<HexKernel> Kernels() { return AvailableHexKernels(); }

// The list must start with the portable kernel and end with the one in use; when there is a single
// kernel, both ends are the same.
TEST(HexDecode, TheScanUsesTheBestKernelTheCpuRuns) {
  ASSERT_FALSE(Kernels().empty());
  EXPECT_EQ(Kernels().front(), HexKernel::Portable);
  EXPECT_EQ(ActiveHexKernel(), Kernels().back());
}

TEST(HexDecode, EveryCharacterInEveryPosition) {
  // Each of the 256 characters, at each place of texts of several lengths, surrounded by digits.
  for (const HexKernel kernel : Kernels()) {
    SCOPED_TRACE(HexKernelName(kernel));
    for (const std::size_t pairs : {1u, 7u, 8u, 9u, 16u, 17u, 38u, 127u}) {
      SCOPED_TRACE(pairs);
      // Long texts try only every fifth place. As 5 is odd, the places still alternate between the
      // first and the second digit of a pair.
      for (std::size_t at = 0; at < 2 * pairs; at += (pairs > 20 ? 5 : 1)) {
        for (int c = 0; c < 256; ++c) {
          std::string text(2 * pairs, '7');
          // 7 and 22 share no factor, so the index visits all 22 digits before it repeats: 3, 10,
          // 17, 2 and so on.
          for (std::size_t i = 0; i < text.size(); ++i) text[i] = "0123456789abcdefABCDEF"[(i * 7 + 3) % 22];
          text[at] = static_cast<char>(c);
          // One byte more than the result needs. The 0xEE there must survive, even when decoding
          // fails.
          std::vector<std::uint8_t> out(pairs + 1, 0xEE);
          const bool ok = DecodeHexPairsWith(kernel, text.data(), pairs, out.data());
          ASSERT_EQ(ok, Digit(static_cast<unsigned char>(c)) >= 0) << "char " << c << " at " << at;
          ASSERT_EQ(out[pairs], 0xEE) << "wrote past the end";
          if (!ok) continue;
          for (std::size_t i = 0; i < pairs; ++i) {
            const int v = Digit(static_cast<unsigned char>(text[2 * i])) * 16 +
                          Digit(static_cast<unsigned char>(text[2 * i + 1]));
            ASSERT_EQ(out[i], v) << "pair " << i;
          }
        }
      }
    }
  }
}

TEST(HexDecode, KernelsAgreeOnRandomText) {
  std::mt19937 rng(7);
  const std::string alphabet = "0123456789ABCDEFabcdef";
  for (int round = 0; round < 3000; ++round) {
    // 0 to 299 pairs, so an empty text can come up too and must decode successfully.
    const std::size_t pairs = rng() % 300;
    std::string text(2 * pairs, '0');
    for (char& ch : text) ch = alphabet[rng() % alphabet.size()];
    SCOPED_TRACE(text);
    std::vector<std::uint8_t> expected(pairs), got(pairs);
    ASSERT_TRUE(DecodeHexPairsWith(HexKernel::Portable, text.data(), pairs, expected.data()));
    for (const HexKernel kernel : Kernels()) {
      SCOPED_TRACE(HexKernelName(kernel));
      ASSERT_TRUE(DecodeHexPairsWith(kernel, text.data(), pairs, got.data()));
      ASSERT_EQ(got, expected);
    }
  }
}

TEST(HexField, StopsAtTheFirstNonDigit) {
  struct Case {
    const char* text;
    std::size_t digits;
    std::uint32_t value;
  };
  // The digits before the first other character form the whole value: "1G" gives 1, not 0x10. The
  // digit count is a limit as well, so the 9 of "123456789" is left out.
  const std::vector<Case> cases = {
      {"1G", 2, 1},
      {"G1", 2, 0},
      {"ff", 2, 255},
      {"10020000", 8, 0x10020000},
      {"1002 000", 8, 0x1002},
      {"\r\n", 2, 0},
      {"123456789", 8, 0x12345678},
      {"S3", 2, 0},
      {"aBcD", 4, 0xABCD},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HexFieldValue(c.text, c.digits), c.value);
  }
  std::uint8_t out[3];
  // Each pair stands alone: "1G" gives 1, "G1" gives 0, and a bad pair does not stop the ones
  // after it.
  DecodeHexPairsLenient("1GG1zz", 3, out);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], 0);
}

}  // namespace
}  // namespace ostrel
