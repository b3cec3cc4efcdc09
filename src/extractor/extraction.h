// Extraction: the ticked code groups of a superfile, each to a code-group file (.smg) of its own
// beside the superfile, in one scan of the record area (in segments side by side when the area is
// large; see target_scan.h). The files are complete when moved into place but left to the
// system's cache, not forced to the disk: they can always be made again from the superfile.
//
// The caller names the superfile, the code groups to extract (by number, or every one), how the
// outputs are named (a base for OutputPath), and, when it shows a list of the file's code groups,
// the rows it listed: the run then works on the file only while its table still gives those rows.
// Each S3 record goes to the first chosen code group, in table order, whose range holds the
// record's first address, with all its bytes, written as the code group's memory image (see
// image_writer.h); records in no chosen range are passed over. The file is opened once.
//
// Error contract. The result is a value; nothing is shown to the user.
// - NoSuchFile / NotASuperfile: the superfile is checked before any output is created; no file is
//   created, emptied or replaced. NotASuperfile carries the system's reason in `detail` when the
//   file could not be opened, `"X" is a folder, not a superfile` for a folder, and an empty
//   `detail` when its magic did not match.
// - NotListed: a code-group number asked for is not in use in the file (`detail` says which);
//   refused before any output is created.
// - TableChanged: the superfile's code-group table is not the one `listed` was listed from (the
//   file named is another superfile, or it was replaced since it was listed; see RowsMatchHead);
//   found from the head read when the file is opened, before any output is created, so no file is
//   created, emptied or replaced. `detail` names the file.
// - SharedOutput: two ticked rows would write the same file (`detail` names it); refused before
//   anything is created.
// - OutputFailed: an output could not be created or written, or its target cannot be replaced (a
//   folder stands there, a read-only file, another user's link in a sticky folder, or the
//   superfile itself: `cannot write "X": it is the input "Y"`, by a symbolic link or a second
//   hard link; looked at before anything is created and again once every file is complete); its
//   OutputReport has the reason. ReadFailed: the
//   superfile could not be read to its end; Stopped: the observer's KeepGoing() answered false
//   (checked once per chunk and after each status change), and the run ended at once.
//   In all three cases no output is moved into place: every existing .smg file stays as it was
//   and every temporary file is removed. Outputs that did not fail themselves say "not written".
// - None: every output was complete and has been moved into place. Only a rename that the system
//   refuses after all these checks (the target changed in the last moment) can leave some files
//   replaced and some not; the reports say which.
// - An output whose volume could not take its growth, keeping a little space free (see
//   space_guard.h), fails as OutputFailed before that growth is written; its report says how
//   large the file would grow and how much space is free.
// Bad records (wrong checksum, characters that are no hex digits, an S3 too short for its
// address, a record cut off by the end of the file) never fail a run: they are written as far as
// read, counted, and the first one's file offset and, where it could be read, its address are
// reported.
// Problems: a run that ends with None also lists, in `problems`, every reason why an image it
// wrote may not be wholly what the superfile holds for its code group (see problems.h): the file
// cut short (TableCut, NoEndRecord), damaged records anywhere, S1 and S2 records, a wrong record
// count, a ticked code group that no record writes to (EmptyCodeGroup), an image that runs past
// its code group's end (PastEnd), and bytes of a ticked code group's range that went to an
// earlier ticked one whose range overlaps it (Overlap, with `bytes`). Records outside every
// ticked code group, and code groups not ticked, are no problem of the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extractor/listing.h"
#include "extractor/problems.h"
#include "extractor/slots.h"
#include "extractor/target_scan.h"

namespace ostrel {

enum class ExtractError {
  None,
  NoSuchFile,
  NotASuperfile,
  NotListed,
  TableChanged,
  SharedOutput,
  OutputFailed,
  ReadFailed,
  Stopped
};

inline constexpr const char* kNotWrittenText = "not written";

struct OutputReport {
  std::string name;         // the code group's name
  std::string path;         // UTF-8
  std::uint64_t bytes = 0;  // the file's length (also when it was not written)
  bool ok = false;          // moved into place
  std::string error;        // why not, one line
  int number = 0;           // the code group's number
};

struct ExtractResult {
  ExtractError error = ExtractError::None;
  std::string detail;                 // one line for `error`
  std::vector<ListingRow> rows;       // the file's code groups, as listed from the head it read
  std::vector<OutputReport> outputs;  // one per code group extracted, in table order
  BadRecords bad;
  std::vector<Problem> problems;  // the most serious first; only when the run ended with None
  bool scanned = false;           // the scan began: the run was not refused beforehand
  bool Ok() const { return error == ExtractError::None; }
};

struct ExtractRequest {
  std::string superfile;          // its path, UTF-8
  std::string output_base;        // the outputs are OutputPath(output_base, row)
  std::vector<int> code_groups;   // the numbers of the code groups to extract, in any order
  bool every_code_group = false;  // every code group in use, whatever code_groups holds
  // The rows the caller shows, when it lists the file before the run: the run is refused
  // (TableChanged) unless the file's table gives exactly these rows.
  std::optional<std::vector<ListingRow>> listed;
};

// The whole Extract command: checks, outputs, scan, and moving the files into place.
ExtractResult ExtractSuperfile(const ExtractRequest& request, ExtractObserver* observer = nullptr);

}  // namespace ostrel
