// The patcher state's catalogue rules over the file at a path, read afresh by each call the way
// Pellum's window reads it (Catalogue::Load: nothing there or a folder is no catalogue, a file
// that cannot be read an empty one), for the tests.
#pragma once

#include "common/path.h"
#include "patcher/catalogue.h"
#include "patcher/patcher_state.h"

namespace pellum::testfile {

inline void FillModelListFromFile(PatcherState& state, const common::Path& catalogue) {
  const auto c = Catalogue::Load(catalogue);
  FillModelList(state, c ? &*c : nullptr);
}

inline void ApplySelectionChangeFromFile(PatcherState& state, const common::Path& catalogue) {
  const auto c = Catalogue::Load(catalogue);
  ApplySelectionChange(state, c ? &*c : nullptr);
}

}  // namespace pellum::testfile
