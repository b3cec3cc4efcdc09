// The loader images compiled into the program as data (pellum-cli, tests). Pellum.exe finds the
// same bytes as RCDATA resources instead.
#pragma once

#include <cstdint>
#include <span>

#include "patcher/loader.h"

namespace pellum {

std::span<const std::uint8_t> EmbeddedLoaderImage(LoaderKind kind);

}  // namespace pellum
