#include "common/file_io.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <utility>

#include "common/ascii.h"
#include "common/file_io_platform.h"
#include "common/hex.h"
#include "common/quote.h"

namespace common {

bool IsReservedDeviceName(std::string_view file_name) {
  // Windows drops trailing dots and spaces, and looks at the part before the first dot, itself
  // without trailing spaces: "nul", "NUL.txt", "Nul .tar.gz", "con..." all name a device.
  while (!file_name.empty() && (file_name.back() == '.' || file_name.back() == ' ')) file_name.remove_suffix(1);
  // Without a dot, find gives npos and substr keeps the whole name. Only the first dot counts:
  // "aux.tar.gz" is judged by "aux", but "my.aux" by "my".
  std::string_view base = file_name.substr(0, file_name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (const std::string_view word : {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"}) {
    if (EqualIgnoringAsciiCase(base, word)) return true;
  }
  // Keeps substr(3) in range and leaves at least one byte for the digit; an empty name also ends
  // here.
  if (base.size() < 4) return false;
  const std::string_view head = base.substr(0, 3);
  if (!EqualIgnoringAsciiCase(head, "COM") && !EqualIgnoringAsciiCase(head, "LPT")) return false;
  const std::string_view digit = base.substr(3);
  // "COM1" to "COM9" are reserved; "COM0" fails the range, and "COM10" leaves two bytes that match
  // no superscript below.
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // The superscript digits one to three (UTF-8 C2 B9, C2 B2, C2 B3) count as well.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

namespace temp_name {

namespace {

constexpr std::size_t kHexDigits = 16;
// Every temporary name has this exact length: prefix, 16 digits, a dash, 16 digits, suffix. IsFor
// relies on it to find the parts by position.
constexpr std::size_t kLength = kPrefix.size() + kHexDigits + 1 + kHexDigits + kSuffix.size();

// Writes the highest four bits first and keeps leading zeros, so 0x2A becomes fourteen zeros and
// "2a". A shorter form would break the fixed positions that IsFor reads.
void AppendHex(std::string& out, std::uint64_t value) {
  for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kLowerHexDigits[(value >> shift) & 0xF]);
}

// Upper case is refused because AppendHex writes lower case only, so such a name was not made by
// Make.
bool IsHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// splitmix64's finaliser: spreads every input bit over the whole result.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

// 64 bits from the system's source of randomness, or 0 where it has none. The device is made
// once per thread: making one looks up the processor's features, which costs more than the
// numbers drawn from it (a virtual machine traps those look-ups), and a run opens a file per
// code group.
std::uint64_t Random() {
  try {
    thread_local std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    return 0;
  }
}

}  // namespace

// FNV-1a over the file name alone, without its folder. The same name in two folders gives the same
// hash, which does no harm as leftovers are sought in one folder. A changed hash would no longer
// recognise temporaries that an earlier build left behind.
std::uint64_t TargetHash(const Path& target) {
  std::uint64_t hash = 0xCBF29CE484222325u;
  for (const char c : PathText(target.filename())) {
    // Without the cast, a byte above 0x7F would be sign-extended where char is signed, and the
    // hash would differ between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3u;
  }
  return hash;
}

std::uint64_t Unique() {
  // Fresh randomness each time (a forked process shares its parent's counter), and a counter
  // and the clock for a system without it; a clash that is left is caught by the exclusive create.
  static std::atomic<std::uint64_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The multiplier is odd, so different counter values give different products modulo 2^64, even
  // when two calls see the same clock reading.
  return Mix(Random() ^ Mix(now) ^ (counter.fetch_add(1, std::memory_order_relaxed) * 0xD1B54A32D192ED03u));
}

std::string Make(std::uint64_t target_hash, std::uint64_t unique) {
  std::string name;
  name.reserve(kLength);
  name += kPrefix;
  AppendHex(name, target_hash);
  name += '-';
  AppendHex(name, unique);
  name += kSuffix;
  return name;
}

bool IsFor(std::string_view name, std::uint64_t target_hash) {
  // The length is checked first: every fixed position used below is then inside the name.
  if (name.size() != kLength || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  const std::string_view hash = name.substr(kPrefix.size(), kHexDigits);
  const std::string_view unique = name.substr(kPrefix.size() + kHexDigits + 1, kHexDigits);
  if (name[kPrefix.size() + kHexDigits] != '-' || !IsHex(hash) || !IsHex(unique)) return false;
  std::string wanted;
  AppendHex(wanted, target_hash);
  // Only the hash part must match the target; the second group may be any 16 digits, since each
  // attempt draws its own.
  return hash == wanted;
}

}  // namespace temp_name

std::optional<std::vector<std::uint8_t>> ReadWholeFile(
    const Path& path, std::string& error, std::uint64_t limit,
    const std::function<std::string(std::uint64_t size)>& too_large) {
  InputFile in;
  if (!in.Open(path, error)) return std::nullopt;
  // Checked before the buffer is allocated, so an oversized file costs no memory. An empty
  // too_large falls back to the general message.
  if (in.Size() > limit) {
    error = too_large ? too_large(in.Size()) : CannotReadToItsEnd(PathText(path));
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.Size()));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const std::size_t n = in.Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  // The size was taken at opening, so one more byte is asked for to notice a file that has grown.
  // With a size of 10, getting only 8 bytes fails, and so does getting an 11th.
  std::uint8_t more = 0;
  if (got != bytes.size() || in.Read(&more, 1) != 0) {
    error = CannotReadToItsEnd(PathText(path));
    return std::nullopt;
  }
  return bytes;
}

namespace {

namespace sys = file_io_platform;

std::string QuotedPath(const Path& p) { return Quoted(PathText(p)); }

// Why the target could not be followed to the file it names (FinalTarget's `code`; `link` the
// link that stopped it); `what` as in "cannot create".
std::string NotFollowed(const char* what, const Path& target, const Path& link, int code) {
  // kForeignLink is a code of the platform layer, not a system error number, so it gets its own
  // text instead of SystemErrorText.
  if (code == sys::kForeignLink) {
    return "cannot replace " + QuotedPath(target) + ": " + (link == target ? std::string("it") : QuotedPath(link)) +
           " is another user's symbolic link in a sticky folder that everyone may write to";
  }
  return std::string("cannot ") + what + " " + QuotedPath(target) + ": " + SystemErrorText(code);
}

// Refuses `looked_at` when it is one of `inputs` (SameFile); the message names `shown`.
bool NotAnInput(const Path& looked_at, const Path& shown, std::span<const Path> inputs, std::string& error) {
  // SameFile is false for a path that cannot be identified, so an output that does not exist yet
  // passes.
  for (const Path& input : inputs) {
    if (SameFile(looked_at, input)) {
      error = "cannot write " + QuotedPath(shown) + ": it is the input " + QuotedPath(input);
      return false;
    }
  }
  return true;
}

// Whether a finished file may be moved over what `standing` found; messages name `shown`.
bool Replaceable(const sys::Standing& standing, const Path& shown, std::string& error) {
  using Kind = sys::Standing::Kind;
  switch (standing.kind) {
    case Kind::Nothing:
    case Kind::File: return true;
    case Kind::Folder: error = "cannot replace " + QuotedPath(shown) + ": a folder stands there"; return false;
    case Kind::NotRegular: error = "cannot replace " + QuotedPath(shown) + ": it is not a regular file"; return false;
    case Kind::Refused: break;
  }
  // Only Refused gets here; it alone carries a system code and a note.
  error = "cannot replace " + QuotedPath(shown) + ": " + SystemErrorText(standing.code) + standing.note;
  return false;
}

std::string NotOpen(const Path& target) { return "cannot write " + QuotedPath(target) + ": the file is not open"; }

}  // namespace

Path file_io_platform::FolderOf(const Path& file) {
  // A bare "a.bin" has an empty parent path; "." gives the system calls a folder they can open.
  return file.has_parent_path() ? file.parent_path() : PathFromText(".");
}

bool SameFile(const Path& a, const Path& b) {
  sys::FileId id_a, id_b;
  // False means "different" or "could not be identified": two missing files are not the same file,
  // even under one path.
  return sys::IdentityOf(a, id_a) == 0 && sys::IdentityOf(b, id_b) == 0 && id_a == id_b;
}

bool StdoutIs(const Path& file) {
  sys::FileId out, id;
  return sys::StdoutIdentity(out) == 0 && sys::IdentityOf(file, id) == 0 && out == id;
}

bool CheckNotAnInput(const Path& output, std::span<const Path> inputs, std::string& error) {
  return NotAnInput(output, output, inputs, error);
}

bool CheckReplaceable(const Path& target, std::string& error, std::span<const Path> inputs) {
  // Takes the same steps in the same order as the start of Open, but makes no temporary. Publish
  // looks again, since the answer can go out of date.
  if (!NotAnInput(target, target, inputs, error)) return false;
  Path final;
  // On failure, `final` holds the link that stopped the search, which the message names.
  if (const int code = sys::FinalTarget(target, final)) {
    error = NotFollowed("replace", target, final, code);
    return false;
  }
  return Replaceable(sys::LookAt(final, sys::SystemNameOf(final)), target, error);
}

// ---- InputFile ----

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    // Leaves the source without a handle, so that only one object closes the file.
    handle_ = std::exchange(other.handle_, sys::kNoHandle);
    size_ = other.size_;
    position_ = other.position_;
  }
  return *this;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const Path& path, std::string& error) {
  Close();
  const int code = sys::OpenInput(path, handle_, size_);
  // A failed opening leaves the object closed with size 0, even if another file was open in it
  // before.
  if (code != 0) {
    handle_ = sys::kNoHandle;
    size_ = 0;
    error = "cannot open " + QuotedPath(path) + ": " +
            (code == sys::kNotRegular ? "not a regular file" : SystemErrorText(code));
    return false;
  }
  position_ = 0;
  return true;
}

bool InputFile::IsOpen() const { return handle_ != sys::kNoHandle; }
std::uint64_t InputFile::Size() const { return size_; }

std::size_t InputFile::Read(void* buffer, std::size_t n) {
  // Moves on only by what was actually read, so a short read is continued from the right place
  // next time.
  const std::size_t got = ReadAt(position_, buffer, n);
  position_ += got;
  return got;
}

// Repeats because one system read may give less than was asked. A result below n means that a read
// gave nothing; the cause is not reported. position_ stays put, so reads by offset do not disturb
// a sequence of Read calls.
std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
  if (!IsOpen()) return 0;
  std::size_t done = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  while (done < n) {
    const std::size_t got = sys::ReadSome(handle_, offset + done, p + done, n - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

void InputFile::Close() {
  // Also runs when nothing is open, from Open and the destructor, so sys::Close has to accept
  // kNoHandle.
  sys::Close(handle_);
  size_ = position_ = 0;
}

// ---- AtomicFile ----

AtomicFile::AtomicFile(AtomicFile&& other) noexcept { *this = std::move(other); }

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Abort();
    handle_ = std::exchange(other.handle_, sys::kNoHandle);
    finished_ = std::exchange(other.finished_, false);
    durability_ = other.durability_;
    target_ = std::move(other.target_);
    final_ = std::move(other.final_);
    temp_ = std::move(other.temp_);
    inputs_ = std::move(other.inputs_);
    final_system_ = std::move(other.final_system_);
    temp_system_ = std::move(other.temp_system_);
    length_ = other.length_.load();
    room_ = std::exchange(other.room_, 0);
    no_room_ = std::exchange(other.no_room_, false);
    other.target_.clear();
    other.final_.clear();
    other.temp_.clear();
    other.inputs_.clear();
    other.final_system_.clear();
    other.temp_system_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { Abort(); }

// Abort keeps target_, so later messages can still name the file.
std::string AtomicFile::AbortWith(const char* what, int code) {
  std::string message = std::string("cannot ") + what + " " + QuotedPath(target_) + ": " + SystemErrorText(code);
  Abort();
  return message;
}

// Refusals come before the temporary is made, so a refused target leaves no new file behind. The
// object may be used again: whatever it still held is aborted first.
bool AtomicFile::Open(const Path& target, std::string& error, std::span<const Path> inputs) {
  Abort();
  target_ = target;
  inputs_.assign(inputs.begin(), inputs.end());
  length_ = 0;
  durability_ = Durability::Disk;
  if (!NotAnInput(target_, target_, inputs_, error)) return false;
  if (const int code = sys::FinalTarget(target, final_)) {
    error = NotFollowed("create", target_, final_, code);
    return false;
  }
  // The target as the system takes it, made once, now: a later change of the current folder does
  // not move the file.
  final_system_ = sys::SystemNameOf(final_);
  const sys::Standing standing = sys::LookAt(final_, final_system_);
  if (!Replaceable(standing, target_, error)) return false;

  // The temporary stands beside the final file because a rename cannot cross file systems.
  const Path folder = sys::FolderOf(final_);
  const sys::SystemName folder_system = sys::SystemNameOf(folder);
  const std::uint64_t hash = temp_name::TargetHash(final_);
  // Done before this object's own temporary exists, as that one will carry the same hash.
  sys::RemoveStaleTemporaries(folder_system, hash);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temp_name::Make(hash, temp_name::Unique());
    sys::SystemName candidate = sys::InFolder(folder_system, name);
    const int code = sys::CreateTemporary(candidate, standing, handle_);
    // Only a taken name is worth another try; any other code would most likely come back, so it
    // ends the loop at once.
    if (code == sys::kNameTaken) continue;
    if (code != 0) {
      error = AbortWith("create", code);
      return false;
    }
    finished_ = false;
    temp_ = folder / PathFromText(name);
    temp_system_ = std::move(candidate);
    return true;
  }
  // Reached only when all 100 names were taken.
  error = AbortWith("create", sys::NameTakenError());
  return false;
}

// False after Finish although the handle is still held until Publish, so late writes are refused.
bool AtomicFile::IsOpen() const { return handle_ != sys::kNoHandle && !finished_; }

bool AtomicFile::WriteAt(std::uint64_t offset, const void* data, std::size_t n, std::string& error) {
  if (!IsOpen()) {
    error = NotOpen(target_);
    return false;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  // One call may write only a part. WriteSome must make progress or return a code, or this loop
  // would not end.
  while (done < n) {
    std::size_t wrote = 0;
    if (const int code = sys::WriteSome(handle_, offset + done, p + done, n - done, wrote)) {
      error = AbortWith("write", code);
      return false;
    }
    done += wrote;
  }
  // The length is the furthest end written, whatever the order: bytes 100 to 200 first and 0 to
  // 100 after still give 200.
  GrowTo(offset + n);
  return true;
}

bool AtomicFile::Append(const void* data, std::size_t n, std::string& error) {
  // Reads the length and then writes there, so two Append calls at once could pick the same
  // offset; threads that share the file need WriteAt with offsets of their own.
  return WriteAt(Length(), data, n, error);
}

void AtomicFile::GrowTo(std::uint64_t end) {
  std::uint64_t length = length_.load(std::memory_order_relaxed);
  // Raises the length to a maximum without a lock. A failed exchange reloads `length`, and the
  // loop stops once another thread has gone further: from 50, ends 70 and 80 give 80 in either
  // order. Relaxed order is enough, as no other data is handed over through this number.
  while (length < end && !length_.compare_exchange_weak(length, end, std::memory_order_relaxed)) {
  }
}

bool AtomicFile::Truncate(std::uint64_t length, std::string& error) {
  if (!IsOpen()) {
#ifdef _WIN32
    error = NotOpen(target_);
#else
    error = AbortWith("write", EBADF);
#endif
    return false;
  }
  if (const int code = sys::Resize(handle_, length)) {
    error = AbortWith("write", code);
    return false;
  }
  // Set outright, since GrowTo can only raise it; the next Append continues from here.
  length_ = length;
  return true;
}

// Publish is not tried when Finish fails, so incomplete content does not reach the target.
bool AtomicFile::Commit(std::string& error) { return Finish(error) && Publish(error); }

void AtomicFile::SetAsideRoom(std::uint64_t length) {
  if (!IsOpen()) return;
  const std::lock_guard<std::mutex> lock(room_mutex_);
  if (no_room_ || length <= room_) return;
  // Steps of the room already set aside (1 to 32 MiB), so that a file growing write by write
  // makes few calls and a small one takes little.
  constexpr std::uint64_t kLeast = std::uint64_t{1} << 20, kMost = std::uint64_t{32} << 20;
  const std::uint64_t to = std::max(length, room_ + std::clamp(room_, kLeast, kMost));
  // Not supported, or no room: the writes find out for themselves. A call that fails may have
  // set some room aside all the same, which Finish() then gives back.
  if (sys::SetAsideRoom(handle_, room_, to) != 0) no_room_ = true;
  room_ = to;
}

bool AtomicFile::Finish(std::string& error, Durability durability) {
  if (!IsOpen()) {
    error = NotOpen(target_);
    return false;
  }
  // The room set aside past the end goes back (cutting a file to its own size frees it).
  if (room_ > Length()) {
    if (const int code = sys::Resize(handle_, Length())) {
      error = AbortWith("write", code);
      return false;
    }
    room_ = 0;
  }
  if (durability == Durability::Disk) {
    if (const int code = sys::FlushToDisk(handle_)) {
      error = AbortWith("write", code);
      return false;
    }
  }
  if (const int code = sys::EndWriting(handle_)) {
    error = AbortWith("write", code);
    return false;
  }
  finished_ = true;
  durability_ = durability;
  return true;
}

bool AtomicFile::Publish(std::string& error) {
  // A call that comes too early only fails: nothing is aborted, and an open file can still be
  // written and finished.
  if (handle_ == sys::kNoHandle || !finished_ || temp_.empty()) {
    error = "cannot replace " + QuotedPath(target_) + ": the file is not finished";
    return false;
  }
  // Something other than a file, or one of the inputs, may have been put there since Open().
  if (!NotAnInput(final_, target_, inputs_, error) ||
      !Replaceable(sys::LookAt(final_, final_system_), target_, error)) {
    Abort();
    return false;
  }
  // Until this succeeds the target still holds its old content.
  if (const int code = sys::MoveIntoPlace(handle_, temp_system_, final_system_, durability_ == Durability::Disk)) {
    error = AbortWith("replace", code);
    return false;
  }
  // The temporary has become the target, so its name is forgotten; the destructor's Abort must not
  // be given it.
  temp_.clear();
  temp_system_.clear();
  finished_ = false;
  return true;
}

void AtomicFile::Abort() {
  // Called in every state, even with nothing open, so Discard has to accept an empty name and no
  // handle. The target itself is not touched.
  sys::Discard(handle_, temp_system_);
  temp_.clear();
  temp_system_.clear();
  finished_ = false;
}

bool WriteFileAtomically(const Path& target, std::span<const std::span<const std::uint8_t>> pieces, std::string& error,
                         std::span<const Path> inputs) {
  AtomicFile out;
  // An early return leaves the cleaning up to the destructor of `out`. With no pieces at all, the
  // result is an empty file.
  if (!out.Open(target, error, inputs)) return false;
  for (const auto& piece : pieces) {
    if (!out.Append(piece.data(), piece.size(), error)) return false;
  }
  return out.Commit(error);
}

}  // namespace common
