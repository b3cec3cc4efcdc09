#include "extractor/space_guard.h"

#include <gtest/gtest.h>

#include <atomic>

#include "extractor/target_scan.h"
#include "fixture.h"
#include "recorder.h"
#include "scan_testing.h"

namespace ostrel {
namespace {

using fixture::Bytes;
using fixture::S3;

constexpr std::uint64_t MiB = 1u << 20;
constexpr std::uint64_t GiB = 1u << 30;

// A volume whose free space the test sets; counts how often it is asked.
struct FakeVolume {
  std::optional<common::VolumeSpace> space;
  int asked = 0;
  SpaceGuard::Query Query() {
    return [this] {
      ++asked;
      return space;
    };
  }
};

// A target that keeps no bytes, only how many it was given and the length they reach.
class CountingTarget final : public ImageTarget {
 public:
  bool WriteAt(std::uint64_t offset, const std::uint8_t*, std::size_t n, std::string&) override {
    written += n;
    std::uint64_t l = length.load();
    while (offset + n > l && !length.compare_exchange_weak(l, offset + n)) {
    }
    return true;
  }
  bool Clear(std::string&) override {
    length = 0;
    return true;
  }
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> length{0};
};

TEST(SpaceGuard, KeepsOnePercentOrAtMost64MiBFree) {
  EXPECT_EQ(KeptFree(0), 0u);
  EXPECT_EQ(KeptFree(1000 * MiB), 10 * MiB);
  EXPECT_EQ(KeptFree(6400 * MiB), 64 * MiB);
  EXPECT_EQ(KeptFree(4000 * GiB), 64 * MiB);
}

TEST(SpaceGuard, GrantsWhatTheVolumeCanTakeAndAsksAgainOnlyWhenThatRunsOut) {
  FakeVolume volume;
  volume.space = common::VolumeSpace{100 * MiB, 1000 * MiB};  // 10 MiB kept free: 90 MiB usable
  SpaceGuard guard(volume.Query());
  common::VolumeSpace seen;
  EXPECT_TRUE(guard.Grow(50 * MiB, seen));
  EXPECT_TRUE(guard.Grow(40 * MiB, seen));
  EXPECT_EQ(volume.asked, 1) << "the first answer covers both";
  // The system now says what the run wrote is gone from the free space.
  volume.space = common::VolumeSpace{10 * MiB + 1, 1000 * MiB};
  EXPECT_TRUE(guard.Grow(1, seen));
  EXPECT_EQ(volume.asked, 2);
  volume.space = common::VolumeSpace{10 * MiB, 1000 * MiB};  // that byte was written
  EXPECT_FALSE(guard.Grow(1, seen)) << "the kept space is never granted";
  EXPECT_EQ(seen.free, 10 * MiB);
  // Space freed elsewhere is granted once the system says so.
  volume.space = common::VolumeSpace{500 * MiB, 1000 * MiB};
  EXPECT_TRUE(guard.Grow(400 * MiB, seen));
  EXPECT_FALSE(guard.Grow(500 * MiB, seen));
}

TEST(SpaceGuard, AVolumeThatCannotTellGrantsAll) {
  FakeVolume volume;
  SpaceGuard guard(volume.Query());
  common::VolumeSpace seen;
  EXPECT_TRUE(guard.Grow(1000 * GiB, seen));
}

// A superfile of a few bytes whose table promises 4 GiB: refused before any byte is written, with
// the code group, the size it would reach and the free space named; whole or in segments.
TEST(SpaceGuard, AHugeImageIsRefusedBeforeItIsWritten) {
  const std::string text = S3(0x00000001, Bytes(4)) + S3(0xFFFFFFFB, Bytes(5));
  const std::vector<ExtractionSlot> slots = {{0, "Flash", "out.smg", 0x00000001, 0xFFFFFFFF}};
  for (const unsigned segments : {1u, 2u}) {
    SCOPED_TRACE(segments);
    FakeVolume volume;
    volume.space = common::VolumeSpace{GiB, 100 * GiB};
    SpaceGuard guard(volume.Query());
    CountingTarget file;
    SpaceGuardedTarget target(file, guard, "CG0", "out.smg");
    ImageTarget* targets[] = {&target};
    MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    const TargetScan scan = ExtractToTargets(source, slots, targets, nullptr, {0, kMinChunkSize}, segments);
    EXPECT_EQ(scan.failed_slot, 0);
    EXPECT_EQ(scan.error, "not enough space for \"out.smg\": CG0 would grow to 4294967295 bytes, and its volume has " +
                              std::to_string(GiB) + " bytes free, of which 67108864 are kept free");
    EXPECT_EQ(file.written, 0u) << "nothing of the growth may be written";
  }
}

// An image that fits is written whole through the guard.
TEST(SpaceGuard, AnImageThatFitsIsWrittenWhole) {
  const std::string text = S3(0x100, Bytes(16)) + S3(0x100 + 4 * MiB, Bytes(16));
  const std::vector<ExtractionSlot> slots = {{0, "Flash", "out.smg", 0x100, 0xFFFFFFFF}};
  FakeVolume volume;
  volume.space = common::VolumeSpace{100 * GiB, 1000 * GiB};
  SpaceGuard guard(volume.Query());
  VectorTarget file;
  SpaceGuardedTarget target(file, guard, "CG0", "out.smg");
  ImageTarget* targets[] = {&target};
  MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  const TargetScan scan = ExtractToTargets(source, slots, targets, nullptr, {0, kMinChunkSize}, 1);
  ASSERT_LT(scan.failed_slot, 0) << scan.error;
  ASSERT_EQ(file.bytes.size(), 4 * MiB + 16);
  EXPECT_EQ(file.bytes[16], 0xFF);
  EXPECT_EQ(file.bytes[4 * MiB + 15], 15);
}

// Stops as soon as the target has been given any byte.
class StopOnceWritten final : public ExtractObserver {
 public:
  explicit StopOnceWritten(const CountingTarget& target) : target_(target) {}
  void Progress(std::uint64_t, std::uint64_t) override {}
  void Writing(const ExtractionSlot*) override {}
  bool KeepGoing() override { return target_.written == 0; }

 private:
  const CountingTarget& target_;
};

// A stop is heard within a long gap fill, after at most one piece of it; also where the gap lies
// between the segments of a scan side by side.
TEST(GapFill, AStopIsHeardWithinALongFill) {
  std::string text = S3(0x0, Bytes(16));
  text += std::string(200, '\n');
  text += S3(0x40000000, Bytes(16));
  const std::vector<ExtractionSlot> slots = {{0, "Flash", "out.smg", 0x0, 0xFFFFFFFF}};
  for (const unsigned segments : {1u, 2u}) {
    SCOPED_TRACE(segments);
    CountingTarget target;
    ImageTarget* targets[] = {&target};
    StopOnceWritten observer(target);
    MemorySource source({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    const TargetScan scan = ExtractToTargets(source, slots, targets, &observer, {0, kMinChunkSize}, segments);
    EXPECT_EQ(scan.end, ScanEnd::Stopped);
    EXPECT_LT(scan.failed_slot, 0) << scan.error;
    EXPECT_LE(target.written, MemoryImageWriter::kStopCheckBytes + MemoryImageWriter::kDefaultRunSize);
  }
}

}  // namespace
}  // namespace ostrel
