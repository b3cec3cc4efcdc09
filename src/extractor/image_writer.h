// Writes the records of one code group as the memory image of that code group: a record's bytes
// go to offset address - start; a gap before a record is filled with FF bytes (erased flash); a
// record that goes back overwrites the bytes it covers and keeps the bytes after them. The file
// ends with the highest byte written; a record with no data bytes changes nothing.
//
// Writes are gathered in memory, in a buffer of the run size: a record that continues the one
// before it (or rewrites part of it) extends that piece, any other starts a piece of its own. When
// the buffer or its list of pieces is full, and at Flush(), the pieces go to the target sorted by
// offset, those that touch or overlap joined into one write (the later record's bytes winning
// where they overlap), so records in any order cost about one write per buffer, not one per
// record. A record longer than the buffer goes to the target directly, but for its first bytes
// up to a multiple of the block size (the run size's power of two) and its last ones from the
// last such multiple on: the first join the buffer, which goes out with them, the last stay in
// it. The bytes of records in rising order (the last bytes of one, the first bytes of the next)
// then go out in writes that start and end on multiples of the block size, which a file system
// takes in larger pages than writes that start and end anywhere.
//
// Several writers may also write one image side by side, each the records of one segment of the
// file, through a SharedImage (Origin::Shared). Such a writer fills only the short gaps between
// the pieces of one write; the SharedImage lets data of a later segment win over data of an
// earlier one, and any data win over FF, whatever order the writes come in, and the caller fills
// the bytes that no writer wrote (SharedImage::Gaps) once all are done. Small records far from
// the ones before them (a record moved far away in the file) are kept aside, up to a buffer's
// worth, and go out with the first run that reaches them, so that the record and its neighbours
// are one write; those left go out at Flush(), or when the buffer is full, as a run of their own
// (sorted, near ones joined). A run that is full goes out up to a multiple of half the run size
// in the image (its last bytes begin the next run), so records in rising order are written in
// pieces that start and end there: a file system takes those in larger pages.
//
// A gap longer than the buffer is not filled at once: it is kept as a hole, and records that go
// back into it later take their bytes out of it, so that the bytes of records out of order are
// not written twice (FF first, then the data). The holes left are filled at Flush(), or when more
// than kMaxHoles are kept, so they take a few KiB at most.
//
// Before the image grows, the target is asked whether it may (ImageTarget::Reserve). A long gap
// is filled piece by piece, and the stop check (SetStopCheck) is asked after every
// kStopCheckBytes of it, so that a stop is heard within a long fill.
//
// Error contract: Put() and Flush() return false when the target failed or refused to grow, or
// the stop check said stop (then Stopped()); Error() holds the one-line message, and every later
// call fails at once without writing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/file_io.h"

namespace ostrel {

// What a run that was told to stop gives as its reason.
inline constexpr const char* kStoppedText = "stopped";

// Where an image goes.
class ImageTarget {
 public:
  virtual ~ImageTarget() = default;
  // Writes all n bytes at `offset`; the target grows as needed. Writers of different parts of
  // an image may call it from different threads at once, for different ranges.
  virtual bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string& error) = 0;
  // Empties the target, to write the image again from the start.
  virtual bool Clear(std::string& error) = 0;
  // Called before the target grows to `length` bytes (by a gap fill or by data); false, with
  // the reason, when it must not.
  virtual bool Reserve(std::uint64_t /*length*/, std::string& /*error*/) { return true; }
};

class AtomicFileTarget final : public ImageTarget {
 public:
  explicit AtomicFileTarget(common::AtomicFile& file) : file_(file) {}  // not owned
  bool WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::string& error) override {
    return file_.WriteAt(offset, data, n, error);
  }
  bool Clear(std::string& error) override { return file_.Truncate(0, error); }
  // The file sets room aside as the image grows (a hint to the volume, never a refusal).
  bool Reserve(std::uint64_t length, std::string&) override {
    file_.SetAsideRoom(length);
    return true;
  }

 private:
  common::AtomicFile& file_;
};

enum class FillEnd { Done, Failed, Stopped };

// FF bytes (erased flash) from `from` to `to`, written from `buffer` (filled with FF here) in
// pieces that start, but for the first, on a multiple of its size, each piece reserved first
// (ImageTarget::Reserve). `keep_going`, when given, is asked while bytes are left, before the
// piece that would take what was written since it was last asked past
// MemoryImageWriter::kStopCheckBytes. Failed: the reason is in `error`.
FillEnd FillErased(ImageTarget& target, std::uint64_t from, std::uint64_t to, std::span<std::uint8_t> buffer,
                   const std::function<bool()>& keep_going, std::string& error);

// An image that several writers write side by side, each the records of one segment of the
// file (segment 0 first). Writes that overlap reach the target one after the other, in the
// order it takes them; it keeps, for every byte written, whether it holds data or FF and which
// segment wrote it, so that each byte ends as one scan in file order leaves it: the data of the
// latest segment that has data there, else FF. Its memory follows the number of separate ranges
// written; past kMaxRanges it says Overflowed() (the caller then writes the image in one piece).
class SharedImage {
 public:
  static constexpr std::size_t kMaxRanges = 1 << 15;
  using Range = std::pair<std::uint64_t, std::uint64_t>;  // [first, second)

  explicit SharedImage(ImageTarget& target) : target_(target) {}  // not owned
  ImageTarget& Target() { return target_; }

  // The n bytes at `offset` for `segment`; the ranges `ff` (rising, inside) are FF filling gaps.
  bool Write(unsigned segment, std::uint64_t offset, const std::uint8_t* data, std::size_t n, std::span<const Range> ff,
             std::string& error);
  // The bytes below `length` that no writer wrote, rising. Call when every writer is done.
  std::vector<Range> Gaps(std::uint64_t length) const;
  bool Overflowed() const;

 private:
  struct Owner {
    std::uint64_t start;
    unsigned segment;
    bool data;
  };
  void Assign(std::uint64_t from, std::uint64_t to, Owner owner);

  ImageTarget& target_;
  mutable std::mutex mutex_;
  std::condition_variable done_;           // a write under way has ended
  std::map<std::uint64_t, Owner> ranges_;  // by end
  std::vector<Range> in_flight_;           // the writes under way, at most one per writer
};

class MemoryImageWriter {
 public:
  static constexpr std::size_t kDefaultRunSize = 64 * 1024;
  static constexpr std::uint64_t kStopCheckBytes = std::uint64_t{64} << 20;
  static constexpr std::size_t kMaxHoles = 1024;
  // Origin::Shared: records of at most this many bytes may be kept aside; gaps of at most this
  // many bytes between the pieces of a run are filled within its writes.
  static constexpr std::size_t kMaxStray = 256;
  static constexpr std::size_t kJoinGap = 4096;
  // Zero: the writer fills every gap from offset 0 on. Shared: through a SharedImage (see above).
  enum class Origin { Zero, Shared };

  explicit MemoryImageWriter(ImageTarget& target, std::size_t run_size = kDefaultRunSize);  // target not owned
  // Writes the records of `segment` into `image` (not owned), side by side with other writers.
  MemoryImageWriter(SharedImage& image, unsigned segment, std::size_t run_size = kDefaultRunSize);

  // Asked during long gap fills; false stops the writer.
  void SetStopCheck(std::function<bool()> keep_going) { keep_going_ = std::move(keep_going); }

  // The bytes of a record at `offset` from the code group's start.
  bool Put(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // The bytes of records that follow each other at `offset`, but for the `holes` between them
  // (rising, each with bytes on both sides), which no record of them covers: as Put() of each
  // piece between the holes, in rising order. A shared writer sends such a stretch, when longer
  // than the run, as it does a long record, the holes as FF that any data wins over, or as the
  // bytes of records it kept aside: it writes into `bytes` there.
  bool PutSpaced(std::uint64_t offset, std::span<std::uint8_t> bytes, std::span<const SharedImage::Range> holes);
  // Writes what the run holds and fills the holes left.
  bool Flush();
  // The image's length: the highest byte written + 1.
  std::uint64_t Length() const { return length_; }
  // Whether any byte was written; the offset of the first record's first byte; whether a
  // record after it began below the end of the bytes written before it.
  bool HasData() const { return has_data_; }
  std::uint64_t First() const { return first_; }
  bool WentBack() const { return went_back_; }
  bool Failed() const { return failed_; }
  bool Stopped() const { return stopped_; }
  const std::string& Error() const { return error_; }

 private:
  // Bytes of the image held in run_: `offset` in the image, `at` in run_.
  struct Piece {
    std::uint64_t offset;
    std::uint32_t at;
    std::uint32_t length;
    std::uint64_t order = 0;  // Origin::Shared: the Put() that gave it, to tell older from newer
  };

  bool WriteRun();
  // Origin::Zero: records longer than the run, and those that are not.
  bool PutLong(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  bool PutShort(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  bool WriteTarget(std::uint64_t offset, const std::uint8_t* data, std::size_t n);
  bool FillGap(std::uint64_t from, std::uint64_t to);
  // Takes [from, to) out of the holes.
  void Carve(std::uint64_t from, std::uint64_t to);
  bool FillHoles();
  // Origin::Shared.
  // A record or stretch at [offset, end) begins: counted, the room reserved, first_ and
  // went_back_ kept; false when the target refused.
  bool StartShared(std::uint64_t offset, std::uint64_t end);
  bool PutShared(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // `holes`: see PutSpaced(); `bytes` is written only inside them.
  bool PutLongShared(std::uint64_t offset, std::span<std::uint8_t> bytes, std::span<const SharedImage::Range> holes);
  // Continues the last piece when the bytes lie inside it or right after it.
  bool AppendToLast(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  void Widen(std::uint64_t offset, std::uint64_t end);  // the run's reach takes in [offset, end)
  bool KeepAside(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Moves into `taken` the pieces kept aside that touch [low, high], and those that touch them
  // in turn: a piece kept aside that overlaps another must go out with it, the later one winning.
  void TakeTouching(std::uint64_t low, std::uint64_t high, std::vector<Piece>& taken);
  void TakeAside();  // the records kept aside within the run's reach become pieces of it
  bool WriteAside();
  bool WriteRunShared();
  bool WriteRunAligned(std::size_t need);

  ImageTarget& target_;
  std::size_t capacity_;
  std::size_t max_pieces_;
  std::uint64_t align_;                     // Origin::Shared: a run that is full goes out up to a multiple of this
  std::uint64_t block_;                     // records longer than the run go out in writes cut at multiples of this
  std::unique_ptr<std::uint8_t[]> run_;     // allocated at the first Put()
  std::unique_ptr<std::uint8_t[]> joined_;  // where pieces are joined; allocated when first needed
  std::vector<Piece> pieces_;               // in the order written; the last one ends run_'s bytes
  std::size_t run_used_ = 0;                // bytes of run_ that pieces hold
  std::map<std::uint64_t, std::uint64_t> holes_;  // gaps not yet filled: end -> start
  // Origin::Shared: records kept aside (their bytes in aside_, pieces with `at` in it, sorted
  // by offset, those at one offset in the order put), the last one kept aside while it is, and
  // the last record not kept aside.
  std::unique_ptr<std::uint8_t[]> aside_;
  std::vector<Piece> aside_pieces_;
  std::size_t aside_used_ = 0;
  std::vector<Piece> taken_;  // scratch
  bool has_last_aside_ = false;
  Piece last_aside_{};
  std::uint64_t run_low_ = UINT64_MAX;  // Origin::Shared: the reach of the run's pieces (at least)
  std::uint64_t run_high_ = 0;
  std::vector<Piece> carried_;  // scratch: the pieces a full run keeps for the next
  bool took_aside_ = false;     // the run holds already the pieces kept aside that it reaches
  std::uint64_t puts_ = 0;      // Put() calls so far
  bool has_near_ = false;
  std::uint64_t near_from_ = 0;
  std::uint64_t near_to_ = 0;
  SharedImage* shared_ = nullptr;
  unsigned segment_ = 0;
  std::vector<SharedImage::Range> ff_;        // scratch: the gaps filled within one write
  std::vector<SharedImage::Range> filled_;    // scratch: holes filled by pieces kept aside
  std::vector<SharedImage::Range> spare_ff_;  // scratch
  std::uint64_t length_ = 0;
  Origin origin_;
  bool has_data_ = false;
  std::uint64_t first_ = 0;
  bool went_back_ = false;
  bool failed_ = false;
  bool stopped_ = false;
  std::function<bool()> keep_going_;
  std::string error_;
};

}  // namespace ostrel
