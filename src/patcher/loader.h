// The two RAM-loader images and the writing of a patched copy of one of them.
// Each image is payload copied byte for byte except for one fixed area: the Kelmo loader's erase
// range (8 bytes at 0xF8) or the Tarvy loader's table of 20 erase ranges (160 bytes at 0x100).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/path.h"
#include "patcher/address_range.h"

namespace pellum {

using RangeTable = std::array<std::uint8_t, 160>;

enum class LoaderKind { Kelmo, Tarvy };

struct LoaderLayout {
  std::string_view resource_name;  // "LOADER" or "LOADER2"
  std::size_t size;                // size of the shipped image
  std::size_t patch_offset;        // first byte of the patched area
  std::size_t patch_size;          // 8 (AddressRange) or 160 (RangeTable)
};

inline constexpr LoaderLayout kKelmoLayout{"LOADER", 60368, 0xF8, 8};
inline constexpr LoaderLayout kTarvyLayout{"LOADER2", 131056, 0x100, 160};

constexpr const LoaderLayout& LayoutOf(LoaderKind kind) {
  return kind == LoaderKind::Kelmo ? kKelmoLayout : kTarvyLayout;
}

// Writes `image` to `out` with its patched area replaced by `patch` (exactly the layout's patch
// size). The file appears only complete: it is written to a temporary file beside `out` and moved
// over it at the end, so a failure leaves an existing file as it was and nothing else behind.
// An empty image, or one too short to hold the patched area and a tail, counts as missing.
// Returns false with one line in `error` naming the file (or the image) and the reason.
bool WritePatchedLoader(LoaderKind kind, std::span<const std::uint8_t> image, std::span<const std::uint8_t> patch,
                        const common::Path& out, std::string& error);

// The Kelmo loader with `range` at 0xF8.
inline bool WriteLoader(std::span<const std::uint8_t> image, const AddressRange& range,
                        const common::Path& out, std::string& error) {
  return WritePatchedLoader(LoaderKind::Kelmo, image, range, out, error);
}

// The Tarvy loader with `table` at 0x100.
inline bool WriteLoader2(std::span<const std::uint8_t> image, const RangeTable& table,
                         const common::Path& out, std::string& error) {
  return WritePatchedLoader(LoaderKind::Tarvy, image, table, out, error);
}

}  // namespace pellum
