// The patcher window's state as plain data, and the rules that keep it consistent: the option-click
// rule, the selection-change rule, and the catalogue's start-up step. The window only mirrors this
// state into its controls (and reads the user's changes back before running a rule).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "patcher/address_range.h"
#include "patcher/catalogue.h"
#include "patcher/options.h"
#include "patcher/save_plan.h"

namespace pellum {

struct OptionState {
  bool ticked = false;
  bool enabled = true;
  std::string text{kDefaultRangeText};  // the option's range field
};

struct PatcherState {
  // The Loader Type box: its items and its current text (item 0 selected at start-up).
  std::vector<std::string> loader_items{std::string(kLoaderTypeItems[0]), std::string(kLoaderTypeItems[1])};
  std::string loader_text{kLoaderTypeItems[0]};
  // The Model or Platform box: its items in box order and the selected one (-1: none).
  std::vector<std::string> models;
  int model_index = -1;
  std::array<OptionState, kOptionCount> options{};

  // The box's current text: the selected item's, or empty.
  std::string ModelText() const;
  // The loader of the first item equal to loader_text without regard to case: item 0 the Kelmo
  // loader, item 1 the Tarvy loader; none when no item (or a later one) is equal to it.
  std::optional<LoaderKind> LoaderType() const;
  // The Save command's input: each option's ticked state and range text.
  OptionInputs SaveInputs() const;
};

// The option-click rule, run after the click has toggled `option` (its new state is in `state`).
void ApplyOptionClick(PatcherState& state, std::size_t option);

// The selection-change rule: load the ranges of the current model from the catalogue at
// `catalogue` (LoadModelRanges), then enable/disable options by their range texts, then apply the
// option-click rule as though Full Memory had been clicked.
void ApplySelectionChange(PatcherState& state, const common::Path& catalogue);
// The same over a catalogue already read; nullptr stands for no catalogue file.
void ApplySelectionChange(PatcherState& state, const Catalogue* catalogue);

// LoadModelRanges: the ranges of the first entry whose display name equals `name` (case
// included) go into the range fields of rows 1 to 10, the Custom Memory field is reset. Nothing
// changes when the name is empty, not found, or the catalogue is gone. Returns true when the
// ranges were loaded.
bool LoadModelRanges(PatcherState& state, const common::Path& catalogue, std::string_view name);
bool LoadModelRanges(PatcherState& state, const Catalogue* catalogue, std::string_view name);

// FillModelList, the start-up step's work: the display names in reverse file order, the first one
// selected, and the selection-change rule run once when the catalogue exists.
// With no file at `catalogue` (a folder counts as none) the list stays empty and no rule runs.
// The file is read once for the list and the rule's lookup.
void FillModelList(PatcherState& state, const common::Path& catalogue);
void FillModelList(PatcherState& state, const Catalogue* catalogue);

// "CodeGroup.ini" in the folder of `program_file`.
common::Path CataloguePathFor(const common::Path& program_file);

}  // namespace pellum
