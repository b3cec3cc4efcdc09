// libFuzzer target for the memory-image writer: records and stretches of records with holes
// (PutSpaced) in any order, over each other, with short and long gaps, written by one writer
// and by one to three writers side by side through a shared image, against the image by its
// definition: each byte what the last record over it holds, FF where none is.
//
// The input is read as:
//   byte 0        the run size (256 << b % 6, 256 to 8192 bytes), the number of shared writers
//                 (1 + b / 6 % 3) and whether they write one after the other or backwards
//                 (b / 18 odd)
//   then records, 6 bytes each:
//     byte 0      where it goes (b % 4: on from the highest byte so far, back over what was
//                 written, after a short gap, after a long one), whether it is a stretch with
//                 holes (bit 2), how many holes (bits 3-5, 1 to 8)
//     bytes 1-2   the distance (back or the gap), little-endian
//     bytes 3-4   the length (1 + n % 6000; 1 + n % 300 for most)
//     byte 5      its bytes (each the byte's value plus its place) and where its holes go
// The images stay within 4 MiB.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extractor/image_writer.h"
#include "fuzz_check.h"
#include "scan_testing.h"

namespace {

using ostrel::MemoryImageWriter;
using ostrel::SharedImage;
using ostrel::VectorTarget;

constexpr std::uint64_t kMaxImage = 4u << 20;

struct Put {
  std::uint64_t offset;
  std::vector<std::uint8_t> bytes;
  std::vector<SharedImage::Range> holes;
};

std::vector<std::uint8_t> Reference(const std::vector<Put>& puts) {
  std::vector<std::uint8_t> image;
  const auto place = [&](std::uint64_t at, const std::uint8_t* data, std::uint64_t n) {
    if (image.size() < at + n) image.resize(static_cast<std::size_t>(at + n), 0xFF);
    std::memcpy(image.data() + at, data, static_cast<std::size_t>(n));
  };
  for (const Put& p : puts) {
    std::uint64_t from = p.offset;
    for (const auto& [hole, hole_end] : p.holes) {
      place(from, p.bytes.data() + (from - p.offset), hole - from);
      from = hole_end;
    }
    place(from, p.bytes.data() + (from - p.offset), p.offset + p.bytes.size() - from);
  }
  return image;
}

bool PutTo(MemoryImageWriter& writer, const Put& p) {
  if (p.holes.empty()) return writer.Put(p.offset, p.bytes);
  std::vector<std::uint8_t> bytes = p.bytes;
  return writer.PutSpaced(p.offset, bytes, p.holes);
}

std::vector<Put> Puts(const std::uint8_t* data, std::size_t size) {
  std::vector<Put> puts;
  std::uint64_t next = 0;
  for (std::size_t i = 0; i + 6 <= size; i += 6) {
    const std::uint8_t* r = data + i;
    const unsigned distance = r[1] | (r[2] << 8);
    const unsigned length = r[3] | (r[4] << 8);
    const bool spaced = (r[0] & 4) != 0;
    Put p;
    switch (r[0] % 4) {
      case 0: p.offset = next; break;
      case 1: p.offset = next - std::min<std::uint64_t>(next, distance % 20000); break;
      case 2: p.offset = next + distance % 600; break;
      default: p.offset = next + distance * 16u; break;
    }
    const std::size_t n = 1 + length % (spaced || (r[0] & 0x40) != 0 ? 6000 : 300);
    if (p.offset + n > kMaxImage) p.offset = kMaxImage - n;
    for (std::size_t k = 0; k < n; ++k) p.bytes.push_back(static_cast<std::uint8_t>(r[5] + k));
    if (spaced) {
      // Holes of 1 to 40 bytes, each with bytes on both sides.
      const unsigned count = 1 + (r[0] >> 3) % 8;
      std::uint64_t at = p.offset + 1 + r[5] % 97;
      for (unsigned h = 0; h < count; ++h) {
        const std::uint64_t len = 1 + (r[5] + 7 * h) % 40;
        if (at + len + 1 > p.offset + n) break;
        p.holes.push_back({at, at + len});
        at += len + 1 + (distance + 131 * h) % 3000;
      }
    }
    next = std::max(next, p.offset + n);
    puts.push_back(std::move(p));
  }
  return puts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t run = std::size_t{256} << (data[0] % 6);
  const unsigned parts = 1 + data[0] / 6 % 3;
  const bool backwards = data[0] / 18 % 2 == 1;
  const std::vector<Put> puts = Puts(data + 1, size - 1);
  const std::vector<std::uint8_t> expected = Reference(puts);

  {
    VectorTarget target;
    MemoryImageWriter writer(target, run);
    for (const Put& p : puts) Check(PutTo(writer, p));
    Check(writer.Flush());
    Check(writer.Length() == expected.size());
    Check(target.bytes == expected);
  }
  {
    VectorTarget target;
    SharedImage image(target);
    std::vector<std::unique_ptr<MemoryImageWriter>> writers;
    for (unsigned j = 0; j < parts; ++j) writers.push_back(std::make_unique<MemoryImageWriter>(image, j, run));
    for (unsigned k = 0; k < parts; ++k) {
      const unsigned j = backwards ? parts - 1 - k : k;
      for (std::size_t i = puts.size() * j / parts; i < puts.size() * (j + 1) / parts; ++i) {
        Check(PutTo(*writers[j], puts[i]));
      }
      Check(writers[j]->Flush());
    }
    std::uint64_t length = 0;
    for (const auto& w : writers) length = std::max(length, w->Length());
    Check(length == expected.size());
    if (!image.Overflowed()) {
      std::vector<std::uint8_t> bytes = target.bytes;
      bytes.resize(static_cast<std::size_t>(length), 0);
      for (const auto& [from, to] : image.Gaps(length)) {
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to),
                  0xFF);
      }
      Check(bytes == expected);
    }
  }
  return 0;
}
