// The space on the volume that holds a folder.
#pragma once

#include <cstdint>
#include <optional>

#include "common/path.h"

namespace common {

struct VolumeSpace {
  std::uint64_t free = 0;   // bytes this process may still use
  std::uint64_t total = 0;  // the volume's size
};

// nullopt when the system cannot tell (the folder is missing, or the file system does not say).
std::optional<VolumeSpace> SpaceOf(const common::Path& folder);

}  // namespace common
