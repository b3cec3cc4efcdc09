#include "patcher/save_plan.h"

#include <algorithm>

namespace pellum {

namespace {

SavePlan Refuse(std::string reason) {
  SavePlan plan;
  plan.action = SaveAction::ShowError;
  plan.reason = std::move(reason);
  return plan;
}

std::string BadRangeReason(std::size_t option, const std::string& text) {
  return std::string(kOptions[option].caption) + ": \"" + text +
         "\" is not a range of the form 00000000-00000000 (8 hex digits, a separator, 8 hex digits)";
}

SavePlan PlanKelmo(const OptionInputs& options) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (!options[i].ticked) continue;
    const auto range = ParseAddressRange(options[i].text);
    if (!range) return Refuse(BadRangeReason(i, options[i].text));
    SavePlan plan;
    plan.action = SaveAction::AskAndWrite;
    plan.loader = LoaderKind::Kelmo;
    plan.default_name = kKelmoDefaultName;
    plan.patch.assign(range->begin(), range->end());
    return plan;
  }
  return Refuse("no option is ticked");
}

SavePlan PlanTarvy(const OptionInputs& options) {
  RangeTable table;
  table.fill(0xFF);
  bool any = false;
  for (std::size_t i = 0; i < kCodeGroupOptionCount; ++i) {
    if (!options[i].ticked) continue;
    const auto range = ParseAddressRange(options[i].text);
    if (!range) return Refuse(BadRangeReason(i, options[i].text));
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

SavePlan PlanSave(std::optional<LoaderKind> loader, const OptionInputs& options) {
  if (!loader) return SavePlan{};
  return *loader == LoaderKind::Kelmo ? PlanKelmo(options) : PlanTarvy(options);
}

bool WriteSavePlan(const SavePlan& plan, std::span<const std::uint8_t> image, const common::Path& out,
                   std::string& error) {
  return WritePatchedLoader(plan.loader, image, plan.patch, out, error);
}

}  // namespace pellum
