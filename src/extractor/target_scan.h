// The scan of a superfile's record area with the writing of the code groups' memory images, to
// any targets: each S3 record goes to the first slot, in slot order, whose range holds the
// record's first address, with all its bytes (see image_writer.h); records in no slot's range
// are passed over.
//
// A large area is cut into segments that are scanned side by side, one thread each, every
// thread reading, decoding and writing its own segment; nothing passes between the threads but
// progress. The segments write each code group's image through one SharedImage, wherever their
// records fall in it, a later segment's bytes winning over an earlier one's; once all are done,
// the bytes that no segment wrote are filled with FF. The images come out exactly as from one
// scan in file order: where that cannot be shown (the scan of a segment would not join the scan
// of the one before it, or a shared image kept too many separate ranges), the targets are
// emptied and the area is scanned again, in one piece.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/image_writer.h"
#include "extractor/record_scanner.h"
#include "extractor/slots.h"

namespace ostrel {

// What a window or a console shows while a run goes on. Called on the thread that runs the
// scan, never on another.
class ExtractObserver {
 public:
  virtual ~ExtractObserver() = default;
  // After each chunk of the superfile: bytes of the file scanned so far (counted from its
  // start) and the file's size.
  virtual void Progress(std::uint64_t done, std::uint64_t total) = 0;
  // The slot of the latest S3 record, nullptr while the records fall into no slot's range;
  // called only when it changes.
  virtual void Writing(const ExtractionSlot* slot) = 0;
  // Asked after each Progress() and each Writing(); false stops the run at once.
  virtual bool KeepGoing() = 0;
};

// Records that are not as they should be: a wrong checksum, characters that are no hex digits,
// an S3 too short for its address, or a record cut off by the end of the file.
struct BadRecords {
  std::uint64_t count = 0;
  std::optional<std::uint32_t> first_address;  // of the first in file order, where it could be read
  std::uint64_t first_offset = 0;              // file offset of the first one's "S"
  std::uint64_t starts_inside = 0;             // record starts that bad records' counts took in (those are lost)

  // Counts one more, in file order.
  void Add(const ScannedRecord& r);
  // Takes in the bad records of the area that follows.
  void Join(const BadRecords& later);
};

struct TargetScan {
  ScanEnd end = ScanEnd::Finished;
  BadRecords bad;
  std::vector<std::uint64_t> lengths;  // per slot, always one each (what was written when the scan did not finish)
  // Per slot: bytes at addresses in its range that went to an earlier slot whose range overlaps it.
  std::vector<std::uint64_t> shadowed;
  RecordTally tally;
  int failed_slot = -1;  // a target that failed; its message in `error`
  std::string error;
};

// Segments of at least this size are worth a thread of their own.
inline constexpr std::uint64_t kMinSegmentSize = 8u << 20;
inline constexpr unsigned kMaxSegments = 4;

// How many segments an area of `area` bytes is scanned in: `asked` when not 0 (at most one per
// byte), else one per processor the process may run on (common::UsableProcessors(); at most
// kMaxSegments) as far as each gets kMinSegmentSize bytes.
unsigned SegmentCount(std::uint64_t area, unsigned asked);

// The records of `source` from options.start on go to targets[i] for slots[i]. `segments` is
// the number of segments: 0 chooses one per processor (at most kMaxSegments) as far as each
// gets kMinSegmentSize bytes; tests set it to force a number.
TargetScan ExtractToTargets(ByteSource& source, std::span<const ExtractionSlot> slots,
                            std::span<ImageTarget* const> targets, ExtractObserver* observer,
                            const ScanOptions& options = {}, unsigned segments = 0);

}  // namespace ostrel
