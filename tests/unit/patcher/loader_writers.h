// Writing a patched loader from a given patch, for the loader tests: each builds the save plan
// that carries the patch and writes it with WriteSavePlan, the one way the programs write a loader.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/path.h"
#include "patcher/address_range.h"
#include "patcher/save_plan.h"

namespace pellum::testloaders {

using RangeTable = std::array<std::uint8_t, 160>;

inline bool WritePatch(LoaderKind kind, std::span<const std::uint8_t> image, std::span<const std::uint8_t> patch,
                       const common::Path& out, std::string& error) {
  SavePlan plan;
  plan.action = SaveAction::AskAndWrite;
  plan.loader = kind;
  plan.patch.assign(patch.begin(), patch.end());
  return WriteSavePlan(plan, image, out, error);
}

// The Kelmo loader with `range` at 0xF8.
inline bool WriteLoader(std::span<const std::uint8_t> image, const AddressRange& range, const common::Path& out,
                        std::string& error) {
  return WritePatch(LoaderKind::Kelmo, image, range, out, error);
}

// The Tarvy loader with `table` at 0x100.
inline bool WriteLoader2(std::span<const std::uint8_t> image, const RangeTable& table, const common::Path& out,
                         std::string& error) {
  return WritePatch(LoaderKind::Tarvy, image, table, out, error);
}

}  // namespace pellum::testloaders
