// The system calls under InputFile and AtomicFile on POSIX systems (see file_io_platform.h).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/file_io.h"
#include "common/file_io_platform.h"

namespace common {

PathKind KindOf(const Path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return PathKind::Missing;
  if (std::filesystem::is_directory(st)) return PathKind::Directory;
  if (std::filesystem::is_regular_file(st)) return PathKind::File;
  return PathKind::Other;
}

std::string SystemErrorText(int code) { return std::strerror(code); }

namespace file_io_platform {

SystemName SystemNameOf(const Path& path) { return path.native(); }

SystemName InFolder(const SystemName& folder, std::string_view name) { return (Path(folder) / name).native(); }

int OpenInput(const Path& path, Handle& handle, std::uint64_t& size) {
  // Looked at before opening, so that a device is not even opened where it can be told; the
  // open itself never waits (a pipe without a writer) and is looked at again.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kNotRegular;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = 0;
  if (::fstat(fd, &st) != 0) {
    result = errno;
  } else if (!S_ISREG(st.st_mode)) {
    result = kNotRegular;
  } else if (const int flags = ::fcntl(fd, F_GETFL); flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    result = errno;
  }
  if (result != 0) {
    ::close(fd);
    return result;
  }
  handle = fd;
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

std::size_t ReadSome(Handle handle, std::uint64_t offset, unsigned char* buffer, std::size_t n) {
  for (;;) {
    const ssize_t r = ::pread(handle, buffer, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? static_cast<std::size_t>(r) : 0;
  }
}

void Close(Handle& handle) {
  if (handle >= 0) ::close(handle);
  handle = kNoHandle;
}

int IdentityOf(const Path& path, FileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.file = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

int StdoutIdentity(FileId& id) {
  struct stat st {};
  if (::fstat(1, &st) != 0) return errno;
  id.volume = static_cast<std::uint64_t>(st.st_dev);
  id.file = static_cast<std::uint64_t>(st.st_ino);
  return 0;
}

namespace {

// Whether the kernel's protected symlinks rule lets the link `link` (looked at as `st`) be
// followed: in a sticky folder that everyone may write to, only a link of the caller or of the
// folder's owner is. The folder that cannot be looked at leaves the decision to the system.
bool MayFollow(const Path& link, const struct stat& st) {
  if (st.st_uid == ::geteuid()) return true;
  struct stat folder {};
  if (::stat(FolderOf(link).c_str(), &folder) != 0) return true;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || st.st_uid == folder.st_uid;
}

}  // namespace

// Follows the symbolic link at `path`, and the link it names, and so on, to the name that is no
// link: the file to replace, or to create where the last link dangles.
int FinalTarget(const Path& path, Path& final) {
  Path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      final = std::move(at);
      return 0;
    }
    if (!MayFollow(at, st)) {
      final = std::move(at);
      return kForeignLink;
    }
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = 0;
    while ((n = ::readlink(at.c_str(), text.data(), text.size())) >= static_cast<ssize_t>(text.size())) {
      text.resize(text.size() * 2);
    }
    if (n < 0) return errno;
    text.resize(static_cast<std::size_t>(n));
    Path link(text);
    at = link.is_absolute() ? std::move(link) : at.parent_path() / link;
  }
  return ELOOP;
}

Standing LookAt(const Path&, const SystemName& system_final) {
  Standing standing;
  struct stat old {};
  if (::lstat(system_final.c_str(), &old) != 0) {
    // Nothing there, or no folder (the create tells why); but a name the file system does not
    // take (too long) must be found now: the temporary's short name would not show it.
    if (errno != ENOENT) {
      standing.kind = Standing::Kind::Refused;
      standing.code = errno;
    }
    return standing;
  }
  // A link can stand there only if one was put there since the links were followed; rename()
  // replaces it like a file.
  if (S_ISREG(old.st_mode) && ::faccessat(AT_FDCWD, system_final.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
    // rename() would replace it, since the folder's rights decide; but a file that its owner
    // keeps from being written is not replaced either, as on Windows (root may, as with cp).
    standing.kind = Standing::Kind::Refused;
    standing.code = EACCES;
    standing.note = " (the file is read-only)";
    return standing;
  }
  if (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode)) {
    standing.kind = Standing::Kind::File;
    standing.regular = S_ISREG(old.st_mode);
    standing.mode = old.st_mode;
    standing.uid = old.st_uid;
    standing.gid = old.st_gid;
  } else {
    standing.kind = S_ISDIR(old.st_mode) ? Standing::Kind::Folder : Standing::Kind::NotRegular;
  }
  return standing;
}

// A live run holds a lock on its temporary, so one whose lock can be taken is stale. Only regular
// files are removed, and only the file that was looked at.
void RemoveStaleTemporaries(const SystemName& folder, std::uint64_t hash) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const int dir_fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (!temp_name::IsFor(name, hash)) continue;
    constexpr int kFlags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(dir_fd, name, O_RDONLY | kFlags);
    if (fd < 0 && errno == EACCES) fd = ::openat(dir_fd, name, O_WRONLY | kFlags);  // kept rights such as 0200
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      ::unlinkat(dir_fd, name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

int CreateTemporary(const SystemName& name, const Standing& standing, Handle& handle) {
  // A file replaced gets its rights below, before anything is written; until then nobody else
  // may read it. A new file gets 0666 less the umask.
  const bool replacing = standing.kind == Standing::Kind::File && standing.regular;
  const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0666);
  if (fd < 0) return errno == EEXIST ? kNameTaken : errno;
  // The lock tells other runs that this temporary is alive. Where the system has no flock,
  // nobody can take the lock, so nobody removes the file either.
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Another run's cleaner may have taken the lock between the create and the flock, and
  // removed the name: then start again with a new one.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
    ::close(fd);
    return kNameTaken;
  }
  if (replacing) {
    // The owner first (it clears set-id bits), where the system lets us; then the rights.
    const auto uid = static_cast<uid_t>(standing.uid);
    const auto gid = static_cast<gid_t>(standing.gid);
    if ((st.st_uid != uid || st.st_gid != gid) && ::fchown(fd, uid, gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), gid) != 0) {
      // neither is ours to give: the file stays ours
    }
    if (::fchmod(fd, static_cast<mode_t>(standing.mode & 07777)) != 0) {
      // a file system without rights (FAT): nothing to keep
    }
  }
  handle = fd;
  return 0;
}

int NameTakenError() { return EEXIST; }

int WriteSome(Handle handle, std::uint64_t offset, const unsigned char* data, std::size_t n, std::size_t& wrote) {
  for (;;) {
    const ssize_t r = ::pwrite(handle, data, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return r < 0 ? errno : ENOSPC;
    wrote = static_cast<std::size_t>(r);
    return 0;
  }
}

int Resize(Handle handle, std::uint64_t length) {
  return ::ftruncate(handle, static_cast<off_t>(length)) == 0 ? 0 : errno;
}

int SetAsideRoom(Handle handle, std::uint64_t from, std::uint64_t to) {
#ifdef __linux__
  return ::fallocate(handle, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) == 0 ? 0
                                                                                                                : errno;
#else
  (void)handle, (void)from, (void)to;
  return ENOTSUP;
#endif
}

int FlushToDisk(Handle handle) { return ::fsync(handle) == 0 ? 0 : errno; }

int EndWriting(Handle& handle) {
  // The descriptor written through is closed, so that a file system that reports errors only at
  // close does so now; a duplicate keeps the lock (it belongs to the open file, not to one
  // descriptor) until the temporary is renamed or removed.
  const int keep = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
  if (keep < 0) return errno;
  if (::close(std::exchange(handle, keep)) != 0) return errno;
  return 0;
}

int MoveIntoPlace(Handle& handle, const SystemName& temp, const SystemName& final, bool flush_folder) {
  // The lock is held through the rename: nobody takes the temporary for a stale one.
  if (::rename(temp.c_str(), final.c_str()) != 0) return errno;
  if (flush_folder) {
    // Forces the folder's entries to the disk where the system allows it.
    const int fd = ::open(FolderOf(Path(final)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);  // some file systems refuse it for folders (EINVAL); the file itself is on disk
      ::close(fd);
    }
  }
  Close(handle);
  return 0;
}

void Discard(Handle& handle, const SystemName& temp) {
  // Removed before the descriptor (and with it the lock) goes.
  if (!temp.empty()) ::unlink(temp.c_str());
  Close(handle);
}

}  // namespace file_io_platform
}  // namespace common
