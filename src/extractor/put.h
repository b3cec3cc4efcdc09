// Putting code groups back: a new superfile that is the old one with the data of some code groups
// replaced by the bytes of their images (.smg files as extraction writes them), and nothing else
// changed.
//
// What changes: exactly the S3 records that extraction, with every row ticked, writes to a code
// group put (the first row in table order whose range holds the record's first address). Each
// keeps its place in the file, its length, its address and its line end; its data digits become
// the image's bytes at (address - start) and its checksum is computed anew. Digit pairs whose byte
// does not change stay as they were; new digits take the record's letter case (lower case when the
// record's hex letters are all lower case, else upper case). Every other byte of the file (the
// header, the table, every other record, S0 and S7 records, line ends, bytes that are no records)
// is copied as it is. Records are never added, removed or moved.
//
// Refusals (nothing is written, the output's target is untouched):
// - RepeatedCodeGroup: a code group given twice (`code_group`); NotListed: a code group the
//   superfile does not list (`code_group`).
// - NoSuchFile / NotASuperfile: as ListSuperfile() (`detail`).
// - BadImage: an image that is missing, not a regular file, or cannot be read (`code_group`,
//   `detail`).
// - NotWhole: the superfile is not whole as the check judges it (`problems`: the file cut short,
//   no end record, damaged records, S1/S2 records, a wrong record count). Gaps, records outside
//   every code group, overlapping ranges, bytes past a code group's end, bytes written twice and
//   empty code groups are no reason to refuse.
// - WrongSize: an image whose size is not that of the image extraction writes for its code group
//   (`code_group`, and in its PutGroup `image_size` and `expected_size`).
// - NotErased: an image that holds other bytes than FF where no record of its code group writes
//   (the gaps extraction fills with FF): `code_group`, and in its PutGroup `not_erased` and
//   `first_not_erased`. A put never adds records to carry them.
// - OutputFailed: the output cannot be created or written, or is one of the inputs (`detail`, as
//   common::AtomicFile words it); ReadFailed: the superfile could not be read to its end;
//   Stopped: the observer's KeepGoing() answered false.
// Otherwise (None) the output was moved into place whole (left to the system's cache, as the
// extraction's outputs are).
//
// Time and memory: one scan of the superfile (the check's own, which the put rides on), while a
// second thread writes the output a window of kPutWindowSize bytes at a time, behind the scan,
// from the scan's own reads (at most kept_reads chunks of them wait for it; what it does not find
// there it copies from the file, by the system's copy where that shares the data), rewriting the
// records that change as it passes them; the output's room is taken at once (where the system
// can), and the images are read on a third thread while the scan begins. Memory: the images
// themselves, one bit per image byte (which bytes records write), the reads waiting, and the
// check's (see check.h). Records out of address order cost nothing more: each takes its bytes
// from the image wherever they lie.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_copy.h"
#include "extractor/problems.h"
#include "extractor/target_scan.h"

namespace ostrel {

inline constexpr std::size_t kPutWindowSize = std::size_t{2} << 20;
inline constexpr std::size_t kPutKeptReads = 12;
// Records to rewrite less than this many bytes apart are read, rewritten and written as one.
inline constexpr std::size_t kPutJoin = 4096;

enum class PutError {
  None,
  RepeatedCodeGroup,
  NoSuchFile,
  NotASuperfile,
  NotListed,
  BadImage,
  NotWhole,
  WrongSize,
  NotErased,
  OutputFailed,
  ReadFailed,
  Stopped
};

// A code group and the image to put into it.
struct PutImage {
  int number = 0;
  std::string path;  // UTF-8
};

struct PutGroup {
  int number = 0;
  std::string cg;  // "CG5"; empty for -2 and -1
  std::string name;
  std::uint32_t start = 0;
  std::string image;                // the image's path, as given
  std::uint64_t image_size = 0;     // of the image file
  std::uint64_t expected_size = 0;  // of the image extraction writes
  std::uint64_t records = 0;        // records of the code group (good ones)
  std::uint64_t records_changed = 0;
  std::uint64_t bytes_changed = 0;     // data bytes of its records whose value changed
  std::uint64_t not_erased = 0;        // image bytes other than FF where no record writes
  std::uint64_t first_not_erased = 0;  // the address of the first of them
};

struct PutResult {
  PutError error = PutError::None;
  std::string detail;             // one line for errors that come from the system
  int code_group = 0;             // the code group an error is about
  std::vector<Problem> problems;  // NotWhole: what keeps the superfile from being whole
  std::vector<PutGroup> groups;   // in the order given
  bool Ok() const { return error == PutError::None; }
};

// The kinds of problem that keep a superfile from taking a put.
bool RefusesPut(ProblemKind kind);

struct PutOptions {
  // How the stretches without records to rewrite are copied (common::FileCopier): by default
  // the system's copy where it shares the data (FileCopier::FastestFor), else read and written;
  // the tests give their own, or nullptr to read and write.
  std::optional<common::SystemCopy> system_copy;
  // How many of the scan's reads (a chunk each) wait for the copy at most, so that it need not
  // read the file again; 0: the copy reads it all itself.
  std::size_t kept_reads = kPutKeptReads;
};

// Writes `output`: `superfile` with the code groups of `images` put back.
PutResult PutCodeGroups(std::string_view superfile, std::span<const PutImage> images, std::string_view output,
                        ExtractObserver* observer = nullptr, const PutOptions& options = {});

}  // namespace ostrel
