#include "patcher/models.h"

#include "patcher/address_range.h"

namespace pellum {

namespace {

constexpr std::size_t kNone = Catalogue::kNoSection;

std::string CaptionOf(const Catalogue& catalogue, std::size_t section) {
  const std::string_view keys[] = {kCaptionKey};
  return catalogue.ValuesIn(section, keys)[0].value_or(std::string());
}

}  // namespace

std::vector<std::string> DisplayNames(const Catalogue& catalogue) {
  // Sections of one name all read the Caption of the first, which is read once: `shown` tells,
  // per section found, where its Caption went in the list (or that it has none).
  constexpr std::size_t kUnread = kNone;
  constexpr std::size_t kNoCaption = kUnread - 1;
  const std::vector<std::size_t> found = catalogue.SectionsFound();
  std::vector<std::size_t> shown(found.size() + 1, kUnread);  // ids run from 0 to the count
  std::vector<std::string> names;
  for (const std::size_t s : found) {
    if (s == kNone) continue;
    if (shown[s] == kUnread) {
      std::string caption = CaptionOf(catalogue, s);
      shown[s] = caption.empty() ? kNoCaption : names.size();
      if (!caption.empty()) names.push_back(std::move(caption));
    } else if (shown[s] != kNoCaption) {
      std::string again = names[shown[s]];
      names.push_back(std::move(again));
    }
  }
  return names;
}

std::optional<std::array<std::string, kCatalogueRangeCount>> RangesOf(const Catalogue& catalogue,
                                                                      std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::vector<std::size_t> found = catalogue.SectionsFound();
  std::vector<bool> tried(found.size() + 1, false);
  for (const std::size_t s : found) {
    if (s == kNone || tried[s]) continue;
    tried[s] = true;
    if (CaptionOf(catalogue, s) != name) continue;
    std::array<std::string_view, kCatalogueRangeCount> keys;
    for (std::size_t k = 0; k < kCatalogueRangeCount; ++k) keys[k] = kOptions[k].key;
    const std::vector<std::optional<std::string>> values = catalogue.ValuesIn(s, keys);
    std::array<std::string, kCatalogueRangeCount> ranges;
    for (std::size_t k = 0; k < kCatalogueRangeCount; ++k)
      ranges[k] = values[k].value_or(std::string(kDefaultRangeText));
    return ranges;
  }
  return std::nullopt;
}

}  // namespace pellum
