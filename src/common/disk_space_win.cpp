#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "common/disk_space.h"

namespace common {

std::optional<VolumeSpace> SpaceOf(const common::Path& folder) {
  ULARGE_INTEGER available{}, total{};
  const Path where = folder.empty() ? Path(L".") : folder;
  if (!GetDiskFreeSpaceExW(where.c_str(), &available, &total, nullptr)) return std::nullopt;
  return VolumeSpace{available.QuadPart, total.QuadPart};
}

}  // namespace common
