// The patcher window's state as plain data, and the rules that keep it consistent: the option-click
// rule, the selection-change rule, and the catalogue's start-up step. The window only mirrors this
// state into its controls (and reads the user's changes back before running a rule).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"
#include "patcher/address_range.h"
#include "patcher/catalogue.h"
#include "patcher/options.h"
#include "patcher/save_plan.h"

namespace pellum {

struct PatcherState {
  // The loader that the Loader Type box's selected item stands for (item 0, the Kelmo loader,
  // at start-up; none while no item is selected).
  std::optional<LoaderKind> loader = LoaderKind::Kelmo;
  // The Model or Platform box: its items in box order and the selected one (-1: none).
  std::vector<std::string> models;
  int model_index = -1;
  OptionStates options{};

  // The box's current text: the selected item's, or empty.
  std::string ModelText() const;
};

// The option-click rule, run after the click has toggled `option` (its new state is in `state`).
void ApplyOptionClick(PatcherState& state, std::size_t option);

// The selection-change rule, over the catalogue as it is now (nullptr for no catalogue file):
//  1. the ranges of the first entry whose display name equals the current model's (case included)
//     go into the range fields of rows 1 to 10 and the Custom Memory field is reset; nothing
//     changes when the name is empty, not found, or there is no catalogue;
//  2. options are enabled or disabled by their range texts (an empty one disables and unticks);
//  3. the option-click rule runs as though Full Memory had been clicked.
void ApplySelectionChange(PatcherState& state, const Catalogue* catalogue);

// FillModelList, the start-up step's work: the display names in reverse file order, the first one
// selected, and the selection-change rule run once. With no catalogue (nullptr) the list stays
// empty and no rule runs.
void FillModelList(PatcherState& state, const Catalogue* catalogue);

// "CodeGroup.ini" in the folder of `program_file`.
common::Path CataloguePathFor(const common::Path& program_file);

}  // namespace pellum
