#include "extractor/put.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/file_copy.h"
#include "common/file_io.h"
#include "common/large_buffer.h"
#include "common/quote.h"
#include "extractor/check.h"
#include "extractor/listing.h"
#include "extractor/slots.h"

namespace ostrel {

namespace {

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

// A record to rewrite: its "S" in the file, its address and data length, and its new bytes (in
// the image, which outlives the copy).
struct Patch {
  std::uint64_t offset = 0;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;

  std::uint64_t End() const { return offset + 14 + 2 * std::uint64_t{length}; }  // "S3", count, address, data, sum
};

// The value of a hex digit (a good record holds nothing else).
constexpr std::array<std::uint8_t, 256> kDigitValue = [] {
  std::array<std::uint8_t, 256> v{};
  for (int c = 0; c < 10; ++c) v['0' + c] = static_cast<std::uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    v['A' + c] = static_cast<std::uint8_t>(10 + c);
    v['a' + c] = static_cast<std::uint8_t>(10 + c);
  }
  return v;
}();

unsigned PairValue(const char* text) {
  return kDigitValue[static_cast<unsigned char>(text[0])] * 16u + kDigitValue[static_cast<unsigned char>(text[1])];
}

// The two hex digits of each byte, in upper and in lower case.
using PairTable = std::array<std::array<char, 2>, 256>;
constexpr PairTable MakePairs(const char* digits) {
  PairTable t{};
  for (int v = 0; v < 256; ++v) t[static_cast<std::size_t>(v)] = {digits[v >> 4], digits[v & 15]};
  return t;
}
constexpr PairTable kUpperPairs = MakePairs(kUpper);
constexpr PairTable kLowerPairs = MakePairs(kLower);

// Rewrites one good S3 record's text in place: the digit pairs whose byte changes, in the
// record's letter case, and the checksum.
void Rewrite(char* text, const Patch& patch) {
  const std::size_t length = patch.length;
  const std::uint8_t* bytes = patch.data;
  const std::size_t text_length = 14 + 2 * length;
  unsigned lower = 0;
  unsigned upper = 0;
  for (std::size_t i = 2; i < text_length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    lower |= static_cast<unsigned>(c >= 'a' && c <= 'f');
    upper |= static_cast<unsigned>(c >= 'A' && c <= 'F');
  }
  const PairTable& pairs = lower && !upper ? kLowerPairs : kUpperPairs;
  unsigned sum = static_cast<unsigned>(length) + 5;
  for (int k = 0; k < 4; ++k) sum += (patch.address >> (8 * k)) & 0xFF;
  for (std::size_t i = 0; i < length; ++i) sum += bytes[i];
  char* data = text + 12;
  if (!(lower && upper)) {
    // Letters of one case only: every pair written anew in that case keeps those whose byte
    // stays, so the whole record is written without looking.
    for (std::size_t i = 0; i < length; ++i) std::memcpy(data + 2 * i, pairs[bytes[i]].data(), 2);
  } else {
    for (std::size_t i = 0; i < length; ++i) {
      if (PairValue(data + 2 * i) != bytes[i]) std::memcpy(data + 2 * i, pairs[bytes[i]].data(), 2);
    }
  }
  const unsigned checksum = ~sum & 0xFF;
  char* at = data + 2 * length;
  if (PairValue(at) != checksum) std::memcpy(at, pairs[checksum].data(), 2);
}

// Copies the superfile to the output on a thread of its own while the scan goes on, a window of
// kPutWindowSize bytes at a time, rewriting the records the scan queues (Queue) as they pass.
// A stretch of the file is copied only once the scan has gone past it (Passed), so that no
// patch can come for it later; the scan waits while kMaxPatches patches wait to be applied.
class PatchedCopy {
 public:
  static constexpr std::size_t kMaxPatches = 1 << 16;

  PatchedCopy(common::InputFile& in, common::AtomicFile& out, common::SystemCopy system, std::size_t max_pieces)
      : in_(in), out_(out), copier_(system), size_(in.Size()), max_pieces_(max_pieces), thread_([this] { Run(); }) {}
  ~PatchedCopy() { Stop(); }

  // Queues patches, in file order, and says that no patch will come for the bytes before
  // `passed`; false when the copy has failed.
  bool Queue(std::span<const Patch> patches, std::uint64_t passed) {
    std::unique_lock lock(mutex_);
    for (const Patch& patch : patches) {
      if (patches_.size() >= kMaxPatches) {
        queued_.notify_one();
        taken_.wait(lock, [&] { return patches_.size() < kMaxPatches || stop_; });
      }
      if (stop_) return false;
      patches_.push_back(patch);
      passed_ = std::max(passed_, patch.offset + 1);
    }
    if (stop_) return false;
    passed_ = std::max(passed_, passed);
    WakeIfWanted();
    return true;
  }
  // Bytes of the superfile as the scan has read them (`n` at `offset`), kept for the copy so that
  // it need not read them again: the part past what was offered before, while fewer than
  // `max_pieces` wait (else the copy reads them from the file).
  void Offer(std::uint64_t offset, const void* data, std::size_t n) {
    std::lock_guard lock(mutex_);
    const std::uint64_t from = std::max(offset, offered_);
    const std::uint64_t to = offset + n;
    if (from >= to) return;
    offered_ = to;
    if (pieces_.size() >= max_pieces_) return;
    std::unique_ptr<Piece> piece;
    if (spare_.empty()) {
      piece = std::make_unique<Piece>();
    } else {
      piece = std::move(spare_.back());
      spare_.pop_back();
    }
    piece->offset = from;
    const char* bytes = static_cast<const char*>(data) + (from - offset);
    piece->bytes.assign(bytes, bytes + (to - from));
    pieces_.push_back(std::move(piece));
  }
  // No patch will come for the bytes before `offset`.
  void Passed(std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    if (offset <= passed_) return;
    passed_ = offset;
    WakeIfWanted();
  }
  // Waits until the whole file is copied, asking `observer` (on this thread) now and then whether
  // to go on; false when it could not be copied or was stopped.
  bool Finish(ExtractObserver* observer) {
    Passed(size_);
    std::unique_lock lock(mutex_);
    while (!done_) {
      taken_.wait_for(lock, std::chrono::milliseconds(50));
      if (done_ || observer == nullptr) continue;
      lock.unlock();
      const bool go_on = observer->KeepGoing();
      lock.lock();
      if (!go_on) {
        stop_ = true;
        stopped_ = true;
        break;
      }
    }
    lock.unlock();
    queued_.notify_one();
    if (thread_.joinable()) thread_.join();
    return error_.empty() && !read_failed_ && !stopped_;
  }
  // Ends the copy where it is.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    queued_.notify_one();
    taken_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool ReadFailed() const { return read_failed_; }
  bool Stopped() const { return stopped_; }
  const std::string& Error() const { return error_; }

 private:
  void Run() {
    Copy();
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    taken_.notify_all();
  }
  void Copy() {
    std::vector<Patch> patches;
    std::uint64_t at = 0;
    while (at < size_) {
      std::uint64_t to = 0;
      {
        std::unique_lock lock(mutex_);
        wanted_ = std::min(size_, at + kPutWindowSize);
        waiting_ = true;
        queued_.wait(lock, [&] { return stop_ || passed_ >= wanted_ || patches_.size() >= kMaxPatches; });
        waiting_ = false;
        if (stop_) return;
        to = std::min({passed_, size_, at + kPutWindowSize});
        patches.clear();
        const auto taken =
            std::find_if(patches_.begin(), patches_.end(), [&](const Patch& p) { return p.offset >= to; });
        patches.assign(patches_.begin(), taken);
        patches_.erase(patches_.begin(), taken);
      }
      taken_.notify_all();
      // A record that begins in the window is rewritten whole in it.
      for (const Patch& p : patches) to = std::max(to, std::min(size_, p.End()));
      if (!CopyWindow(at, to, patches)) return Fail();
      at = to;
      Release(at);
    }
  }

  // A stretch of the superfile that the scan has read, kept for the copy.
  struct Piece {
    std::uint64_t offset = 0;
    std::vector<char> bytes;
    std::uint64_t End() const { return offset + bytes.size(); }
  };

  // The piece that holds `offset`, or nullptr; then `next` is where the next piece begins (or
  // kNoPosition).
  Piece* PieceAt(std::uint64_t offset, std::uint64_t& next) {
    std::lock_guard lock(mutex_);
    next = kNoPosition;
    for (const auto& piece : pieces_) {
      if (piece->End() <= offset) continue;
      if (piece->offset <= offset) return piece.get();
      next = piece->offset;
      break;
    }
    return nullptr;
  }
  // The pieces that end at or before `offset` go back to be used again.
  void Release(std::uint64_t offset) {
    std::lock_guard lock(mutex_);
    while (!pieces_.empty() && pieces_.front()->End() <= offset) {
      spare_.push_back(std::move(pieces_.front()));
      pieces_.pop_front();
    }
  }

  // The bytes [from, to) with `patches` (those that begin in it, in file order, none ending past
  // `to`) rewritten, from the pieces where they hold them, else from the file.
  bool CopyWindow(std::uint64_t from, std::uint64_t to, std::span<const Patch> patches) {
    std::size_t i = 0;
    while (from < to) {
      std::uint64_t next = 0;
      Piece* piece = PieceAt(from, next);
      const std::uint64_t end = std::min(to, piece ? piece->End() : next);
      std::size_t j = i;
      while (j < patches.size() && patches[j].End() <= end) ++j;
      // patches[j], if it begins before `end`, runs on past it: it is rewritten on its own.
      const std::uint64_t stop = j < patches.size() ? std::min(end, patches[j].offset) : end;
      if (stop > from) {
        const std::span<const Patch> in(patches.data() + i, j - i);
        if (piece) {
          char* text = piece->bytes.data() + (from - piece->offset);
          for (const Patch& p : in) Rewrite(text + (p.offset - from), p);
          if (!out_.WriteAt(from, text, static_cast<std::size_t>(stop - from), error_)) return false;
        } else if (!CopyFromFile(from, stop, in)) {
          return false;
        }
        from = stop;
        i = j;
      }
      if (j < patches.size() && patches[j].offset == from && from < to) {
        const Patch& p = patches[j];
        if (!Gather(from, p.End(), record_)) return false;
        Rewrite(record_.data(), p);
        if (!out_.WriteAt(from, record_.data(), record_.size(), error_)) return false;
        from = p.End();
        i = j + 1;
      }
    }
    return true;
  }

  // The bytes [from, to) into `bytes`, from the pieces where they hold them, else from the file.
  bool Gather(std::uint64_t from, std::uint64_t to, std::vector<char>& bytes) {
    bytes.resize(static_cast<std::size_t>(to - from));
    std::uint64_t at = from;
    while (at < to) {
      std::uint64_t next = 0;
      const Piece* piece = PieceAt(at, next);
      const std::uint64_t end = std::min(to, piece ? piece->End() : next);
      char* into = bytes.data() + (at - from);
      const std::size_t n = static_cast<std::size_t>(end - at);
      if (piece) {
        std::memcpy(into, piece->bytes.data() + (at - piece->offset), n);
      } else if (in_.ReadAt(at, into, n) != n) {
        read_failed_ = true;
        return false;
      }
      at = end;
    }
    return true;
  }

  // [from, to) from the file, with `patches` rewritten: the stretches without records to rewrite
  // are copied as they are (by the system where it can); a run of records to rewrite, each less
  // than kPutJoin bytes after the one before, is read, rewritten and written.
  bool CopyFromFile(std::uint64_t from, std::uint64_t to, std::span<const Patch> patches) {
    for (std::size_t i = 0; i < patches.size();) {
      std::size_t j = i;
      std::uint64_t end = patches[i].End();
      while (j + 1 < patches.size() && patches[j + 1].offset < end + kPutJoin) end = std::max(end, patches[++j].End());
      const std::uint64_t run = patches[i].offset;
      if (!CopyAsItIs(from, run)) return false;
      buffer_.resize(static_cast<std::size_t>(end - run));
      if (in_.ReadAt(run, buffer_.data(), buffer_.size()) != buffer_.size()) {
        read_failed_ = true;
        return false;
      }
      for (; i <= j; ++i) Rewrite(buffer_.data() + (patches[i].offset - run), patches[i]);
      if (!out_.WriteAt(run, buffer_.data(), buffer_.size(), error_)) return false;
      from = end;
    }
    return CopyAsItIs(from, to);
  }
  // The bytes [from, to) of the superfile, unchanged, to the same place in the output.
  bool CopyAsItIs(std::uint64_t from, std::uint64_t to) {
    if (from >= to) return true;
    switch (copier_.Copy(in_, from, out_, from, to - from, error_)) {
      case common::CopyEnd::Done: return true;
      case common::CopyEnd::ReadFailed: read_failed_ = true; return false;
      case common::CopyEnd::WriteFailed: return false;
    }
    return false;
  }
  // Wakes the copy's thread when it waits for what has come (a wake-up costs much on another
  // processor, so not for every batch). Under the lock.
  void WakeIfWanted() {
    if (waiting_ && (passed_ >= wanted_ || patches_.size() >= kMaxPatches)) queued_.notify_one();
  }
  void Fail() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    taken_.notify_all();
  }

  common::InputFile& in_;
  common::AtomicFile& out_;
  common::FileCopier copier_;
  const std::uint64_t size_;
  const std::size_t max_pieces_;
  std::mutex mutex_;
  std::condition_variable queued_;             // a patch or progress of the scan
  std::condition_variable taken_;              // patches taken off the queue
  std::vector<Patch> patches_;                 // in file order
  std::deque<std::unique_ptr<Piece>> pieces_;  // in file order, not overlapping
  std::vector<std::unique_ptr<Piece>> spare_;
  std::uint64_t offered_ = 0;  // the end of what Offer() has taken
  std::uint64_t passed_ = 0;
  std::uint64_t wanted_ = 0;  // what passed_ must reach for the copy's thread, while it waits
  bool waiting_ = false;
  bool stop_ = false;
  bool done_ = false;         // the copy's thread has ended
  bool stopped_ = false;      // Finish() was told to stop
  bool read_failed_ = false;  // written by the copy's thread, read after it ended
  std::string error_;
  std::vector<char> buffer_;  // of the copy's thread
  std::vector<char> record_;
  std::thread thread_;  // last: starts once the rest is ready
};

// The superfile as the check's scan reads it, each read also offered to the copy.
class TeeSource final : public ByteSource {
 public:
  TeeSource(common::InputFile& file, PatchedCopy& copy) : file_(file), copy_(copy) {}
  std::uint64_t Size() const override { return file_.Size(); }
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    const std::size_t got = file_.ReadAt(offset, buffer, n);
    copy_.Offer(offset, buffer, got);
    return got;
  }

 private:
  common::InputFile& file_;
  PatchedCopy& copy_;
};

// One code group being put: its image, and which of its bytes records write.
struct Target {
  std::size_t group = 0;  // in PutResult::groups
  std::uint32_t start = 0;
  common::LargeBuffer image;           // left uninitialised until read: its pages are touched once, by the read
  std::vector<std::uint64_t> written;  // one bit per image byte
  std::uint64_t limit = 0;             // the highest offset written + 1: the extracted image's length
};

// The images read on a thread of their own while the scan begins (a code group's records mostly
// come after others' in the file), a piece at a time; the scan waits for the bytes it needs.
class ImageLoader {
 public:
  static constexpr std::size_t kPiece = std::size_t{4} << 20;

  // `files` are the images, open, in the order of `targets`, whose images are allocated.
  ImageLoader(std::vector<Target>& targets, std::vector<common::InputFile>& files, std::vector<std::string> names)
      : targets_(targets),
        files_(files),
        names_(std::move(names)),
        ready_(std::make_unique<std::atomic<std::uint64_t>[]>(targets.size())),
        thread_([this] { Run(); }) {}
  ~ImageLoader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Waits until image `t` holds its bytes below `end` (or the reading has ended).
  void WaitFor(std::size_t t, std::uint64_t end) {
    if (ready_[t].load(std::memory_order_acquire) >= end) return;
    std::unique_lock lock(mutex_);
    read_.wait(lock, [&] { return ended_ || ready_[t].load(std::memory_order_acquire) >= end; });
  }
  // Waits for the end: false, with the image (its index) and the error, when one could not be
  // read whole.
  bool Finish(std::size_t& failed, std::string& error) {
    if (thread_.joinable()) thread_.join();
    failed = failed_;
    error = error_;
    return error_.empty();
  }

 private:
  void Run() {
    for (std::size_t t = 0; t < targets_.size() && error_.empty() && !stop_; ++t) Read(t);
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    read_.notify_all();
  }
  void Read(std::size_t t) {
    common::LargeBuffer& image = targets_[t].image;
    common::InputFile& in = files_[t];
    std::size_t done = 0;
    while (done < image.size() && !stop_) {
      const std::size_t n = in.ReadAt(done, image.data() + done, std::min(image.size() - done, kPiece));
      if (n == 0) break;
      done += n;
      ready_[t].store(done, std::memory_order_release);
      { std::lock_guard lock(mutex_); }  // a waiter is either waiting now or sees the new count
      read_.notify_all();
    }
    char more = 0;  // a file that grew since its size was taken is not read whole
    if (stop_ || (done == image.size() && in.ReadAt(done, &more, 1) == 0)) return;
    std::fill(image.data() + done, image.data() + image.size(), std::uint8_t{0xFF});  // defined, if unused
    error_ = common::CannotReadToItsEnd(names_[t]);
    failed_ = t;
  }

  std::vector<Target>& targets_;
  std::vector<common::InputFile>& files_;
  std::vector<std::string> names_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> ready_;  // per image: the bytes read so far
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable read_;
  bool ended_ = false;
  std::string error_;  // written by the thread, read after it ended
  std::size_t failed_ = 0;
  std::thread thread_;  // last: starts once the rest is ready
};

// Marks the bits of [from, to).
void SetBits(std::vector<std::uint64_t>& bits, std::uint64_t from, std::uint64_t to) {
  if (from >= to) return;
  const std::uint64_t first = from >> 6;
  const std::uint64_t last = (to - 1) >> 6;
  const std::uint64_t head = ~std::uint64_t{0} << (from & 63);
  const std::uint64_t tail = ~std::uint64_t{0} >> (63 - ((to - 1) & 63));
  if (first == last) {
    bits[first] |= head & tail;
    return;
  }
  bits[first] |= head;
  for (std::uint64_t w = first + 1; w < last; ++w) bits[w] = ~std::uint64_t{0};
  bits[last] |= tail;
}

// Rewrites the records of the code groups being put as the scan meets them (after the check has
// counted them).
class PutSink final : public BatchSink {
 public:
  PutSink(std::span<const ExtractionSlot> slots, std::vector<int> target_of_slot, std::vector<Target>& targets,
          std::vector<PutGroup>& groups, PatchedCopy& copy, ImageLoader& loader)
      : finder_(slots),
        target_of_slot_(std::move(target_of_slot)),
        targets_(targets),
        groups_(groups),
        copy_(copy),
        loader_(loader) {}

  bool Batch(const RecordBatch& batch) override {
    for (const ScannedRecord& r : batch.Records()) {
      if (r.kind == ScannedRecord::Damaged || r.kind == ScannedRecord::Cut) continue;
      const int slot = finder_.Find(r.address);
      if (slot == SlotFinder::kNone) continue;
      const int t = target_of_slot_[static_cast<std::size_t>(slot)];
      if (t < 0) continue;
      Target& target = targets_[static_cast<std::size_t>(t)];
      const std::uint64_t offset = r.address - target.start;
      target.limit = std::max(target.limit, offset + r.length);
      const std::uint64_t size = target.image.size();
      SetBits(target.written, offset, std::min(offset + r.length, size));
      // A bad record refuses the whole file (the check counts it); an image of the wrong size is
      // refused at the end.
      if (r.kind != ScannedRecord::Good || offset + r.length > size) continue;
      PutGroup& group = groups_[target.group];
      ++group.records;
      loader_.WaitFor(static_cast<std::size_t>(t), offset + r.length);
      Rewrite(r, batch.DataOf(r), target.image.data() + offset, group);
    }
    // The records come in file order: none of those to come begins before the last one here.
    const std::uint64_t passed = batch.Records().empty() ? 0 : batch.Records().back().file_offset + 1;
    const bool going = copy_.Queue(patches_, passed);
    patches_.clear();
    return going;
  }

 private:
  // Takes the record to rewrite when its bytes change.
  void Rewrite(const ScannedRecord& r, std::span<const std::uint8_t> old_data, const std::uint8_t* new_data,
               PutGroup& group) {
    if (std::memcmp(old_data.data(), new_data, old_data.size()) == 0) return;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < old_data.size(); ++i) changed += old_data[i] != new_data[i];
    ++group.records_changed;
    group.bytes_changed += changed;
    patches_.push_back({r.file_offset, r.address, r.length, new_data});
  }

  SlotFinder finder_;
  std::vector<int> target_of_slot_;  // per slot, its target or -1
  std::vector<Target>& targets_;
  std::vector<PutGroup>& groups_;
  PatchedCopy& copy_;
  ImageLoader& loader_;
  std::vector<Patch> patches_;  // of the batch, queued at its end
};

// The image bytes no record writes that are not FF: how many, and the first one's offset.
std::uint64_t NotErased(const Target& t, std::uint64_t& first) {
  std::uint64_t count = 0;
  for (std::size_t w = 0; w < t.written.size(); ++w) {
    const std::uint64_t bits = t.written[w];
    if (bits == ~std::uint64_t{0}) continue;
    const std::uint64_t base = std::uint64_t{w} * 64;
    const std::uint64_t end = std::min<std::uint64_t>(base + 64, t.image.size());
    for (std::uint64_t o = base; o < end; ++o) {
      if ((bits >> (o - base) & 1) == 0 && t.image[o] != 0xFF && count++ == 0) first = o;
    }
  }
  return count;
}

PutResult Refuse(PutResult result, PutError error, int code_group, std::string detail = {}) {
  result.error = error;
  result.code_group = code_group;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

bool RefusesPut(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::TableCut:
    case ProblemKind::NoEndRecord:
    case ProblemKind::Damaged:
    case ProblemKind::UnreadDataRecords:
    case ProblemKind::RecordCount: return true;
    default: return false;
  }
}

PutResult PutCodeGroups(std::string_view superfile, std::span<const PutImage> images, std::string_view output,
                        ExtractObserver* observer, const PutOptions& options) {
  PutResult result;
  for (std::size_t i = 0; i < images.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (images[j].number == images[i].number) {
        return Refuse(std::move(result), PutError::RepeatedCodeGroup, images[i].number);
      }
    }
  }

  const common::Path path = common::PathFromText(superfile);
  common::InputFile input;
  SuperfileHead head;
  std::string detail;
  switch (OpenSuperfile(path, input, head, detail)) {
    case SuperfileError::None: break;
    case SuperfileError::NoSuchFile: return Refuse(std::move(result), PutError::NoSuchFile, 0, detail);
    case SuperfileError::Folder:
    case SuperfileError::NotASuperfile: return Refuse(std::move(result), PutError::NotASuperfile, 0, detail);
  }
  const Listing listing = ListSuperfileBytes(head);
  const std::vector<ExtractionSlot> slots = MakeSlots(listing.rows, EveryRow(listing.rows.size()), "");
  std::vector<int> target_of_slot(slots.size(), -1);
  std::vector<Target> targets;
  std::vector<common::Path> inputs = {path};
  for (const PutImage& image : images) {
    const auto row = std::find_if(listing.rows.begin(), listing.rows.end(),
                                  [&](const ListingRow& r) { return r.number == image.number; });
    if (row == listing.rows.end()) return Refuse(std::move(result), PutError::NotListed, image.number);
    const std::size_t s = static_cast<std::size_t>(row - listing.rows.begin());
    result.groups.push_back({.number = row->number,
                             .cg = CodeGroupTag(row->number),
                             .name = CodeGroupName(row->number),
                             .start = row->start_address,
                             .image = image.path});
    target_of_slot[s] = static_cast<int>(targets.size());
    Target target;
    target.group = result.groups.size() - 1;
    target.start = row->start_address;
    targets.push_back(std::move(target));
    inputs.push_back(common::PathFromText(image.path));
  }
  std::vector<common::InputFile> image_files(images.size());
  std::vector<std::string> image_names;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const common::Path& image_path = inputs[i + 1];
    const std::string quoted = common::Quoted(images[i].path);
    switch (common::KindOf(image_path)) {
      case common::PathKind::Missing:
        return Refuse(std::move(result), PutError::BadImage, images[i].number, "no such file: " + quoted);
      case common::PathKind::File: break;
      default:
        return Refuse(std::move(result), PutError::BadImage, images[i].number,
                      "cannot open " + quoted + ": not a regular file");
    }
    std::string error;
    if (!image_files[i].Open(image_path, error)) {
      return Refuse(std::move(result), PutError::BadImage, images[i].number, error);
    }
    targets[i].image = common::LargeBuffer(static_cast<std::size_t>(image_files[i].Size()));
    targets[i].written.assign((targets[i].image.size() + 63) / 64, 0);
    result.groups[i].image_size = targets[i].image.size();
    image_names.push_back(common::PathText(image_path));
  }
  ImageLoader loader(targets, image_files, std::move(image_names));

  common::AtomicFile out;
  std::string error;
  if (!out.Open(common::PathFromText(output), error, inputs)) {
    return Refuse(std::move(result), PutError::OutputFailed, 0, error);
  }
  // Room for the whole file at once: writing it then costs less, and a full disk shows now.
  if (!common::FileCopier::Preallocate(out, input.Size(), error)) {
    return Refuse(std::move(result), PutError::OutputFailed, 0, error);
  }
  PatchedCopy copy(input, out, options.system_copy.value_or(common::FileCopier::FastestFor(input)), options.kept_reads);
  PutSink sink(slots, std::move(target_of_slot), targets, result.groups, copy, loader);
  TeeSource source(input, copy);
  CheckOptions check_options;
  check_options.also = &sink;
  const SuperfileCheck check = CheckSuperfileSource(source, observer, ScanOptions{}, check_options);
  if (check.error != CheckError::None) {
    copy.Stop();  // a failed copy stops the scan: its reason comes first
    if (copy.ReadFailed() || check.error == CheckError::ReadFailed) {
      return Refuse(std::move(result), PutError::ReadFailed, 0, common::CannotReadToItsEnd(superfile));
    }
    if (!copy.Error().empty()) return Refuse(std::move(result), PutError::OutputFailed, 0, copy.Error());
    if (check.error == CheckError::Stopped) return Refuse(std::move(result), PutError::Stopped, 0, kStoppedText);
    return Refuse(std::move(result), PutError::NotASuperfile, 0, check.detail);
  }

  std::size_t unread = 0;
  if (!loader.Finish(unread, error)) {
    copy.Stop();
    return Refuse(std::move(result), PutError::BadImage, images[unread].number, error);
  }
  for (const Problem& p : check.problems) {
    if (RefusesPut(p.kind)) result.problems.push_back(p);
  }
  if (!result.problems.empty()) return Refuse(std::move(result), PutError::NotWhole, 0);
  for (const Target& t : targets) {
    PutGroup& group = result.groups[t.group];
    group.expected_size = t.limit;
    if (t.limit != t.image.size()) return Refuse(std::move(result), PutError::WrongSize, group.number);
  }
  for (const Target& t : targets) {
    PutGroup& group = result.groups[t.group];
    std::uint64_t first = 0;
    group.not_erased = NotErased(t, first);
    group.first_not_erased = std::uint64_t{t.start} + first;
    if (group.not_erased != 0) return Refuse(std::move(result), PutError::NotErased, group.number);
  }

  if (!copy.Finish(observer)) {
    if (copy.Stopped()) return Refuse(std::move(result), PutError::Stopped, 0, kStoppedText);
    if (copy.ReadFailed()) {
      return Refuse(std::move(result), PutError::ReadFailed, 0, common::CannotReadToItsEnd(superfile));
    }
    return Refuse(std::move(result), PutError::OutputFailed, 0, copy.Error());
  }
  if (!out.Finish(error, common::Durability::Cache) || !out.Publish(error)) {
    return Refuse(std::move(result), PutError::OutputFailed, 0, error);
  }
  return result;
}

}  // namespace ostrel
