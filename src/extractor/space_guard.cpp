#include "extractor/space_guard.h"

#include <algorithm>

namespace ostrel {

std::uint64_t KeptFree(std::uint64_t volume_size) {
  return std::min<std::uint64_t>(volume_size / 100, std::uint64_t{64} << 20);
}

bool SpaceGuard::Grow(std::uint64_t bytes, common::VolumeSpace& seen) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (bytes <= granted_left_) {
    granted_left_ -= bytes;
    return true;
  }
  // The system's answer counts what this run has written so far; what it granted but has not
  // yet written is counted again, which errs on the safe side by at most one run buffer a file.
  const std::optional<common::VolumeSpace> space = query_ ? query_() : std::nullopt;
  if (!space) {
    granted_left_ = 0;
    return true;
  }
  const std::uint64_t kept = KeptFree(space->total);
  const std::uint64_t usable = space->free > kept ? space->free - kept : 0;
  if (bytes > usable) {
    granted_left_ = usable;
    seen = *space;
    return false;
  }
  granted_left_ = usable - bytes;
  return true;
}

bool SpaceGuardedTarget::Reserve(std::uint64_t length, std::string& error) {
  std::uint64_t growth = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (length <= reserved_) return true;
    growth = length - reserved_;
    common::VolumeSpace seen;
    if (!guard_.Grow(growth, seen)) {
      error = "not enough space for \"" + path_ + "\": " + code_group_ + " would grow to " + std::to_string(length) +
              " bytes, and its volume has " + std::to_string(seen.free) + " bytes free, of which " +
              std::to_string(KeptFree(seen.total)) + " are kept free";
      return false;
    }
    reserved_ = length;
  }
  return inner_.Reserve(length, error);
}

bool SpaceGuardedTarget::Clear(std::string& error) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    reserved_ = 0;
  }
  return inner_.Clear(error);
}

}  // namespace ostrel
