// The system calls under InputFile and AtomicFile on Windows (see file_io_platform.h).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <utility>

#include "common/file_io.h"
#include "common/file_io_platform.h"
#include "common/system_path.h"

namespace common {

std::string SystemErrorText(int code) {
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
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

HANDLE H(void* h) { return static_cast<HANDLE>(h); }

// A name that opens a device rather than a file: a reserved name such as NUL or COM1 in any
// folder, or a path in the device namespace (\\.\...).
bool NamesADevice(const Path& path) {
  const std::wstring& text = path.native();
  if (text.size() >= 4 && (text[0] == L'\\' || text[0] == L'/') && (text[1] == L'\\' || text[1] == L'/') &&
      text[2] == L'.' && (text[3] == L'\\' || text[3] == L'/')) {
    return true;
  }
  return IsReservedDeviceName(PathText(path.filename()));
}

// The part of an OVERLAPPED that gives the offset of a read or a write.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ov;
}

// At most 1 GiB per call: ReadFile and WriteFile count in DWORDs.
DWORD Chunk(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)); }

}  // namespace

PathKind KindOf(const Path& path) {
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

namespace file_io_platform {

SystemName SystemNameOf(const Path& path) { return SystemPath(path); }

SystemName InFolder(const SystemName& folder, std::string_view name) {
  SystemName in = folder;
  if (!in.empty() && in.back() != L'\\' && in.back() != L'/') in.push_back(L'\\');
  return in + PathFromText(name).native();
}

int OpenInput(const Path& path, Handle& handle, std::uint64_t& size) {
  // A device is not even opened where its name tells (opening a pipe or a port is not free);
  // whatever was opened is looked at again.
  const std::wstring system_path = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(system_path.c_str());
  if (NamesADevice(path) ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))) {
    return kNotRegular;
  }
  HANDLE h = CreateFileW(system_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return kNotRegular;
  }
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(h, &length)) {
    const DWORD code = GetLastError();
    CloseHandle(h);
    return static_cast<int>(code);
  }
  handle = h;
  size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

std::size_t ReadSome(Handle handle, std::uint64_t offset, unsigned char* buffer, std::size_t n) {
  OVERLAPPED ov = At(offset);
  DWORD got = 0;
  if (!ReadFile(H(handle), buffer, Chunk(n), &got, &ov)) return 0;
  return got;
}

void Close(Handle& handle) {
  if (handle) CloseHandle(H(handle));
  handle = kNoHandle;
}

int IdentityOf(const Path& path, FileId& id) {
  if (NamesADevice(path)) return ERROR_INVALID_FUNCTION;  // not opened: it might be a port
  // No access asked for: only the file's information is read, whoever has it open and how.
  HANDLE h = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  const DWORD code = known ? 0 : GetLastError();
  CloseHandle(h);
  if (!known) return static_cast<int>(code ? code : ERROR_INVALID_FUNCTION);
  id.volume = info.dwVolumeSerialNumber;
  id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

int StdoutIdentity(FileId& id) {
  const HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return static_cast<int>(GetLastError());  // a console, a pipe
  id.volume = info.dwVolumeSerialNumber;
  id.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

// Symbolic links are not followed here: MoveFileEx replaces a link itself.
int FinalTarget(const Path& target, Path& final) {
  final = target;
  return 0;
}

Standing LookAt(const Path& final, const SystemName& system_final) {
  Standing standing;
  const auto refused = [&standing](DWORD code, const char* note = "") {
    standing.kind = Standing::Kind::Refused;
    standing.code = static_cast<int>(code);
    standing.note = note;
    return standing;
  };
  if (NamesADevice(final)) {
    standing.kind = Standing::Kind::NotRegular;
    return standing;
  }
  // No file system of Windows takes a name of more than 255 UTF-16 units (NTFS, FAT and exFAT
  // alike), and GetFileAttributesW may say only "not found" for one.
  if (final.filename().native().size() > 255) return refused(ERROR_FILENAME_EXCED_RANGE);
  const DWORD attributes = GetFileAttributesW(system_final.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // Nothing there (or no folder: the create tells why); but a name the file system does not
    // take must be found now, since the temporary's short name would not show it.
    const DWORD code = GetLastError();
    if (code == ERROR_FILENAME_EXCED_RANGE || code == ERROR_INVALID_NAME || code == ERROR_BAD_PATHNAME) {
      return refused(code);
    }
    return standing;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    standing.kind = Standing::Kind::Folder;
  } else if (attributes & FILE_ATTRIBUTE_DEVICE) {
    standing.kind = Standing::Kind::NotRegular;
  } else if (attributes & FILE_ATTRIBUTE_READONLY) {
    // MoveFileEx refuses to replace it, so it is refused before anything is written.
    return refused(ERROR_ACCESS_DENIED, " (the file is read-only)");
  } else {
    standing.kind = Standing::Kind::File;
  }
  return standing;
}

// A live run's temporary is open without delete sharing, so DeleteFileW fails on it; only plain
// files are tried.
void RemoveStaleTemporaries(const SystemName& folder, std::uint64_t hash) {
  const std::wstring pattern =
      InFolder(folder, std::string(temp_name::kPrefix) + "*" + std::string(temp_name::kSuffix));
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    const std::string name = PathText(Path(found.cFileName));
    if ((found.dwFileAttributes & kNotPlain) == 0 && temp_name::IsFor(name, hash)) {
      DeleteFileW(InFolder(folder, name).c_str());
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

int CreateTemporary(const SystemName& name, const Standing&, Handle& handle) {
  // Others may read the file while it is written, but neither write nor delete it: a failed
  // DeleteFileW is how another run tells that this temporary is alive.
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ? kNameTaken : static_cast<int>(code);
  }
  handle = h;
  return 0;
}

int NameTakenError() { return ERROR_FILE_EXISTS; }

int WriteSome(Handle handle, std::uint64_t offset, const unsigned char* data, std::size_t n, std::size_t& wrote) {
  OVERLAPPED ov = At(offset);
  DWORD done = 0;
  if (!WriteFile(H(handle), data, Chunk(n), &done, &ov) || done == 0) {
    const DWORD code = GetLastError();
    return static_cast<int>(code ? code : ERROR_DISK_FULL);
  }
  wrote = done;
  return 0;
}

int Resize(Handle handle, std::uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!SetFilePointerEx(H(handle), at, nullptr, FILE_BEGIN) || !SetEndOfFile(H(handle))) {
    return static_cast<int>(GetLastError());
  }
  return 0;
}

int SetAsideRoom(Handle, std::uint64_t, std::uint64_t) { return ERROR_NOT_SUPPORTED; }

int FlushToDisk(Handle handle) { return FlushFileBuffers(H(handle)) ? 0 : static_cast<int>(GetLastError()); }

// The handle stays open, so that the temporary cannot be deleted, until the move or the discard.
int EndWriting(Handle&) { return 0; }

int MoveIntoPlace(Handle& handle, const SystemName& temp, const SystemName& final, bool) {
  // Our own handle, which shares no delete access, would stop the rename: it is closed just
  // before. The move writes through whatever the durability.
  Close(handle);
  if (!MoveFileExW(temp.c_str(), final.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return static_cast<int>(GetLastError());
  }
  return 0;
}

void Discard(Handle& handle, const SystemName& temp) {
  // The handle first: it shares no delete access.
  Close(handle);
  if (!temp.empty()) DeleteFileW(temp.c_str());
}

}  // namespace file_io_platform
}  // namespace common
