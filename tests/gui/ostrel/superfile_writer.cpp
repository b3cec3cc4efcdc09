#include "superfile_writer.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace ostreltest {
namespace {

void PutWord(std::string& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::string RecordLine(char type, const std::vector<std::uint8_t>& address, const std::vector<std::uint8_t>& data,
                       bool bad_checksum) {
  std::vector<std::uint8_t> body;
  body.push_back(static_cast<std::uint8_t>(address.size() + data.size() + 1));
  body.insert(body.end(), address.begin(), address.end());
  body.insert(body.end(), data.begin(), data.end());
  std::uint8_t sum = Checksum(body);
  if (bad_checksum) sum = static_cast<std::uint8_t>(sum ^ 0x5A);
  body.push_back(sum);
  return std::string("S") + type + HexBytes(body);
}

std::vector<std::uint8_t> BigEndian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

}  // namespace

std::uint8_t Checksum(const std::vector<std::uint8_t>& bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(~sum & 0xFF);
}

std::string SuperfileBytes(const SuperfileSpec& spec) {
  std::string out(8172, '\0');
  const std::string magic = "P2K Superfile";
  out.replace(0, magic.size(), magic);
  for (std::size_t i = 0; i < spec.table.size(); ++i) {
    PutWord(out, 948 + 28 * i, spec.table[i].start);
    PutWord(out, 948 + 28 * i + 4, spec.table[i].end);
  }
  const std::string header = "gui test";
  out += RecordLine('0', {0, 0}, std::vector<std::uint8_t>(header.begin(), header.end()), false) + spec.line_end;
  for (const Record& r : spec.records) {
    out += RecordLine('3', BigEndian(r.address), r.data, r.bad_checksum) + spec.line_end;
  }
  out += RecordLine('7', BigEndian(0), {}, false) + spec.line_end;
  return out;
}

void WriteSuperfile(const std::filesystem::path& file, const SuperfileSpec& spec) {
  WriteBytes(file, SuperfileBytes(spec));
}

std::vector<std::uint8_t> ExpectedImage(const std::vector<Record>& records, const std::vector<Range>& ranges,
                                        std::size_t which) {
  std::vector<std::uint8_t> image;
  for (const Record& r : records) {
    std::size_t owner = ranges.size();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      if (ranges[i].start <= r.address && r.address <= ranges[i].end) {
        owner = i;
        break;
      }
    }
    if (owner != which) continue;
    const std::size_t offset = r.address - ranges[which].start;
    if (image.size() < offset) image.resize(offset, 0xFF);
    for (std::size_t i = 0; i < r.data.size(); ++i) {
      if (offset + i < image.size()) {
        image[offset + i] = r.data[i];
      } else {
        image.push_back(r.data[i]);
      }
    }
  }
  return image;
}

std::vector<Record> RecordRun(std::uint32_t start, std::size_t count, std::uint32_t seed) {
  std::vector<Record> records;
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t n = 0; n < count; ++n) {
    Record r;
    r.address = start + static_cast<std::uint32_t>(32 * n);
    for (int i = 0; i < 32; ++i) {
      x = x * 1103515245u + 12345u;
      r.data.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    records.push_back(std::move(r));
  }
  return records;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace ostreltest
