/*
 * Recognises a superfile by its first bytes and decodes the code-group table from them.
 * OpenSuperfile fills the fixed-size head from disk; the magic check and the table reader work on
 * that head or on a shorter span. Both take missing bytes as zero, so a short file needs no length
 * check beforehand.
 */
#include "extractor/superfile.h"

#include <algorithm>

#include "common/quote.h"

namespace ostrel {

namespace {

// Little-endian word at `offset`; bytes past the end of `bytes` read as zero.
std::uint32_t WordAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t at = offset + k;
    // Each byte is tested alone, so a word cut off by the end keeps what is there: 01 02 gives
    // 0x201.
    if (at < bytes.size()) value |= static_cast<std::uint32_t>(bytes[at]) << (8 * k);
  }
  return value;
}

}  // namespace

bool HasMagic(std::span<const std::uint8_t> head) {
  for (std::size_t i = 0; i < kMagicSize; ++i) {
    const std::uint8_t c = i < head.size() ? head[i] : 0;
    if (c == 0 || c != static_cast<std::uint8_t>(kMagic[i])) return false;
  }
  return true;
}

CodeGroupTable ReadCodeGroupTable(std::span<const std::uint8_t> head) {
  CodeGroupTable table{};
  for (std::size_t i = 0; i < kEntryCount; ++i) {
    // Entry 2 has its start at 948 + 56 = 1004 and its end at 1008; the entry's other 20 bytes are
    // not read.
    const std::size_t at = kTableOffset + kEntrySize * i;
    table[i].start = WordAt(head, at);
    table[i].end = WordAt(head, at + 4);
  }
  return table;
}

SuperfileError OpenSuperfile(const common::Path& path, common::InputFile& file, SuperfileHead& head,
                             std::string& detail) {
  // Reset before the first return, so an early error leaves nothing of an earlier file behind.
  detail.clear();
  head.fill(0);
  file.Close();
  const common::PathKind kind = common::KindOf(path);
  if (kind == common::PathKind::Missing) return SuperfileError::NoSuchFile;
  if (kind == common::PathKind::Directory) {
    detail = common::Quoted(common::PathText(path)) + " is a folder, not a superfile";
    return SuperfileError::Folder;
  }
  if (kind == common::PathKind::Other) {  // a device or a pipe: never read, it might block
    detail = "cannot open " + common::Quoted(common::PathText(path)) + ": not a regular file";
    return SuperfileError::NotASuperfile;
  }
  if (!file.Open(path, detail)) return SuperfileError::NotASuperfile;
  file.ReadAt(0, head.data(), head.size());  // a short read leaves the rest zero
  if (!HasMagic(head)) {
    file.Close();
    return SuperfileError::NotASuperfile;
  }
  return SuperfileError::None;
}

}  // namespace ostrel
