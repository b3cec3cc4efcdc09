#include "patcher/save_plan.h"

#include <algorithm>

#include "common/file_io.h"

namespace pellum {

namespace {

SavePlan Refuse(std::string reason) {
  SavePlan plan;
  plan.action = SaveAction::ShowError;
  plan.reason = std::move(reason);
  return plan;
}

// The range of ticked option `option`, or nullopt with the reason in `reason`: a text that is no
// range, or a range whose start lies above its end (it would erase nothing).
std::optional<AddressRange> RangeToSave(std::size_t option, const std::string& text, std::string& reason) {
  const std::string caption(kOptions[option].caption);
  const auto range = ParseAddressRange(text);
  if (!range) {
    reason = caption + ": \"" + text +
             "\" is not a range of the form 00000000-00000000 (8 hex digits, a separator, 8 hex digits)";
    return std::nullopt;
  }
  // Both words are big-endian: they compare as their bytes do.
  if (std::lexicographical_compare(range->begin() + 4, range->end(), range->begin(), range->begin() + 4)) {
    reason = caption + ": \"" + text + "\" starts above its end, so it would erase nothing";
    return std::nullopt;
  }
  return range;
}

SavePlan PlanKelmo(const OptionStates& options) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (!options[i].ticked) continue;
    std::string reason;
    const auto range = RangeToSave(i, options[i].text, reason);
    if (!range) return Refuse(reason);
    SavePlan plan;
    plan.action = SaveAction::AskAndWrite;
    plan.loader = LoaderKind::Kelmo;
    plan.default_name = kKelmoDefaultName;
    plan.patch.assign(range->begin(), range->end());
    return plan;
  }
  return Refuse("no option is ticked");
}

SavePlan PlanTarvy(const OptionStates& options) {
  std::array<std::uint8_t, kTarvyLayout.patch_size> table;  // 20 ranges, by code group
  table.fill(0xFF);
  bool any = false;
  for (std::size_t i = 0; i < kCodeGroupOptionCount; ++i) {
    if (!options[i].ticked) continue;
    std::string reason;
    const auto range = RangeToSave(i, options[i].text, reason);
    if (!range) return Refuse(reason);
    std::copy(range->begin(), range->end(), table.begin() + 8 * kOptions[i].tarvy_slot);
    any = true;
  }
  for (const std::size_t i : {kFullMemory, kCustomMemory}) {
    if (options[i].ticked) {
      return Refuse(std::string(kOptions[i].caption) + " cannot be used with the Tarvy loader");
    }
  }
  if (!any) return Refuse("no code-group option is ticked");
  SavePlan plan;
  plan.action = SaveAction::AskAndWrite;
  plan.loader = LoaderKind::Tarvy;
  plan.default_name = kTarvyDefaultName;
  plan.patch.assign(table.begin(), table.end());
  return plan;
}

}  // namespace

SavePlan PlanSave(std::optional<LoaderKind> loader, const OptionStates& options) {
  if (!loader) return SavePlan{};
  return *loader == LoaderKind::Kelmo ? PlanKelmo(options) : PlanTarvy(options);
}

bool SavedPieces(const SavePlan& plan, std::span<const std::uint8_t> image,
                 std::array<std::span<const std::uint8_t>, 3>& pieces, std::string& error) {
  const LoaderLayout& layout = LayoutOf(plan.loader);
  const std::size_t tail = layout.patch_offset + layout.patch_size;
  if (image.size() <= tail) {
    error = "the loader image " + std::string(layout.resource_name) + " is missing from this program";
    return false;
  }
  if (plan.patch.size() != layout.patch_size) {
    error = "internal error: a patch of " + std::to_string(plan.patch.size()) + " bytes for " +
            std::string(layout.resource_name);
    return false;
  }
  pieces = {image.first(layout.patch_offset), plan.patch, image.subspan(tail)};
  return true;
}

bool WriteSavePlan(const SavePlan& plan, std::span<const std::uint8_t> image, const common::Path& out,
                   std::string& error) {
  std::array<std::span<const std::uint8_t>, 3> pieces;
  return SavedPieces(plan, image, pieces, error) && common::WriteFileAtomically(out, pieces, error);
}

}  // namespace pellum
