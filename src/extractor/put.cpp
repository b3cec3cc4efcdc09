#include "extractor/put.h"

#include <algorithm>
#include <memory>

#include "common/file_io.h"
#include "common/quote.h"
#include "extractor/check.h"
#include "extractor/listing.h"
#include "extractor/slots.h"

namespace ostrel {

namespace {

// Copies the superfile to the output through a window that holds the bytes not yet written, so
// that records can be rewritten in it before they go out. Records come in file order, so the
// window only moves forward.
class PatchedCopy {
 public:
  PatchedCopy(common::InputFile& in, common::AtomicFile& out) : in_(in), out_(out), buffer_(new char[kPutWindowSize]) {}

  // The bytes [from, to) of the file, in the window, to be changed there; nullptr when they could
  // not be read or what went before could not be written (Failed() tells which).
  char* Hold(std::uint64_t from, std::uint64_t to) {
    if (from >= start_ && to <= start_ + length_) return buffer_.get() + (from - start_);
    if (!WriteUpTo(from)) return nullptr;
    start_ = from;
    length_ = in_.ReadAt(from, buffer_.get(), kPutWindowSize);
    if (length_ < to - from) {
      read_failed_ = true;
      return nullptr;
    }
    return buffer_.get();
  }

  // Writes everything up to `to`: the window, then the file's bytes after it.
  bool WriteUpTo(std::uint64_t to) {
    if (length_ != 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length_, to - start_));
      if (!out_.Append(buffer_.get(), n, error_)) return false;
      start_ += n;
      length_ = 0;
    }
    while (start_ < to) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPutWindowSize, to - start_));
      const std::size_t got = in_.ReadAt(start_, buffer_.get(), want);
      if (got != want) {
        read_failed_ = true;
        return false;
      }
      if (!out_.Append(buffer_.get(), got, error_)) return false;
      start_ += got;
    }
    return true;
  }

  bool ReadFailed() const { return read_failed_; }
  const std::string& Error() const { return error_; }

 private:
  common::InputFile& in_;
  common::AtomicFile& out_;
  std::unique_ptr<char[]> buffer_;
  std::uint64_t start_ = 0;  // the file offset of the window's first byte: all before it is written
  std::size_t length_ = 0;   // bytes in the window
  bool read_failed_ = false;
  std::string error_;
};

// One code group being put: its image, and which of its bytes records write.
struct Target {
  std::size_t group = 0;  // in PutResult::groups
  std::uint32_t start = 0;
  std::vector<std::uint8_t> image;
  std::vector<std::uint64_t> written;  // one bit per image byte
  std::uint64_t limit = 0;             // the highest offset written + 1: the extracted image's length
};

// The whole image, read in one piece into memory of its size.
bool ReadImage(const common::Path& path, std::vector<std::uint8_t>& image, std::string& error) {
  common::InputFile in;
  if (!in.Open(path, error)) return false;
  image.resize(static_cast<std::size_t>(in.Size()));
  std::size_t done = 0;
  while (done < image.size()) {
    const std::size_t n = in.ReadAt(done, image.data() + done, std::min<std::size_t>(image.size() - done, 16u << 20));
    if (n == 0) break;
    done += n;
  }
  if (done == image.size() && in.ReadAt(done, &done, 1) == 0) return true;
  error = common::CannotReadToItsEnd(common::PathText(path));
  return false;
}

// Marks the bits of [from, to).
void SetBits(std::vector<std::uint64_t>& bits, std::uint64_t from, std::uint64_t to) {
  while (from < to && (from & 63) != 0) {
    bits[from >> 6] |= std::uint64_t{1} << (from & 63);
    ++from;
  }
  while (from + 64 <= to) {
    bits[from >> 6] = ~std::uint64_t{0};
    from += 64;
  }
  while (from < to) {
    bits[from >> 6] |= std::uint64_t{1} << (from & 63);
    ++from;
  }
}

constexpr char kUpper[] = "0123456789ABCDEF";
constexpr char kLower[] = "0123456789abcdef";

// Rewrites the records of the code groups being put as the scan meets them (after the check has
// counted them).
class PutSink final : public BatchSink {
 public:
  PutSink(std::span<const ExtractionSlot> slots, std::vector<int> target_of_slot, std::vector<Target>& targets,
          std::vector<PutGroup>& groups, PatchedCopy& copy)
      : finder_(slots), target_of_slot_(std::move(target_of_slot)), targets_(targets), groups_(groups), copy_(copy) {}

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
      if (!Rewrite(r, batch.DataOf(r), target.image.data() + offset, group)) return false;
    }
    return true;
  }

 private:
  // The record's digits where its bytes change, and its checksum.
  bool Rewrite(const ScannedRecord& r, std::span<const std::uint8_t> old_data, const std::uint8_t* new_data,
               PutGroup& group) {
    std::size_t changed = 0;
    for (std::size_t i = 0; i < old_data.size(); ++i) changed += old_data[i] != new_data[i];
    if (changed == 0) return true;
    const std::size_t length = old_data.size();
    const std::uint64_t text_length = 14 + 2 * std::uint64_t{length};  // "S3", count, address, data, checksum
    char* text = copy_.Hold(r.file_offset, r.file_offset + text_length);
    if (text == nullptr) return false;
    bool lower = false;
    bool upper = false;
    for (std::uint64_t i = 2; i < text_length; ++i) {
      lower = lower || (text[i] >= 'a' && text[i] <= 'f');
      upper = upper || (text[i] >= 'A' && text[i] <= 'F');
    }
    const char* digits = lower && !upper ? kLower : kUpper;
    unsigned sum = static_cast<unsigned>(length + 5);
    for (int k = 0; k < 4; ++k) sum += (r.address >> (8 * k)) & 0xFF;
    for (std::size_t i = 0; i < length; ++i) {
      sum += new_data[i];
      if (old_data[i] == new_data[i]) continue;
      text[12 + 2 * i] = digits[new_data[i] >> 4];
      text[13 + 2 * i] = digits[new_data[i] & 15];
    }
    const unsigned checksum = ~sum & 0xFF;
    char* at = text + 12 + 2 * length;
    if (checksum != ((HexFieldValue(at, 2)) & 0xFF)) {
      at[0] = digits[checksum >> 4];
      at[1] = digits[checksum & 15];
    }
    ++group.records_changed;
    group.bytes_changed += changed;
    return true;
  }

  SlotFinder finder_;
  std::vector<int> target_of_slot_;  // per slot, its target or -1
  std::vector<Target>& targets_;
  std::vector<PutGroup>& groups_;
  PatchedCopy& copy_;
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
                        ExtractObserver* observer) {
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
  switch (OpenSuperfile(path, input, head, result.detail)) {
    case SuperfileError::None: break;
    case SuperfileError::NoSuchFile: return Refuse(std::move(result), PutError::NoSuchFile, 0, result.detail);
    case SuperfileError::Folder:
    case SuperfileError::NotASuperfile: return Refuse(std::move(result), PutError::NotASuperfile, 0, result.detail);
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
    result.groups.push_back(
        {.number = row->number, .cg = row->cg, .name = row->name, .start = row->start_address, .image = image.path});
    target_of_slot[s] = static_cast<int>(targets.size());
    Target target;
    target.group = result.groups.size() - 1;
    target.start = row->start_address;
    targets.push_back(std::move(target));
    inputs.push_back(common::PathFromText(image.path));
  }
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
    if (!ReadImage(image_path, targets[i].image, error)) {
      return Refuse(std::move(result), PutError::BadImage, images[i].number, error);
    }
    targets[i].written.assign((targets[i].image.size() + 63) / 64, 0);
    result.groups[i].image_size = targets[i].image.size();
  }

  common::AtomicFile out;
  std::string error;
  if (!out.Open(common::PathFromText(output), error, inputs)) {
    return Refuse(std::move(result), PutError::OutputFailed, 0, error);
  }
  PatchedCopy copy(input, out);
  PutSink sink(slots, std::move(target_of_slot), targets, result.groups, copy);
  FileSource source(input);
  CheckOptions options;
  options.also = &sink;
  const SuperfileCheck check = CheckSuperfileSource(source, observer, ScanOptions{}, options);
  if (copy.ReadFailed() || check.error == CheckError::ReadFailed) {
    return Refuse(std::move(result), PutError::ReadFailed, 0, common::CannotReadToItsEnd(superfile));
  }
  if (!copy.Error().empty()) return Refuse(std::move(result), PutError::OutputFailed, 0, copy.Error());
  if (check.error == CheckError::Stopped) return Refuse(std::move(result), PutError::Stopped, 0, kStoppedText);
  if (check.error != CheckError::None) return Refuse(std::move(result), PutError::NotASuperfile, 0, check.detail);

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

  if (!copy.WriteUpTo(source.Size())) {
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
