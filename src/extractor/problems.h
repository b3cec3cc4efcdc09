// What keeps a superfile from being whole, or an extraction's images from being wholly what the
// superfile holds: one list of problems, each a kind and its numbers, in the order of how much
// they matter (cut short first). The check (check.h) finds them in the whole file; an extraction
// (extraction.h) finds those that touch the code groups it wrote.
//
// The kinds, and when each is reported:
// - TableCut: the file ends before the end of the code-group table (kHeadSize bytes).
// - NoEndRecord: no whole end record (S7) follows the last data record; the file may have been
//   cut short.
// - Damaged: records with a wrong checksum, characters that are no hex digits, an S3 too short
//   for its address, or cut off by the end of the file; `starts_inside` counts the records whose
//   starts a damaged record's count took in (lost with it).
// - UnreadDataRecords: S1 and S2 records, whose 16- and 24-bit addresses no code-group image
//   reads.
// - RecordCount: a record-count record (S5, S6) states another number of data records (S1, S2
//   and S3) than the file holds, or cannot be read.
// - EmptyCodeGroup: a code group in use whose range runs upwards (start <= end) that no record
//   writes a byte to.
// - Overlap: two code groups whose ranges share addresses (check); for an extraction, a later
//   ticked code group whose range holds bytes that went to an earlier one (`bytes` of them).
// - PastEnd: bytes past a code group's end address (check: distinct addresses written above it;
//   extraction: how far its image runs past the end).
// - Rewritten: bytes written to an address already written (check only).
// - Outside: records whose address lies in no code group (check only).
//
// Error contract: plain data; ProblemText() words one problem in one line, never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/code_group_names.h"
#include "extractor/record_scanner.h"
#include "extractor/target_scan.h"

namespace ostrel {

enum class ProblemKind {
  TableCut,
  NoEndRecord,
  Damaged,
  UnreadDataRecords,
  RecordCount,
  EmptyCodeGroup,
  Overlap,
  PastEnd,
  Rewritten,
  Outside
};

struct Problem {
  ProblemKind kind = ProblemKind::TableCut;
  int code_group = 0;         // EmptyCodeGroup, PastEnd, Rewritten; Overlap: the one higher in the table
  int other_code_group = 0;   // Overlap: the later one
  std::uint64_t records = 0;  // Damaged, UnreadDataRecords, Outside; RecordCount: the number held
  std::uint64_t bytes = 0;    // PastEnd, Rewritten, Outside; Overlap (extraction): bytes lost; TableCut: file size
  std::uint64_t starts_inside = 0;         // Damaged
  std::optional<std::uint64_t> offset{};   // the file offset of the (first) record concerned
  std::optional<std::uint32_t> address{};  // the (first) record's address, where it could be read
  std::optional<std::uint32_t> stated{};   // RecordCount: the number stated, when readable
  char record_type = 0;                    // RecordCount: '5' or '6'
  // NoEndRecord: `offset` is the last S7's, when there is one (cut off, damaged, or before the
  // last data record); this is the last data record's.
  std::optional<std::uint64_t> last_data_offset{};

  bool operator==(const Problem&) const = default;
};

// What damaged records are, in the words of every report.
inline constexpr const char* kBadRecordKinds =
    "wrong checksum, characters that are no hex digits, an S3 too short for its address, or cut off by the end of "
    "the file";

// The name of a kind as the JSON reports give it: "table_cut", "no_end_record", "damaged",
// "unread_data_records", "record_count", "empty_code_group", "overlap", "past_end",
// "rewritten", "outside".
std::string_view ProblemKindName(ProblemKind kind);

// One line for people, without a line end.
std::string ProblemText(const Problem& problem);

// The problems of the file as a whole, in the order they matter: the table cut short, no end
// record after the last data record, damaged records, S1 and S2 records, a wrong record count.
std::vector<Problem> FileProblems(std::uint64_t file_size, const RecordTally& tally, const BadRecords& damaged);

// The problems in the order they matter; within one kind, in the order they were found.
void SortProblems(std::vector<Problem>& problems);

}  // namespace ostrel
