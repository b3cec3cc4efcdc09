#include "patcher/loader.h"

#include "common/file_io.h"

namespace pellum {

bool WritePatchedLoader(LoaderKind kind, std::span<const std::uint8_t> image, std::span<const std::uint8_t> patch,
                        const common::Path& out, std::string& error) {
  const LoaderLayout& layout = LayoutOf(kind);
  const std::size_t tail = layout.patch_offset + layout.patch_size;
  if (image.size() <= tail) {
    error = "the loader image " + std::string(layout.resource_name) + " is missing from this program";
    return false;
  }
  if (patch.size() != layout.patch_size) {
    error = "internal error: a patch of " + std::to_string(patch.size()) + " bytes for " +
            std::string(layout.resource_name);
    return false;
  }
  const std::span<const std::uint8_t> pieces[] = {image.first(layout.patch_offset), patch, image.subspan(tail)};
  return common::WriteFileAtomically(out, pieces, error);
}

}  // namespace pellum
