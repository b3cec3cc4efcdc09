// The system calls under InputFile and AtomicFile, one source per platform (file_io_posix.cpp,
// file_io_win.cpp); file_io.cpp builds the files, their checks and their messages on them.
// Functions that can fail return 0 or the system's error number (errno, GetLastError()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/file_io.h"

namespace common::file_io_platform {

using file_io_detail::Handle;
using file_io_detail::kNoHandle;
using file_io_detail::SystemName;

// Returned instead of an error number: the path names something other than a regular file.
inline constexpr int kNotRegular = -1;
// Returned instead of an error number: the temporary's name is taken; try another.
inline constexpr int kNameTaken = -2;
// Returned instead of an error number: a symbolic link that the protected symlinks rule would
// not follow (another user's, in a sticky folder that everyone may write to).
inline constexpr int kForeignLink = -3;

// The folder a file is in ("." for a bare name).
Path FolderOf(const Path& file);

// `path` as the system's file functions take it, and a name in such a folder.
SystemName SystemNameOf(const Path& path);
SystemName InFolder(const SystemName& folder, std::string_view name);

// ---- reading ----

// Opens a regular file for reading (kNotRegular for anything else, found without reading it or
// waiting on it) and gives its size.
int OpenInput(const Path& path, Handle& handle, std::uint64_t& size);
// Reads at most n bytes at `offset` (the system may read fewer): the count, 0 at the end or on an
// error.
std::size_t ReadSome(Handle handle, std::uint64_t offset, unsigned char* buffer, std::size_t n);
// Closes the handle, if any, and forgets it.
void Close(Handle& handle);

// The identity of a file: device and inode (POSIX), volume serial number and file id (Windows).
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};

// The identity of the file `path` names, symbolic links followed: 0, or the system's error number.
int IdentityOf(const Path& path, FileId& id);
// The identity of the file standard output writes to: 0, or the system's error number (a
// terminal, a console or a pipe may have none).
int StdoutIdentity(FileId& id);

// ---- the output's target ----

// What stands where a finished file is to be moved.
struct Standing {
  enum class Kind { Nothing, File, Folder, NotRegular, Refused };
  Kind kind = Kind::Nothing;
  int code = 0;           // Refused: the system's reason
  const char* note = "";  // Refused: said after the system's text
  // A regular file stands there (POSIX): its rights and owner go to the file that replaces it.
  bool regular = false;
  std::uint32_t mode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
};

// The file that writing to `target` replaces: where symbolic links are followed by hand (POSIX),
// the name that the chain of links ends at; elsewhere `target` itself. kForeignLink, with the link
// in `final`, for a link that the protected symlinks rule would not follow.
int FinalTarget(const Path& target, Path& final);
// Looks at `final` (links already followed), which the system knows as `system_final`.
Standing LookAt(const Path& final, const SystemName& system_final);

// ---- the temporary ----

// Removes the temporaries that killed runs left for the target with `hash` in `folder`; never a
// live run's one, nor any name that does not follow the pattern exactly.
void RemoveStaleTemporaries(const SystemName& folder, std::uint64_t hash);
// Creates the temporary `name` (new, locked for this run) in place of `standing` (kNameTaken when
// the name is in use or was taken from under us).
int CreateTemporary(const SystemName& name, const Standing& standing, Handle& handle);
// The error number for "every name tried was taken".
int NameTakenError();
// Writes at most n bytes at `offset`: 0 with `wrote` > 0, or the error number (never 0).
int WriteSome(Handle handle, std::uint64_t offset, const unsigned char* data, std::size_t n, std::size_t& wrote);
int Resize(Handle handle, std::uint64_t length);
// Sets aside room on the volume for the file's bytes from `from` to `to`, its size unchanged
// (on Linux, fallocate with FALLOC_FL_KEEP_SIZE): 0, or the error number; where the system has
// no such call, its "not supported" number.
int SetAsideRoom(Handle handle, std::uint64_t from, std::uint64_t to);
// Forces the written data to the disk.
int FlushToDisk(Handle handle);
// Ends writing through the handle; it, or one that replaces it, still holds the lock.
int EndWriting(Handle& handle);
// Moves the finished temporary over the target, the handle (closed here when done, or first where
// the system needs it) holding the lock as long as it can; flushes the folder as well when asked.
int MoveIntoPlace(Handle& handle, const SystemName& temp, const SystemName& final, bool flush_folder);
// Removes the temporary, if any, and closes the handle, in the order the lock needs.
void Discard(Handle& handle, const SystemName& temp);

}  // namespace common::file_io_platform
