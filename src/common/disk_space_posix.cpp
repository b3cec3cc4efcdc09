/*
 * Turns statvfs's block counts for a folder into bytes; an empty path means the current folder.
 */
#include <sys/statvfs.h>

#include "common/disk_space.h"

namespace common {

std::optional<VolumeSpace> SpaceOf(const common::Path& folder) {
  struct statvfs st {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return std::nullopt;
  // Both counts are in f_frsize units; f_bsize serves when that is zero.
  const std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  return VolumeSpace{static_cast<std::uint64_t>(st.f_bavail) * unit, static_cast<std::uint64_t>(st.f_blocks) * unit};
}

}  // namespace common
