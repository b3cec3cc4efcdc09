// The large buffer: every byte of every size is there to be written and read (sizes around the
// huge-page boundary, where the allocation is rounded up), and moving it hands the bytes over.
#include "common/large_buffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(LargeBuffer, EveryByteOfEverySizeHoldsWhatIsWritten) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 5 * kMiB + 3}) {
    SCOPED_TRACE(size);
    common::LargeBuffer buffer(size);
    ASSERT_EQ(buffer.size(), size);
    if (size == 0) continue;
    ASSERT_NE(buffer.data(), nullptr);
    for (std::size_t i = 0; i < size; ++i) buffer.data()[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i) wrong += buffer[i] != static_cast<std::uint8_t>(i * 7 + 1);
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(LargeBuffer, MovingHandsTheBytesOver) {
  common::LargeBuffer first(3 * kMiB);
  first.data()[3 * kMiB - 1] = 0xA5;
  const std::uint8_t* bytes = first.data();
  common::LargeBuffer second;
  second = std::move(first);
  EXPECT_EQ(second.data(), bytes);
  EXPECT_EQ(second[3 * kMiB - 1], 0xA5);
  EXPECT_EQ(second.size(), 3 * kMiB);
}

}  // namespace
