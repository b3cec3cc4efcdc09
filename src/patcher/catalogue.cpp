#include "patcher/catalogue.h"

#include "common/quote.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>

#include "common/ascii.h"
#include "common/file_io.h"
#include "patcher/address_range.h"
#include "patcher/options.h"

namespace pellum {
namespace {

constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The profile functions' blanks: ASCII white space and Ctrl-Z (a DOS end-of-file mark).
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view CutAtNul(std::string_view s) {
  const auto nul = s.find('\0');
  return nul == std::string_view::npos ? s : s.substr(0, nul);
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Where each line ends (at the next CR or LF), found with memchr, for one pass over the whole
// text: the next CR and the next LF are kept, so a text with only one of them is still read once.
class LineEnds {
 public:
  explicit LineEnds(std::string_view text) : text_(text), lf_(Find('\n', 0)), cr_(Find('\r', 0)) {}

  // The end of the line that holds offset `pos`; `pos` never goes back between calls.
  std::size_t From(std::size_t pos) {
    if (lf_ < pos) lf_ = Find('\n', pos);
    if (cr_ < pos) cr_ = Find('\r', pos);
    return std::min(lf_, cr_);
  }

 private:
  std::size_t Find(char c, std::size_t pos) const {
    const void* hit = std::memchr(text_.data() + pos, c, text_.size() - pos);
    return hit == nullptr ? text_.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - text_.data());
  }

  std::string_view text_;
  std::size_t lf_;
  std::size_t cr_;
};

// The lines of a text from a given offset on, each trimmed, blank ones skipped. Reading stops
// where the caller stops asking, so the line ends are looked for byte by byte (LineEnds would
// look ahead as far as the next CR, or LF, which may be the end of the text).
class LineReader {
 public:
  LineReader(std::string_view text, std::size_t offset) : text_(text), pos_(offset) {}

  // The next line that is not blank; false at the end of the text.
  bool Next(std::string_view& line) {
    const std::size_t n = text_.size();
    while (pos_ < n) {
      const std::size_t start = pos_;
      while (pos_ < n && !IsLineEnd(text_[pos_])) ++pos_;
      line = Trim(text_.substr(start, pos_ - start));
      while (pos_ < n && IsLineEnd(text_[pos_])) ++pos_;
      if (!line.empty()) return true;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

// A trimmed line that starts with '[' and holds a ']' opens a section, whatever its name.
bool IsHeader(std::string_view line) { return line.front() == '[' && line.find(']', 1) != std::string_view::npos; }

// The name a header line gives its section: the text between the '[' and the last ']', trimmed,
// cut at a NUL.
std::string_view HeaderName(std::string_view line) { return CutAtNul(Trim(line.substr(1, line.rfind(']') - 1))); }

// A hash of a name without regard to ASCII case, mixed with a seed that differs from run to run,
// so that no file can be made whose names all fall into one slot of the table.
std::uint64_t FoldedHash(std::string_view name, std::uint64_t seed) {
  std::uint64_t h = 0xCBF29CE484222325u ^ seed;
  for (const char c : name) {
    h ^= static_cast<unsigned char>(common::AsciiLower(c));
    h *= 0x100000001B3u;
  }
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93u;
  h ^= h >> 32;
  return h;
}

std::uint64_t NewSeed(const void* owner) {
  static std::atomic<std::uint32_t> counter{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t count = counter.fetch_add(1, std::memory_order_relaxed);
  return (now * 0x9E3779B97F4A7C15u) ^ static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(owner)) ^
         (count << 40);
}

std::size_t Utf8Length(std::uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

char* PutUtf8(char* out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// Calls `emit` with each code point of UTF-16 text; a lone surrogate becomes U+FFFD and an odd
// last byte is dropped.
template <typename Emit>
void ForEachUtf16CodePoint(std::string_view bytes, bool big_endian, Emit emit) {
  auto unit = [&](std::size_t i) -> std::uint32_t {
    const auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  };
  const std::size_t n = bytes.size() / 2;
  for (std::size_t k = 0; k < n; ++k) {
    std::uint32_t u = unit(2 * k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      const std::uint32_t low = unit(2 * (k + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        emit(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    emit(u);
  }
}

// UTF-16 text after its byte-order mark, as UTF-8, in a string of exactly its size: the text is
// measured first, so that the conversion never holds more than the input and its result.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::size_t size = 0;
  ForEachUtf16CodePoint(bytes, big_endian, [&](std::uint32_t cp) { size += Utf8Length(cp); });
  std::string out(size, '\0');
  char* at = out.data();
  ForEachUtf16CodePoint(bytes, big_endian, [&](std::uint32_t cp) { at = PutUtf8(at, cp); });
  return out;
}

// Turns a file's bytes into its text: an ANSI file as it is, a UTF-8 one without its byte-order
// mark, a UTF-16 one as UTF-8 (the bytes are then replaced).
CatalogueText Decode(std::string& bytes) {
  auto starts = [&](std::string_view mark) { return std::string_view(bytes).substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) {
    bytes.erase(0, 3);
    return CatalogueText::Utf8;
  }
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    bytes = Utf16ToUtf8(std::string_view(bytes).substr(2), bytes[0] == '\xFE');
    return CatalogueText::Utf8;
  }
  return CatalogueText::Ansi;
}

// The first `count` characters of `s`: bytes of ANSI text, code points of UTF-8 text.
std::string_view Prefix(std::string_view s, std::size_t count, CatalogueText kind) {
  if (kind == CatalogueText::Ansi) return s.substr(0, std::min(count, s.size()));
  std::size_t i = 0;
  for (std::size_t chars = 0; i < s.size() && chars < count; ++chars) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// The characters of `s` as Prefix() counts them: a first byte always begins one, even a
// continuation byte without its lead.
std::size_t CharCount(std::string_view s, CatalogueText kind) {
  if (kind == CatalogueText::Ansi || s.empty()) return s.size();
  return 1 + static_cast<std::size_t>(std::count_if(
                 s.begin() + 1, s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// What a 2048-character buffer receives for `value`: one pair of matching quotes dropped, the
// text cut to 2047 characters. The closing quote is dropped by cutting the last character
// whenever the text after the opening quote fits the buffer, so a text of exactly 2048
// characters after it loses its last character and keeps no quote.
std::string ProfileCopy(std::string_view value, CatalogueText kind) {
  bool quoted = false;
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front()) {
    quoted = true;
    value.remove_prefix(1);
  }
  std::string out(Prefix(value, kProfileValueLimit, kind));
  if (quoted && CharCount(value, kind) <= kProfileValueLimit + 1) {
    out = std::string(Prefix(out, CharCount(out, kind) - 1, kind));
  }
  return out;
}

}  // namespace

// The text and, for each named section in file order, where its name lies in the text; the
// lines of a section are read when a key is asked for. Sections with an empty name are not kept:
// they are never listed nor found, and the lines of the section before them end at their header
// all the same.
struct Catalogue::Index {
  struct Section {
    std::uint32_t name = 0;  // offset in the text
    std::uint32_t size = 0;
  };

  std::string text;
  std::vector<Section> sections;
  // An open-addressing table, at most half full, of the first named section of each name without
  // regard to ASCII case: 1 + its index, 0 for a free slot.
  std::vector<std::uint32_t> first_of_name;
  std::uint64_t seed = 0;

  std::string_view Name(std::size_t i) const {
    return std::string_view(text).substr(sections[i].name, sections[i].size);
  }

  // Where the lines of named section i start: at the end of its header line.
  std::size_t Body(std::size_t i) const {
    std::size_t pos = std::size_t{sections[i].name} + sections[i].size;
    while (pos < text.size() && !IsLineEnd(text[pos])) ++pos;
    return pos;
  }

  // The index of the first named section called `name` (any ASCII case), or npos.
  std::size_t First(std::string_view name) const {
    if (first_of_name.empty()) return npos;  // the empty catalogue, which was never built
    const std::size_t mask = first_of_name.size() - 1;
    for (auto slot = static_cast<std::size_t>(FoldedHash(name, seed) & mask);; slot = (slot + 1) & mask) {
      const std::uint32_t entry = first_of_name[slot];
      if (entry == 0) return npos;
      if (common::EqualIgnoringAsciiCase(Name(entry - 1), name)) return entry - 1;
    }
  }

  // Calls `found` with the name of each named section, in file order. Only lines whose first
  // character that is not a blank is a '[' are looked at: they are found with memchr.
  template <typename Found>
  void ForEachNamedHeader(Found found) const {
    const std::string_view t(text);
    LineEnds ends(t);
    std::size_t pos = 0;
    while (pos < t.size()) {
      const void* hit = std::memchr(t.data() + pos, '[', t.size() - pos);
      if (hit == nullptr) break;
      const auto open = static_cast<std::size_t>(static_cast<const char*>(hit) - t.data());
      const std::size_t end = ends.From(open);
      std::size_t start = open;
      while (start > 0 && IsBlank(t[start - 1]) && !IsLineEnd(t[start - 1])) --start;
      if (start == 0 || IsLineEnd(t[start - 1])) {
        const std::string_view line = Trim(t.substr(open, end - open));
        if (IsHeader(line)) {
          const std::string_view name = HeaderName(line);
          if (!name.empty()) found(name);
        }
      }
      pos = end;  // the rest of the line is no header
    }
  }

  // One pass to count the named sections, so that their list is allocated once at its size, and
  // one to note them.
  void Build() {
    std::size_t count = 0;
    ForEachNamedHeader([&](std::string_view) { ++count; });
    sections.reserve(count);
    ForEachNamedHeader([&](std::string_view name) {
      sections.push_back(
          Section{static_cast<std::uint32_t>(name.data() - text.data()), static_cast<std::uint32_t>(name.size())});
    });
    std::size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    first_of_name.assign(slots, 0);
    seed = NewSeed(this);
    const std::size_t mask = slots - 1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view name = Name(i);
      for (auto slot = static_cast<std::size_t>(FoldedHash(name, seed) & mask);; slot = (slot + 1) & mask) {
        std::uint32_t& entry = first_of_name[slot];
        if (entry == 0) {
          entry = static_cast<std::uint32_t>(i + 1);
          break;
        }
        if (common::EqualIgnoringAsciiCase(Name(entry - 1), name)) break;  // a later section of a name already kept
      }
    }
  }
};

Catalogue::Catalogue() {
  static const std::shared_ptr<const Index> empty = std::make_shared<const Index>();
  index_ = empty;
}

Catalogue Catalogue::FromText(std::string text, CatalogueText kind) {
  // Offsets are 32-bit: a file read is at most 64 MiB (96 MiB as UTF-8), so only a text given to
  // Parse could be longer, and it is read up to 4 GiB.
  constexpr std::uint64_t kLongest = std::numeric_limits<std::uint32_t>::max();
  if (static_cast<std::uint64_t>(text.size()) > kLongest) text.resize(static_cast<std::size_t>(kLongest));
  auto index = std::make_shared<Index>();
  index->text = std::move(text);
  index->Build();
  Catalogue c;
  c.index_ = std::move(index);
  c.text_kind_ = kind;
  return c;
}

Catalogue Catalogue::Parse(std::string_view bytes) {
  std::string text(bytes);
  const CatalogueText kind = Decode(text);
  return FromText(std::move(text), kind);
}

std::optional<Catalogue> Catalogue::Read(const common::Path& path, std::string& error) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a literal + a string.
  const auto message = [&path](std::string_view what, std::string_view why) {
    std::string text(what);
    text += " ";
    text += common::Quoted(common::PathText(path));
    text += ": ";
    text += why;
    return text;
  };
  switch (common::KindOf(path)) {
    case common::PathKind::Missing: error = message("no catalogue", "no such file"); return std::nullopt;
    case common::PathKind::Directory:
      error = message("no catalogue", "it is a folder, not a file");
      return std::nullopt;
    case common::PathKind::Other:  // a pipe or a device: never opened, so never waited on
      error = message("cannot read catalogue", "not a regular file");
      return std::nullopt;
    case common::PathKind::File: break;
  }
  const std::string too_large =
      message("cannot read catalogue", "larger than " + std::to_string(kCatalogueSizeLimit >> 20) + " MiB");
  common::InputFile in;
  if (!in.Open(path, error)) return std::nullopt;
  const std::uint64_t size = in.Size();
  if (size > kCatalogueSizeLimit) {
    error = too_large;
    return std::nullopt;
  }
  // Room for one byte more than the file holds tells a file that grew meanwhile; it is read on
  // up to one byte over the limit.
  std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (got > kCatalogueSizeLimit) break;
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(2 * got, kCatalogueSizeLimit + 1)));
    }
    const std::size_t n = in.Read(bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    got += n;
  }
  in.Close();
  if (got > kCatalogueSizeLimit) {
    error = too_large;
    return std::nullopt;
  }
  if (got < size) {
    error = "cannot read catalogue " + common::Quoted(common::PathText(path)) + " to its end";
    return std::nullopt;
  }
  bytes.resize(got);
  const CatalogueText kind = Decode(bytes);
  return FromText(std::move(bytes), kind);
}

bool Catalogue::ExistsAt(const common::Path& path) {
  const common::PathKind kind = common::KindOf(path);
  return kind != common::PathKind::Missing && kind != common::PathKind::Directory;
}

std::optional<Catalogue> Catalogue::Load(const common::Path& path) {
  if (!ExistsAt(path)) return std::nullopt;
  std::string error;
  if (auto c = Read(path, error)) return c;
  return Catalogue();
}

std::size_t Catalogue::FindSection(std::string_view name) const {
  const std::string_view wanted = Trim(name);
  if (wanted.empty()) return 0;  // the keys before the first header, never a "[]" section
  const std::size_t i = index_->First(wanted);
  return i == npos ? npos : i + 1;
}

void Catalogue::FindKeys(std::size_t section, std::span<const std::string_view> keys, std::span<KeyLine> out) const {
  if (section == npos) return;
  const Index& x = *index_;
  LineReader lines(x.text, section == 0 ? 0 : x.Body(section - 1));
  std::size_t left = keys.size();
  std::string_view line;
  while (left > 0 && lines.Next(line) && !IsHeader(line)) {
    const auto eq = line.find('=');
    const std::string_view name = CutAtNul(eq == std::string_view::npos ? line : Trim(line.substr(0, eq)));
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (out[k].found || !common::EqualIgnoringAsciiCase(name, keys[k])) continue;
      out[k].found = true;
      if (eq != std::string_view::npos) {
        out[k].has_value = true;
        out[k].value = CutAtNul(Trim(line.substr(eq + 1)));
      }
      --left;
    }
  }
}

std::vector<std::optional<std::string>> Catalogue::ValuesIn(std::size_t section,
                                                            std::span<const std::string_view> keys) const {
  std::vector<std::string_view> wanted(keys.begin(), keys.end());
  for (std::string_view& key : wanted) key = Trim(key);
  std::vector<KeyLine> found(keys.size());
  FindKeys(section, wanted, found);
  std::vector<std::optional<std::string>> values(keys.size());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (found[k].has_value) values[k] = ProfileCopy(found[k].value, text_kind_);
  }
  return values;
}

std::vector<std::size_t> Catalogue::SectionsFound() const {
  const Index& x = *index_;
  std::vector<std::size_t> found(x.sections.size());
  // A name that a NUL cut after a blank is looked up trimmed, so it may find another section.
  for (std::size_t i = 0; i < x.sections.size(); ++i) found[i] = FindSection(x.Name(i));
  return found;
}

std::vector<std::string> Catalogue::SectionNames() const {
  const Index& x = *index_;
  std::vector<std::string> names;
  names.reserve(x.sections.size());
  for (std::size_t i = 0; i < x.sections.size(); ++i) names.emplace_back(x.Name(i));
  return names;
}

std::optional<std::string> Catalogue::Value(std::string_view section, std::string_view key) const {
  const std::string_view keys[] = {key};
  return std::move(ValuesIn(FindSection(section), keys)[0]);
}

}  // namespace pellum
