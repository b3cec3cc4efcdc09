// Windows only: the same two jobs as catalogue_bench, timed on the same catalogues both with the
// system's profile functions (the way Pellum's catalogue code was first written: one call per
// section for its Caption, then one per key) and with our reader, in one process.
//
// usage: profile_timing [ENTRIES...]   (default 1000 10000 100000)
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue_gen.h"
#include "patcher/catalogue.h"
#include "patcher/models.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The system fills the buffer with names that each end in a NUL, and one more NUL closes the list.
// The vector starts zeroed, so a call that writes nothing gives an empty list. The longest
// generated name, "model-99999", takes 12 bytes, so 100000 of them need at most 1.2 MB of the 64
// MiB.
std::vector<std::string> SectionNames(const std::string& file) {
  std::vector<char> buffer(64u << 20);
  GetPrivateProfileSectionNamesA(buffer.data(), static_cast<DWORD>(buffer.size()), file.c_str());
  std::vector<std::string> names;
  // Each step passes a name and its NUL: "a", NUL, "bc", NUL, NUL gives "a" and "bc", then stops
  // at the empty string.
  for (const char* p = buffer.data(); *p != '\0'; p += std::strlen(p) + 1) names.emplace_back(p);
  return names;
}

// `file` has to carry its folder, because the system looks for a bare file name in the Windows
// directory. A value longer than 2047 characters is cut to fit the buffer with its NUL.
std::string ProfileString(const std::string& file, const std::string& section, const char* key, const char* dflt) {
  char value[2048];
  GetPrivateProfileStringA(section.c_str(), key, dflt, value, sizeof value, file.c_str());
  return value;
}

std::size_t ProfileListDisplayNames(const std::string& file) {
  std::size_t count = 0;
  // The empty default makes a missing Caption look like an empty one, and neither is counted; the
  // comparison adds 0 or 1.
  for (const auto& s : SectionNames(file)) count += !ProfileString(file, s, "Caption", "").empty();
  return count;
}

// Looks for the first section whose Caption equals `name` exactly, then asks for its ten keys and
// drops the answers, as only the cost of the calls matters. Finding the last of 1000 entries takes
// 1 call for the names, 1000 for the captions and 10 for the keys.
bool ProfileLoadRanges(const std::string& file, const std::string& name) {
  static const char* const kKeys[] = {"Boot", "Pds", "Panic", "DSP", "Flash", "DRM", "Lang", "Flex", "Sign", "Full"};
  for (const auto& s : SectionNames(file)) {
    if (ProfileString(file, s, "Caption", "") != name) continue;
    for (const char* k : kKeys) ProfileString(file, s, k, "00000000-00000000");
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  const fs::path dir = fs::temp_directory_path() / ("profile-timing-" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  std::printf("%9s  %-22s %14s %14s %10s\n", "entries", "job", "profile (ms)", "ours (ms)", "ratio");
  for (const int n : sizes) {
    const fs::path path = dir / ("CodeGroup-" + std::to_string(n) + ".ini");
    std::ofstream(path, std::ios::binary) << bench::MakeCatalogue(n);
    const std::string file = path.string();
    const std::string last = bench::LastCaption(n);
    std::string error;

    auto t = Clock::now();
    const std::size_t listed = ProfileListDisplayNames(file);
    const double profile_list = MsSince(t);
    t = Clock::now();
    // Read stays inside the timed span, here and in the load below, so neither job gains from a
    // catalogue parsed earlier.
    const std::size_t ours_listed = pellum::DisplayNames(*pellum::Catalogue::Read(path, error)).size();
    const double ours_list = MsSince(t);

    t = Clock::now();
    const bool found = ProfileLoadRanges(file, last);
    const double profile_load = MsSince(t);
    t = Clock::now();
    const bool ours_found = pellum::RangesOf(*pellum::Catalogue::Read(path, error), last).has_value();
    const double ours_load = MsSince(t);

    // Times are printed only when both readers list n names and both find the last entry. The
    // range texts themselves are not compared.
    if (listed != static_cast<std::size_t>(n) || ours_listed != listed || !found || !ours_found) {
      std::fprintf(stderr, "profile_timing: the two readers disagree on %d entries\n", n);
      return 1;
    }
    // A ratio above 1 means that the profile functions were slower: 500 ms against 5 ms prints
    // 100.0.
    std::printf("%9d  %-22s %14.1f %14.1f %10.1f\n", n, "list display names", profile_list, ours_list,
                profile_list / ours_list);
    std::printf("%9d  %-22s %14.1f %14.1f %10.1f\n", n, "load the last entry", profile_load, ours_load,
                profile_load / ours_load);
    std::fflush(stdout);
    fs::remove(path);
  }
  std::error_code ec;
  // A folder that cannot be removed does not change the exit status.
  fs::remove_all(dir, ec);
  return 0;
}
