#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "common/disk_space.h"

namespace common {

std::optional<VolumeSpace> SpaceOf(const std::filesystem::path& folder) {
  ULARGE_INTEGER available{}, total{};
  const std::filesystem::path where = folder.empty() ? std::filesystem::path(L".") : folder;
  if (!GetDiskFreeSpaceExW(where.c_str(), &available, &total, nullptr)) return std::nullopt;
  return VolumeSpace{available.QuadPart, total.QuadPart};
}

}  // namespace common
