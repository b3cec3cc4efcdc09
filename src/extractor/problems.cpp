/*
 * Turns what a scan of a superfile tallied into a list of problems and words them for people and
 * for JSON. FileProblems compares the tally with the file size and fills in the Problem fields
 * that suit the kind, leaving an optional empty where nothing was found or read. ProblemText later
 * picks its sentence by the kind and by which optionals are set, so the two must agree on what an
 * empty field means. SortProblems puts a list gathered from several places into the order of the
 * enumerators.
 */
#include "extractor/problems.h"

#include <algorithm>

#include "common/hex.h"
#include "extractor/code_group_names.h"

namespace ostrel {

namespace {

// Zero takes the plural as well: 0 gives "0 bytes", 1 gives "1 byte".
std::string Plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string Offset(std::uint64_t offset) { return "file offset " + std::to_string(offset); }

std::string NoEndRecordText(const Problem& p) {
  const std::string cut = ": the file may have been cut short";
  if (!p.offset) return "no end record (S7)" + cut;
  // Getting here with an S7 offset leaves two cases. With the last data record at 5000, an S7 at
  // 5046 comes after it and so must itself be unsound; an S7 at 3000 has data after it and does
  // not count as the end.
  if (!p.last_data_offset || *p.offset > *p.last_data_offset) {
    return "the end record (S7) at " + Offset(*p.offset) + " is cut off or damaged" + cut;
  }
  return "no end record (S7) follows the last data record (at " + Offset(*p.last_data_offset) + ")" + cut;
}

std::string DamagedText(const Problem& p) {
  std::string text = Plural(p.records, "damaged record", "damaged records") + " (" + kBadRecordKinds +
                     "), written as far as read; the first at ";
  // The address is missing when the damage reached its digits, so the file offset alone locates
  // the record. An unset offset prints as 0 instead of failing.
  text += p.address ? "address " + common::Hex8(*p.address) + ", " + Offset(p.offset.value_or(0))
                    : Offset(p.offset.value_or(0)) + " (no address could be read)";
  if (p.starts_inside != 0) {
    text += "; their counts take in " + Plural(p.starts_inside, "record start", "record starts") +
            " after them, lost with them";
  }
  return text;
}

std::string RecordCountText(const Problem& p) {
  const std::string record =
      std::string("the record-count record (S") + p.record_type + ") at " + Offset(p.offset.value_or(0));
  const std::string held = "the file holds " + Plural(p.records, "data record", "data records");
  // An empty `stated` means the count could not be read, which differs from a stated count of 0.
  if (!p.stated) return record + " cannot be read; " + held;
  return record + " states " + Plural(*p.stated, "data record", "data records") + "; " + held;
}

}  // namespace

std::string_view ProblemKindName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::TableCut: return "table_cut";
    case ProblemKind::NoEndRecord: return "no_end_record";
    case ProblemKind::Damaged: return "damaged";
    case ProblemKind::UnreadDataRecords: return "unread_data_records";
    case ProblemKind::RecordCount: return "record_count";
    case ProblemKind::EmptyCodeGroup: return "empty_code_group";
    case ProblemKind::Overlap: return "overlap";
    case ProblemKind::PastEnd: return "past_end";
    case ProblemKind::Rewritten: return "rewritten";
    case ProblemKind::Outside: return "outside";
  }
  // The switch has no default, so a compiler can warn when a new kind is left out; this line
  // serves values outside the enumerators.
  return "unknown";
}

std::string ProblemText(const Problem& p) {
  const std::string cg = CodeGroupLabel(p.code_group);
  switch (p.kind) {
    case ProblemKind::TableCut:
      // The 1788 is fixed text, while FileProblems tests against kHeadSize: change them together.
      return "the file ends after " + Plural(p.bytes, "byte", "bytes") +
             ", inside the code-group table (which ends at byte 1788): it was cut short";
    case ProblemKind::NoEndRecord: return NoEndRecordText(p);
    case ProblemKind::Damaged: return DamagedText(p);
    case ProblemKind::UnreadDataRecords:
      return Plural(p.records, "data record", "data records") +
             " with a 16- or 24-bit address (S1, S2), which are not read: their bytes are in no .smg file; the "
             "first at " +
             Offset(p.offset.value_or(0));
    case ProblemKind::RecordCount: return RecordCountText(p);
    case ProblemKind::EmptyCodeGroup: return "no record writes to " + cg + ": its image is empty";
    case ProblemKind::Overlap: {
      const std::string other = CodeGroupLabel(p.other_code_group);
      // Zero bytes marks an overlap of ranges alone, with no count of bytes lost; an extraction
      // gives the count and gets the longer sentence below.
      if (p.bytes == 0) return "the ranges of " + cg + " and " + other + " overlap";
      return Plural(p.bytes, "byte", "bytes") + " in the range of " + other + " went to " + cg +
             ", whose range overlaps it: " + other + "'s image lacks them";
    }
    case ProblemKind::PastEnd: return Plural(p.bytes, "byte", "bytes") + " past the end address of " + cg;
    case ProblemKind::Rewritten: return Plural(p.bytes, "byte", "bytes") + " written more than once in " + cg;
    case ProblemKind::Outside:
      return Plural(p.records, "record", "records") + " (" + Plural(p.bytes, "byte", "bytes") +
             ") outside every code group, the first at address " + common::Hex8(p.address.value_or(0));
  }
  return "unknown problem";
}

std::vector<Problem> FileProblems(std::uint64_t file_size, const RecordTally& tally, const BadRecords& damaged) {
  std::vector<Problem> problems;
  // The kinds are pushed in the order of their enumerators, so this list is already sorted.
  if (file_size < kHeadSize) problems.push_back({.kind = ProblemKind::TableCut, .bytes = file_size});
  if (!tally.EndsWithEndRecord()) {
    Problem p{.kind = ProblemKind::NoEndRecord};
    // kNoPosition becomes an empty optional here; copied as it is, it would be printed as a real
    // file offset.
    if (tally.last_end.offset != kNoPosition) p.offset = tally.last_end.offset;
    if (tally.last_data != kNoPosition) p.last_data_offset = tally.last_data;
    problems.push_back(p);
  }
  if (damaged.count != 0) {
    // Designated initialisers must follow the order in which Problem declares its fields.
    Problem p{.kind = ProblemKind::Damaged, .records = damaged.count, .starts_inside = damaged.starts_inside};
    p.offset = damaged.first_offset;
    p.address = damaged.first_address;
    problems.push_back(p);
  }
  if (tally.unread != 0) {
    Problem p{.kind = ProblemKind::UnreadDataRecords, .records = tally.unread};
    p.offset = tally.first_unread;
    problems.push_back(p);
  }
  // The first count record that is wrong: the first one, or else the first that differs from it.
  for (const CountRecord* c : {&tally.first_count, &tally.other_count}) {
    // Skips a count record that is absent or right. With 100 data records, a first count of 100
    // and another of 99, the first is passed over and the second reported; if both are wrong, the
    // break leaves just the first.
    if (c->offset == kNoPosition || (c->readable && c->value == tally.data_records)) continue;
    Problem p{.kind = ProblemKind::RecordCount, .records = tally.data_records, .record_type = c->type};
    p.offset = c->offset;
    if (c->readable) p.stated = c->value;
    problems.push_back(p);
    break;
  }
  return problems;
}

void SortProblems(std::vector<Problem>& problems) {
  // The comparison uses the declared order of ProblemKind, so moving an enumerator reorders the
  // reports. A plain sort could shuffle problems of the same kind.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const Problem& a, const Problem& b) { return a.kind < b.kind; });
}

}  // namespace ostrel
