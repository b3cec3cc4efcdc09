// libFuzzer target for the extractor: the listing of any bytes, and the scan and writing of any
// record text, checked against simple models.
//
// The input is read as:
//   bytes 0..1    the number of code groups (0 to 4), the scan's chunk size and when to stop
//   bytes 2..25   per code group: start (4 bytes, little-endian) and the size of its range
//                 (2 bytes), so that no image grows beyond 64 KiB
//   the rest      the record text, scanned from its first byte
// and the whole input also as the first bytes of a superfile for the listing.
//
// What must hold, besides no crash, leak or bad access under AddressSanitizer and UBSan:
// - every hex kernel decodes the text as the portable one does;
// - the scan gives the same records whatever the chunk size;
// - each code group's image equals one built byte by byte from the records by the rules;
// - a run stopped by the observer stops at once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "extractor/extraction.h"
#include "extractor/hex_decode.h"
#include "extractor/listing.h"

namespace {

using namespace ostrel;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Seen {
  std::uint64_t offset;
  std::uint32_t address;
  std::vector<std::uint8_t> data;
  bool bad;
  bool operator==(const Seen&) const = default;
};

class Collector final : public RecordSink {
 public:
  bool Chunk(std::uint64_t done, std::uint64_t total) override {
    Check(done <= total);
    return true;
  }
  bool Record(const S3Record& r) override {
    seen.push_back({r.file_offset, r.address, {r.data.begin(), r.data.end()}, r.bad});
    return true;
  }
  void Damaged(std::uint64_t, std::uint32_t) override { ++damaged; }
  std::vector<Seen> seen;
  std::size_t damaged = 0;
};

class Stopper final : public ExtractObserver {
 public:
  explicit Stopper(int answers) : answers_(answers) {}
  void Progress(std::uint64_t done, std::uint64_t total) override { Check(done <= total); }
  void Status(std::string_view text) override { Check(text.substr(0, 9) == "Extract: "); }
  bool KeepGoing() override {
    Check(!stopped_);  // nothing is asked after a "no"
    if (answers_ >= 0 && asked_++ >= answers_) stopped_ = true;
    return !stopped_;
  }

 private:
  int answers_;
  int asked_ = 0;
  bool stopped_ = false;
};

void FuzzHex(const std::uint8_t* data, std::size_t size) {
  const std::size_t pairs = std::min<std::size_t>(size / 2, 300);
  std::vector<std::uint8_t> expected(pairs), got(pairs);
  const char* text = reinterpret_cast<const char*>(data);
  const bool ok = DecodeHexPairsWith(HexKernel::Portable, text, pairs, expected.data());
  for (const HexKernel k : {HexKernel::Sse2, HexKernel::Avx2}) {
    if (!HexKernelAvailable(k)) continue;
    Check(DecodeHexPairsWith(k, text, pairs, got.data()) == ok);
    if (ok) Check(got == expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The listing: any bytes are the start of some file.
  const Listing listing = ListSuperfileBytes({data, size});
  Check(listing.rows.size() <= 30);
  FuzzHex(data, size);

  if (size < 26) return 0;
  const std::size_t groups = data[0] % 5;
  const std::size_t chunk = kMinChunkSize + (data[1] & 0x0F) * 61;
  const int stop_after = (data[1] >> 4) == 0xF ? -1 : static_cast<int>(data[1] >> 4);
  std::vector<ExtractionSlot> slots;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* p = data + 2 + 6 * g;
    ExtractionSlot s;
    s.name = "G" + std::to_string(g);
    s.status = StatusText(s.name);
    std::memcpy(&s.start, p, 4);
    std::uint16_t span;
    std::memcpy(&span, p + 4, 2);
    s.end = s.start + span;  // may wrap below the start: then the range holds nothing
    slots.push_back(s);
  }
  const std::span<const std::uint8_t> text(data + 26, size - 26);

  // The same records whatever the chunk size.
  Collector small, large;
  {
    MemorySource source(text);
    Check(ScanRecords(source, small, {0, chunk}) == ScanEnd::Finished);
  }
  {
    MemorySource source(text);
    Check(ScanRecords(source, large, {0, kDefaultChunkSize}) == ScanEnd::Finished);
  }
  Check(small.seen == large.seen && small.damaged == large.damaged);

  // The images against a byte-by-byte model of the rules.
  std::vector<std::vector<std::uint8_t>> model(slots.size());
  for (const Seen& r : small.seen) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].start <= r.address && r.address <= slots[i].end) {
        const std::size_t offset = r.address - slots[i].start;
        auto& image = model[i];
        if (r.data.empty()) break;  // no bytes change nothing
        if (image.size() < offset + r.data.size()) image.resize(offset + r.data.size(), 0xFF);
        std::copy(r.data.begin(), r.data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
        break;
      }
    }
  }
  std::vector<VectorTarget> targets(slots.size());
  std::vector<ImageTarget*> pointers;
  for (auto& t : targets) pointers.push_back(&t);
  MemorySource source(text);
  const TargetScan scan = ExtractToTargets(source, slots, pointers, nullptr, {0, chunk});
  Check(scan.end == ScanEnd::Finished && scan.failed_slot < 0);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    Check(targets[i].bytes == model[i]);
    Check(scan.lengths[i] == model[i].size());
  }
  std::uint64_t bad = small.damaged;
  for (const Seen& r : small.seen) bad += r.bad;
  Check(scan.bad.count == bad);

  // Stopping.
  if (stop_after >= 0) {
    std::vector<VectorTarget> more(slots.size());
    std::vector<ImageTarget*> more_pointers;
    for (auto& t : more) more_pointers.push_back(&t);
    Stopper stopper(stop_after);
    MemorySource again(text);
    const TargetScan stopped = ExtractToTargets(again, slots, more_pointers, &stopper, {0, chunk});
    Check(stopped.end == ScanEnd::Stopped || stopped.end == ScanEnd::Finished);
  }
  return 0;
}
