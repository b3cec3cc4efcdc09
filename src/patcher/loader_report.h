// What a loader file will erase: which loader it is (told by its size), whether its bytes outside
// the range area are this build's image of that loader, and the non-empty entries of its erase
// list, each with the option that writes it and the catalogue models that give exactly that range.
//
// The range area is the erase list at 0xF8 to 0x19F: 21 entries of 8 bytes, a start word and an
// end word, big-endian. It covers the patched area of both loaders, so that `show` reads back
// exactly what `save` writes:
//  - Kelmo: entry 0 (0xF8) is the one erase range save writes, whichever option gave it (so it
//    belongs to no option). Entries 1 to 20 (0x100 to 0x19F) are the bytes that follow it in the
//    image; save copies them unchanged, and the image holds FF there (empty entries). A non-empty
//    one is listed, without an option, and with a warning that save never writes it.
//  - Tarvy: entry n (0xF8 + 8n, n = 1 to 20) is the slot of code group n in the table of 20 ranges
//    at 0x100 (slot n - 1); its option is the code-group option of code group n (kOptions), none
//    for the code groups without one. Entry 0 (0xF8) lies before the table; save copies it from
//    the image (FF); a non-empty one is listed without an option and with the same warning.
// An entry is empty when its start word is FFFFFFFF. Its size is end - start + 1 when start <= end;
// a start above the end erases nothing (size 0, and a warning). An entry 00000000-00000000 (size 1)
// gets a warning too: it is what an option gives whose catalogue key is missing (Pellum shows
// 00000000-00000000 for it) when it is saved without a range of its own. Entries that share an
// address are reported in pairs.
//
// Error contract: ReadLoaderReport never fails on the bytes of a loader-sized file; its `error`
// says why there is no report otherwise, and LoaderReportErrorText gives the line to show:
//   NotALoader     the file has neither loader's size
//                  "X" is not a loader: it has N bytes, the Kelmo loader 60368 and the Tarvy loader 131056
//   ImageMissing   this program has no image of the loader that the size names
//                  the loader image LOADER2 is missing from this program
// ReadLoaderFile reads a file of at most kLoaderFileLimit bytes, refusing without reading (and
// without waiting) what is no regular file; it returns nullopt with one line in `error`:
//   cannot open "X": <the system's reason>        no such file, no right to read it
//   cannot open "X": not a regular file           a pipe, a device, a folder, a socket
//   "X" is not a loader: it has N bytes, ...      a file larger than kLoaderFileLimit
//   cannot read "X" to its end
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "patcher/catalogue.h"
#include "patcher/loader.h"

namespace pellum {

inline constexpr std::size_t kEraseListOffset = kKelmoLayout.patch_offset;  // 0xF8
inline constexpr std::size_t kEraseListEntries = 21;
inline constexpr std::size_t kEraseListSize = 8 * kEraseListEntries;  // to 0x19F inclusive
inline constexpr std::uint32_t kEmptyEntryStart = 0xFFFFFFFF;
// The largest file ReadLoaderFile reads: far above both loaders' sizes.
inline constexpr std::uint64_t kLoaderFileLimit = std::uint64_t{1} << 20;

// A catalogue model whose range for `option` (an index into kOptions) is exactly an entry's.
struct ModelMatch {
  std::string model;  // the display name (Caption)
  std::size_t option = 0;

  bool operator==(const ModelMatch&) const = default;
};

struct LoaderEntry {
  std::size_t entry = 0;              // 0 to 20
  std::optional<std::size_t> option;  // index into kOptions of the option that writes it, if any
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint64_t size = 0;          // end - start + 1, or 0 when the start is above the end
  std::vector<ModelMatch> models;  // in catalogue order, then option order
};

struct LoaderWarning {
  enum class Kind {
    NotWrittenBySave,  // `entry` lies outside what save writes for this loader
    StartAboveEnd,     // `entry` erases nothing
    ZeroRange,         // `entry` is 00000000-00000000
    Overlap,           // `entry` and `other` share the addresses `start` to `end`
  };
  Kind kind = Kind::StartAboveEnd;
  std::size_t entry = 0;
  std::size_t other = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  bool operator==(const LoaderWarning&) const = default;
};

enum class LoaderReportError { None, NotALoader, ImageMissing };

struct LoaderReport {
  LoaderReportError error = LoaderReportError::None;
  LoaderKind loader = LoaderKind::Kelmo;
  std::uint64_t size = 0;  // the file's size (also for NotALoader)
  // The bytes outside the range area that differ from the image, and the offset of the first.
  std::size_t differing_bytes = 0;
  std::optional<std::size_t> first_difference;
  std::vector<LoaderEntry> entries;  // the non-empty ones, in entry order
  // Per entry in entry order (NotWrittenBySave, then StartAboveEnd or ZeroRange); then overlaps,
  // pair by pair.
  std::vector<LoaderWarning> warnings;

  bool MatchesImage() const { return differing_bytes == 0; }
};

// The report of `file`, a whole loader file, against this build's two images. `catalogue` may be
// nullptr (no models are then named).
LoaderReport ReadLoaderReport(std::span<const std::uint8_t> file, std::span<const std::uint8_t> kelmo_image,
                              std::span<const std::uint8_t> tarvy_image, const Catalogue* catalogue);

// The report as `pellum-cli show` prints it and Pellum's window shows it, lines ended by "\n":
// the file (`file`, display text), the loader and its size, whether the bytes outside the erase
// list are this program's image, the entries in use (a table: entry, option, start, end, size,
// models) or that it erases nothing, and the warnings. For a report whose error is None.
std::string LoaderReportText(const LoaderReport& report, std::string_view file);

// The line that says why `report` has no report, naming `file` (display text); empty for None.
std::string LoaderReportErrorText(const LoaderReport& report, std::string_view file);
// "\"X\" is not a loader: it has N bytes, the Kelmo loader 60368 and the Tarvy loader 131056".
std::string NotALoaderText(std::string_view file, std::uint64_t size);
// One line for a warning, e.g. "entries 1 and 5 overlap at 10000000-1001FFFF".
std::string LoaderWarningText(const LoaderWarning& warning, LoaderKind loader);

// "kelmo" or "tarvy", as --loader takes them; "Kelmo" or "Tarvy" for people.
std::string_view LoaderKey(LoaderKind kind);
std::string_view LoaderName(LoaderKind kind);

// A whole loader file (see the error contract above).
std::optional<std::vector<std::uint8_t>> ReadLoaderFile(const common::Path& path, std::string& error);

}  // namespace pellum
