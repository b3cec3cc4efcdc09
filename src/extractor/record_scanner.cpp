#include "extractor/record_scanner.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "extractor/hex_decode.h"

namespace ostrel {

std::size_t MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes_.size() - offset));
  std::memcpy(buffer, bytes_.data() + offset, got);
  return got;
}

namespace {

// The first "S" in [from, limit), or limit. Records usually follow each other after a line end
// of one or two characters, so a few bytes are tried before memchr.
inline const char* FindS(const char* from, const char* limit) {
  for (int k = 0; k < 3; ++k, ++from) {
    if (from >= limit) return limit;
    if (*from == 'S') return from;
  }
  const void* s = std::memchr(from, 'S', static_cast<std::size_t>(limit - from));
  return s ? static_cast<const char*>(s) : limit;
}

}  // namespace

ScanEnd ScanRecords(ByteSource& source, RecordSink& sink, const ScanOptions& options) {
  const std::uint64_t total = source.Size();
  // A small file needs no more than its own size (plus one byte, to see its end).
  const std::uint64_t rest = total > options.start ? total - options.start + 1 : 1;
  const std::size_t chunk_size = static_cast<std::size_t>(
      std::max<std::uint64_t>(std::min<std::uint64_t>(options.chunk_size, rest), kMinChunkSize));
  const std::unique_ptr<char[]> chunk(new char[chunk_size]);
  std::uint8_t record[256];  // count byte, address, data, checksum: at most 256 bytes
  const HexDecodeFn decode = HexDecoder(options.kernel);

  std::uint64_t position = options.start;
  for (;;) {
    const std::size_t n = position < total ? source.ReadAt(position, chunk.get(), chunk_size) : 0;
    const std::uint64_t after = position + n;
    if (!sink.Chunk(std::min(after, total), total)) return ScanEnd::Stopped;
    if (n == 0) return position < total ? ScanEnd::ReadFailed : ScanEnd::Finished;
    const bool last_chunk = n < chunk_size;
    if (last_chunk && after < total) return ScanEnd::ReadFailed;

    const char* const begin = chunk.get();
    const char* const limit = begin + n;
    const char* cut = nullptr;  // the "S" of a record that the chunk's end cuts off
    const char* p = begin;
    for (;;) {
      p = FindS(p, limit);
      if (p == limit) break;
      if (limit - p < 4) {  // type or count not all here
        cut = p;
        break;
      }
      if (p[1] != '3') {
        ++p;
        continue;
      }
      const std::uint64_t file_offset = position + static_cast<std::uint64_t>(p - begin);
      const std::uint32_t count = HexFieldValue(p + 2, 2);
      const std::size_t length = 2 * static_cast<std::size_t>(count) + 4;
      if (static_cast<std::size_t>(limit - p) < std::min<std::size_t>(length, 12)) {
        cut = p;
        break;
      }
      if (count < 5) {
        sink.Damaged(file_offset, HexFieldValue(p + 4, std::min<std::size_t>(8, length - 4)));
        ++p;
        continue;
      }
      if (static_cast<std::size_t>(limit - p) < length) {
        cut = p;
        break;
      }
      // Count, address, data and checksum bytes, decoded in one go.
      bool bad = !decode(p + 2, count + 1, record);
      std::uint32_t address;
      if (bad) {
        address = HexFieldValue(p + 4, 8);
        DecodeHexPairsLenient(p + 12, count - 5, record + 5);
      } else {
        unsigned sum = 0;
        for (std::size_t i = 0; i <= count; ++i) sum += record[i];
        bad = (sum & 0xFF) != 0xFF;
        address = (static_cast<std::uint32_t>(record[1]) << 24) | (static_cast<std::uint32_t>(record[2]) << 16) |
                  (static_cast<std::uint32_t>(record[3]) << 8) | record[4];
      }
      const S3Record r{file_offset, address, std::span<const std::uint8_t>(record + 5, count - 5), bad};
      if (!sink.Record(r)) return ScanEnd::Stopped;
      p += length;
    }
    if (cut) {
      if (last_chunk) return ScanEnd::Finished;  // the file ends inside the record
      position += static_cast<std::uint64_t>(cut - begin);
    } else {
      position = after;
    }
  }
}

}  // namespace ostrel
