// The rows of the code-group list: one per code-group entry in use, in table order.
//
// Error contract: ListSuperfile() returns a Listing whose `error` is None (rows filled, possibly
// none), NoSuchFile (the path names nothing), Folder (a folder, `detail` saying so) or
// NotASuperfile (the file cannot be
// opened or read, `detail` giving the system's reason, or its magic does not match, `detail`
// empty). On an error `rows` is empty; the caller keeps whatever it showed before.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/path.h"
#include "extractor/superfile.h"

namespace ostrel {

// One code-group entry in use: its number (-2 to 27, from its place in the table) and its
// address range. The programs make the list's texts from these (CodeGroupTag, CodeGroupName).
struct ListingRow {
  int number = 0;
  std::uint32_t start_address = 0;
  std::uint32_t end_address = 0;

  // end - start + 1 with the 32-bit wrap, as a signed number: negative when start > end + 1.
  std::int32_t Size() const { return static_cast<std::int32_t>(end_address - start_address + 1u); }
  bool operator==(const ListingRow&) const = default;
};

struct Listing {
  SuperfileError error = SuperfileError::None;
  std::string detail;
  std::vector<ListingRow> rows;
};

// The rows of the superfile whose first bytes are `head` (bytes past its end read as zero).
// Checks the magic too: a wrong magic gives NotASuperfile.
Listing ListSuperfileBytes(std::span<const std::uint8_t> head);

// Recognises the superfile at `path` and lists its code groups.
Listing ListSuperfile(const common::Path& path);

// Whether `rows` are the rows that ListSuperfileBytes gives for `head`: the same code groups in
// the same order, with the same start and end addresses. False when `head` has no magic. Extraction asks this of the
// file it opens, so that the rows listed for one file are never used on another, or on a file since replaced.
bool RowsMatchHead(std::span<const ListingRow> rows, std::span<const std::uint8_t> head);

}  // namespace ostrel
