// File access shared by the cores: a read-only input that others may read meanwhile, and an
// output that is written to a temporary file beside its target and moved into place only when
// complete, so that a failed or abandoned write never leaves a half-written file.
//
// Error contract: every operation that can fail returns false (or an empty optional) and puts one
// line into `error` that names the file and gives the system's reason, e.g.
//   cannot create "/tmp/x/out.bin": No such file or directory
// and changes nothing on the disk. Besides the system's reasons, these are reported:
//   cannot open "X": not a regular file          InputFile on a device, pipe, socket or folder
//                                                 (found without reading it or waiting on it)
//   cannot replace "X": a folder stands there     an output whose target is a folder
//   cannot replace "X": it is not a regular file  an output whose target is a device, a pipe, a
//                                                 socket or, on Windows, a reserved device name
//                                                 (NUL, CON, COM1, ...); nothing is created
//   cannot replace "X": File name too long        a target name the file system cannot hold
//                                                 (the system's text), found before writing
//   cannot replace "X": the file is not finished  Publish() before Finish()
//   cannot write "X": the file is not open        writing before Open() or after Finish()
//   cannot write "X": it is the input "Y"         an output that is one of the inputs it was
//                                                 given: the same file by another name, a
//                                                 symbolic link to it or a second hard link
//   cannot replace "X": Permission denied (the file is read-only)
//                                                 a file the caller may not write (POSIX; root
//                                                 may, as with cp); on Windows the read-only
//                                                 attribute, with the system's text for it
//   cannot replace "X": it is another user's symbolic link in a sticky folder that everyone
//   may write to                                  (POSIX) a link not followed, see below; "L"
//                                                 in place of "it" when the link is a later
//                                                 one of a chain
// Output targets are looked at in AtomicFile::Open() and again just before the rename in
// Publish(). A symbolic link at the target is followed to the file it finally names (through a
// chain of links; a dangling link names the file to create): that file is replaced, in its own
// folder, and the links stay as they are. A link is followed only where the kernel's protected
// symlinks rule would follow it: one that lies in a sticky folder that everyone may write to (as
// /tmp) must belong to the caller (its effective user) or to the folder's owner. A replaced file
// keeps its permission bits (and, where the system lets us, its owner); a new one gets the usual
// 0666 less the umask.
//
// Temporary files are named ".~po-HHHHHHHHHHHHHHHH-UUUUUUUUUUUUUUUU.tmp" (H: a hash of the
// target's file name, U: unique), whatever the length of the target's name. While a run holds
// one, it is locked (POSIX: flock; Windows: opened without delete sharing). AtomicFile::Open()
// removes the temporaries of the same target that an earlier run left when it was killed, found
// by the same hash in the same folder and by their lock being free; it never touches a live
// run's temporary or any name that does not follow the pattern exactly.
#pragma once

#include <atomic>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"

namespace common {

namespace file_io_detail {
// An open file as the system knows it, and a path in the form its file functions take.
#ifdef _WIN32
using Handle = void*;  // HANDLE
inline constexpr Handle kNoHandle = nullptr;
using SystemName = std::wstring;  // SystemPath()
#else
using Handle = int;  // file descriptor
inline constexpr Handle kNoHandle = -1;
using SystemName = std::string;
#endif
}  // namespace file_io_detail

// Display form of a path: UTF-8 on every platform.
std::string PathText(const Path& path);
// A path from UTF-8 text.
Path PathFromText(std::string_view utf8);

// The system's text for an error number (errno on POSIX, GetLastError() on Windows).
std::string SystemErrorText(int code);

enum class PathKind { Missing, File, Directory, Other };
PathKind KindOf(const Path& path);

// Whether `a` and `b` name one file, symbolic links followed: the same device and inode (POSIX),
// the same volume serial number and file id (Windows). False when either names nothing or cannot
// be looked at.
bool SameFile(const Path& a, const Path& b);

// Whether standard output writes to the file `file` names (a shell's "> FILE" or ">> FILE").
bool StdoutIs(const Path& file);

// Refuses an output that is one of `inputs` (SameFile): false, with
// `cannot write "OUTPUT": it is the input "INPUT"` in `error`. Writes nothing.
bool CheckNotAnInput(const Path& output, std::span<const Path> inputs, std::string& error);

// Whether a file name (UTF-8, no folder) is one that Windows takes as a device wherever it
// stands: NUL, CON, PRN, AUX, COM1-COM9, LPT1-LPT9 (also with a superscript 1-3), CONIN$, CONOUT$;
// in any case, with or without an extension, with trailing dots or spaces. Pure, so that it is
// the same on every platform; only the Windows build refuses such targets.
bool IsReservedDeviceName(std::string_view file_name);

// A regular file opened for reading only; other programs may read it but not write it meanwhile
// (on Windows, FILE_SHARE_READ; POSIX has no such lock). Open() refuses anything else (a device,
// a pipe, a folder) without reading from it or waiting on it.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  ~InputFile();

  bool Open(const Path& path, std::string& error);
  bool IsOpen() const;
  std::uint64_t Size() const;
  // Reads up to n bytes at the current position; returns the count read (0 at end or on error).
  std::size_t Read(void* buffer, std::size_t n);
  // Reads up to n bytes at `offset` without moving the position.
  std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t n);
  std::uint64_t Position() const { return position_; }
  void Close();

 private:
  friend class FileCopier;  // copies through the system (file_copy.h)
  file_io_detail::Handle handle_ = file_io_detail::kNoHandle;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

// Reads a whole file of at most `limit` bytes. Returns nullopt and sets `error` when it cannot be
// opened or read to its end (a file that changes its size while it is read is not read whole);
// a larger file is refused unread, `error` being too_large(its size).
std::optional<std::vector<std::uint8_t>> ReadWholeFile(
    const Path& path, std::string& error, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max(),
    const std::function<std::string(std::uint64_t size)>& too_large = {});

// How Finish() leaves the data: forced to the disk, or in the system's cache, to be written back
// by the system soon after (a power cut in that time may lose them; a crash of the program
// does not).
enum class Durability { Disk, Cache };

// An output file that appears at its target only when Commit() succeeds.
// The data go to a new temporary file in the target's folder (the folder of the file a symbolic
// link names); Commit() flushes it to disk and renames it over the target. Abort(), or
// destruction without a successful Commit(), removes the temporary file and leaves any existing
// target untouched. Open() refuses a target that is not a regular file (see above), and one that
// is any of `inputs`, the files the output is made from (CheckNotAnInput), before anything is
// created; Publish() looks at both once more.
class AtomicFile {
 public:
  AtomicFile() = default;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  ~AtomicFile();

  bool Open(const Path& target, std::string& error, std::span<const Path> inputs = {});
  bool IsOpen() const;
  // Writes all n bytes at `offset`; the file grows as needed (a hole reads back as zeros).
  // Several threads may write different ranges at once.
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t n, std::string& error);
  // Writes all n bytes after the highest byte written so far.
  bool Append(const void* data, std::size_t n, std::string& error);
  // Cuts the file to `length` bytes.
  bool Truncate(std::uint64_t length, std::string& error);
  // Asks the volume to set room aside for the file to grow to at least `length` bytes, in
  // steps that grow with the file, so that the writes up to there need not find room block by
  // block (on ext4 that halves the system's time per byte written); the size stays what the
  // writes make it, and Finish() gives back what the file did not use. Only a hint: where the
  // system cannot, nothing happens and the writes find their room as before. Several threads
  // may call it at once.
  void SetAsideRoom(std::uint64_t length);
  std::uint64_t Length() const { return length_.load(std::memory_order_relaxed); }
  // Finish() and then Publish().
  bool Commit(std::string& error);
  // Closes the temporary file for writing, flushed to the disk first unless told otherwise;
  // nothing can be written afterwards. The temporary stays locked until Publish() or Abort().
  bool Finish(std::string& error, Durability durability = Durability::Disk);
  // Looks at the target once more and moves the finished temporary file over it (after
  // Finish(Durability::Disk), the folder is then flushed as well, where the system allows).
  bool Publish(std::string& error);
  void Abort();
  const Path& Target() const { return target_; }
  const Path& TempPath() const { return temp_; }

 private:
  friend class FileCopier;  // copies through the system (file_copy.h)
  std::string AbortWith(const char* what, int code);
  void GrowTo(std::uint64_t end);
  file_io_detail::Handle handle_ = file_io_detail::kNoHandle;
  bool finished_ = false;  // Finish() done: the handle only holds the lock
  Durability durability_ = Durability::Disk;
  Path target_;  // as given, for messages
  Path final_;   // the file replaced: target_ with symbolic links followed
  Path temp_;
  std::vector<Path> inputs_;                 // what the output must not be
  file_io_detail::SystemName final_system_;  // final_ and temp_ as the system's file functions take them
  file_io_detail::SystemName temp_system_;
  std::atomic<std::uint64_t> length_{0};
  std::mutex room_mutex_;
  std::uint64_t room_ = 0;  // set aside up to here (SetAsideRoom)
  bool no_room_ = false;    // the system cannot set room aside
};

// Whether a finished file could be moved over `target` (symbolic links followed as above): true
// when nothing is there or a file that may be replaced; false, with the reason, for one of
// `inputs`, a folder, a device, a pipe or a socket, a read-only file, a link not followed, or on
// Windows a reserved device name. AtomicFile::Open() and Publish() make the same check.
bool CheckReplaceable(const Path& target, std::string& error, std::span<const Path> inputs = {});

// The names of AtomicFile's temporary files, for the platform files and the tests.
namespace temp_name {
inline constexpr std::string_view kPrefix = ".~po-";
inline constexpr std::string_view kSuffix = ".tmp";
// FNV-1a (64 bits) of the UTF-8 file name of `target` (its last part only).
std::uint64_t TargetHash(const Path& target);
// A number that no other call, in this process or another, is likely to give.
std::uint64_t Unique();
// ".~po-" + 16 hex digits of target_hash + "-" + 16 hex digits of unique + ".tmp".
std::string Make(std::uint64_t target_hash, std::uint64_t unique);
// Whether `name` is exactly such a name (lower-case hex) made with `target_hash`.
bool IsFor(std::string_view name, std::uint64_t target_hash);
}  // namespace temp_name

// Writes the pieces one after the other to `target` through an AtomicFile (told `inputs`).
bool WriteFileAtomically(const Path& target, std::span<const std::span<const std::uint8_t>> pieces, std::string& error,
                         std::span<const Path> inputs = {});

}  // namespace common
