// Keeps a run from filling the volume its code-group files are written to. Every target that
// grows asks first (SpaceGuardedTarget::Reserve); the guard grants growth while the volume's free
// space, less a reserve that stays free, can take it, and asks the system again only when what it
// granted since it last asked runs out. A superfile of a few kilobytes whose table promises 4 GiB
// is thus refused before the 4 GiB are written, with a message that says why.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/disk_space.h"
#include "extractor/image_writer.h"

namespace ostrel {

// The space that stays free: 1 % of the volume or 64 MiB, whichever is smaller.
std::uint64_t KeptFree(std::uint64_t volume_size);

class SpaceGuard {
 public:
  using Query = std::function<std::optional<common::VolumeSpace>()>;
  explicit SpaceGuard(Query query) : query_(std::move(query)) {}

  // Whether `bytes` more may be written. False, with the volume's space as last seen in `seen`,
  // when they would eat into the space kept free. A volume that cannot tell its space grants
  // all. Safe to call from several threads.
  bool Grow(std::uint64_t bytes, common::VolumeSpace& seen);

 private:
  Query query_;
  std::mutex mutex_;
  std::uint64_t granted_left_ = 0;  // of what the last answer allowed
};

// A target whose growth is granted by a guard first. `code_group` ("CG5") and `path` name it in
// the message of a refusal.
class SpaceGuardedTarget final : public ImageTarget {
 public:
  SpaceGuardedTarget(ImageTarget& inner, SpaceGuard& guard, std::string code_group, std::string path)
      : inner_(inner), guard_(guard), code_group_(std::move(code_group)), path_(std::move(path)) {}  // not owned
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string& error) override {
    return Reserve(offset + n, error) && inner_.WriteAt(offset, data, n, error);
  }
  bool Clear(std::string& error) override;
  bool Reserve(std::uint64_t length, std::string& error) override;

 private:
  ImageTarget& inner_;
  SpaceGuard& guard_;
  std::string code_group_;
  std::string path_;
  std::mutex mutex_;
  std::uint64_t reserved_ = 0;  // the length granted so far
};

}  // namespace ostrel
