// The options by row (kOptions order), to name them in the tests' tables.
#pragma once

#include <cstddef>

#include "patcher/options.h"

namespace pellum::testrows {

enum Opt : std::size_t { Boot, Pds, Panic, Dsp, Flash, Drm, Lang, Flex, Sign, Full, Custom };

static_assert(Full == kFullMemory && Custom == kCustomMemory && Custom + 1 == kOptionCount);
static_assert(Sign + 1 == kCodeGroupOptionCount);

}  // namespace pellum::testrows
