// What the extractor's tests, fuzz targets and benchmarks need of the scan beside what the
// programs use: bytes in memory as the scan's source, an image in memory as its target, the
// records handed over one by one, and each hex kernel on its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extractor/hex_decode.h"
#include "extractor/hex_simd.h"
#include "extractor/image_writer.h"
#include "extractor/record_scanner.h"

namespace ostrel {

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t Size() const override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - offset));
    std::memcpy(buffer, bytes_.data() + offset, got);
    return got;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// An image in memory. Safe for writers on several threads.
class VectorTarget final : public ImageTarget {
 public:
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string&) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++writes;
    const std::size_t at = static_cast<std::size_t>(offset);
    if (bytes.size() < at + n) bytes.resize(at + n, 0);  // a hole reads back as zeros, as in a file
    std::copy(data, data + n, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
  bool Clear(std::string&) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    bytes.clear();
    return true;
  }
  std::vector<std::uint8_t> bytes;
  std::size_t writes = 0;  // calls made

 private:
  std::mutex mutex_;
};

// The scan's records one by one.
struct S3Record {
  std::uint64_t file_offset = 0;  // of its "S"
  std::uint32_t address = 0;
  std::span<const std::uint8_t> data;  // valid only during the call
  bool bad = false;                    // wrong checksum, or a character that is no hex digit
};

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // After each chunk is read: the position after it, and the source's size. False stops.
  virtual bool Chunk(std::uint64_t done, std::uint64_t total) = 0;
  // Each usable S3 record. False stops.
  virtual bool Record(const S3Record& record) = 0;
  // An "S3" whose count is below 5 (`address` is what its address digits give), or a record cut
  // off by the end of the file (`address` only when its 8 address digits are all there).
  virtual void Damaged(std::uint64_t file_offset, std::optional<std::uint32_t> address) = 0;
};

// ScanBatches, each batch's records handed to `sink` one by one.
inline ScanEnd ScanRecords(ByteSource& source, RecordSink& sink, const ScanOptions& options = {}) {
  class Replay final : public BatchSink {
   public:
    explicit Replay(RecordSink& sink) : sink_(sink) {}
    bool Batch(const RecordBatch& batch) override {
      if (!sink_.Chunk(batch.done, batch.total)) return false;
      for (const ScannedRecord& r : batch.Records()) {
        if (r.kind == ScannedRecord::Damaged || r.kind == ScannedRecord::Cut) {
          sink_.Damaged(r.file_offset, r.has_address ? std::optional<std::uint32_t>(r.address) : std::nullopt);
        } else if (!sink_.Record({r.file_offset, r.address, batch.DataOf(r), r.kind == ScannedRecord::Bad})) {
          return false;
        }
      }
      return true;
    }

   private:
    RecordSink& sink_;
  } replay(sink);
  return ScanBatches(source, replay, options);
}

// The kernels this CPU can run, the portable one first.
inline std::vector<HexKernel> AvailableHexKernels() {
  std::vector<HexKernel> kernels;
  for (const HexKernel k : {HexKernel::Portable, HexKernel::Sse2, HexKernel::Avx2, HexKernel::Avx512}) {
    if (HexKernelAvailable(k)) kernels.push_back(k);
  }
  return kernels;
}

inline const char* HexKernelName(HexKernel kernel) {
  switch (kernel) {
    case HexKernel::Avx512: return "AVX-512";
    case HexKernel::Avx2: return "AVX2";
    case HexKernel::Sse2: return "SSE2";
    case HexKernel::Portable: return "portable";
  }
  return "?";
}

// Decodes 2 * pairs characters into `pairs` bytes with one kernel (which the CPU must be able to
// run), as the scan decodes a record's data; true when every character is a hex digit (the bytes
// are unspecified otherwise).
inline bool DecodeHexPairsWith(HexKernel kernel, const char* text, std::size_t pairs, std::uint8_t* out) {
  switch (kernel) {
#ifdef OSTREL_HEX_X86
    case HexKernel::Avx512: return hex::Avx512Ops::Pairs(text, pairs, out);
    case HexKernel::Avx2: return hex::Avx2Ops::Pairs(text, pairs, out);
    case HexKernel::Sse2: return hex::Sse2Ops::Pairs(text, pairs, out);
#endif
    default: return hex::PortableOps::Pairs(text, pairs, out);
  }
}

// Records in the order a file out of order gives them: neighbours swapped (one in 50), runs of
// 2 to 41 reversed (one in 200) and records moved far away (one in `far_every`).
template <class Record, class Random>
void ShuffleAsAFileMight(std::vector<Record>& records, Random& rng, unsigned far_every) {
  const std::size_t n = records.size();
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (rng() % 50 == 0) std::swap(records[i], records[i + 1]);
    if (rng() % 200 == 0) {
      const std::size_t len = std::min<std::size_t>(n - i, 2 + rng() % 40);
      std::reverse(records.begin() + static_cast<std::ptrdiff_t>(i),
                   records.begin() + static_cast<std::ptrdiff_t>(i + len));
    }
    if (rng() % far_every == 0) std::swap(records[i], records[rng() % n]);
  }
}

}  // namespace ostrel
