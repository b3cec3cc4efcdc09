#include "patcher/options.h"

namespace pellum {

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::optional<std::size_t> OptionByKey(std::string_view key) {
  for (std::size_t i = 0; i < kOptions.size(); ++i) {
    if (EqualNoCase(kOptions[i].key, key)) return i;
  }
  return std::nullopt;
}

int LoaderTypeOf(std::string_view text, std::span<const std::string_view> items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (EqualNoCase(items[i], text)) return static_cast<int>(i);
  }
  return -1;
}

std::optional<LoaderKind> LoaderKindOf(int loader_type) {
  if (loader_type == 0) return LoaderKind::Kelmo;
  if (loader_type == 1) return LoaderKind::Tarvy;
  return std::nullopt;
}

}  // namespace pellum
