// libFuzzer target for the extractor: the listing of any bytes, and the scan and writing of any
// record text, checked against simple models.
//
// The input is read as:
//   bytes 0..1    the number of code groups (0 to 4), the number of segments (1 to 4), the
//                 scan's chunk size and when to stop
//   bytes 2..25   per code group: start (4 bytes, little-endian) and the size of its range
//                 (2 bytes), so that no image grows beyond 64 KiB
//   the rest      the record text, scanned from its first byte
// and the whole input also as the first bytes of a superfile for the listing.
//
// What must hold, besides no crash, leak or bad access under AddressSanitizer and UBSan:
// - every hex kernel decodes the text as the portable one does;
// - the scan gives the records that a plain reading of the rules, one character at a time, gives,
//   whatever the chunk size;
// - each code group's image equals one built byte by byte from the records by the rules, also
//   when the area is scanned in segments side by side;
// - a run stopped by the observer stops at once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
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

// The value of the hex digits at the start of `field`, up to the first character that is none.
std::uint32_t FieldValue(std::string_view field) {
  std::uint32_t value = 0;
  for (const char c : field) {
    const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (v < 0) break;
    value = value << 4 | static_cast<std::uint32_t>(v);
  }
  return value;
}

bool AllHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The rules of the scan read plainly, over the whole text at once.
void ReferenceScan(std::string_view t, std::vector<Seen>& seen, std::size_t& damaged) {
  std::size_t p = 0;
  while (p < t.size()) {
    if (t[p] != 'S') {
      ++p;
      continue;
    }
    if (t.size() - p < 4) return;  // cut by the end
    if (t[p + 1] != '3') {
      ++p;
      continue;
    }
    const std::uint32_t count = FieldValue(t.substr(p + 2, 2));
    const std::size_t length = 2 * count + 4;
    if (t.size() - p < std::min<std::size_t>(length, 12)) return;
    if (count < 5) {
      ++damaged;
      ++p;
      continue;
    }
    if (t.size() - p < length) return;
    Seen r{p, FieldValue(t.substr(p + 4, 8)), {}, false};
    unsigned sum = 0;
    for (std::size_t i = 0; i <= count; ++i) sum += FieldValue(t.substr(p + 2 + 2 * i, 2));
    for (std::size_t i = 0; i + 5 < count; ++i) r.data.push_back(static_cast<std::uint8_t>(FieldValue(t.substr(p + 12 + 2 * i, 2))));
    r.bad = !AllHex(t.substr(p + 2, length - 2)) || (sum & 0xFF) != 0xFF;
    seen.push_back(std::move(r));
    p += length;
  }
}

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
  const unsigned segments = 1 + (data[0] / 5) % 4;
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
  std::vector<Seen> reference;
  std::size_t reference_damaged = 0;
  ReferenceScan({reinterpret_cast<const char*>(text.data()), text.size()}, reference, reference_damaged);
  Check(small.seen == reference && small.damaged == reference_damaged);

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
  const TargetScan scan = ExtractToTargets(source, slots, pointers, nullptr, {0, chunk}, segments);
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
    const TargetScan stopped = ExtractToTargets(again, slots, more_pointers, &stopper, {0, chunk}, segments);
    Check(stopped.end == ScanEnd::Stopped || stopped.end == ScanEnd::Finished);
    Check(stopped.lengths.size() == slots.size());
  }
  return 0;
}
