/*
 * Turns code-group numbers into display text without shared state; the label falls back from tag
 * to name by the number's sign.
 */
#include "extractor/code_group_names.h"

namespace ostrel {

std::string CodeGroupName(std::int32_t number) {
  switch (number) {
    case -2: return "Ram Downloader";
    case 0: return "Flash [part1]";
    case 1: return "Flash [part2]";
    case 2: return "Flex";
    case 3: return "DSP";
    case 4: return "Lang Pack";
    case 5: return "Boot";
    case 6: return "PDS";
    case 7: return "Panic";
    case 8: return "HW Config";
    case 15: return "DRM";
    case 18: return "Signature (RSA)";
    // Gaps between the cases land here too: 9 gives "Uncknow [CG9]".
    default: return "Uncknow [CG" + std::to_string(number) + "]";
  }
}

std::string CodeGroupTag(std::int32_t number) { return number >= 0 ? "CG" + std::to_string(number) : std::string(); }

// Never empty: -1, which has no tag, gives "Uncknow [CG-1]".
std::string CodeGroupLabel(std::int32_t number) { return number >= 0 ? CodeGroupTag(number) : CodeGroupName(number); }

}  // namespace ostrel
