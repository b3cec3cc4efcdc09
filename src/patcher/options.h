// The patcher window's eleven options, in row order, and the loader type.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "patcher/address_range.h"
#include "patcher/loader.h"

namespace pellum {

inline constexpr std::size_t kOptionCount = 11;
inline constexpr std::size_t kCodeGroupOptionCount = 9;  // rows 1 to 9; then Full and Custom Memory
inline constexpr std::size_t kFullMemory = 9;            // index of the Full Memory option
inline constexpr std::size_t kCustomMemory = 10;         // index of the Custom Memory option

struct OptionInfo {
  std::string_view key;      // catalogue key and command-line name ("Custom" has no catalogue key)
  std::string_view caption;  // text of the check box
  int code_group;            // 0 for the two memory options
  int tarvy_slot;            // slot of the Tarvy loader's range table (code group - 1), -1 for none
};

inline constexpr std::array<OptionInfo, kOptionCount> kOptions{{
    {"Boot", "Boot (CG5)", 5, 4},
    {"Pds", "PDS (CG6)", 6, 5},
    {"Panic", "Panic (CG7)", 7, 6},
    {"DSP", "DSP (CG3)", 3, 2},
    {"Flash", "Flash (CG1)", 1, 0},
    {"DRM", "DRM (CG15)", 15, 14},
    {"Lang", "Lang (CG4)", 4, 3},
    {"Flex", "Flex (CG2)", 2, 1},
    {"Sign", "Sign (CG18)", 18, 17},
    {"Full", "Full Memory", 0, -1},
    {"Custom", "Custom Memory", 0, -1},
}};

// Index of the option whose key matches `key` without regard to case.
std::optional<std::size_t> OptionByKey(std::string_view key);

// The Loader Type box's items: item 0 stands for the Kelmo loader, item 1 for the Tarvy loader.
inline constexpr std::array<std::string_view, 2> kLoaderTypeItems{"By Kelmo (use DUMP)", "By Tarvy (use READ)"};

// The loader that the box's item at `index` stands for: item 0 the Kelmo loader, item 1 the
// Tarvy loader; none for no item (-1) or an index past the items.
constexpr std::optional<LoaderKind> LoaderKindOfItem(int index) {
  if (index == 0) return LoaderKind::Kelmo;
  if (index == 1) return LoaderKind::Tarvy;
  return std::nullopt;
}

// The range field and the tick of an option, and whether it can be ticked.
struct OptionState {
  bool ticked = false;
  bool enabled = true;
  std::string text{kDefaultRangeText};  // the option's range field
};
using OptionStates = std::array<OptionState, kOptionCount>;

}  // namespace pellum
