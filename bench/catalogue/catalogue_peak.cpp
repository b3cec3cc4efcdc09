// The memory Catalogue::Read takes: the peak of the heap while it reads a file, against the
// budget of 8 times the file's size plus 16 MiB, and the same for the start-up listing
// (DisplayNames) done on what was read.
//
// usage: catalogue_peak FILE...        measure the files given
//        catalogue_peak --shapes DIR   write the catalogue benchmark's largest catalogue and a set
//                                      of hostile shapes (each 50 to 64 MiB) into DIR, then measure
//                                      each one
//
// The heap is counted by replacing the global operator new and delete, so the figures are the
// bytes the program asked for, not pages the system handed out; run the program under
// /usr/bin/time -v for the resident size of the whole process.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "catalogue_gen.h"
#include "patcher/catalogue.h"
#include "patcher/models.h"

namespace {

std::size_t heap_now = 0;
std::size_t heap_peak = 0;

// Each block carries its size in front, so that delete knows what it gives back.
constexpr std::size_t kHeader = alignof(std::max_align_t) > sizeof(std::size_t) ? alignof(std::max_align_t)
                                                                                : sizeof(std::size_t);

void* Allocate(std::size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &n, sizeof n);
  heap_now += n;
  if (heap_now > heap_peak) heap_peak = heap_now;
  return p + kHeader;
}

void Release(void* block) {
  if (block == nullptr) return;
  auto* p = static_cast<unsigned char*>(block) - kHeader;
  std::size_t n;
  std::memcpy(&n, p, sizeof n);
  heap_now -= n;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct Shape {
  const char* name;
  std::string (*make)();
};

// `line` repeated until the text would pass `bytes`.
std::string Repeated(const std::string& line, std::size_t bytes) {
  std::string text;
  text.reserve(bytes);
  while (text.size() + line.size() <= bytes) text += line;
  return text;
}

// Short distinct names: a counter in base 62, `[` name `]`, then `end`.
std::string DistinctSections(std::size_t bytes, const char* end) {
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string text;
  text.reserve(bytes);
  for (std::uint64_t i = 0;; ++i) {
    char line[32];
    std::size_t n = 0;
    line[n++] = '[';
    std::uint64_t v = i;
    do {
      line[n++] = kDigits[v % 62];
      v /= 62;
    } while (v != 0);
    line[n++] = ']';
    for (const char* e = end; *e != '\0'; ++e) line[n++] = *e;
    if (text.size() + n > bytes) break;
    text.append(line, n);
  }
  return text;
}

std::string Utf16Le(const std::u16string& units) {
  std::string out = "\xFF\xFE";
  out.reserve(2 + units.size() * 2);
  for (const char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::u16string Widened(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"benchmark, 100000 entries", [] { return bench::MakeCatalogue(100000); }},
      {"[] lines, 51 MB", [] { return Repeated("[]\n", 51'000'000); }},
      {"[a] lines, one name", [] { return Repeated("[a]\n", 64 * kMiB); }},
      {"a key lines", [] { return Repeated("a\n", 64 * kMiB); }},
      {"distinct short names, LF", [] { return DistinctSections(64 * kMiB, "\n"); }},
      {"distinct short names, CR", [] { return DistinctSections(64 * kMiB, "\r"); }},
      {"one huge section",
       [] { return "[s]\nCaption=Huge\n" + Repeated("Boot=10000000-1000FFFF\n", 64 * kMiB - 32) + "Pds=1\n"; }},
      {"[ lines without ]", [] { return Repeated("[\n", 64 * kMiB); }},
      {"one line of [", [] { return std::string(64 * kMiB, '['); }},
      {"utf-16, distinct names", [] { return Utf16Le(Widened(DistinctSections(32 * kMiB - 1, "\r\n"))); }},
      {"utf-16, CJK key lines",
       [] {
         std::u16string units;
         units.reserve(32 * kMiB);
         while (units.size() + 3 <= 32 * kMiB - 1) units += u"\u4E2D\u6587\n";
         return Utf16Le(units);
       }},
  };
  return shapes;
}

bool Measure(const fs::path& path) {
  std::error_code ec;
  const auto size = static_cast<std::size_t>(fs::file_size(path, ec));
  const std::size_t budget = 8 * size + 16 * kMiB;
  std::string error;
  const std::size_t base = heap_now;
  heap_peak = heap_now;
  const auto start = Clock::now();
  auto catalogue = pellum::Catalogue::Read(path, error);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const std::size_t read_peak = heap_peak - base;
  if (!catalogue) {
    std::printf("%-28s %s\n", path.filename().string().c_str(), error.c_str());
    return true;
  }
  heap_peak = heap_now;
  const auto names = pellum::DisplayNames(*catalogue);
  const std::size_t list_peak = heap_peak - base;
  std::printf("%-28s %9.1f MB  read %8.1f MB (%5.2f x) %8.0f ms  %-4s  +listing %8.1f MB (%zu names)\n",
              path.filename().string().c_str(), size / 1e6, read_peak / 1e6,
              size ? static_cast<double>(read_peak) / static_cast<double>(size) : 0.0, ms,
              read_peak <= budget ? "ok" : "OVER", list_peak / 1e6, names.size());
  std::fflush(stdout);
  return read_peak <= budget;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: catalogue_peak FILE... | catalogue_peak --shapes DIR\n");
    return 2;
  }
  std::vector<fs::path> files;
  if (std::strcmp(argv[1], "--shapes") == 0) {
    if (argc != 3) {
      std::fprintf(stderr, "usage: catalogue_peak --shapes DIR\n");
      return 2;
    }
    const fs::path dir = argv[2];
    fs::create_directories(dir);
    int n = 0;
    for (const Shape& shape : Shapes()) {
      const fs::path path = dir / ("shape-" + std::to_string(++n) + ".ini");
      std::ofstream(path, std::ios::binary) << shape.make();
      std::printf("%-28s %s\n", path.filename().string().c_str(), shape.name);
      files.push_back(path);
    }
    std::printf("\n");
  } else {
    for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  }
  std::printf(
      "file                              size       peak of Read (x size)   time  8x+16MiB  peak with the listing\n");
  bool all_within = true;
  for (const fs::path& path : files) all_within = Measure(path) && all_within;
  return all_within ? 0 : 1;
}
