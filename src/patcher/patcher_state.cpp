#include "patcher/patcher_state.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/file_io.h"

namespace pellum {
namespace {

// The catalogue as each operation reads it afresh: none when there is no file at the path (a
// folder counts as none); anything else that cannot be read (no right to read it, a pipe or a
// device, a file over the size limit) gives no sections, as a file that cannot be read does to
// the profile functions. Nothing is shown: the window has no message for it.
std::optional<Catalogue> ReadCatalogue(const common::Path& path) { return Catalogue::Load(path); }

}  // namespace

std::string PatcherState::ModelText() const {
  if (model_index < 0 || static_cast<std::size_t>(model_index) >= models.size()) return std::string();
  return models[static_cast<std::size_t>(model_index)];
}

std::optional<LoaderKind> PatcherState::LoaderType() const {
  for (std::size_t i = 0; i < loader_items.size(); ++i) {
    if (!common::EqualIgnoringAsciiCase(loader_items[i], loader_text)) continue;
    if (i == LoaderTypeItem(LoaderKind::Kelmo)) return LoaderKind::Kelmo;
    if (i == LoaderTypeItem(LoaderKind::Tarvy)) return LoaderKind::Tarvy;
    return std::nullopt;
  }
  return std::nullopt;
}

OptionInputs PatcherState::SaveInputs() const {
  OptionInputs inputs;
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    inputs[i].ticked = options[i].ticked;
    inputs[i].text = options[i].text;
  }
  return inputs;
}

void ApplyOptionClick(PatcherState& state, std::size_t option) {
  if (option >= kOptionCount) return;
  const std::optional<LoaderKind> loader = state.LoaderType();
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

bool LoadModelRanges(PatcherState& state, const Catalogue* catalogue, std::string_view name) {
  if (name.empty() || catalogue == nullptr) return false;
  const auto ranges = catalogue->RangesOf(name);
  if (!ranges) return false;
  for (std::size_t k = 0; k < kCatalogueRangeCount; ++k) state.options[k].text = (*ranges)[k];
  state.options[kCustomMemory].text = std::string(kDefaultRangeText);
  return true;
}

bool LoadModelRanges(PatcherState& state, const common::Path& catalogue, std::string_view name) {
  if (name.empty()) return false;
  const auto c = ReadCatalogue(catalogue);
  return LoadModelRanges(state, c ? &*c : nullptr, name);
}

namespace {

void EnableByTextsAndClickFull(PatcherState& state) {
  for (OptionState& o : state.options) {
    if (o.text.empty()) {
      o.ticked = false;
      o.enabled = false;
    } else {
      o.enabled = true;
    }
  }
  ApplyOptionClick(state, kFullMemory);
}

}  // namespace

void ApplySelectionChange(PatcherState& state, const Catalogue* catalogue) {
  LoadModelRanges(state, catalogue, state.ModelText());
  EnableByTextsAndClickFull(state);
}

void ApplySelectionChange(PatcherState& state, const common::Path& catalogue) {
  LoadModelRanges(state, catalogue, state.ModelText());
  EnableByTextsAndClickFull(state);
}

void FillModelList(PatcherState& state, const Catalogue* catalogue) {
  state.models.clear();
  state.model_index = -1;
  if (catalogue == nullptr) return;
  state.models = catalogue->DisplayNames();
  std::reverse(state.models.begin(), state.models.end());
  if (!state.models.empty()) state.model_index = 0;
  ApplySelectionChange(state, catalogue);
}

void FillModelList(PatcherState& state, const common::Path& catalogue) {
  const auto c = ReadCatalogue(catalogue);
  FillModelList(state, c ? &*c : nullptr);
}

common::Path CataloguePathFor(const common::Path& program_file) {
  return program_file.parent_path() / common::PathFromText(kCatalogueFileName);
}

}  // namespace pellum
