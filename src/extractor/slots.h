// From the listed rows that are ticked to the code groups to extract: names, output paths,
// address ranges, and which code group an address falls to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/listing.h"

namespace ostrel {

// One code group to extract.
struct ExtractionSlot {
  std::size_t row = 0;      // index of its row
  std::string name;         // the code group's name (CodeGroupName)
  std::string output_path;  // UTF-8 text, never cut
  std::uint32_t start = 0;  // the row's start address
  std::uint32_t end = 0;    // the row's end address
};

// The file-name text without the extension of the file's own name, so that the outputs land
// beside the file: the name is what follows the last "/" or "\" (Windows takes both), and its
// extension runs from its last "." on. Dots in folder names play no part ("D:\fw.old\phone"
// stays whole). A name without a ".", and one whose only "." leads it (".shx", a dot file) or
// that is "." or "..", stays whole, as std::filesystem::path::stem() takes it.
std::string OutputBase(std::string_view file_name_text);

// The output naming rule: base + "_" + the code group's tag (CodeGroupTag) + "(@" + its start
// address in 8 upper-case hex digits + ").smg", e.g. "D:\fw\phone_CG5(@10000000).smg".
std::string OutputPath(std::string_view base, const ListingRow& row);

// One slot per ticked row, in row order, each named from `base` (see OutputPath). `ticked` holds
// the indices of the ticked rows in any order; an index twice counts once, one past the rows is
// passed over. Any number of rows.
std::vector<ExtractionSlot> MakeSlots(std::span<const ListingRow> rows, std::span<const std::size_t> ticked,
                                      std::string_view base);
// The indices of `count` rows, every row ticked.
std::vector<std::size_t> EveryRow(std::size_t count);

// Whether two output paths name the same file: equal but for the case of ASCII letters (as on
// Windows file systems).
bool SameOutputPath(std::string_view a, std::string_view b);

// The first output path that two slots share, compared without regard to the case of ASCII
// letters (as Windows file systems do), or nullopt.
std::optional<std::string> FindSharedOutputPath(std::span<const ExtractionSlot> slots);

// The slot of an address: the first slot, in slot order, whose start <= address <= end.
// Built once per run; a lookup costs a compare when the address falls where the last one did.
class SlotFinder {
 public:
  static constexpr int kNone = -1;

  explicit SlotFinder(std::span<const ExtractionSlot> slots);
  int Find(std::uint32_t address) {
    if (address - cached_low_ <= cached_span_) return cached_slot_;
    return Lookup(address);
  }

 private:
  int Lookup(std::uint32_t address);

  // Disjoint pieces covering all addresses: piece k runs from low_[k] to low_[k + 1] - 1 (the
  // last one to FFFFFFFF) and belongs to slot_[k].
  std::vector<std::uint32_t> low_;
  std::vector<int> slot_;
  std::uint32_t cached_low_ = 0;
  std::uint32_t cached_span_ = 0;  // high - low of the cached piece
  int cached_slot_ = kNone;
};

}  // namespace ostrel
