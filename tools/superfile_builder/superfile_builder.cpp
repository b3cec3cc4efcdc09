/*
 * Builds the pieces of a superfile in memory: a fixed-size binary header that is patched in place,
 * and text records appended to a string the caller owns. Header() comes first, since PutEntry and
 * PutLe32 write over its existing bytes and never grow it. AppendRecord formats the records, and
 * S3 wraps it to return a single line. No state is kept between calls.
 */
#include "superfile_builder.h"

#include <algorithm>

namespace superfile_builder {
namespace {

unsigned Sum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return sum;
}

std::uint8_t Complement(unsigned sum) { return static_cast<std::uint8_t>(~sum & 0xFF); }

}  // namespace

void PutLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}

std::vector<std::uint8_t> Header() {
  std::vector<std::uint8_t> header(kRecordAreaOffset, 0);
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  return header;
}

// `end` is the last address inside the range, so gen_superfile passes start + size - 1.
void PutEntry(std::vector<std::uint8_t>& header, std::size_t entry, std::uint32_t start, std::uint32_t end) {
  PutLe32(header, EntryOffset(entry), start);
  PutLe32(header, EntryOffset(entry) + 4, end);
}

void AppendHexByte(std::string& text, unsigned v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text += kDigits[(v >> 4) & 0xF];
  text += kDigits[v & 0xF];
}

std::uint8_t Checksum(std::span<const std::uint8_t> bytes) { return Complement(Sum(bytes)); }

std::array<std::uint8_t, 4> BigEndian(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
}

void AppendRecord(std::string& text, char type, std::span<const std::uint8_t> address,
                  std::span<const std::uint8_t> data, std::string_view line_end, std::uint8_t checksum_flip) {
  text += 'S';
  text += type;
  // Counts the checksum byte too. A 4-byte address leaves room for 250 data bytes (4 + 250 + 1 =
  // 255); more would wrap.
  const auto count = static_cast<std::uint8_t>(address.size() + data.size() + 1);
  AppendHexByte(text, count);
  for (const std::uint8_t b : address) AppendHexByte(text, b);
  for (const std::uint8_t b : data) AppendHexByte(text, b);
  // For an S7 record at 10000000 the sum is 05 + 10 = 15 hex, so EA is written.
  AppendHexByte(text, Complement(count + Sum(address) + Sum(data)) ^ checksum_flip);
  text += line_end;
}

std::string S3(std::uint32_t address, std::span<const std::uint8_t> data, std::string_view line_end,
               std::uint8_t checksum_flip) {
  std::string text;
  AppendRecord(text, '3', BigEndian(address), data, line_end, checksum_flip);
  return text;
}

void Place(std::vector<std::uint8_t>& image, std::size_t offset, std::span<const std::uint8_t> data) {
  // Without this return, an offset past the end would still grow the image.
  if (data.empty()) return;
  if (image.size() < offset + data.size()) image.resize(offset + data.size(), 0xFF);
  std::copy(data.begin(), data.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace superfile_builder
