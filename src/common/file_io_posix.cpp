#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/file_io.h"

namespace common {

std::string SystemErrorText(int code) { return std::strerror(code); }

namespace {
std::string Quoted(const fs::path& p) {
  std::string text = PathText(p);
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + Quoted(path) + ": " + SystemErrorText(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    error = "cannot open " + Quoted(path) + ": " + SystemErrorText(code);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    error = "cannot open " + Quoted(path) + ": " + SystemErrorText(EISDIR);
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
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    length_ = other.length_.load();
    other.target_.clear();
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
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about the same chain of "+".
    std::string name = ".";
    name += PathText(target.filename());
    name += '.';
    name += std::to_string(::getpid());
    name += '.';
    name += std::to_string(counter++);
    name += ".tmp";
    fs::path candidate = folder / name;
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(candidate);
      return true;
    }
    if (errno != EEXIST) {
      error = Fail("create", errno);
      return false;
    }
  }
  error = Fail("create", EEXIST);
  return false;
}

bool AtomicFile::IsOpen() const { return fd_ >= 0; }

bool AtomicFile::WriteAt(std::uint64_t offset, const void* data, std::size_t n, std::string& error) {
  if (fd_ < 0) {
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
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    error = Fail("write", fd_ < 0 ? EBADF : errno);
    return false;
  }
  length_ = length;
  return true;
}

bool AtomicFile::Finish(std::string& error, Durability durability) {
  if (fd_ < 0) {
    error = "cannot write " + Quoted(target_) + ": the file is not open";
    return false;
  }
  if (durability == Durability::Disk && ::fsync(fd_) != 0) {
    error = Fail("write", errno);
    return false;
  }
  if (::close(std::exchange(fd_, -1)) != 0) {
    error = Fail("write", errno);
    return false;
  }
  return true;
}

bool AtomicFile::Publish(std::string& error) {
  if (fd_ >= 0 || temp_.empty()) {
    error = "cannot replace " + Quoted(target_) + ": the file is not finished";
    return false;
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    error = Fail("replace", errno);
    return false;
  }
  temp_.clear();
  return true;
}

bool CheckReplaceable(const fs::path& target, std::string& error) {
  switch (KindOf(target)) {
    case PathKind::Missing:
    case PathKind::File:
      return true;
    case PathKind::Directory:
      error = "cannot replace " + Quoted(target) + ": a folder stands there";
      return false;
    case PathKind::Other:
      break;
  }
  error = "cannot replace " + Quoted(target) + ": it is not a regular file";
  return false;
}

void AtomicFile::Abort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

}  // namespace common
