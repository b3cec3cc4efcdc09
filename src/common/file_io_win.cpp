#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <utility>

#include "common/file_io.h"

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
}  // namespace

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
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot open " + Quoted(path) + ": " + SystemErrorText(static_cast<int>(GetLastError()));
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
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(L".");
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::wstring name = L"." + target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) +
                              L"." + std::to_wstring(counter++) + L".tmp";
    fs::path candidate = folder / name;
    // Others may read the file while it is written, but not write it.
    HANDLE h = CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      temp_ = std::move(candidate);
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

bool AtomicFile::IsOpen() const { return handle_ != nullptr; }

bool AtomicFile::WriteAt(std::uint64_t offset, const void* data, std::size_t n, std::string& error) {
  if (!handle_) {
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
  if (!handle_) {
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
  if (!handle_) {
    error = "cannot write " + Quoted(target_) + ": the file is not open";
    return false;
  }
  if (durability == Durability::Disk && !FlushFileBuffers(H(handle_))) {
    error = Fail("write", static_cast<int>(GetLastError()));
    return false;
  }
  CloseHandle(H(std::exchange(handle_, nullptr)));
  return true;
}

bool AtomicFile::Publish(std::string& error) {
  if (handle_ || temp_.empty()) {
    error = "cannot replace " + Quoted(target_) + ": the file is not finished";
    return false;
  }
  if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = Fail("replace", static_cast<int>(GetLastError()));
    return false;
  }
  temp_.clear();
  return true;
}

bool CheckReplaceable(const fs::path& target, std::string& error) {
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // nothing there (or nothing we can see)
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = "cannot replace " + Quoted(target) + ": a folder stands there";
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    error = "cannot replace " + Quoted(target) + ": " + SystemErrorText(ERROR_ACCESS_DENIED) + " (the file is read-only)";
    return false;
  }
  return true;
}

void AtomicFile::Abort() {
  if (handle_) CloseHandle(H(handle_));
  handle_ = nullptr;
  if (!temp_.empty()) DeleteFileW(temp_.c_str());
  temp_.clear();
}

}  // namespace common
