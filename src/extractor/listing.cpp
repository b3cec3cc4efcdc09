#include "extractor/listing.h"

#include "common/hex.h"
#include "extractor/code_group_names.h"

namespace ostrel {

ListingRow MakeRow(std::size_t entry_index, const CodeGroupEntry& entry) {
  ListingRow row;
  row.number = CodeGroupNumber(entry_index);
  if (row.number >= 0) row.cg = "CG" + std::to_string(row.number);
  row.name = CodeGroupName(row.number);
  row.start = common::Hex8(entry.start);
  row.end = common::Hex8(entry.end);
  row.size = std::to_string(entry.Size());
  row.start_address = entry.start;
  row.end_address = entry.end;
  row.size_bytes = entry.Size();
  return row;
}

Listing ListSuperfileBytes(std::span<const std::uint8_t> head) {
  Listing listing;
  if (!HasMagic(head)) {
    listing.error = SuperfileError::NotASuperfile;
    return listing;
  }
  const CodeGroupTable table = ReadCodeGroupTable(head);
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].InUse()) listing.rows.push_back(MakeRow(i, table[i]));
  }
  return listing;
}

bool RowsMatchHead(std::span<const ListingRow> rows, std::span<const std::uint8_t> head) {
  const Listing listing = ListSuperfileBytes(head);
  if (listing.error != SuperfileError::None || listing.rows.size() != rows.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ListingRow& want = listing.rows[i];
    if (rows[i].number != want.number || rows[i].start_address != want.start_address ||
        rows[i].end_address != want.end_address) {
      return false;
    }
  }
  return true;
}

Listing ListSuperfile(const common::Path& path) {
  common::InputFile file;
  SuperfileHead head;
  Listing listing;
  listing.error = OpenSuperfile(path, file, head, listing.detail);
  if (listing.error != SuperfileError::None) return listing;
  return ListSuperfileBytes(head);
}

}  // namespace ostrel
