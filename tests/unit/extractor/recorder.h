// An observer for the extractor's tests: keeps every Progress() and Writing() of a run, and says
// yes to KeepGoing() `keep_going_for` times.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extractor/target_scan.h"

namespace ostrel::fixture {

class Recorder final : public ExtractObserver {
 public:
  void Progress(std::uint64_t done, std::uint64_t total) override {
    progress.push_back(done);
    this->total = total;
  }
  // The name of the code group being written, "" for none.
  void Writing(const ExtractionSlot* slot) override { writing.push_back(slot ? slot->name : ""); }
  bool KeepGoing() override { return ++asked <= keep_going_for; }

  std::vector<std::uint64_t> progress;
  std::uint64_t total = 0;
  std::vector<std::string> writing;
  int asked = 0;
  int keep_going_for = 1 << 30;
};

}  // namespace ostrel::fixture
