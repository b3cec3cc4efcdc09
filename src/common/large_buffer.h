// A large buffer of bytes, left uninitialised, for data that is read into it once (an image of
// tens of megabytes). On Linux it is laid on 2 MiB boundaries and the kernel is asked for huge
// pages for it (where transparent huge pages are on "madvise", the default of many systems): a
// 36 MB image is then touched in 18 page faults instead of 9000, which cost about as much as
// reading it from the page cache. Elsewhere, and where that is refused, it is plain memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace common {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // Throws std::bad_alloc when there is no room.
  explicit LargeBuffer(std::size_t size) : bytes_(Allocate(size)), size_(size) {}

  std::size_t size() const { return size_; }
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  static std::uint8_t* Allocate(std::size_t size) {
    if (size == 0) return nullptr;
#if defined(__linux__)
    if (size >= kHugePage) {
      const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
      if (void* p = std::aligned_alloc(kHugePage, rounded)) {
        madvise(p, rounded, MADV_HUGEPAGE);  // a hint: refused, the pages are small ones
        return static_cast<std::uint8_t*>(p);
      }
      throw std::bad_alloc();
    }
#endif
    if (void* p = std::malloc(size)) return static_cast<std::uint8_t*>(p);
    throw std::bad_alloc();
  }

  std::unique_ptr<std::uint8_t[], Free> bytes_;
  std::size_t size_ = 0;
};

}  // namespace common
