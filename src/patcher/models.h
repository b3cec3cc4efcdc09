// The catalogue's models (phones and platforms): the display name each entry gives by its Caption
// key, and the range texts it gives to the options, keyed by the options' names.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/catalogue.h"
#include "patcher/options.h"

namespace pellum {

inline constexpr std::string_view kCaptionKey = "Caption";
// The catalogue keys of the range fields of rows 1 to 10, in row order (kOptions[0..9].key):
// every option before Custom Memory, which has no catalogue key.
inline constexpr std::size_t kCatalogueRangeCount = kCustomMemory;

// The display names (Caption values) in file order, as the start-up step reads them: for each
// listed section, the Caption of the first section of that name; entries without one skipped.
std::vector<std::string> DisplayNames(const Catalogue& catalogue);

// The ten range texts (Boot, Pds, ..., Full) of the first entry whose display name equals
// `name`, case included: each key's value, "00000000-00000000" for a missing key.
// nullopt when no entry has that display name (or `name` is empty).
std::optional<std::array<std::string, kCatalogueRangeCount>> RangesOf(const Catalogue& catalogue,
                                                                      std::string_view name);

}  // namespace pellum
