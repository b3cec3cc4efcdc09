#include "patcher/patcher_state.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/file_io.h"
#include "patcher/models.h"

namespace pellum {

std::string PatcherState::ModelText() const {
  if (model_index < 0 || static_cast<std::size_t>(model_index) >= models.size()) return std::string();
  return models[static_cast<std::size_t>(model_index)];
}

void ApplyOptionClick(PatcherState& state, std::size_t option) {
  if (option >= kOptionCount) return;
  const std::optional<LoaderKind> loader = state.loader;
  if (loader == LoaderKind::Kelmo) {
    // Exactly the clicked option ends ticked.
    for (OptionState& o : state.options) o.ticked = false;
    state.options[kFullMemory].enabled = true;
    state.options[kCustomMemory].enabled = true;
    state.options[option].ticked = true;
  } else if (loader == LoaderKind::Tarvy) {
    // Code groups keep what the clicks gave them; the memory options are off.
    for (const std::size_t memory : {kFullMemory, kCustomMemory}) {
      state.options[memory].ticked = false;
      state.options[memory].enabled = false;
    }
  }
}

void ApplySelectionChange(PatcherState& state, const Catalogue* catalogue) {
  // The ranges of the current model, when the catalogue has it.
  const std::string name = state.ModelText();
  if (const auto ranges = name.empty() || catalogue == nullptr ? std::nullopt : RangesOf(*catalogue, name)) {
    for (std::size_t k = 0; k < kCatalogueRangeCount; ++k) state.options[k].text = (*ranges)[k];
    state.options[kCustomMemory].text = std::string(kDefaultRangeText);
  }
  // Enabled by their texts, then Full Memory clicked.
  for (OptionState& o : state.options) {
    o.enabled = !o.text.empty();
    if (!o.enabled) o.ticked = false;
  }
  ApplyOptionClick(state, kFullMemory);
}

void FillModelList(PatcherState& state, const Catalogue* catalogue) {
  state.models.clear();
  state.model_index = -1;
  if (catalogue == nullptr) return;
  state.models = DisplayNames(*catalogue);
  std::reverse(state.models.begin(), state.models.end());
  if (!state.models.empty()) state.model_index = 0;
  ApplySelectionChange(state, catalogue);
}

common::Path CataloguePathFor(const common::Path& program_file) {
  return program_file.parent_path() / common::PathFromText(kCatalogueFileName);
}

}  // namespace pellum
