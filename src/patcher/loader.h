// The two RAM loaders and where each is patched.
// Each image is payload copied byte for byte except for one fixed area: the Kelmo loader's erase
// range (8 bytes at 0xF8) or the Tarvy loader's table of 20 erase ranges (160 bytes at 0x100).
#pragma once

#include <cstddef>
#include <string_view>

namespace pellum {

enum class LoaderKind { Kelmo, Tarvy };

struct LoaderLayout {
  std::string_view resource_name;  // "LOADER" or "LOADER2"
  std::size_t size;                // size of the shipped image
  std::size_t patch_offset;        // first byte of the patched area
  std::size_t patch_size;          // 8 (an address range) or 160 (a table of 20)
};

inline constexpr LoaderLayout kKelmoLayout{"LOADER", 60368, 0xF8, 8};
inline constexpr LoaderLayout kTarvyLayout{"LOADER2", 131056, 0x100, 160};

constexpr const LoaderLayout& LayoutOf(LoaderKind kind) {
  return kind == LoaderKind::Kelmo ? kKelmoLayout : kTarvyLayout;
}

}  // namespace pellum
