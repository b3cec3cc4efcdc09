// Whether a superfile is whole: one scan of its record area, the same scan as extraction's, that
// writes nothing and tells what an extraction of every code group would meet.
//
// What is counted:
// - Code groups: the rows ListSuperfile() gives (entries in use, table order). A record belongs
//   to a code group exactly as in extraction with every row ticked: the first one, in table
//   order, whose range holds the record's first address (SlotFinder). Bad records (wrong
//   checksum, characters that are no hex digits) are counted with their data, as extraction
//   writes them; records with no data (an S3 too short for its address, one cut off by the end
//   of the file) only as damaged.
// - Addresses are 64-bit: a record's bytes run on past FFFFFFFF instead of wrapping.
// - Per code group: `covered` is the number of distinct addresses from start to end written,
//   `past_end` the number of distinct addresses above end written, `rewritten` the bytes
//   written to an address already written (bytes - covered - past_end). `gaps` are the runs of
//   addresses from start up to the highest address written that no record wrote (the runs the
//   .smg file fills with FF), `gap_bytes` their length in all. `out_of_order` counts the
//   records whose first address is below that of the code group's record before them in the
//   file.
// - Overlaps: every pair of code groups whose ranges (only those with start <= end) share an
//   address, as code-group numbers, the entry that comes first in the table first.
// - The entry point: the last S7 record the scan meets (an "S7" inside a record that a damaged
//   count took in is not met); its address is the 8 characters after "S7" and its 2 count
//   digits, taken when all 8 are hex digits. An S7 whose address is cut off by the end of the
//   file or holds other characters gives no entry point, but its offset is kept.
// - Problems (problems.h): what keeps the file from being whole, the most serious first; the
//   file is clean when there are none.
//
// Memory: one chunk and one batch of the scan per segment, and per code group the addresses
// written as merged ranges, 8 bytes a range (a run of records that continue each other is one
// range). Ranges that come out of address order wait in a list that is merged in once it holds
// as many as the merged ones, so memory follows the number of runs of records, at most about 24
// bytes per record while merging, never the address space; a file whose records continue each
// other needs a few bytes per code group.
//
// Speed: a large record area is scanned in segments side by side, as extraction scans it
// (target_scan.h), and their counts put together as one scan in file order would count them.
//
// Coverage (only when CheckOptions asks for it, for a picture of the file): per code group, how the
// addresses written spread over its extent (from start to the highest address written or to end,
// whichever is higher), counted in at most `coverage_buckets` buckets of equal size. It is read
// off the bitmap once the scan is over, so it costs no time in the scan itself.
//
// Error contract: the result is a value; nothing is written anywhere.
// - NoSuchFile / NotASuperfile: as ListSuperfile() (detail: the system's reason when the file
//   could not be opened, `"X" is a folder, not a superfile` for a folder, empty when its magic
//   did not match); nothing was scanned.
// - ReadFailed: the file could not be read to its end; Stopped: the observer's KeepGoing()
//   answered false (asked once per chunk). The counts then hold what was scanned until then.
// - None: the counts are complete; Clean() says whether there is anything to report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/path.h"
#include "extractor/problems.h"
#include "extractor/record_scanner.h"
#include "extractor/target_scan.h"

namespace ostrel {

enum class CheckError { None, NoSuchFile, NotASuperfile, ReadFailed, Stopped };

// How many addresses were written in each stretch of `bucket_size` addresses of a code group's
// extent, from its start; empty unless asked for.
struct Coverage {
  std::uint64_t bucket_size = 0;  // a power of two
  std::uint64_t extent = 0;       // addresses from start that the buckets span (the last may be short)
  std::vector<std::uint64_t> written;

  bool operator==(const Coverage&) const = default;
};

struct CodeGroupCheck {
  int number = 0;  // -2 to 27
  std::string cg;  // "CG5"; empty for -2 and -1
  std::string name;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;    // data bytes of its records
  std::uint64_t covered = 0;  // distinct addresses from start to end written
  std::uint64_t gaps = 0;     // runs of unwritten addresses below the highest written
  std::uint64_t gap_bytes = 0;
  std::uint64_t past_end = 0;   // distinct addresses above end written
  std::uint64_t rewritten = 0;  // bytes - covered - past_end
  std::uint64_t out_of_order = 0;
  Coverage coverage;

  bool operator==(const CodeGroupCheck&) const = default;
};

// Records whose first address is in no code group's range.
struct OutsideRecords {
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint32_t> first_address;  // of the first in file order
  std::uint64_t lowest = 0;                    // the lowest address they write
  std::uint64_t highest_end = 0;               // the highest address they write + 1

  bool operator==(const OutsideRecords&) const = default;
};

struct SuperfileCheck {
  CheckError error = CheckError::None;
  std::string detail;                         // one line for `error`
  std::vector<CodeGroupCheck> code_groups;    // table order
  std::vector<std::pair<int, int>> overlaps;  // code-group numbers
  OutsideRecords outside;
  BadRecords damaged;                               // as extraction counts them
  std::optional<std::uint32_t> entry_point;         // address of the last S7
  std::optional<std::uint64_t> entry_point_offset;  // file offset of its "S"
  std::uint64_t file_size = 0;
  RecordTally tally;              // the records other than S3, the data records
  std::vector<Problem> problems;  // the most serious first

  bool Ok() const { return error == CheckError::None; }
  // The file holds the whole code-group table.
  bool TableComplete() const { return file_size >= kHeadSize; }
  // A whole end record (S7) follows the last data record.
  bool HasEndRecord() const { return tally.EndsWithEndRecord(); }
  bool Clean() const { return problems.empty(); }
};

struct CheckOptions {
  std::size_t coverage_buckets = 0;  // 0: no coverage
  unsigned segments = 0;             // segments scanned side by side: 0 as extraction chooses (SegmentCount)
  // Hears every batch, in file order on the caller's thread, once the check has counted it, so
  // that other work rides on the same scan (the check is then one scan in one piece); false from
  // it stops the check (Stopped).
  BatchSink* also = nullptr;
};

// Recognises the superfile at `path` and checks it. `observer` hears Progress() per chunk and is
// asked KeepGoing(); Status() is never called.
SuperfileCheck CheckSuperfile(const common::Path& path, ExtractObserver* observer = nullptr,
                              const CheckOptions& check_options = {});

// The same on any source whose bytes are a superfile: its head is read from offset 0, its
// records from options.start on.
SuperfileCheck CheckSuperfileSource(ByteSource& source, ExtractObserver* observer = nullptr,
                                    const ScanOptions& options = {}, const CheckOptions& check_options = {});

}  // namespace ostrel
