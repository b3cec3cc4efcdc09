// Segments side by side: each runs once, the first on the caller's thread; the relay hears the
// progress and can stop the others; what a segment throws comes back once all are done.
#include "extractor/segments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ostrel::RunSideBySide;
using ostrel::SegmentBoard;

TEST(RunSideBySide, EachSegmentRunsOnceTheFirstOnTheCallersThread) {
  for (const unsigned count : {1u, 2u, 5u}) {
    SCOPED_TRACE(count);
    SegmentBoard board;
    std::vector<std::atomic<int>> runs(count);
    std::vector<std::thread::id> ids(count);
    std::uint64_t last_relayed = 0;
    const bool ran = RunSideBySide(
        count, board,
        [&](unsigned j) {
          ++runs[j];
          ids[j] = std::this_thread::get_id();
          board.Add(10 + j);
        },
        [&](std::uint64_t done) {
          last_relayed = done;
          return true;
        });
    ASSERT_TRUE(ran);
    for (unsigned j = 0; j < count; ++j) EXPECT_EQ(runs[j].load(), 1) << "segment " << j;
    EXPECT_EQ(ids[0], std::this_thread::get_id());
    for (unsigned j = 1; j < count; ++j) EXPECT_NE(ids[j], std::this_thread::get_id()) << "segment " << j;
    EXPECT_EQ(board.Done(), 10u * count + count * (count - 1) / 2);
    EXPECT_EQ(last_relayed, board.Done()) << "the relay heard the last bytes";
    EXPECT_FALSE(board.stop);
  }
}

TEST(RunSideBySide, ARelayThatSaysStopStopsTheOthers) {
  SegmentBoard board;
  std::atomic<bool> later_saw_stop{false};
  const bool ran = RunSideBySide(
      2, board,
      [&](unsigned j) {
        if (j == 0) return;
        // The later segment scans until it is told to stop, telling of its progress.
        while (!board.stop) {
          board.Add(1);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        later_saw_stop = true;
      },
      [&](std::uint64_t done) { return done < 5; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(board.stop);
  EXPECT_TRUE(later_saw_stop);
  EXPECT_GE(board.Done(), 5u);
}

TEST(RunSideBySide, WhatASegmentThrowsStopsTheOthersAndComesBackOnceAllAreDone) {
  for (const unsigned thrower : {0u, 1u, 2u}) {
    SCOPED_TRACE(thrower);
    SegmentBoard board;
    std::atomic<int> stopped_and_ended{0};
    const auto run = [&](unsigned j) {
      if (j == thrower) throw std::runtime_error("segment " + std::to_string(j));
      while (!board.stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++stopped_and_ended;
    };
    try {
      RunSideBySide(3, board, run, [](std::uint64_t) { return true; });
      ADD_FAILURE() << "nothing was thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "segment " + std::to_string(thrower));
    }
    EXPECT_TRUE(board.stop);
    // Every other segment was told to stop and had ended before the exception came back.
    EXPECT_EQ(stopped_and_ended.load(), 2);
  }
}

}  // namespace
