// libFuzzer target for the extractor: the listing of any bytes, and the scan and writing of any
// record text, in memory and from a real file, checked against simple models.
//
// The input is read as:
//   byte 0        the number of code groups (b % 5), the number of segments (1 + b / 5 % 4),
//                 whether the whole Extract command runs on a real superfile too (b / 20 odd)
//                 and the hex kernel (b / 40 % 4)
//   byte 1        the scan's chunk size (low 4 bits, from kMinChunkSize up) and when to stop
//                 (high 4 bits, F: never)
//   byte 2        how the record text is made (low 2 bits), a repeat count (1 + bits 2-6) and
//                 which scan reads the file (bit 7: the record scan, else the image scan):
//                   0, 3  the rest of the input as it is
//                   1     the rest of the input, repeated
//                   2     records made from the rest of the input, 4 bytes each (see MakeRecords),
//                         the list repeated with addresses going on
//   bytes 3..30   per code group: start (4 bytes, little-endian) and the size of its range
//                 (2 bytes, little-endian, and a third: from E0 on, its 5 low bits are bits 16-20
//                 of the size, so that now and then images grow beyond 64 KiB, up to 2 MiB)
//   the rest      the text, or what makes it; the text is cut at kMaxText
// and the whole input also as the first bytes of a superfile for the listing.
//
// The text is written, once per input, to a real file (a superfile head and the text at the
// record area's offset, in a folder made at start-up under /tmp, removed after the input). The
// record scan (in small chunks) reads the file and the image scan (in small chunks and forced
// segments) the memory, or the other way round, so that records are cut by chunk ends and by
// segment ends in both.
//
// What must hold, besides no crash, leak or bad access under AddressSanitizer and UBSan:
// - every hex kernel decodes the text as the portable one does;
// - the scan gives the records, damaged records and the record cut off by the end of the file
//   that a plain reading of the rules, one character at a time, gives, whatever the chunk size,
//   kernel and start;
// - each code group's image equals one built byte by byte from the records by the rules, also
//   when the area is scanned in segments side by side, and from the file;
// - the bad records counted (how many, the first one's offset and address) are the model's;
// - the Extract command writes the same images to .smg files, the file's table holding the code
//   groups (entries 2 on); where a code group is not in use there (a start or end of zero), the
//   rows are not the file's and the command refuses before creating anything;
// - a run stopped by the observer stops at once.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "common/file_io.h"
#include "common/hex.h"
#include "extractor/extraction.h"
#include "extractor/hex_decode.h"
#include "extractor/listing.h"
#include "scan_testing.h"

namespace {

using namespace ostrel;

constexpr std::size_t kHeader = 31;
constexpr std::size_t kMaxText = 16 * 1024;

// What the scan hands on, in file order: a record, a damaged one (count below 5) or the one cut
// off by the end of the file.
struct Event {
  enum Kind { Good, Bad, Damaged, Cut };
  Kind kind;
  std::uint64_t offset;
  std::optional<std::uint32_t> address;
  std::vector<std::uint8_t> data;
  bool operator==(const Event&) const = default;
};

// As a RecordSink tells them: good and bad records by their flag, damaged and cut ones alike.
Event AsSinkSees(Event e) {
  if (e.kind == Event::Cut) e.kind = Event::Damaged;
  return e;
}

class Collector final : public RecordSink {
 public:
  bool Chunk(std::uint64_t done, std::uint64_t total) override {
    Check(done <= total && done >= last_done_);
    last_done_ = done;
    return true;
  }
  bool Record(const S3Record& r) override {
    events.push_back({r.bad ? Event::Bad : Event::Good, r.file_offset, r.address, {r.data.begin(), r.data.end()}});
    return true;
  }
  void Damaged(std::uint64_t file_offset, std::optional<std::uint32_t> address) override {
    events.push_back({Event::Damaged, file_offset, address, {}});
  }
  std::vector<Event> events;

 private:
  std::uint64_t last_done_ = 0;
};

// The batches as they are, kinds and all; a cut record must be the last entry of the scan.
class BatchCollector final : public BatchSink {
 public:
  bool Batch(const RecordBatch& batch) override {
    Check(batch.done <= batch.total);
    for (const ScannedRecord& r : batch.Records()) {
      Check(!cut_seen_);
      const auto data = batch.DataOf(r);
      Event e{static_cast<Event::Kind>(r.kind), r.file_offset, std::nullopt, {data.begin(), data.end()}};
      if (r.kind == ScannedRecord::Cut) {
        cut_seen_ = true;
        if (r.has_address) e.address = r.address;
      } else {
        Check(r.has_address);
        e.address = r.address;
      }
      if (r.kind == ScannedRecord::Damaged || r.kind == ScannedRecord::Cut) Check(r.length == 0);
      events.push_back(std::move(e));
    }
    return true;
  }
  std::vector<Event> events;

 private:
  bool cut_seen_ = false;
};

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The value of the hex digits at the start of `field`, up to the first character that is none.
std::uint32_t FieldValue(std::string_view field) {
  std::uint32_t value = 0;
  for (const char c : field) {
    const int v = Digit(c);
    if (v < 0) break;
    value = value << 4 | static_cast<std::uint32_t>(v);
  }
  return value;
}

bool AllHex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return Digit(c) >= 0; });
}

// What the scan tallies beside the S3 records, read plainly.
struct ModelTally {
  RecordTally tally;
  std::uint64_t starts_inside = 0;  // "S" inside bad and cut S3 records, after their own

  // The record at p, whose type is not 3, as far as the text holds it.
  void Other(std::string_view t, std::size_t p, std::uint64_t base) {
    const std::uint64_t at = base + p;
    const char type = t[p + 1];
    if (type == '1' || type == '2') {
      ++tally.data_records;
      if (tally.unread++ == 0) tally.first_unread = at;
      tally.last_data = at;
    } else if (type == '5' || type == '6') {
      const std::size_t digits = type == '5' ? 4 : 6;
      const std::string_view r = t.substr(p, 4 + digits);
      CountRecord c;
      c.offset = at;
      c.type = type;
      c.readable = r.size() == 4 + digits && AllHex(r.substr(2));
      if (c.readable) c.value = FieldValue(r.substr(4));
      if (tally.count_records++ == 0) {
        tally.first_count = c;
      } else if (tally.other_count.offset == kNoPosition &&
                 (c.readable != tally.first_count.readable || c.value != tally.first_count.value)) {
        tally.other_count = c;
      }
    } else if (type == '7') {
      const std::string_view r = t.substr(p, 14);
      EndRecord e;
      e.offset = at;
      e.has_address = r.size() >= 12 && AllHex(r.substr(4, 8));
      if (e.has_address) e.address = FieldValue(r.substr(4, 8));
      e.whole = e.has_address && r.size() == 14 && AllHex(r.substr(2, 2)) && AllHex(r.substr(12, 2));
      tally.last_end = e;
    }
  }
  void S3(std::size_t p, std::uint64_t base) {
    ++tally.data_records;
    tally.last_data = base + p;
  }
  void Inside(std::string_view t, std::size_t p, std::size_t length) {
    starts_inside += static_cast<std::uint64_t>(std::count(t.begin() + static_cast<std::ptrdiff_t>(p) + 1,
                                                           t.begin() + static_cast<std::ptrdiff_t>(p + length), 'S'));
  }
};

// The rules of the scan read plainly, over the whole text at once, one character at a time.
// `base` is the file offset of the text's first character.
std::vector<Event> ReferenceScan(std::string_view t, std::uint64_t base, ModelTally* model = nullptr) {
  ModelTally unused;
  ModelTally& m = model ? *model : unused;
  std::vector<Event> out;
  std::size_t p = 0;
  while (p < t.size()) {
    if (t[p] != 'S') {
      ++p;
      continue;
    }
    const std::size_t left = t.size() - p;
    // Not even the type and the count: cut off, unless the type is there and is not 3.
    if (left < 4) {
      if (left >= 2 && t[p + 1] != '3') {
        m.Other(t, p, base);
        ++p;
        continue;
      }
      if (left >= 2) m.S3(p, base);
      out.push_back({Event::Cut, base + p, std::nullopt, {}});
      return out;
    }
    if (t[p + 1] != '3') {
      m.Other(t, p, base);
      ++p;
      continue;
    }
    m.S3(p, base);
    const std::uint32_t count = FieldValue(t.substr(p + 2, 2));
    const std::size_t length = 2 * count + 4;
    // A cut record gives its address only when all 8 digits are there and are hex digits.
    const auto cut = [&] {
      std::optional<std::uint32_t> address;
      if (left >= 12 && AllHex(t.substr(p + 4, 8))) address = FieldValue(t.substr(p + 4, 8));
      out.push_back({Event::Cut, base + p, address, {}});
      if (AllHex(t.substr(p + 2, 2))) m.Inside(t, p, std::min(length, left));
    };
    if (left < std::min<std::size_t>(length, 12)) {
      cut();
      return out;
    }
    if (count < 5) {
      out.push_back({Event::Damaged, base + p, FieldValue(t.substr(p + 4, 2 * count)), {}});
      ++p;
      continue;
    }
    if (left < length) {
      cut();
      return out;
    }
    Event r{Event::Good, base + p, FieldValue(t.substr(p + 4, 8)), {}};
    unsigned sum = 0;
    for (std::size_t i = 0; i <= count; ++i) sum += FieldValue(t.substr(p + 2 + 2 * i, 2));
    for (std::size_t i = 0; i + 5 < count; ++i) {
      r.data.push_back(static_cast<std::uint8_t>(FieldValue(t.substr(p + 12 + 2 * i, 2))));
    }
    if (!AllHex(t.substr(p + 2, length - 2)) || (sum & 0xFF) != 0xFF) r.kind = Event::Bad;
    if (!AllHex(t.substr(p + 2, length - 2))) m.Inside(t, p, length);
    out.push_back(std::move(r));
    p += length;
  }
  return out;
}

// The images built byte by byte: each record to the first slot whose range holds its address.
std::vector<std::vector<std::uint8_t>> ModelImages(const std::vector<Event>& events,
                                                   const std::vector<ExtractionSlot>& slots) {
  std::vector<std::vector<std::uint8_t>> model(slots.size());
  for (const Event& r : events) {
    if (r.kind != Event::Good && r.kind != Event::Bad) continue;
    const std::uint32_t address = *r.address;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (slots[i].start <= address && address <= slots[i].end) {
        const std::size_t offset = address - slots[i].start;
        auto& image = model[i];
        if (r.data.empty()) break;  // no bytes change nothing
        if (image.size() < offset + r.data.size()) image.resize(offset + r.data.size(), 0xFF);
        std::copy(r.data.begin(), r.data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
        break;
      }
    }
  }
  return model;
}

struct ModelBad {
  std::uint64_t count = 0;
  std::uint64_t first_offset = 0;
  std::optional<std::uint32_t> first_address;
};

ModelBad CountBad(const std::vector<Event>& events) {
  ModelBad bad;
  for (const Event& e : events) {
    if (e.kind == Event::Good) continue;
    if (bad.count++ == 0) {
      bad.first_offset = e.offset;
      bad.first_address = e.address;
    }
  }
  return bad;
}

void CheckBad(const BadRecords& got, const ModelBad& want) {
  Check(got.count == want.count);
  if (want.count == 0) return;
  Check(got.first_offset == want.first_offset);
  Check(got.first_address == want.first_address);
}

class Stopper final : public ExtractObserver {
 public:
  explicit Stopper(int answers) : answers_(answers) {}
  void Progress(std::uint64_t done, std::uint64_t total) override { Check(done <= total); }
  void Writing(const ExtractionSlot* slot) override { Check(slot == nullptr || !slot->name.empty()); }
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

void PutHex(std::string& out, unsigned value, int digits, bool lower) {
  const char* const set = lower ? "0123456789abcdef" : "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) out += set[(value >> (4 * i)) & 0xF];
}

// Records made from 4 bytes each: b0 & 1F data bytes; b0 >> 5 how the record is written (0 CR LF,
// 1 LF, 2 CR, 3 nothing after it, 4 an S0 line before it, 5 a wrong checksum, 6 a character that
// is no hex digit, 7 lower-case digits); b1 b2 a signed step (in 8-byte units) from where the
// record before ended; b3 the data bytes' seed. The list is made `repeat` times, addresses
// going on, so that images cross 64 KiB and the text crosses many chunks.
std::string MakeRecords(std::span<const std::uint8_t> program, unsigned repeat, std::uint32_t first) {
  std::string out;
  std::uint32_t next = first;
  for (unsigned round = 0; round < repeat; ++round) {
    for (std::size_t i = 0; i + 4 <= program.size(); i += 4) {
      if (out.size() > kMaxText) return out;
      const unsigned n = program[i] & 0x1F;
      const unsigned how = program[i] >> 5;
      const auto step = static_cast<std::int16_t>(program[i + 1] | program[i + 2] << 8);
      const std::uint32_t address = next + static_cast<std::uint32_t>(static_cast<std::int32_t>(step) * 8);
      const bool lower = how == 7;
      if (how == 4) out += "S00600004844521B\r\n";
      std::string record = "S3";
      PutHex(record, n + 5, 2, lower);
      PutHex(record, address, 8, lower);
      unsigned sum = n + 5 + (address >> 24) + ((address >> 16) & 0xFF) + ((address >> 8) & 0xFF) + (address & 0xFF);
      for (unsigned k = 0; k < n; ++k) {
        const unsigned byte = (program[i + 3] * 131u + k * 29u + round) & 0xFF;
        PutHex(record, byte, 2, lower);
        sum += byte;
      }
      unsigned check = ~sum & 0xFF;
      if (how == 5) check ^= 0x01;
      PutHex(record, check, 2, lower);
      if (how == 6 && record.size() > 12) record[record.size() - 3] = 'G';
      out += record;
      out += how == 1 ? "\n" : how == 2 ? "\r" : how == 3 ? "" : "\r\n";
      next = address + n;
    }
  }
  return out;
}

std::filesystem::path g_folder;

void RemoveFolder() {
  std::error_code ignored;
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ignored);
}

std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& path) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  std::FILE* f = std::fopen(path.c_str(), "rb");
  Check(f != nullptr);
  Check(std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size());
  std::fclose(f);
  return bytes;
}

// The superfile head: the magic, an empty table, and up to the record area records that a scan
// begun too early would take.
std::string MakeHead() {
  std::string head(kRecordAreaOffset, '\0');
  std::memcpy(head.data(), kMagic, kMagicSize);
  const std::string_view decoy = "S3060000000055A4\r\n";
  for (std::size_t at = kHeadSize; at + decoy.size() <= head.size(); at += decoy.size()) {
    std::memcpy(head.data() + at, decoy.data(), decoy.size());
  }
  return head;
}

std::vector<ImageTarget*> PointersTo(std::vector<VectorTarget>& targets) {
  std::vector<ImageTarget*> pointers;
  for (auto& t : targets) pointers.push_back(&t);
  return pointers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/fuzz_superfile.XXXXXX";
  Check(mkdtemp(name) != nullptr);
  g_folder = name;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The listing: any bytes are the start of some file.
  const Listing listing = ListSuperfileBytes({data, size});
  Check(listing.rows.size() <= 30);
  FuzzHex(data, size);

  if (size < kHeader) return 0;
  const std::size_t groups = data[0] % 5;
  const unsigned segments = 1 + (data[0] / 5) % 4;
  const bool whole_command = (data[0] / 20) % 2 == 1;
  const auto kernel = static_cast<HexKernel>((data[0] / 40) % 4);
  const std::size_t chunk = kMinChunkSize + (data[1] & 0x0F) * 61;
  const int stop_after = (data[1] >> 4) == 0xF ? -1 : static_cast<int>(data[1] >> 4);
  const unsigned how = data[2] & 3;
  const unsigned repeat = 1 + ((data[2] >> 2) & 0x1F);
  const bool from_file = (data[2] & 0x80) != 0;
  std::vector<ExtractionSlot> slots;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::uint8_t* p = data + 3 + 7 * g;
    ExtractionSlot s;
    s.name = "G" + std::to_string(g);
    std::memcpy(&s.start, p, 4);
    // Large ranges (up to 2 MiB) only now and then: each run fills its images with FF bytes.
    const std::uint32_t span = (p[4] | p[5] << 8) | (p[6] >= 0xE0 ? (p[6] & 0x1Fu) << 16 : 0u);
    s.end = s.start + span;  // may wrap below the start: then the range holds nothing
    slots.push_back(s);
  }
  const std::span<const std::uint8_t> rest(data + kHeader, size - kHeader);
  std::string made;
  if (how == 1) {
    for (unsigned r = 0; r < repeat && made.size() < kMaxText; ++r) made.append(rest.begin(), rest.end());
  } else if (how == 2) {
    made = MakeRecords(rest, repeat, slots.empty() ? 0 : slots[0].start);
  } else {
    made.assign(rest.begin(), rest.end());
  }
  if (made.size() > kMaxText) made.resize(kMaxText);
  const std::string_view text_view(made);
  const std::span<const std::uint8_t> text(reinterpret_cast<const std::uint8_t*>(made.data()), made.size());

  ModelTally model_tally;
  const std::vector<Event> reference = ReferenceScan(text_view, 0, &model_tally);
  const ModelBad model_bad = CountBad(reference);
  const auto model = ModelImages(reference, slots);

  // The text also as a real superfile: a head whose table holds the code groups (entries 2 on),
  // and the text at the record area's offset.
  static const std::string blank_head = MakeHead();
  std::string head = blank_head;
  for (std::size_t g = 0; g < slots.size(); ++g) {
    const std::uint32_t words[2] = {slots[g].start, slots[g].end};
    for (std::size_t k = 0; k < 8; ++k) {
      head[kTableOffset + kEntrySize * (2 + g) + k] = static_cast<char>(words[k / 4] >> (8 * (k % 4)));
    }
  }
  const std::filesystem::path file = g_folder / "in.shx";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    Check(f != nullptr);
    Check(std::fwrite(head.data(), 1, head.size(), f) == head.size());
    Check(std::fwrite(made.data(), 1, made.size(), f) == made.size());
    Check(std::fclose(f) == 0);
  }
  common::InputFile in;
  std::string error;
  Check(in.Open(file, error));
  FileSource file_source(in);
  MemorySource memory_source(text);
  // One of the two scans below reads the file, the other the memory.
  ByteSource& record_source = from_file ? static_cast<ByteSource&>(file_source) : memory_source;
  ByteSource& image_source = from_file ? static_cast<ByteSource&>(memory_source) : file_source;
  const std::uint64_t record_base = from_file ? kRecordAreaOffset : 0;
  const std::uint64_t image_base = from_file ? 0 : kRecordAreaOffset;

  // The records, record by record in small chunks and batch by batch in one chunk.
  {
    Collector small;
    Check(ScanRecords(record_source, small, {record_base, chunk, kernel}) == ScanEnd::Finished);
    Check(small.events.size() == reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
      Event want = AsSinkSees(reference[i]);
      want.offset += record_base;
      Check(small.events[i] == want);
    }
    BatchCollector batches;
    RecordTally tally;
    Check(ScanBatches(memory_source, batches, {0, kDefaultChunkSize}, nullptr, &tally) == ScanEnd::Finished);
    Check(batches.events == reference);
    Check(tally == model_tally.tally);
  }

  // The images against the byte-by-byte model, the area cut into segments, and the bad records.
  {
    std::vector<VectorTarget> targets(slots.size());
    const auto pointers = PointersTo(targets);
    const TargetScan scan =
        ExtractToTargets(image_source, slots, pointers, nullptr, {image_base, chunk, kernel}, segments);
    Check(scan.end == ScanEnd::Finished && scan.failed_slot < 0);
    Check(scan.lengths.size() == slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Check(targets[i].bytes == model[i]);
      Check(scan.lengths[i] == model[i].size());
    }
    ModelBad bad = model_bad;
    bad.first_offset += image_base;
    CheckBad(scan.bad, bad);
    // The tally of the segments put together, at the offsets of the source scanned.
    ModelTally at_base;
    ReferenceScan(text_view, image_base, &at_base);
    Check(scan.tally == at_base.tally);
    Check(scan.bad.starts_inside == model_tally.starts_inside);
  }
  in.Close();
  ModelBad file_bad = model_bad;
  file_bad.first_offset += kRecordAreaOffset;

  // The whole Extract command on that file: each image in a .smg file beside it.
  if (whole_command) {
    std::vector<ListingRow> rows;
    std::vector<int> ticked;
    bool listed = true;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const CodeGroupEntry entry{slots[i].start, slots[i].end};
      rows.push_back({CodeGroupNumber(2 + i), entry.start, entry.end});
      ticked.push_back(rows.back().number);
      listed = listed && entry.InUse();
    }
    const ExtractResult result = ExtractSuperfile(
        {.superfile = file.string(), .output_base = OutputBase(file.string()), .code_groups = ticked, .listed = rows});
    if (!listed) {
      // A row that the file's table does not list: refused before anything is created.
      Check(result.error == ExtractError::TableChanged && !result.scanned);
      for (const OutputReport& out : result.outputs) Check(!out.ok && !std::filesystem::exists(out.path));
    } else {
      Check(result.Ok() && result.scanned);
      Check(result.outputs.size() == slots.size());
      CheckBad(result.bad, file_bad);
      for (std::size_t i = 0; i < slots.size(); ++i) {
        const OutputReport& out = result.outputs[i];
        Check(out.ok && out.bytes == model[i].size());
        Check(ReadWhole(out.path) == model[i]);
        std::filesystem::remove(out.path);
      }
    }
  }
  std::filesystem::remove(file);

  // Stopping.
  if (stop_after >= 0) {
    std::vector<VectorTarget> more(slots.size());
    const auto pointers = PointersTo(more);
    Stopper stopper(stop_after);
    MemorySource again(text);
    const TargetScan stopped = ExtractToTargets(again, slots, pointers, &stopper, {0, chunk, kernel}, segments);
    Check(stopped.end == ScanEnd::Stopped || stopped.end == ScanEnd::Finished);
    Check(stopped.lengths.size() == slots.size());
  }
  return 0;
}
