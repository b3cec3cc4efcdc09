// The start-up listing of all display names and the loading of the last entry's ranges, each
// reading the catalogue file afresh as Pellum does, on catalogues of 1 000 to 100 000 entries.
// The fitted complexity (BigO) shows whether the cost grows linearly.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include "catalogue_gen.h"
#include "patcher/catalogue.h"
#include "patcher/models.h"

namespace {

namespace fs = std::filesystem;

// One catalogue file per size, written once, removed at exit.
class Files {
 public:
  // The error_code overload keeps a failed removal from throwing, since an exception leaving a
  // destructor would end the program. The path stays empty when no benchmark asked for a file, and
  // then nothing is removed.
  ~Files() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  // Creates the folder on the first call and a file on the first call for each size. The returned
  // reference stays valid while later sizes are added, because std::map does not move its elements
  // on insertion.
  const fs::path& For(int entries) {
    auto it = paths_.find(entries);
    if (it != paths_.end()) return it->second;
    if (dir_.empty()) {
      dir_ = fs::temp_directory_path() / ("catalogue-bench-" + std::to_string(::getpid()));
      fs::create_directories(dir_);
    }
    const fs::path path = dir_ / ("CodeGroup-" + std::to_string(entries) + ".ini");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a caller reads it.
    std::ofstream(path, std::ios::binary) << bench::MakeCatalogue(entries);
    return paths_.emplace(entries, path).first->second;
  }

 private:
  fs::path dir_;
  std::map<int, fs::path> paths_;
};

Files files;

void BM_ListDisplayNames(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const fs::path& path = files.For(entries);
  std::string error;
  for (auto _ : state) {
    const auto catalogue = pellum::Catalogue::Read(path, error);
    auto names = pellum::DisplayNames(*catalogue);
    // The generator gives each section a non-empty caption, so 1000 entries must list 1000 names;
    // any other count would make the timing meaningless.
    if (names.size() != static_cast<std::size_t>(entries)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(names.data());
  }
  state.SetComplexityN(entries);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(fs::file_size(path)));
}

void BM_LoadLastRanges(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const fs::path& path = files.For(entries);
  // Captions count from 0, so for 1000 entries this is "Model 999".
  const std::string last = bench::LastCaption(entries);
  std::string error;
  for (auto _ : state) {
    const auto catalogue = pellum::Catalogue::Read(path, error);
    auto ranges = pellum::RangesOf(*catalogue, last);
    if (!ranges) state.SkipWithError("last entry not found");
    benchmark::DoNotOptimize(ranges);
  }
  state.SetComplexityN(entries);
}

void BM_ParseOnly(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  const std::string text = bench::MakeCatalogue(entries);
  for (auto _ : state) {
    // The catalogue is local to the loop body, so freeing it is timed together with building it.
    auto catalogue = pellum::Catalogue::Parse(text);
    benchmark::DoNotOptimize(catalogue);
  }
  state.SetComplexityN(entries);
}

// Complexity() fits a curve across the three sizes, using the N that each run sets with
// SetComplexityN.
BENCHMARK(BM_ListDisplayNames)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_LoadLastRanges)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ParseOnly)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
