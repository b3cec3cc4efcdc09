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

// The texts of one row, exactly as the list shows them, plus the code-group number they came
// from (-2 to 27), which the list does not show.
struct ListingRow {
  int number = 0;
  std::string cg;     // "# CG": "CG0" to "CG27"; empty for numbers -2 and -1
  std::string name;   // "Name": CodeGroupName(number)
  std::string start;  // "Start": 8 upper-case hex digits
  std::string end;    // "End": 8 upper-case hex digits
  std::string size;   // " Size (byte)": end - start + 1, 32-bit wrap, signed decimal
  // The same three as numbers.
  std::uint32_t start_address = 0;
  std::uint32_t end_address = 0;
  std::int32_t size_bytes = 0;

  bool operator==(const ListingRow&) const = default;
};

// The list's column headers; the first column (the check box) has none.
inline constexpr const char* kColumnHeaders[] = {"", "# CG", "Name", "Start", "End", " Size (byte)"};

struct Listing {
  SuperfileError error = SuperfileError::None;
  std::string detail;
  std::vector<ListingRow> rows;
};

// The row of one entry (the entry must be in use for the row to be listed).
ListingRow MakeRow(std::size_t entry_index, const CodeGroupEntry& entry);

// The rows of the superfile whose first bytes are `head` (bytes past its end read as zero).
// Checks the magic too: a wrong magic gives NotASuperfile.
Listing ListSuperfileBytes(std::span<const std::uint8_t> head);

// Recognises the superfile at `path` and lists its code groups.
Listing ListSuperfile(const common::Path& path);

// Whether `rows` are the rows that ListSuperfileBytes gives for `head`: the same code groups in
// the same order, with the same start and end addresses. Only the numbers are compared (the texts
// are made from them). False when `head` has no magic. Extraction asks this of the file it opens,
// so that the rows listed for one file are never used on another, or on a file since replaced.
bool RowsMatchHead(std::span<const ListingRow> rows, std::span<const std::uint8_t> head);

}  // namespace ostrel
