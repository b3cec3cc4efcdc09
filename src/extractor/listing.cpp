/*
 * Turns a superfile's leading bytes into list rows by way of its code-group table, and repeats
 * that same parse to tell whether rows listed earlier still describe a given head.
 */
#include "extractor/listing.h"

namespace ostrel {

Listing ListSuperfileBytes(std::span<const std::uint8_t> head) {
  Listing listing;
  if (!HasMagic(head)) {
    listing.error = SuperfileError::NotASuperfile;
    return listing;
  }
  const CodeGroupTable table = ReadCodeGroupTable(head);
  // Unused entries leave no row, so a row's position can differ from its table index; the number
  // must come from i, not from the row count.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].InUse()) listing.rows.push_back({CodeGroupNumber(i), table[i].start, table[i].end});
  }
  return listing;
}

bool RowsMatchHead(std::span<const ListingRow> rows, std::span<const std::uint8_t> head) {
  const Listing listing = ListSuperfileBytes(head);
  if (listing.error != SuperfileError::None || listing.rows.size() != rows.size()) return false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] != listing.rows[i]) return false;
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
