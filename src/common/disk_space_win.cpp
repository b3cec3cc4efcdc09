#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "common/disk_space.h"
#include "common/system_path.h"

namespace common {

std::optional<VolumeSpace> SpaceOf(const common::Path& folder) {
  ULARGE_INTEGER available{}, total{};
  std::wstring where = SystemPath(folder.empty() ? Path(L".") : folder);
  // A folder on a share must end with a separator; one on a drive may.
  if (!where.empty() && where.back() != L'\\') where.push_back(L'\\');
  if (!GetDiskFreeSpaceExW(where.c_str(), &available, &total, nullptr)) return std::nullopt;
  return VolumeSpace{available.QuadPart, total.QuadPart};
}

}  // namespace common
