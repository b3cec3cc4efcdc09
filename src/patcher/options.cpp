#include "patcher/options.h"

#include "common/ascii.h"

namespace pellum {

std::optional<std::size_t> OptionByKey(std::string_view key) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (common::EqualIgnoringAsciiCase(kOptions[i].key, key)) return i;
  }
  return std::nullopt;
}

}  // namespace pellum
