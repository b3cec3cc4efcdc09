#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <utility>

#include "common/file_io.h"
#include "common/system_path.h"

namespace common {

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text) LocalFree(text);
  while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  const int len = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), len, nullptr, nullptr);
  return out;
}

namespace {

std::string Quoted(const fs::path& p) {
  std::string text = PathText(p);
  text.insert(text.begin(), '"');
  text.push_back('"');
  return text;
}

HANDLE H(void* h) { return static_cast<HANDLE>(h); }

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path(L"."); }

// A name that opens a device rather than a file: a reserved name such as NUL or COM1 in any
// folder, or a path in the device namespace (\\.\...).
bool NamesADevice(const fs::path& path) {
  const std::wstring& text = path.native();
  if (text.size() >= 4 && (text[0] == L'\\' || text[0] == L'/') && (text[1] == L'\\' || text[1] == L'/') &&
      text[2] == L'.' && (text[3] == L'\\' || text[3] == L'/')) {
    return true;
  }
  return IsReservedDeviceName(PathText(path.filename()));
}

// `folder` (in the form SystemPath gives) and a name in it.
std::wstring InFolder(std::wstring folder, const std::wstring& name) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
  return folder + name;
}

// Whether a finished file may be moved over `target`, which the system knows as `system_target`;
// messages name `shown`.
bool LookAt(const fs::path& target, const std::wstring& system_target, const fs::path& shown, std::string& error) {
  if (NamesADevice(target)) {
    error = "cannot replace " + Quoted(shown) + ": it is not a regular file";
    return false;
  }
  // No file system of Windows takes a name of more than 255 UTF-16 units (NTFS, FAT and exFAT
  // alike), and GetFileAttributesW may say only "not found" for one.
  if (target.filename().native().size() > 255) {
    error = "cannot replace " + Quoted(shown) + ": " + SystemErrorText(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  const DWORD attributes = GetFileAttributesW(system_target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Nothing there (or no folder: the create tells why); but a name the file system does not
    // take must be found now, since the temporary's short name would not show it.
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    if (code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME || code == ERROR_BAD_PATHNAME) {
      error = "cannot replace " + Quoted(shown) + ": " + SystemErrorText(static_cast<int>(code));
      return false;
    }
    return true;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = "cannot replace " + Quoted(shown) + ": a folder stands there";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DEVICE) {
    error = "cannot replace " + Quoted(shown) + ": it is not a regular file";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    // MoveFileEx refuses to replace it, so it is refused before anything is written.
    error = "cannot replace " + Quoted(shown) + ": " + SystemErrorText(ERROR_ACCESS_DENIED) + " (the file is read-only)";
    return false;
  }
  return true;
}

// Removes the temporaries that killed runs left for the target with `hash` in `folder` (in the
// form SystemPath gives). A live run's temporary is open without delete sharing, so DeleteFileW
// fails on it; only names of exactly the pattern, and only plain files, are tried.
void RemoveStaleTemporaries(const std::wstring& folder, std::uint64_t hash) {
  const std::wstring pattern =
      InFolder(folder, PathFromText(std::string(temp_name::kPrefix) + "*" + std::string(temp_name::kSuffix)).native());
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    const fs::path name(found.cFileName);
    if ((found.dwFileAttributes & kNotPlain) == 0 && temp_name::IsFor(PathText(name), hash)) {
      DeleteFileW(InFolder(folder, name.native()).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

PathKind KindOf(const fs::path& path) {
  // Not through std::filesystem, which hands the path to the C runtime's stat: that refuses a
  // path with a '?' in it, the extended-length form among them, and a plain one of more than 260
  // characters where the system's long-path setting is off.
  if (NamesADevice(path)) return PathKind::Other;
  const std::wstring system_path = SystemPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(system_path.c_str(), GetFileExInfoStandard, &data)) return PathKind::Missing;
  DWORD attributes = data.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: what it finally names counts, as for a path followed by every other call.
    HANDLE h = CreateFileW(system_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return PathKind::Missing;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!known) return PathKind::Missing;
    attributes = info.dwFileAttributes;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
  return PathKind::File;
}

// ---- InputFile ----

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    size_ = other.size_;
    position_ = other.position_;
  }
  return *this;
}

InputFile::~InputFile() { Close(); }

bool InputFile::Open(const fs::path& path, std::string& error) {
  Close();
  const std::string not_regular = "cannot open " + Quoted(path) + ": not a regular file";
  // A device is not even opened where its name tells (opening a pipe or a port is not free);
  // whatever was opened is looked at again.
  const std::wstring system_path = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (NamesADevice(path) ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))) {
    error = not_regular;
    return false;
  }
  HANDLE h = CreateFileW(system_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot open " + Quoted(path) + ": " + SystemErrorText(static_cast<int>(GetLastError()));
    return false;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    error = not_regular;
    return false;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h, &size)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    error = "cannot open " + Quoted(path) + ": " + SystemErrorText(static_cast<int>(code));
    return false;
  }
  handle_ = h;
  size_ = static_cast<std::uint64_t>(size.QuadPart);
  position_ = 0;
  return true;
}

bool InputFile::IsOpen() const { return handle_ != nullptr; }
std::uint64_t InputFile::Size() const { return size_; }

std::size_t InputFile::Read(void* buffer, std::size_t n) {
  const std::size_t got = ReadAt(position_, buffer, n);
  position_ += got;
  return got;
}

std::size_t InputFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t n) {
  if (!handle_) return 0;
  std::size_t done = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  while (done < n) {
    OVERLAPPED ov{};
    const std::uint64_t at = offset + done;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(H(handle_), p + done, want, &got, &ov) || got == 0) break;
    done += got;
  }
  return done;
}

bool InputFile::Seek(std::uint64_t offset) {
  if (!handle_) return false;
  position_ = offset;
  return true;
}

void InputFile::Close() {
  if (handle_) CloseHandle(H(handle_));
  handle_ = nullptr;
  size_ = position_ = 0;
}

// ---- AtomicFile ----

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    Abort();
    handle_ = std::exchange(other.handle_, nullptr);
    finished_ = std::exchange(other.finished_, false);
    durability_ = other.durability_;
    target_ = std::move(other.target_);
    final_ = std::move(other.final_);
    temp_ = std::move(other.temp_);
    final_system_ = std::move(other.final_system_);
    temp_system_ = std::move(other.temp_system_);
    length_ = other.length_.load();
    other.target_.clear();
    other.final_.clear();
    other.temp_.clear();
    other.final_system_.clear();
    other.temp_system_.clear();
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
  final_ = target;  // symbolic links are not followed here: MoveFileEx replaces a link itself
  length_ = 0;
  durability_ = Durability::Disk;
  // The target and its folder as the system takes them, made full once, now: a later change of
  // the current folder does not move the file.
  final_system_ = SystemPath(final_);
  if (!LookAt(final_, final_system_, target_, error)) return false;
  const fs::path folder = FolderOf(final_);
  const std::wstring folder_system = SystemPath(folder);
  const std::uint64_t hash = temp_name::TargetHash(final_);
  RemoveStaleTemporaries(folder_system, hash);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path name = PathFromText(temp_name::Make(hash, temp_name::Unique()));
    std::wstring candidate = InFolder(folder_system, name.native());
    // Others may read the file while it is written, but neither write nor delete it: a failed
    // DeleteFileW is how another run tells that this temporary is alive.
    HANDLE h = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      finished_ = false;
      temp_ = folder / name;
      temp_system_ = std::move(candidate);
      return true;
    }
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
      error = Fail("create", static_cast<int>(code));
      return false;
    }
  }
  error = Fail("create", ERROR_FILE_EXISTS);
  return false;
}

bool AtomicFile::IsOpen() const { return handle_ != nullptr && !finished_; }

bool AtomicFile::WriteAt(std::uint64_t offset, const void* data, std::size_t n, std::string& error) {
  if (!handle_ || finished_) {
    error = "cannot write " + Quoted(target_) + ": the file is not open";
    return false;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  std::size_t done = 0;
  while (done < n) {
    OVERLAPPED ov{};
    const std::uint64_t at = offset + done;
    ov.Offset = static_cast<DWORD>(at);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n - done, 1u << 30));
    DWORD wrote = 0;
    if (!WriteFile(H(handle_), p + done, want, &wrote, &ov) || wrote == 0) {
      const DWORD code = GetLastError();
      error = Fail("write", static_cast<int>(code ? code : ERROR_DISK_FULL));
      return false;
    }
    done += wrote;
  }
  GrowTo(offset + n);
  return true;
}

bool AtomicFile::Truncate(std::uint64_t length, std::string& error) {
  if (!handle_ || finished_) {
    error = "cannot write " + Quoted(target_) + ": the file is not open";
    return false;
  }
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(H(handle_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(H(handle_))) {
    error = Fail("write", static_cast<int>(GetLastError()));
    return false;
  }
  length_ = length;
  return true;
}

bool AtomicFile::Finish(std::string& error, Durability durability) {
  if (!handle_ || finished_) {
    error = "cannot write " + Quoted(target_) + ": the file is not open";
    return false;
  }
  if (durability == Durability::Disk && !FlushFileBuffers(H(handle_))) {
    error = Fail("write", static_cast<int>(GetLastError()));
    return false;
  }
  // The handle stays open, so that the temporary cannot be deleted, until Publish() or Abort().
  finished_ = true;
  durability_ = durability;
  return true;
}

bool AtomicFile::Publish(std::string& error) {
  if (!handle_ || !finished_ || temp_.empty()) {
    error = "cannot replace " + Quoted(target_) + ": the file is not finished";
    return false;
  }
  // Something other than a file may have been put there since Open().
  if (!LookAt(final_, final_system_, target_, error)) {
    Abort();
    return false;
  }
  // Our own handle, which shares no delete access, would stop the rename: it is closed just
  // before.
  CloseHandle(H(std::exchange(handle_, nullptr)));
  finished_ = false;
  if (!MoveFileExW(temp_system_.c_str(), final_system_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = Fail("replace", static_cast<int>(GetLastError()));
    return false;
  }
  temp_.clear();
  temp_system_.clear();
  return true;
}

bool CheckReplaceable(const fs::path& target, std::string& error) {
  return LookAt(target, SystemPath(target), target, error);
}

void AtomicFile::Abort() {
  if (handle_) CloseHandle(H(handle_));
  handle_ = nullptr;
  finished_ = false;
  if (!temp_system_.empty()) DeleteFileW(temp_system_.c_str());
  temp_.clear();
  temp_system_.clear();
}

}  // namespace common
