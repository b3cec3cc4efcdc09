// gen_superfile: writes a superfile of any size for tests, benchmarks and the sample.
//
//   gen_superfile -o FILE [--seed N] [--size BYTES] [--gaps] [--shuffle] [--descending] [--lf]
//                 [--record-bytes N] [--stride N] [--bad-checksums N] [--table-only]
//
// The file looks like a phone's flash file: the magic "P2K Superfile", a few header bytes, a
// code-group table with the RAM downloader (entry 0) and CG0 to CG18 (entry 1 and CG19 to CG27
// unused), then an S0 header record, S3 records of 32 data bytes with correct checksums, one per
// line with CR LF line ends, and an S7 record. Code groups lie one after the other from
// 10000000, the RAM downloader at 03FC0000; every range starts and ends on a 256-byte boundary,
// so no record runs over the end of its code group.
//
// --size BYTES   about this many bytes in all: the code-group sizes keep a real phone's
//                proportions and are scaled to fill it (default: the real sizes, about 75 MB)
// --seed N       the data bytes, gaps and order follow from it (default 1)
// --gaps         leave out runs of records inside the code groups, some at their starts
// --shuffle      records out of address order: neighbours swapped, runs reversed, and records
//                moved far away, across code groups
// --descending   records in falling address order (the file's last record first)
// --record-bytes N    data bytes per S3 record, 1 to 250 (default 32)
// --stride N     addresses from one record to the next (default: the record bytes); larger
//                leaves every record alone in its stretch of addresses (a sparse file). The
//                code groups then span the records' addresses, at most E0000000 in all
// --lf           LF line ends instead of CR LF
// --bad-checksums N   N records (picked by the seed) get a wrong checksum
// --table-only   stop after the code-group table (no record area)
//
// The same arguments always give the same file. samples/sample.shx was made with
//   gen_superfile --seed 2024 --size 262144 -o samples/sample.shx
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/program.h"
#include "superfile_builder.h"

namespace {

struct Options {
  std::string output;
  std::uint64_t seed = 1;
  std::uint64_t size = 0;  // 0: real sizes
  bool gaps = false;
  bool shuffle = false;
  bool descending = false;
  bool lf = false;
  std::uint32_t record_bytes = 32;
  std::uint32_t stride = 0;  // 0: record_bytes
  std::uint64_t bad_checksums = 0;
  bool table_only = false;
};

// A small, fast generator with a fixed sequence for a seed (SplitMix64).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return n ? Next() % n : 0; }
  bool Chance(unsigned percent_tenths) { return Below(1000) < percent_tenths; }

 private:
  std::uint64_t state_;
};

struct Group {
  int entry;           // table entry: 0 RAM downloader, 2 + n for CGn
  std::uint32_t real;  // a real phone's size, the proportion kept when scaled
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

// Sizes like those of a phone of the platform with 32 MB of flash.
std::vector<Group> RealLayout() {
  return {{0, 0x8000},                                           // RAM downloader
          {2, 0x00E00000},  {3, 0x00A00000},  {4, 0x00200000},   // Flash [part1], [part2], Flex
          {5, 0x00100000},  {6, 0x00180000},  {7, 0x00020000},   // DSP, Lang Pack, Boot
          {8, 0x00020000},  {9, 0x00010000},  {10, 0x00010000},  // PDS, Panic, HW Config
          {11, 0x00040000}, {12, 0x00020000}, {13, 0x00010000},  // CG9 to CG11
          {14, 0x00010000}, {15, 0x00030000}, {16, 0x00010000},  // CG12 to CG14
          {17, 0x00040000}, {18, 0x00020000}, {19, 0x00010000},  // DRM, CG16, CG17
          {20, 0x00010000}};                                     // Signature (RSA)
}

constexpr std::uint32_t kAlign = 256;

std::uint32_t RoundUp(std::uint64_t n) {
  const std::uint64_t r = std::max<std::uint64_t>(kAlign, (n + kAlign - 1) / kAlign * kAlign);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(r, 0x7FFFFF00u));
}

void Layout(std::vector<Group>& groups, const Options& o) {
  const std::size_t line = 2 + 2 + 8 + 2 * o.record_bytes + 2 + (o.lf ? 1 : 2);
  if (o.size == 0) {
    for (auto& g : groups) g.size = g.real;
  } else {
    const std::uint64_t overhead = superfile_builder::kRecordAreaOffset + 200;
    const std::uint64_t budget =
        std::min<std::uint64_t>(o.size > overhead ? (o.size - overhead) / line * o.stride : 0, 0xE0000000u);
    std::uint64_t total_real = 0;
    for (const auto& g : groups) total_real += g.real;
    std::uint64_t rest = 0;
    for (std::size_t i = 2; i < groups.size(); ++i) {
      groups[i].size = RoundUp(budget * groups[i].real / total_real);
      rest += groups[i].size;
    }
    groups[0].size = RoundUp(budget * groups[0].real / total_real);
    rest += groups[0].size;
    // The biggest code group takes what is left, so that the file comes out near the size.
    groups[1].size = RoundUp(budget > rest ? budget - rest : 0);
  }
  std::uint32_t next = 0x10000000;
  for (auto& g : groups) {
    if (g.entry == 0) {
      g.start = 0x03FC0000;
    } else {
      g.start = next;
      next += g.size;
    }
  }
}

std::vector<std::uint8_t> Header(const std::vector<Group>& groups, const Options& o) {
  namespace sb = superfile_builder;
  std::vector<std::uint8_t> h = sb::Header();
  const std::string note = "Flash file version 01.00, seed " + std::to_string(o.seed);
  std::copy(note.begin(), note.end(), h.begin() + 16);
  sb::PutLe32(h, 80, static_cast<std::uint32_t>(groups.size()));
  for (const auto& g : groups) {
    const std::size_t entry = static_cast<std::size_t>(g.entry);
    sb::PutEntry(h, entry, g.start, g.start + g.size - 1);
    // The rest of the entry, not read.
    sb::PutLe32(h, sb::EntryOffset(entry) + 8, g.size);
    h[sb::EntryOffset(entry) + 12] = static_cast<std::uint8_t>(g.entry);
  }
  return h;
}

// Data bytes that look like firmware: mostly varied bytes, some erased (FF) and zero runs.
void FillData(Random& rnd, std::uint8_t* data, std::size_t n) {
  const std::uint64_t kind = rnd.Below(20);
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = kind == 0 ? ~0ull : kind == 1 ? 0 : rnd.Next();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) data[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
}

int Generate(const Options& o) {
  std::vector<Group> groups = RealLayout();
  Layout(groups, o);
  Random rnd(o.seed);

  // The record addresses, in the order they are written.
  std::vector<std::uint32_t> addresses;
  for (const auto& g : groups) {
    std::uint32_t skip = 0;
    if (o.gaps && rnd.Chance(300)) skip = static_cast<std::uint32_t>(1 + rnd.Below(8));  // a leading gap
    for (std::uint64_t off = 0; off + o.record_bytes <= g.size; off += o.stride) {
      if (skip) {
        --skip;
        continue;
      }
      if (o.gaps && rnd.Chance(15)) {
        skip = static_cast<std::uint32_t>(rnd.Below(64));
        continue;
      }
      addresses.push_back(static_cast<std::uint32_t>(g.start + off));
    }
  }
  if (o.shuffle && addresses.size() > 1) {
    const std::size_t n = addresses.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (rnd.Chance(20)) std::swap(addresses[i], addresses[i + 1]);
      if (rnd.Chance(2)) {
        const std::size_t len = std::min<std::size_t>(n - i, 2 + rnd.Below(40));
        std::reverse(addresses.begin() + static_cast<std::ptrdiff_t>(i),
                     addresses.begin() + static_cast<std::ptrdiff_t>(i + len));
      }
      if (rnd.Chance(1)) std::swap(addresses[i], addresses[rnd.Below(n)]);
    }
  }
  if (o.descending) std::reverse(addresses.begin(), addresses.end());
  std::vector<bool> bad(addresses.size(), false);
  for (std::uint64_t k = 0; k < o.bad_checksums && !addresses.empty(); ++k) bad[rnd.Below(addresses.size())] = true;

  common::AtomicFile out;
  std::string error;
  if (!out.Open(common::PathFromText(o.output), error)) {
    std::cerr << "gen_superfile: " << error << "\n";
    return 1;
  }
  namespace sb = superfile_builder;
  const std::vector<std::uint8_t> header = Header(groups, o);
  const std::size_t header_size = o.table_only ? sb::kTableEnd : header.size();
  bool ok = out.Append(header.data(), header_size, error);
  if (!o.table_only) {
    const char* eol = o.lf ? "\n" : "\r\n";
    std::string text;
    text.reserve(1 << 21);
    const std::string title = "P2K superfile sample";
    const std::uint8_t s0_address[2] = {0, 0};
    sb::AppendRecord(text, '0', s0_address,
                     std::span(reinterpret_cast<const std::uint8_t*>(title.data()), title.size()), eol);
    std::vector<std::uint8_t> data(o.record_bytes);
    for (std::size_t i = 0; ok && i < addresses.size(); ++i) {
      FillData(rnd, data.data(), data.size());
      sb::AppendRecord(text, '3', sb::BigEndian(addresses[i]), data, eol, bad[i] ? sb::kChecksumFlip : 0);
      if (text.size() >= (1u << 20)) {
        ok = out.Append(text.data(), text.size(), error);
        text.clear();
      }
    }
    sb::AppendRecord(text, '7', sb::BigEndian(0x10000000), {}, eol);
    ok = ok && out.Append(text.data(), text.size(), error);
  }
  if (!ok || !out.Commit(error)) {
    std::cerr << "gen_superfile: " << error << "\n";
    return 1;
  }
  return 0;
}

int Usage(const std::string& message) {
  std::cerr << "gen_superfile: " << message << "\n"
            << "usage: gen_superfile -o FILE [--seed N] [--size BYTES] [--gaps] [--shuffle] [--descending] [--lf]"
               " [--record-bytes N] [--stride N] [--bad-checksums N] [--table-only]\n";
  return 2;
}

int Run(const std::vector<std::string>& args) {
  Options o;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
        return args[++i];
      };
      if (a == "-o" || a == "--output") {
        o.output = value();
      } else if (a == "--seed") {
        o.seed = std::stoull(value());
      } else if (a == "--size") {
        o.size = std::stoull(value());
      } else if (a == "--bad-checksums") {
        o.bad_checksums = std::stoull(value());
      } else if (a == "--gaps") {
        o.gaps = true;
      } else if (a == "--shuffle") {
        o.shuffle = true;
      } else if (a == "--descending") {
        o.descending = true;
      } else if (a == "--record-bytes") {
        const std::uint64_t n = std::stoull(value());
        if (n < 1 || n > 250) throw std::invalid_argument("--record-bytes takes 1 to 250");
        o.record_bytes = static_cast<std::uint32_t>(n);
      } else if (a == "--stride") {
        const std::uint64_t n = std::stoull(value());
        if (n < 1 || n > 0x10000000) throw std::invalid_argument("--stride takes 1 to 268435456");
        o.stride = static_cast<std::uint32_t>(n);
      } else if (a == "--lf") {
        o.lf = true;
      } else if (a == "--table-only") {
        o.table_only = true;
      } else {
        throw std::invalid_argument("unexpected argument \"" + a + "\"");
      }
    }
  } catch (const std::exception& e) {
    return Usage(e.what());
  }
  if (o.output.empty()) return Usage("-o FILE is needed");
  if (o.stride == 0) o.stride = o.record_bytes;
  if (o.stride < o.record_bytes) return Usage("--stride must be at least --record-bytes");
  return Generate(o);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(common::ArgsFromWide(argc, argv)); }
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
