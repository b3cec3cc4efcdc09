// The code-group catalogue, CodeGroup.ini: a Windows profile (INI) file read without the Windows
// profile functions, but by their rules, so that the same file gives the same answers here as it
// gives through GetPrivateProfileSectionNamesA and GetPrivateProfileStringA.
//
// The rules, each checked against the profile functions by profile_diff_test on Windows:
//  - Lines end at LF, CR or CR LF (any run of CR and LF ends one line). Blanks (space, tab, VT, FF,
//    CR, LF and Ctrl-Z) around a line are dropped; a blank line is skipped.
//  - A line that starts with '[' and holds a ']' opens a section; its name is the text between the
//    '[' and the last ']', without blanks around it. Text after that ']' is ignored ("[a] ; x" is
//    section "a"). A '[' without any ']' is no section header but an ordinary line.
//  - Any other line is a key: the name is the text before the first '=' (blanks dropped), the value
//    the text after it (blanks dropped). A line without '=' is a key without a value: it reads as
//    missing, and like any key it hides a later line of the same name in that section.
//  - Lines starting with ';' are comments only in that their key name starts with ';', so they
//    can never be the keys we look up.
//  - Keys before the first section, and sections with an empty name, are never listed.
//  - A NUL byte ends the name or value it is in.
//  - Section and key names are matched without regard to ASCII case; the name asked for is
//    trimmed of blanks first. The first section of a name counts (a later section of the same name
//    is listed but can never be read), and within it the first key of a name.
//  - A value that starts and ends with the same quote (' or ") and is at least two characters
//    long is read without the two marks. Values are cut to 2047 characters, the way a 2048-byte
//    buffer cuts them (a quoted value of exactly 2047 characters inside its marks loses one more).
//  - A UTF-8 byte-order mark at the start is skipped; a UTF-16 file (with its byte-order mark, little
//    or big endian) is read as UTF-16 and given as UTF-8.
//  - Unlike GetPrivateProfileSectionNamesA with a fixed buffer, every section is listed however
//    long the list of names grows.
//
// Text comes back as the file holds it: the bytes of an ANSI file unchanged; UTF-8 for a file with
// a byte-order mark (where the profile functions would convert to the ANSI code page).
// Section names in other scripts are matched without regard to ASCII case only.
//
// Error contract: parsing never fails (every byte sequence is some catalogue). Reading a file
// fails, with one line in `error` naming the file and the reason, when there is no file at the
// path (a folder counts as none), when what is there is not a regular file (a pipe, a device:
// refused without opening it, so a read never waits on a writer), when it is larger than
// kCatalogueSizeLimit (or grows past it while read), or when it cannot be read:
//   no catalogue "X": no such file
//   no catalogue "X": it is a folder, not a file
//   cannot read catalogue "X": not a regular file
//   cannot read catalogue "X": larger than 64 MiB
//   cannot read catalogue "X" to its end
//   cannot open "X": <the system's reason>
//
// Memory: a catalogue holds its text and 8 bytes per named section, and finds keys by reading the
// lines of the section asked for; reading a file takes at most about 7 times its size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "patcher/options.h"

namespace pellum {

inline constexpr std::string_view kCatalogueFileName = "CodeGroup.ini";
// The longest value read, as with a 2048-character buffer.
inline constexpr std::size_t kProfileValueLimit = 2047;
// The largest catalogue file read (64 MiB); a larger one is refused.
inline constexpr std::uint64_t kCatalogueSizeLimit = std::uint64_t{64} << 20;

enum class CatalogueText { Ansi, Utf8 };

class Catalogue {
 public:
  Catalogue();

  // Parses a whole file's bytes.
  static Catalogue Parse(std::string_view bytes);
  // Reads and parses the file at `path`; nullopt and `error` set when there is no file (or a
  // folder) at the path or it cannot be read (see the error contract above).
  static std::optional<Catalogue> Read(const common::Path& path, std::string& error);
  // The catalogue as Pellum reads it, without a message: nullopt when there is no catalogue at the
  // path (ExistsAt); an empty catalogue when something is there that Read refuses (no right to
  // read it, a pipe or a device, a file over the size limit), as the profile functions find no
  // sections in a file they cannot read.
  static std::optional<Catalogue> Load(const common::Path& path);
  // Whether there is a catalogue at `path`: anything but nothing or a folder (a pipe or a device
  // counts, and is refused when read).
  static bool ExistsAt(const common::Path& path);

  CatalogueText Text() const { return text_kind_; }

  // The names of all named sections in file order, duplicates included
  // (GetPrivateProfileSectionNames, without its size limit).
  std::vector<std::string> SectionNames() const;

  // The value of `key` in the first section named `section`, quotes stripped and cut as
  // GetPrivateProfileString does; nullopt when there is no such section or key, or the key's
  // first line has no '='.
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  // The sections that lookups find, for reading a section's keys by position rather than by
  // name: for each named section in file order, the id of the section a lookup of its name finds
  // (the first of that name, or the keys before the first header for a name that trims to
  // nothing), kNoSection where a lookup finds none. Equal ids mean one section; ids are below
  // the number of sections + 1.
  static constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);
  std::vector<std::size_t> SectionsFound() const;
  // The values of `keys` in the section with id `section` (from SectionsFound), each as Value
  // reads it, in one pass over the section; nullopt for each key where Value gives nullopt.
  std::vector<std::optional<std::string>> ValuesIn(std::size_t section, std::span<const std::string_view> keys) const;

 private:
  struct Index;  // the text and its named sections; shared by copies, never changed

  static Catalogue FromText(std::string text, CatalogueText kind);
  // The section a lookup of `name` (trimmed, any ASCII case) finds: 0 for the keys before the
  // first header (an empty name), 1 + i for the first named section i of that name; npos for none.
  std::size_t FindSection(std::string_view name) const;
  // What the first line of a key's name in a section gives.
  struct KeyLine {
    bool found = false;
    bool has_value = false;  // the line has a '='
    std::string_view value;  // trimmed, cut at a NUL; quotes still on
  };
  // For each of `keys` (trimmed), its first line in `section`, in one pass over the section.
  void FindKeys(std::size_t section, std::span<const std::string_view> keys, std::span<KeyLine> out) const;

  std::shared_ptr<const Index> index_;
  CatalogueText text_kind_ = CatalogueText::Ansi;
};

}  // namespace pellum
