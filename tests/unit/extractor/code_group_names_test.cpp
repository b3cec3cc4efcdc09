/*
 * Checks CodeGroupName against exact strings, for numbers with a fixed name and for numbers that
 * fall back to "Uncknow [CG" plus the number in decimal. INT_MIN has no positive counterpart in 32
 * bits, so code that negates before printing the digits would fail here.
 */
#include "extractor/code_group_names.h"

#include <gtest/gtest.h>

#include <climits>

namespace ostrel {
namespace {

TEST(CodeGroupName, FixedNamesAndFallback) {
  struct Case {
    std::int32_t number;
    const char* name;
  };
  const std::vector<Case> cases = {
      {-2, "Ram Downloader"},
      {-1, "Uncknow [CG-1]"},
      {0, "Flash [part1]"},
      {1, "Flash [part2]"},
      {2, "Flex"},
      {3, "DSP"},
      {4, "Lang Pack"},
      {5, "Boot"},
      {6, "PDS"},
      {7, "Panic"},
      {8, "HW Config"},
      {9, "Uncknow [CG9]"},
      {14, "Uncknow [CG14]"},
      {15, "DRM"},
      {16, "Uncknow [CG16]"},
      {17, "Uncknow [CG17]"},
      {18, "Signature (RSA)"},
      {19, "Uncknow [CG19]"},
      {27, "Uncknow [CG27]"},
      {-3, "Uncknow [CG-3]"},
      {INT_MAX, "Uncknow [CG2147483647]"},
      {INT_MIN, "Uncknow [CG-2147483648]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(CodeGroupName(c.number), c.name);
  }
}

}  // namespace
}  // namespace ostrel
