#include "patcher/loader_report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "common/file_io.h"
#include "common/hex.h"
#include "common/quote.h"
#include "patcher/address_range.h"
#include "patcher/models.h"
#include "patcher/options.h"

namespace pellum {

namespace {

std::uint32_t Word(std::span<const std::uint8_t> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         std::uint32_t{bytes[3]};
}

// The option that writes entry `n` of `loader`'s list.
std::optional<std::size_t> OptionOfEntry(LoaderKind loader, std::size_t n) {
  if (loader == LoaderKind::Kelmo) return std::nullopt;  // entry 0 takes whichever option was ticked
  for (std::size_t i = 0; i < kCodeGroupOptionCount; ++i) {
    if (static_cast<std::size_t>(kOptions[i].code_group) == n) return i;
  }
  return std::nullopt;
}

// Whether save writes entry `n` for `loader`: Kelmo entry 0; Tarvy entries 1 to 20 (the table).
bool SaveWrites(LoaderKind loader, std::size_t n) { return loader == LoaderKind::Kelmo ? n == 0 : n != 0; }

struct CatalogueRange {
  std::string model;
  std::size_t option;
  AddressRange range;
};

// Every strict range the catalogue gives, entry by entry in file order (the first entry of a
// display name only, as Pellum loads it), options in row order. Keys the entry does not have are
// left out: the 00000000-00000000 Pellum shows for them is no range of that model.
std::vector<CatalogueRange> CatalogueRanges(const Catalogue& catalogue) {
  std::vector<CatalogueRange> ranges;
  std::unordered_set<std::string> seen_sections, seen_models;
  for (const std::string& section : catalogue.SectionNames()) {
    if (!seen_sections.insert(section).second) continue;  // a later section of a name is never read
    const auto caption = catalogue.Value(section, kCaptionKey);
    if (!caption || !seen_models.insert(*caption).second) continue;
    for (std::size_t i = 0; i < kCatalogueRangeCount; ++i) {
      const auto text = catalogue.Value(section, kOptions[i].key);
      if (!text) continue;
      if (const auto range = ParseAddressRange(*text)) ranges.push_back({*caption, i, *range});
    }
  }
  return ranges;
}

AddressRange RangeOf(const LoaderEntry& e) {
  AddressRange r{};
  for (int i = 0; i < 4; ++i) {
    r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(e.start >> (24 - 8 * i));
    r[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(e.end >> (24 - 8 * i));
  }
  return r;
}

}  // namespace

std::string_view LoaderKey(LoaderKind kind) { return kind == LoaderKind::Kelmo ? "kelmo" : "tarvy"; }
std::string_view LoaderName(LoaderKind kind) { return kind == LoaderKind::Kelmo ? "Kelmo" : "Tarvy"; }

LoaderReport ReadLoaderReport(std::span<const std::uint8_t> file, std::span<const std::uint8_t> kelmo_image,
                              std::span<const std::uint8_t> tarvy_image, const Catalogue* catalogue) {
  LoaderReport report;
  report.size = file.size();
  if (file.size() == kKelmoLayout.size) {
    report.loader = LoaderKind::Kelmo;
  } else if (file.size() == kTarvyLayout.size) {
    report.loader = LoaderKind::Tarvy;
  } else {
    report.error = LoaderReportError::NotALoader;
    return report;
  }
  const auto image = report.loader == LoaderKind::Kelmo ? kelmo_image : tarvy_image;
  if (image.size() != file.size()) {
    report.error = LoaderReportError::ImageMissing;
    return report;
  }

  for (std::size_t i = 0; i < file.size(); ++i) {
    if (i == kEraseListOffset) {
      i += kEraseListSize - 1;
      continue;
    }
    if (file[i] != image[i]) {
      if (report.differing_bytes++ == 0) report.first_difference = i;
    }
  }

  for (std::size_t n = 0; n < kEraseListEntries; ++n) {
    const auto bytes = file.subspan(kEraseListOffset + 8 * n, 8);
    LoaderEntry e;
    e.entry = n;
    e.start = Word(bytes.first(4));
    e.end = Word(bytes.subspan(4));
    if (e.start == kEmptyEntryStart) continue;
    e.option = OptionOfEntry(report.loader, n);
    e.size = e.start <= e.end ? std::uint64_t{e.end} - e.start + 1 : 0;
    if (!SaveWrites(report.loader, n)) {
      report.warnings.push_back({LoaderWarning::Kind::NotWrittenBySave, n, 0, e.start, e.end});
    }
    if (e.start > e.end) report.warnings.push_back({LoaderWarning::Kind::StartAboveEnd, n, 0, e.start, e.end});
    if (e.start == 0 && e.end == 0) report.warnings.push_back({LoaderWarning::Kind::ZeroRange, n, 0, 0, 0});
    report.entries.push_back(std::move(e));
  }

  for (std::size_t a = 0; a < report.entries.size(); ++a) {
    for (std::size_t b = a + 1; b < report.entries.size(); ++b) {
      const LoaderEntry &x = report.entries[a], &y = report.entries[b];
      if (x.size == 0 || y.size == 0) continue;
      const std::uint32_t from = std::max(x.start, y.start), to = std::min(x.end, y.end);
      if (from <= to) report.warnings.push_back({LoaderWarning::Kind::Overlap, x.entry, y.entry, from, to});
    }
  }

  if (catalogue && !report.entries.empty()) {
    const std::vector<CatalogueRange> ranges = CatalogueRanges(*catalogue);
    for (LoaderEntry& e : report.entries) {
      const AddressRange wanted = RangeOf(e);
      for (const CatalogueRange& r : ranges) {
        if (r.range == wanted) e.models.push_back({r.model, r.option});
      }
    }
  }
  return report;
}

std::string NotALoaderText(std::string_view file, std::uint64_t size) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a chain of + here.
  std::string text = common::Quoted(file);
  text.append(" is not a loader: it has ").append(std::to_string(size));
  text.append(" bytes, the Kelmo loader ").append(std::to_string(kKelmoLayout.size));
  text.append(" and the Tarvy loader ").append(std::to_string(kTarvyLayout.size));
  return text;
}

std::string LoaderReportErrorText(const LoaderReport& report, std::string_view file) {
  switch (report.error) {
    case LoaderReportError::None: return {};
    case LoaderReportError::NotALoader: return NotALoaderText(file, report.size);
    case LoaderReportError::ImageMissing:
      return "the loader image " + std::string(LayoutOf(report.loader).resource_name) + " is missing from this program";
  }
  return {};
}

std::string LoaderWarningText(const LoaderWarning& w, LoaderKind loader) {
  const std::string entry = "entry " + std::to_string(w.entry);
  switch (w.kind) {
    case LoaderWarning::Kind::NotWrittenBySave:
      return entry + ": save never writes it for the " + std::string(LoaderName(loader)) + " loader (" +
             (loader == LoaderKind::Kelmo ? "its one range is entry 0" : "its table is entries 1 to 20") + ")";
    case LoaderWarning::Kind::StartAboveEnd:
      return entry + ": the start " + common::Hex8(w.start) + " is above the end " + common::Hex8(w.end) +
             ", so it erases nothing";
    case LoaderWarning::Kind::ZeroRange:
      return entry + ": " + std::string(kDefaultRangeText) +
             " erases only the byte at address 0; it usually comes from an option whose catalogue key is missing, "
             "saved without a range";
    case LoaderWarning::Kind::Overlap:
      return "entries " + std::to_string(w.entry) + " and " + std::to_string(w.other) + " overlap at " +
             common::Hex8(w.start) + "-" + common::Hex8(w.end);
  }
  return {};
}

std::optional<std::vector<std::uint8_t>> ReadLoaderFile(const common::Path& path, std::string& error) {
  return common::ReadWholeFile(path, error, kLoaderFileLimit,
                               [&](std::uint64_t size) { return NotALoaderText(common::PathText(path), size); });
}

namespace {

std::string OptionText(const std::optional<std::size_t>& option) {
  return option ? std::string(kOptions[*option].key) : "-";
}

// Text in a column of `width`: padded on the left (right-aligned) or on the right.
std::string Column(std::string text, std::size_t width, bool right) {
  if (text.size() < width) text.insert(right ? text.begin() : text.end(), width - text.size(), ' ');
  return text;
}

}  // namespace

std::string LoaderReportText(const LoaderReport& report, std::string_view file) {
  // Built without streams: the window that shows this text is a small program.
  const std::string loader(LoaderName(report.loader));
  std::string out = "File:    " + std::string(file) + "\n" + "Loader:  " + loader + ", " + std::to_string(report.size) +
                    " bytes\n" + "Image:   ";
  if (report.MatchesImage()) {
    out += "matches this program's " + loader + " image outside the erase list (0xF8 to 0x19F)\n";
  } else {
    char offset[24];
    std::snprintf(offset, sizeof offset, "%llX", static_cast<unsigned long long>(report.first_difference.value_or(0)));
    out += std::to_string(report.differing_bytes) + (report.differing_bytes == 1 ? " byte differs" : " bytes differ") +
           ", the first at offset 0x" + offset + " (outside the erase list, against this program's " + loader +
           " image)\n";
  }
  if (report.entries.empty()) {
    out += "Erases:  nothing (every entry of the erase list is empty)\n";
  } else {
    out += "Erases:  " + std::to_string(report.entries.size()) + " of " + std::to_string(kEraseListEntries) +
           " entries in use\n\n" + "Entry  Option  Start     End       Size        Models\n";
    for (const auto& e : report.entries) {
      std::string models;
      for (const auto& m : e.models) {
        models += (models.empty() ? "" : ", ") + m.model + " (" + std::string(kOptions[m.option].key) + ")";
      }
      out += Column(std::to_string(e.entry), 5, true) + "  " + Column(OptionText(e.option), 6, false) + "  " +
             common::Hex8(e.start) + "  " + common::Hex8(e.end) + "  " + Column(std::to_string(e.size), 10, false) +
             "  " + (models.empty() ? "-" : models) + "\n";
    }
  }
  if (!report.warnings.empty()) {
    out += "\nWarnings:\n";
    for (const auto& w : report.warnings) out += "  " + LoaderWarningText(w, report.loader) + "\n";
  }
  return out;
}

}  // namespace pellum
