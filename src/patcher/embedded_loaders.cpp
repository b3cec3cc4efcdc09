#include "patcher/embedded_loaders.h"

#include <cstddef>

extern const unsigned char po_loader_image[];
extern const std::size_t po_loader_image_size;
extern const unsigned char po_loader2_image[];
extern const std::size_t po_loader2_image_size;

namespace pellum {

std::span<const std::uint8_t> EmbeddedLoaderImage(LoaderKind kind) {
  if (kind == LoaderKind::Kelmo) return {po_loader_image, po_loader_image_size};
  return {po_loader2_image, po_loader2_image_size};
}

}  // namespace pellum
