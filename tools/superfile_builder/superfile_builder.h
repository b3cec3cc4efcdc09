// Superfiles made for tests, benchmarks and the sample: the header with the code-group table, the
// S-record lines of the record area, and the memory image that records make of a code group.
// The unit tests (tests/unit/extractor/fixture.h), the GUI tests (tests/gui/ostrel/
// superfile_writer.h) and gen_superfile build their files with it. Nothing here reads a superfile:
// the readers under test must not share code with what makes their input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace superfile_builder {

inline constexpr std::string_view kMagic = "P2K Superfile";
// The code-group table: 30 entries of 28 bytes, the first two words of each the start and the end
// address (little-endian).
inline constexpr std::size_t kTableOffset = 948;
inline constexpr std::size_t kEntrySize = 28;
inline constexpr std::size_t kEntryCount = 30;
inline constexpr std::size_t kTableEnd = kTableOffset + kEntrySize * kEntryCount;
// Where the record text starts; everything before it is the header.
inline constexpr std::size_t kRecordAreaOffset = 8172;

// ---- header ----

void PutLe32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value);
// The offset of table entry `entry` in the file.
constexpr std::size_t EntryOffset(std::size_t entry) { return kTableOffset + kEntrySize * entry; }
// A header of zeros with the magic at the start.
std::vector<std::uint8_t> Header();
// Sets the start and the end address of table entry `entry`.
void PutEntry(std::vector<std::uint8_t>& header, std::size_t entry, std::uint32_t start, std::uint32_t end);

// ---- records ----

// Two upper-case hex digits of the low byte of v.
void AppendHexByte(std::string& text, unsigned v);
// The S-record checksum of count, address and data bytes: the complement of their sum's low byte.
std::uint8_t Checksum(std::span<const std::uint8_t> bytes);
// The address as the four bytes of an S3 or S7 record.
std::array<std::uint8_t, 4> BigEndian(std::uint32_t address);

// A checksum XORed with this is wrong; gen_superfile's and the GUI tests' bad records use it.
inline constexpr std::uint8_t kChecksumFlip = 0x5A;

// One record line: 'S', the type, the count, the address bytes, the data, the checksum (XORed
// with `checksum_flip`: 0 for a correct one) and the line end.
void AppendRecord(std::string& text, char type, std::span<const std::uint8_t> address,
                  std::span<const std::uint8_t> data, std::string_view line_end, std::uint8_t checksum_flip = 0);
// An S3 record line.
std::string S3(std::uint32_t address, std::span<const std::uint8_t> data, std::string_view line_end = "\r\n",
               std::uint8_t checksum_flip = 0);

// ---- images ----

// Puts `data` at `offset` of a memory image as flashing it would: a gap before it reads FF
// (erased flash), bytes already there are overwritten, and the image grows as needed. Empty
// data change nothing.
void Place(std::vector<std::uint8_t>& image, std::size_t offset, std::span<const std::uint8_t> data);

}  // namespace superfile_builder
