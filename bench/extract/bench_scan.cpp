// bench_scan FILE.shx: the scan alone, from memory, once per hex kernel (batch by batch, as the
// commands take it, and record by record), and the scan with the memory images of every code
// group written to a target that keeps nothing. Shows what the
// vectorised decode gains and what the scan costs without file I/O.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "common/file_io.h"
#include "extractor/extraction.h"
#include "extractor/listing.h"
#include "scan_testing.h"

namespace {

using namespace ostrel;

// Accepts every chunk and record and keeps just a sum of the data sizes, so that the sink adds
// little to the time of the scan.
class Counter final : public RecordSink {
 public:
  bool Chunk(std::uint64_t, std::uint64_t) override { return true; }
  bool Record(const S3Record& r) override {
    bytes += r.data.size();
    return true;
  }
  void Damaged(std::uint64_t, std::optional<std::uint32_t>) override {}
  std::uint64_t bytes = 0;
};

class BatchCounter final : public BatchSink {
 public:
  bool Batch(const RecordBatch& batch) override {
    records += batch.Records().size();
    return true;
  }
  std::uint64_t records = 0;
};

// Reports success without looking at the bytes, so storing the images costs nothing in the
// measurement.
class Discard final : public ImageTarget {
 public:
  bool WriteAt(std::uint64_t, const std::uint8_t*, std::size_t, std::string&) override { return true; }
  bool Clear(std::string&) override { return true; }
};

// Runs `f` five times and returns the shortest time, the one least disturbed by other work on the
// machine. `f` must therefore be repeatable, which is why the callers build their source and sinks
// inside it.
template <typename F>
double BestSeconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_scan FILE.shx\n";
    return 2;
  }
  std::string error;
  const auto bytes = common::ReadWholeFile(std::filesystem::path(argv[1]), error);
  if (!bytes) {
    std::cerr << "bench_scan: " << error << "\n";
    return 1;
  }
  const double mb = static_cast<double>(bytes->size()) / 1e6;
  const auto rows = ListSuperfileBytes(*bytes).rows;
  const auto slots = MakeSlots(rows, EveryRow(rows.size()), "x");

  for (const HexKernel kernel : AvailableHexKernels()) {
    if (!HexKernelAvailable(kernel)) continue;
    ScanOptions options;
    options.kernel = kernel;
    const double batches = BestSeconds([&] {
      MemorySource source(*bytes);
      BatchCounter counter;
      ScanBatches(source, counter, options);
    });
    const double scan = BestSeconds([&] {
      MemorySource source(*bytes);
      Counter counter;
      ScanRecords(source, counter, options);
    });
    const double images = BestSeconds([&] {
      MemorySource source(*bytes);
      std::vector<Discard> targets(slots.size());
      std::vector<ImageTarget*> pointers;
      for (auto& t : targets) pointers.push_back(&t);
      ExtractToTargets(source, slots, pointers, nullptr, options);
    });
    std::printf(
        "bench_scan %-8s batches %6.1f ms (%6.0f MB/s)   records %6.1f ms (%6.0f MB/s)   "
        "scan + images %6.1f ms (%6.0f MB/s)\n",
        HexKernelName(kernel), batches * 1e3, mb / batches, scan * 1e3, mb / scan, images * 1e3, mb / images);
  }
  return 0;
}
