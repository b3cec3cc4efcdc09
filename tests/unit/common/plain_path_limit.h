// Windows only: while a PlainPathLimit lives, this program's own calls of the file functions of
// kernel32 behave as on a Windows whose long-path setting is off: a path of MAX_PATH (260) or
// more characters that is not in the extended-length form ("\\?\...") is refused with
// ERROR_PATH_NOT_FOUND. Wine takes such paths either way, so without this a test of long paths
// under Wine could not tell whether the code gave the system the form every Windows takes.
//
// It works by replacing the entries of this program's import table (the code under test is
// linked into the program statically, so its calls go through that table). Calls from system
// DLLs on the program's behalf (the C runtime's, for example) are not seen.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testutil {

class PlainPathLimit {
 public:
  PlainPathLimit() { Install(true); }
  ~PlainPathLimit() { Install(false); }
  PlainPathLimit(const PlainPathLimit&) = delete;
  PlainPathLimit& operator=(const PlainPathLimit&) = delete;

  // The names of the functions found in the import table and replaced: a test checks that the
  // ones it relies on are among them.
  static const std::vector<std::string>& Replaced() { return State().replaced; }
  // The paths refused so far, each with the function that was given it.
  static std::vector<std::wstring> Refused() {
    std::lock_guard lock(State().mutex);
    return State().refused;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::wstring> refused;
    std::vector<std::string> replaced;
  };
  static Shared& State() {
    static Shared state;
    return state;
  }

  // True, and the call noted, when a system without long paths would refuse `path`.
  static bool Refuse(const wchar_t* function, const wchar_t* path) {
    if (path == nullptr || std::wcslen(path) < MAX_PATH || std::wstring_view(path).starts_with(L"\\\\?\\"))
      return false;
    {
      std::lock_guard lock(State().mutex);
      State().refused.push_back(std::wstring(function) + L": " + path);
    }
    SetLastError(ERROR_PATH_NOT_FOUND);
    return true;
  }

  // The system's function that the replacement `R` stands in for; one for each replacement (two
  // functions of the same type must not share it).
  template <auto R>
  static void*& Slot() {
    static void* original = nullptr;
    return original;
  }
  template <auto R>
  static auto Original() {
    return reinterpret_cast<decltype(R)>(Slot<R>());
  }

  static HANDLE WINAPI CreateFileW_(LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD c, DWORD f, HANDLE t) {
    if (Refuse(L"CreateFileW", p)) return INVALID_HANDLE_VALUE;
    return Original<&CreateFileW_>()(p, a, s, sa, c, f, t);
  }
  static DWORD WINAPI GetFileAttributesW_(LPCWSTR p) {
    if (Refuse(L"GetFileAttributesW", p)) return INVALID_FILE_ATTRIBUTES;
    return Original<&GetFileAttributesW_>()(p);
  }
  static BOOL WINAPI GetFileAttributesExW_(LPCWSTR p, GET_FILEEX_INFO_LEVELS l, LPVOID d) {
    if (Refuse(L"GetFileAttributesExW", p)) return FALSE;
    return Original<&GetFileAttributesExW_>()(p, l, d);
  }
  static BOOL WINAPI SetFileAttributesW_(LPCWSTR p, DWORD a) {
    if (Refuse(L"SetFileAttributesW", p)) return FALSE;
    return Original<&SetFileAttributesW_>()(p, a);
  }
  static HANDLE WINAPI FindFirstFileW_(LPCWSTR p, LPWIN32_FIND_DATAW d) {
    if (Refuse(L"FindFirstFileW", p)) return INVALID_HANDLE_VALUE;
    return Original<&FindFirstFileW_>()(p, d);
  }
  static HANDLE WINAPI FindFirstFileExW_(LPCWSTR p, FINDEX_INFO_LEVELS l, LPVOID d, FINDEX_SEARCH_OPS o, LPVOID f,
                                         DWORD x) {
    if (Refuse(L"FindFirstFileExW", p)) return INVALID_HANDLE_VALUE;
    return Original<&FindFirstFileExW_>()(p, l, d, o, f, x);
  }
  static BOOL WINAPI DeleteFileW_(LPCWSTR p) {
    if (Refuse(L"DeleteFileW", p)) return FALSE;
    return Original<&DeleteFileW_>()(p);
  }
  static BOOL WINAPI MoveFileExW_(LPCWSTR from, LPCWSTR to, DWORD f) {
    if (Refuse(L"MoveFileExW", from) || Refuse(L"MoveFileExW", to)) return FALSE;
    return Original<&MoveFileExW_>()(from, to, f);
  }
  static BOOL WINAPI GetDiskFreeSpaceExW_(LPCWSTR p, PULARGE_INTEGER a, PULARGE_INTEGER t, PULARGE_INTEGER f) {
    if (Refuse(L"GetDiskFreeSpaceExW", p)) return FALSE;
    return Original<&GetDiskFreeSpaceExW_>()(p, a, t, f);
  }
  static BOOL WINAPI CreateDirectoryW_(LPCWSTR p, LPSECURITY_ATTRIBUTES sa) {
    if (Refuse(L"CreateDirectoryW", p)) return FALSE;
    return Original<&CreateDirectoryW_>()(p, sa);
  }
  static BOOL WINAPI RemoveDirectoryW_(LPCWSTR p) {
    if (Refuse(L"RemoveDirectoryW", p)) return FALSE;
    return Original<&RemoveDirectoryW_>()(p);
  }

  struct Hook {
    const char* name;
    void* replacement;
    void** original;
  };

  // F is the type of the system's function, so that a replacement of another type does not compile.
  template <class F, F R>
  static Hook MakeHook(const char* name) {
    return {name, reinterpret_cast<void*>(R), &Slot<R>()};
  }

  // Puts the replacements into the import table (install) or the originals back.
  static void Install(bool install) {
    const Hook hooks[] = {
        MakeHook<decltype(&CreateFileW), &CreateFileW_>("CreateFileW"),
        MakeHook<decltype(&GetFileAttributesW), &GetFileAttributesW_>("GetFileAttributesW"),
        MakeHook<decltype(&GetFileAttributesExW), &GetFileAttributesExW_>("GetFileAttributesExW"),
        MakeHook<decltype(&SetFileAttributesW), &SetFileAttributesW_>("SetFileAttributesW"),
        MakeHook<decltype(&FindFirstFileW), &FindFirstFileW_>("FindFirstFileW"),
        MakeHook<decltype(&FindFirstFileExW), &FindFirstFileExW_>("FindFirstFileExW"),
        MakeHook<decltype(&DeleteFileW), &DeleteFileW_>("DeleteFileW"),
        MakeHook<decltype(&MoveFileExW), &MoveFileExW_>("MoveFileExW"),
        MakeHook<decltype(&GetDiskFreeSpaceExW), &GetDiskFreeSpaceExW_>("GetDiskFreeSpaceExW"),
        MakeHook<decltype(&CreateDirectoryW), &CreateDirectoryW_>("CreateDirectoryW"),
        MakeHook<decltype(&RemoveDirectoryW), &RemoveDirectoryW_>("RemoveDirectoryW"),
    };
    auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (install) {
      std::lock_guard lock(State().mutex);
      State().replaced.clear();
      State().refused.clear();
    }
    for (auto* imp = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         dir.VirtualAddress != 0 && imp->Name != 0; ++imp) {
      if (_stricmp(reinterpret_cast<const char*>(base + imp->Name), "kernel32.dll") != 0) continue;
      auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        for (const Hook& hook : hooks) {
          if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), hook.name) != 0) continue;
          void** slot = reinterpret_cast<void**>(&slots->u1.Function);
          DWORD old = 0;
          VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
          if (install) {
            *hook.original = *slot;
            *slot = hook.replacement;
            State().replaced.push_back(hook.name);
          } else if (*hook.original != nullptr) {
            *slot = *hook.original;
          }
          VirtualProtect(slot, sizeof *slot, old, &old);
        }
      }
    }
  }
};

}  // namespace testutil
