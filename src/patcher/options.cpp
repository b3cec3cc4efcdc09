#include "patcher/options.h"

#include "common/ascii.h"

namespace pellum {

std::optional<std::size_t> OptionByKey(std::string_view key) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (common::EqualIgnoringAsciiCase(kOptions[i].key, key)) return i;
  }
  return std::nullopt;
}

int LoaderTypeOf(std::string_view text, std::span<const std::string_view> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (common::EqualIgnoringAsciiCase(items[i], text)) return static_cast<int>(i);
  }
  return -1;
}

std::optional<LoaderKind> LoaderKindOf(int loader_type) {
  if (loader_type == 0) return LoaderKind::Kelmo;
  if (loader_type == 1) return LoaderKind::Tarvy;
  return std::nullopt;
}

}  // namespace pellum
