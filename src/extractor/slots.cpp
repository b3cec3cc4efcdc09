/*
 * Turns ticked rows into extraction slots and answers which slot an address falls to. The slots'
 * paths are built from one base, so rows with the same number and start address collide, which the
 * pairwise path check detects. The finder flattens ranges that may overlap into sorted, disjoint
 * pieces once; each lookup that leaves the cached piece replaces it.
 */
#include "extractor/slots.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/hex.h"
#include "extractor/code_group_names.h"

namespace ostrel {

std::string OutputBase(std::string_view file_name_text) {
  const std::size_t separator = file_name_text.find_last_of("/\\");
  const std::size_t name_at = separator == std::string_view::npos ? 0 : separator + 1;
  const std::string_view name = file_name_text.substr(name_at);
  const std::size_t dot = name.rfind('.');
  // In ".." the last dot is at 1, so it needs its own test; "." is caught by dot == 0.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::string(file_name_text);
  return std::string(file_name_text.substr(0, name_at + dot));
}

std::string OutputPath(std::string_view base, const ListingRow& row) {
  std::string path(base);
  path += "_";
  path += CodeGroupTag(row.number);
  path += "(@";
  path += common::Hex8(row.start_address);
  path += ").smg";
  return path;
}

std::vector<ExtractionSlot> MakeSlots(std::span<const ListingRow> rows, std::span<const std::size_t> ticked,
                                      std::string_view base) {
  // Flags per row drop duplicates and give row order whatever the order of the indices.
  std::vector<bool> is_ticked(rows.size(), false);
  for (const std::size_t r : ticked) {
    if (r < rows.size()) is_ticked[r] = true;
  }
  std::vector<ExtractionSlot> slots;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (!is_ticked[r]) continue;
    const ListingRow& row = rows[r];
    ExtractionSlot slot;
    slot.row = r;
    slot.name = CodeGroupName(row.number);
    slot.output_path = OutputPath(base, row);
    slot.start = row.start_address;
    slot.end = row.end_address;
    slots.push_back(std::move(slot));
  }
  return slots;
}

std::vector<std::size_t> EveryRow(std::size_t count) {
  std::vector<std::size_t> rows(count);
  for (std::size_t i = 0; i < count; ++i) rows[i] = i;
  return rows;
}

bool SameOutputPath(std::string_view a, std::string_view b) { return common::EqualIgnoringAsciiCase(a, b); }

std::optional<std::string> FindSharedOutputPath(std::span<const ExtractionSlot> slots) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    for (std::size_t j = i + 1; j < slots.size(); ++j) {
      if (SameOutputPath(slots[i].output_path, slots[j].output_path)) return slots[i].output_path;
    }
  }
  return std::nullopt;
}

SlotFinder::SlotFinder(std::span<const ExtractionSlot> slots) {
  // Every address where the answer may change: 0, each start, and each end + 1.
  std::vector<std::uint32_t> bounds{0};
  for (const ExtractionSlot& s : slots) {
    bounds.push_back(s.start);
    // For FFFFFFFF, end + 1 would wrap to 0, and no piece begins after it.
    if (s.end != 0xFFFFFFFFu) bounds.push_back(s.end + 1);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  for (const std::uint32_t low : bounds) {
    int owner = kNone;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // The lowest index wins an overlap: slots 10-1F and 18-2F (hex) give pieces from 0 (none),
      // 10 (first), 20 (second) and 30 (none), the bound at 18 being merged away.
      if (slots[i].start <= low && low <= slots[i].end) {
        owner = static_cast<int>(i);
        break;
      }
    }
    // Neighbouring pieces with the same owner are one piece.
    if (!slot_.empty() && slot_.back() == owner) continue;
    low_.push_back(low);
    slot_.push_back(owner);
  }
  // Fills the cache; its initial values would answer kNone for address 0 even when a slot holds
  // it.
  Lookup(0);
}

int SlotFinder::Lookup(std::uint32_t address) {
  // The first piece starts at 0, so upper_bound is past the beginning and the - 1 cannot
  // underflow.
  const std::size_t k =
      static_cast<std::size_t>(std::upper_bound(low_.begin(), low_.end(), address) - low_.begin()) - 1;
  const std::uint32_t high = k + 1 < low_.size() ? low_[k + 1] - 1 : 0xFFFFFFFFu;
  cached_low_ = low_[k];
  // Find needs one unsigned compare: an address below the piece wraps to a difference larger than
  // this span.
  cached_span_ = high - low_[k];
  cached_slot_ = slot_[k];
  return cached_slot_;
}

}  // namespace ostrel
