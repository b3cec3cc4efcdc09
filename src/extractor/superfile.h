// The superfile layout as the extractor reads it: the 13-byte magic at the start, the table of
// 30 code-group entries at offset 948, and the S-record text from offset 8172 to the end.
//
// Everything here works on bytes in memory (the first kHeadSize bytes of a file, or fewer when
// the file is shorter); OpenSuperfile() reads those bytes from a file.
//
// Error contract: OpenSuperfile() returns SuperfileError::None and leaves the file open, or an
// error and a closed file. NoSuchFile: the path names nothing. Folder: it names a folder (then
// `detail` says so: `"X" is a folder, not a superfile`, for callers that report it as
// NotASuperfile). NotASuperfile: the file cannot be opened or read (then `detail` holds the
// system's reason) or its magic does not match (then `detail` is empty). Nothing is written
// anywhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/file_io.h"
#include "common/path.h"

namespace ostrel {

inline constexpr char kMagic[] = "P2K Superfile";  // compared without the terminator
inline constexpr std::size_t kMagicSize = 13;
inline constexpr std::size_t kEntryCount = 30;
inline constexpr std::size_t kEntrySize = 28;
inline constexpr std::size_t kTableOffset = 948;
inline constexpr std::size_t kHeadSize = kTableOffset + kEntryCount * kEntrySize;  // 1788
inline constexpr std::uint64_t kRecordAreaOffset = 8172;

// The message for a file that is not a superfile, exactly as the user sees it.
inline constexpr const char* kNotSuperfileText = "File haven`t SHX format";

struct CodeGroupEntry {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  // In use only when both addresses are non-zero.
  bool InUse() const { return start != 0 && end != 0; }
  // end - start + 1 in 32-bit arithmetic that wraps, read as a signed number.
  std::int32_t Size() const { return static_cast<std::int32_t>(end - start + 1u); }
};

using CodeGroupTable = std::array<CodeGroupEntry, kEntryCount>;

// Code-group number of table entry i: entry 0 is -2 (the RAM downloader), entry 2 is CG0.
constexpr int CodeGroupNumber(std::size_t entry) { return static_cast<int>(entry) - 2; }

// True when the first 13 bytes are exactly "P2K Superfile"; missing bytes count as zero,
// and a zero byte never matches.
bool HasMagic(std::span<const std::uint8_t> head);

// The 30 entries from the bytes at the start of a file. Bytes past the end of `head` read as
// zero, so a file that ends inside the table gives zero (unused) values for what is missing.
CodeGroupTable ReadCodeGroupTable(std::span<const std::uint8_t> head);

enum class SuperfileError { None, NoSuchFile, Folder, NotASuperfile };

// The first kHeadSize bytes of a file, zero where the file is shorter.
using SuperfileHead = std::array<std::uint8_t, kHeadSize>;

// Recognises the superfile at `path`: it must be an existing file (not a folder), readable, with
// the magic. On success `file` is open (read-only, others may read it meanwhile) and `head` holds
// its first bytes.
SuperfileError OpenSuperfile(const common::Path& path, common::InputFile& file, SuperfileHead& head,
                             std::string& detail);

}  // namespace ostrel
