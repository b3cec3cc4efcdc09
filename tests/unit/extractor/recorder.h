// An observer for the extractor's tests: keeps every Progress() and Status() of a run, and says
// yes to KeepGoing() `keep_going_for` times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/target_scan.h"

namespace ostrel::fixture {

class Recorder final : public ExtractObserver {
 public:
  void Progress(std::uint64_t done, std::uint64_t total) override {
    progress.push_back(done);
    this->total = total;
  }
  void Status(std::string_view text) override { statuses.emplace_back(text); }
  bool KeepGoing() override { return ++asked <= keep_going_for; }

  std::vector<std::uint64_t> progress;
  std::uint64_t total = 0;
  std::vector<std::string> statuses;
  int asked = 0;
  int keep_going_for = 1 << 30;
};

}  // namespace ostrel::fixture
