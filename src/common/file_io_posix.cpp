#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/file_io.h"

namespace common {

PathKind KindOf(const fs::path& path) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return PathKind::Missing;
  if (std::filesystem::is_directory(st)) return PathKind::Directory;
  if (std::filesystem::is_regular_file(st)) return PathKind::File;
  return PathKind::Other;
}

std::string SystemErrorText(int code) { return std::strerror(code); }

namespace {

std::string Quoted(const fs::path& p) {
  std::string text = PathText(p);
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Follows the symbolic link at `path`, and the link it names, and so on, to the name that is no
// link: the file to replace, or to create where the last link dangles. 0, or the errno.
int FollowLinks(const fs::path& path, fs::path& final) {
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      final = std::move(at);
      return 0;
    }
    std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    ssize_t n = 0;
    while ((n = ::readlink(at.c_str(), text.data(), text.size())) >= static_cast<ssize_t>(text.size())) {
      text.resize(text.size() * 2);
    }
    if (n < 0) return errno;
    text.resize(static_cast<std::size_t>(n));
    fs::path link(text);
    at = link.is_absolute() ? std::move(link) : at.parent_path() / link;
  }
  return ELOOP;
}

enum class Standing { Nothing, File, Refused };

// What stands at `final` (links already followed), and whether a file may be moved over it;
// messages name `shown`. `old` gets the status of a file that stands there.
Standing LookAt(const fs::path& final, const fs::path& shown, struct stat& old, std::string& error) {
  if (::lstat(final.c_str(), &old) != 0) {
    // Nothing there, or no folder (the create tells why); but a name the file system does not
    // take (too long) must be found now: the temporary's short name would not show it.
    if (errno == ENOENT) return Standing::Nothing;
    error = "cannot replace " + Quoted(shown) + ": " + SystemErrorText(errno);
    return Standing::Refused;
  }
  // A link can stand there only if one was put there since the links were followed; rename()
  // replaces it like a file.
  if (S_ISREG(old.st_mode) || S_ISLNK(old.st_mode)) return Standing::File;
  error = "cannot replace " + Quoted(shown) +
          (S_ISDIR(old.st_mode) ? ": a folder stands there" : ": it is not a regular file");
  return Standing::Refused;
}

// Removes the temporaries that killed runs left for the target with `hash` in `folder`. A live
// run holds a lock on its temporary, so one whose lock can be taken is stale. Only names of
// exactly the pattern, only regular files, and only the file that was looked at are removed.
void RemoveStaleTemporaries(const fs::path& folder, std::uint64_t hash) {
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
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
      ::unlinkat(dir_fd, name, 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// Forces the folder's entries (a rename just made) to the disk where the system allows it.
void SyncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // some file systems refuse it for folders (EINVAL); the file itself is on disk
  ::close(fd);
}

}  // namespace

// ---- InputFile ----

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    position_ = other.position_;
  }
  return *this;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const fs::path& path, std::string& error) {
  Close();
  const std::string not_regular = "cannot open " + Quoted(path) + ": not a regular file";
  // Looked at before opening, so that a device is not even opened where it can be told; the
  // open itself never waits (a pipe without a writer) and is looked at again.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = not_regular;
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + Quoted(path) + ": " + SystemErrorText(errno);
    return false;
  }
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    error = "cannot open " + Quoted(path) + ": " + SystemErrorText(code);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    error = not_regular;
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int code = errno;
    ::close(fd);
    error = "cannot open " + Quoted(path) + ": " + SystemErrorText(code);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(st.st_size);
  position_ = 0;
  return true;
}

bool InputFile::IsOpen() const { return fd_ >= 0; }
std::uint64_t InputFile::Size() const { return size_; }

std::size_t InputFile::Read(void* buffer, std::size_t n) {
  const std::size_t got = ReadAt(position_, buffer, n);
  position_ += got;
  return got;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
  if (fd_ < 0) return 0;
  std::size_t done = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  while (done < n) {
    const ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += static_cast<std::size_t>(r);
  }
  return done;
}

bool InputFile::Seek(std::uint64_t offset) {
  if (fd_ < 0) return false;
  position_ = offset;
  return true;
}

void InputFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = position_ = 0;
}

// ---- AtomicFile ----

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Abort();
    fd_ = std::exchange(other.fd_, -1);
    finished_ = std::exchange(other.finished_, false);
    durability_ = other.durability_;
    target_ = std::move(other.target_);
    final_ = std::move(other.final_);
    temp_ = std::move(other.temp_);
    length_ = other.length_.load();
    other.target_.clear();
    other.final_.clear();
    other.temp_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { Abort(); }

std::string AtomicFile::Fail(const char* what, int code) {
  std::string message = std::string("cannot ") + what + " " + Quoted(target_) + ": " + SystemErrorText(code);
  Abort();
  return message;
}

bool AtomicFile::Open(const fs::path& target, std::string& error) {
  Abort();
  target_ = target;
  length_ = 0;
  durability_ = Durability::Disk;
  if (const int code = FollowLinks(target, final_)) {
    error = Fail("create", code);
    return false;
  }
  struct stat old {};
  const Standing standing = LookAt(final_, target_, old, error);
  if (standing == Standing::Refused) return false;
  const bool replacing = standing == Standing::File && S_ISREG(old.st_mode);

  const fs::path folder = FolderOf(final_);
  const std::uint64_t hash = temp_name::TargetHash(final_);
  RemoveStaleTemporaries(folder, hash);
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = folder / temp_name::Make(hash, temp_name::Unique());
    // A file replaced gets its rights below, before anything is written; until then nobody else
    // may read it. A new file gets 0666 less the umask.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          replacing ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      error = Fail("create", errno);
      return false;
    }
    // The lock tells other runs that this temporary is alive. Where the system has no flock,
    // nobody can take the lock, so nobody removes the file either.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Another run's cleaner may have taken the lock between the create and the flock, and
    // removed the name: then start again with a new one.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    if (replacing) {
      // The owner first (it clears set-id bits), where the system lets us; then the rights.
      if ((st.st_uid != old.st_uid || st.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0 &&
          ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // neither is ours to give: the file stays ours
      }
      if (::fchmod(fd, old.st_mode & 07777) != 0) {
        // a file system without rights (FAT): nothing to keep
      }
    }
    fd_ = fd;
    finished_ = false;
    temp_ = std::move(candidate);
    return true;
  }
  error = Fail("create", EEXIST);
  return false;
}

bool AtomicFile::IsOpen() const { return fd_ >= 0 && !finished_; }

bool AtomicFile::WriteAt(std::uint64_t offset, const void* data, std::size_t n, std::string& error) {
  if (fd_ < 0 || finished_) {
    error = "cannot write " + Quoted(target_) + ": the file is not open";
    return false;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error = Fail("write", r < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  GrowTo(offset + n);
  return true;
}

bool AtomicFile::Truncate(std::uint64_t length, std::string& error) {
  if (fd_ < 0 || finished_ || ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    error = Fail("write", fd_ < 0 || finished_ ? EBADF : errno);
    return false;
  }
  length_ = length;
  return true;
}

bool AtomicFile::Finish(std::string& error, Durability durability) {
  if (fd_ < 0 || finished_) {
    error = "cannot write " + Quoted(target_) + ": the file is not open";
    return false;
  }
  if (durability == Durability::Disk && ::fsync(fd_) != 0) {
    error = Fail("write", errno);
    return false;
  }
  // The descriptor written through is closed, so that a file system that reports errors only at
  // close does so now; a duplicate keeps the lock (it belongs to the open file, not to one
  // descriptor) until the temporary is renamed or removed.
  const int keep = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (keep < 0) {
    error = Fail("write", errno);
    return false;
  }
  if (::close(std::exchange(fd_, keep)) != 0) {
    error = Fail("write", errno);
    return false;
  }
  finished_ = true;
  durability_ = durability;
  return true;
}

bool AtomicFile::Publish(std::string& error) {
  if (fd_ < 0 || !finished_ || temp_.empty()) {
    error = "cannot replace " + Quoted(target_) + ": the file is not finished";
    return false;
  }
  // Something other than a file may have been put there since Open().
  struct stat old {};
  if (LookAt(final_, target_, old, error) == Standing::Refused) {
    Abort();
    return false;
  }
  if (::rename(temp_.c_str(), final_.c_str()) != 0) {
    error = Fail("replace", errno);
    return false;
  }
  temp_.clear();
  if (durability_ == Durability::Disk) SyncFolder(FolderOf(final_));
  ::close(std::exchange(fd_, -1));
  finished_ = false;
  return true;
}

bool CheckReplaceable(const fs::path& target, std::string& error) {
  fs::path final;
  if (const int code = FollowLinks(target, final)) {
    error = "cannot replace " + Quoted(target) + ": " + SystemErrorText(code);
    return false;
  }
  struct stat old {};
  return LookAt(final, target, old, error) != Standing::Refused;
}

void AtomicFile::Abort() {
  // Removed before the descriptor (and with it the lock) goes.
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  finished_ = false;
}

}  // namespace common
