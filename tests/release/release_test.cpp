// The programs of a release, read back as Windows reads them: the version information (with the
// system's GetFileVersionInfoW and VerQueryValueW), the version each program shows (its caption,
// or its --version line), and the application manifests of the two windows (loaded as a data
// file, resource type 24, id 1).
//
// The folder of the unzipped release comes from PO_RELEASE_DIR; tests/release/check_release.sh
// sets it and runs this program under Wine. A 64-bit program reads a 32-bit one's resources
// as well.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "po_version.h"

namespace {

// The ## operator pastes its argument unexpanded, so WIDE hands the text on to this second macro,
// after expansion. With PO_PELLUM_VERSION as "2.1", WIDE gives L"2.1"; pasting in one step would
// give the unknown name LPO_PELLUM_VERSION.
#define WIDE_(text) L##text
#define WIDE(text) WIDE_(text)

// One row of expectations. `window` decides which of the last two fields is filled: `shown` for a
// window, `shown_narrow` for a command-line program; the other stays empty. The pointers and views
// refer to string literals, so a row owns nothing.
struct Program {
  const wchar_t* file;
  const wchar_t* description;
  const wchar_t* product;
  const wchar_t* company;
  const wchar_t* copyright;
  const wchar_t* version;  // the program's own; the product version is the release's
  bool window;             // shows its version in its caption (UTF-16) rather than by --version
  std::wstring_view shown;
  std::string_view shown_narrow;
};

// The rows fill the fields by position, so a new field in Program has to be added at the same
// place here. A command-line program shares product, company and version with its window, so those
// texts stand in two rows.
const Program kPrograms[] = {
    {L"Pellum.exe",
     L"Pellum, the loader patcher",
     L"Pellum",
     L"the Pellum team",
     L"Copyright (C) the Pellum team",
     WIDE(PO_PELLUM_VERSION),
     true,
     L"Pellum v" WIDE(PO_PELLUM_VERSION) L" by the Pellum team",
     {}},
    {L"Ostrel.exe",
     L"Ostrel, the superfile extractor",
     L"Ostrel",
     L"the Ostrel team",
     L"Copyright (C) the Ostrel team",
     WIDE(PO_OSTREL_VERSION),
     true,
     L"Ostrel v" WIDE(PO_OSTREL_VERSION) L" by the Ostrel team",
     {}},
    {L"pellum-cli.exe",
     L"pellum-cli, the loader patcher on the command line",
     L"Pellum",
     L"the Pellum team",
     L"Copyright (C) the Pellum team",
     WIDE(PO_PELLUM_VERSION),
     false,
     {},
     "pellum-cli " PO_PELLUM_VERSION " (release " PO_RELEASE_VERSION ")"},
    {L"ostrel-cli.exe",
     L"ostrel-cli, the superfile extractor on the command line",
     L"Ostrel",
     L"the Ostrel team",
     L"Copyright (C) the Ostrel team",
     WIDE(PO_OSTREL_VERSION),
     false,
     {},
     "ostrel-cli " PO_OSTREL_VERSION " (release " PO_RELEASE_VERSION ")"},
};

// Makes readable text for traces and messages. A code unit from 0x80 up becomes "?", so the result
// must not be compared in place of the wide text.
std::string Narrow(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::wstring ReleaseFile(const wchar_t* name) {
  const wchar_t* dir = _wgetenv(L"PO_RELEASE_DIR");
  // Without PO_RELEASE_DIR the programs are looked for in the current folder.
  return std::wstring(dir ? dir : L".") + L"\\" + name;
}

// A file that cannot be opened gives an empty vector, since the iterators of a failed stream meet
// at once. Binary mode keeps line ends and zero bytes as they are, which the byte search and the
// header offsets depend on.
std::vector<char> FileBytes(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "2.1" as the four numbers of a VS_FIXEDFILEINFO: 2, 1, 0, 0.
std::vector<unsigned> VersionNumbers(std::wstring_view text) {
  // Starting with one zero part gives back() something to work on at the first digit. "2.10" runs
  // {0}, {2}, {2, 0}, {2, 1}, {2, 10}, so the last part is ten and not one. The text must hold
  // just digits and dots.
  std::vector<unsigned> parts{0};
  for (const wchar_t c : text) {
    if (c == L'.') {
      parts.push_back(0);
    } else {
      parts.back() = parts.back() * 10 + static_cast<unsigned>(c - L'0');
    }
  }
  // Pads a short version with zeros and would cut a longer one after its fourth number, so both
  // sides of a comparison have four elements.
  parts.resize(4, 0);
  return parts;
}

// Each DWORD packs two 16-bit numbers, the more significant one in the high word: ms 0x00020001
// and ls 0 give {2, 1, 0, 0}, the same shape as VersionNumbers returns.
std::vector<unsigned> FixedNumbers(DWORD ms, DWORD ls) { return {HIWORD(ms), LOWORD(ms), HIWORD(ls), LOWORD(ls)}; }

// Holds a copy of a program's version resource and answers queries on it. Check Found() before
// calling the other methods, as they query the block without looking whether it was loaded.
class VersionInfo {
 public:
  explicit VersionInfo(const std::wstring& exe) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
    // A size of 0 means that no version information could be found; the buffer stays empty and
    // GetLastError() has the reason for the test's message.
    if (size == 0) return;
    data_.resize(size);
    // A failed read drops the buffer again, so that Found() does not take a block of zeros for a
    // resource.
    if (!GetFileVersionInfoW(exe.c_str(), 0, size, data_.data())) data_.clear();
  }
  bool Found() const { return !data_.empty(); }
  // The pointer returned points into data_ and is valid just as long as this object lives.
  const VS_FIXEDFILEINFO* Fixed() const {
    void* p = nullptr;
    UINT n = 0;
    if (!VerQueryValueW(data_.data(), L"\\", &p, &n) || n < sizeof(VS_FIXEDFILEINFO)) return nullptr;
    return static_cast<const VS_FIXEDFILEINFO*>(p);
  }
  std::optional<std::pair<WORD, WORD>> Translation() const {
    void* p = nullptr;
    UINT n = 0;
    // Here n counts bytes: 4 are one pair of words, language first, then code page. Further pairs,
    // if present, are not looked at.
    if (!VerQueryValueW(data_.data(), L"\\VarFileInfo\\Translation", &p, &n) || n < 4) return std::nullopt;
    const auto* words = static_cast<const WORD*>(p);
    return std::make_pair(words[0], words[1]);
  }
  // A value of the string table of US English, Unicode (040904B0).
  std::optional<std::wstring> Text(const wchar_t* key) const {
    // The table's name is the language and code page in hex: 0x04B0 is 1200, the code page that
    // the numbers test expects from Translation().
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    void* p = nullptr;
    UINT n = 0;
    if (!VerQueryValueW(data_.data(), query.c_str(), &p, &n) || p == nullptr) return std::nullopt;
    // For a string n counts characters with the closing zero, so "2.1" arrives with n = 4. The
    // loop below strips it, or the comparison with the wanted text would fail on an invisible
    // character.
    std::wstring text(static_cast<const wchar_t*>(p), n);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }

 private:
  // Empty stands for "not loaded"; the results of VerQueryValueW are addresses inside this buffer.
  std::vector<char> data_;
};

TEST(ReleaseVersionInfo, EveryProgramCarriesItsTexts) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(Narrow(program.file));
    const VersionInfo info(ReleaseFile(program.file));
    ASSERT_TRUE(info.Found()) << "no version information (error " << GetLastError() << ")";
    // The wanted texts are std::wstring because the last one is computed: InternalName is the file
    // name less its last four characters, "pellum-cli.exe" giving "pellum-cli".
    const struct {
      const wchar_t* key;
      std::wstring wanted;
    } fields[] = {
        {L"FileDescription", program.description},
        {L"ProductName", program.product},
        {L"CompanyName", program.company},
        {L"LegalCopyright", program.copyright},
        {L"FileVersion", program.version},
        {L"ProductVersion", WIDE(PO_RELEASE_VERSION)},
        {L"OriginalFilename", program.file},
        {L"InternalName", std::wstring(program.file).substr(0, std::wcslen(program.file) - 4)},
    };
    for (const auto& field : fields) {
      SCOPED_TRACE(Narrow(field.key));
      // An absent value turns into "(missing)" and fails as an ordinary mismatch; EXPECT lets the
      // remaining fields be reported too.
      EXPECT_EQ(info.Text(field.key).value_or(L"(missing)"), field.wanted);
    }
  }
}

TEST(ReleaseVersionInfo, NumbersAgreeWithTheTexts) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(Narrow(program.file));
    const VersionInfo info(ReleaseFile(program.file));
    ASSERT_TRUE(info.Found());
    const VS_FIXEDFILEINFO* fixed = info.Fixed();
    // Stops here on a null pointer, which the lines below would dereference.
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The file version is the program's own, while the product version below is the release's; the
    // two may differ.
    EXPECT_EQ(FixedNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS), VersionNumbers(program.version));
    EXPECT_EQ(FixedNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS),
              VersionNumbers(WIDE(PO_RELEASE_VERSION)));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    // The mask tells which flag bits are meaningful, so a bit set outside it is ignored.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);  // no debug, pre-release or patched build
    EXPECT_EQ(info.Translation(), std::make_pair(WORD{0x0409}, WORD{1200}));
  }
}

// The version in the resource is the one the program shows: the window's caption (a UTF-16
// text in the file) or the line of --version.
TEST(ReleaseVersionInfo, ProgramsShowTheVersionTheyCarry) {
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(Narrow(program.file));
    const std::vector<char> bytes = FileBytes(ReleaseFile(program.file));
    // An unreadable file is reported as such, not as a missing version text.
    ASSERT_FALSE(bytes.empty());
    std::string wanted;
    if (program.window) {
      for (const wchar_t c : program.shown) {
        // Low byte first, as UTF-16 text lies in a Windows program: "P" (0x0050) becomes the bytes
        // 50 00.
        wanted += static_cast<char>(c & 0xFF);
        wanted += static_cast<char>(c >> 8);
      }
    } else {
      // The closing zero ties the match to the end of a C string: the same words followed by more
      // text do not count.
      wanted = std::string(program.shown_narrow) + '\0';
    }
    // The program is not run; its raw bytes are searched for the text at whatever offset it lies.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end()), bytes.end())
        << "the file does not hold \"" << (program.window ? Narrow(program.shown) : std::string(program.shown_narrow))
        << "\"";
  }
}

// ---- the manifests of the two windows ----

std::string LowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char from 0x80 up can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text of nothing but white space ends here as empty; the length below needs both positions to
  // exist.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Either `error` says why reading failed, or it is empty and `text` holds the manifest's raw
// bytes.
struct Manifest {
  std::string text;
  std::string error;
};

Manifest ReadManifest(const std::wstring& exe) {
  Manifest m;
  // Loading as data runs no code of the program and resolves no imports, so its processor need not
  // match this one's. If the two flags together fail, the plain data file flag is tried, and an
  // error reported is that of the second try.
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) {
    m.error = "cannot load as data (error " + std::to_string(GetLastError()) + ")";
    return m;
  }
  // The name comes before the type in this call: 1 is the id, 24 the manifest type.
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    m.error = "no manifest (resource type 24, id 1)";
  } else {
    // Copied before FreeLibrary, since the pointer leads into the loaded module. The size comes
    // from the resource because its data need not end in a zero.
    m.text.assign(static_cast<const char*>(data), SizeofResource(module, found));
  }
  FreeLibrary(module);
  return m;
}

// The text of the first element named `name` (any prefix, any attributes), trimmed; nullopt
// when there is none.
std::optional<std::string> ElementText(const std::string& xml, const std::string& name) {
  for (std::size_t at = xml.find('<' + name); at != std::string::npos; at = xml.find('<' + name, at + 1)) {
    // The character after the name shows whether it is whole: a search for "dpiaware" must pass
    // over "<dpiawareness>". At the very end of the text this index reads the string's closing
    // zero, which is allowed.
    const char after = xml[at + 1 + name.size()];
    if (after != ' ' && after != '>' && after != '\t' && after != '\r' && after != '\n') continue;
    // The text ends at the next "<", so "<longpathaware>true</longpathaware>" gives "true". If no
    // ">" is found, the second search starts at npos and fails too, so one check afterwards covers
    // both.
    const std::size_t open_end = xml.find('>', at);
    const std::size_t close = xml.find('<', open_end);
    if (open_end == std::string::npos || close == std::string::npos) return std::nullopt;
    return Trimmed(std::string_view(xml).substr(open_end + 1, close - open_end - 1));
  }
  return std::nullopt;
}

// Reads the processor number from the file's headers. The return value 0 means that they could not
// be read, and the manifest test refuses it because it is neither of the two processors accepted
// there.
WORD MachineOf(const std::vector<char>& bytes) {
  if (bytes.size() < 0x40) return 0;
  std::uint32_t pe = 0;
  // The four bytes at 0x3C hold the offset of the PE header; they lie inside the first 0x40 bytes
  // checked above.
  std::copy_n(bytes.begin() + 0x3C, 4, reinterpret_cast<char*>(&pe));
  if (pe + 6 > bytes.size()) return 0;
  WORD machine = 0;
  // The PE signature takes four bytes and the machine number the next two: with the header at 0x80
  // they are at 0x84 and 0x85.
  std::copy_n(bytes.begin() + pe + 4, 2, reinterpret_cast<char*>(&machine));
  return machine;
}

const wchar_t* const kWindows[] = {L"Pellum.exe", L"Ostrel.exe"};

TEST(ReleaseManifest, KeepsCommonControlsSixAndAsInvoker) {
  for (const wchar_t* file : kWindows) {
    SCOPED_TRACE(Narrow(file));
    const Manifest m = ReadManifest(ReleaseFile(file));
    ASSERT_TRUE(m.error.empty()) << m.error;
    // Lower-cased so that the spelling of names and values does not matter; the texts searched for
    // must therefore be in lower case too.
    const std::string xml = LowerCase(m.text);
    EXPECT_NE(xml.find("name=\"microsoft.windows.common-controls\""), std::string::npos);
    EXPECT_NE(xml.find("version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(xml.find("level=\"asinvoker\""), std::string::npos);
    // The processor named in the manifest is the one the program is built for.
    const WORD machine = MachineOf(FileBytes(ReleaseFile(file)));
    ASSERT_TRUE(machine == IMAGE_FILE_MACHINE_I386 || machine == IMAGE_FILE_MACHINE_AMD64) << machine;
    const std::string arch = machine == IMAGE_FILE_MACHINE_I386 ? "x86" : "amd64";
    // Checked both ways: a 32-bit program must name "x86" and must not name "amd64" anywhere.
    EXPECT_NE(xml.find("processorarchitecture=\"" + arch + "\""), std::string::npos) << m.text;
    EXPECT_EQ(xml.find("processorarchitecture=\"" + std::string(arch == "x86" ? "amd64" : "x86") + "\""),
              std::string::npos)
        << m.text;
  }
}

// What the manifests declare for Windows from Vista to 11: the versions they were made for,
// paths longer than MAX_PATH, and per-monitor DPI awareness (version 2).
TEST(ReleaseManifestWindowsSettings, SupportedOsLongPathsAndPerMonitorV2) {
  // The ids are in lower case to match the lower-cased manifest; `system` serves the trace alone.
  const struct {
    const char* system;
    const char* id;
  } systems[] = {
      {"Vista", "{e2011457-1546-43c5-a5fe-008deee3d3f0}"},     {"7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
      {"8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},         {"8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
      {"10 and 11", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
  };
  for (const wchar_t* file : kWindows) {
    SCOPED_TRACE(Narrow(file));
    const Manifest m = ReadManifest(ReleaseFile(file));
    ASSERT_TRUE(m.error.empty()) << m.error;
    const std::string xml = LowerCase(m.text);
    for (const auto& system : systems) {
      SCOPED_TRACE(std::string("Windows ") + system.system);
      EXPECT_NE(xml.find(std::string("<supportedos id=\"") + system.id + "\""), std::string::npos)
          << "no <supportedOS Id=\"" << system.id << "\"/>";
    }
    EXPECT_EQ(ElementText(xml, "longpathaware"), "true") << m.text;
    // In a list such as "permonitorv2, permonitor" what stands before the comma is compared below;
    // without a comma find gives npos and substr takes the whole text.
    const std::optional<std::string> dpi = ElementText(xml, "dpiawareness");
    ASSERT_TRUE(dpi.has_value()) << m.text;
    // The first value that the system knows is taken: per monitor, version 2, from Windows 10
    // version 1703 on.
    EXPECT_EQ(Trimmed(dpi->substr(0, dpi->find(','))), "permonitorv2") << m.text;
  }
}

}  // namespace
