#include "patcher/catalogue.h"

#include <algorithm>
#include <cstdint>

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

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 text after its byte-order mark, as UTF-8; a lone surrogate becomes U+FFFD and an odd
// last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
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
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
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

std::size_t CharCount(std::string_view s, CatalogueText kind) {
  if (kind == CatalogueText::Ansi) return s.size();
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// What a 2048-character buffer receives for `value`: one pair of matching quotes dropped, the
// text cut to 2047 characters. The closing quote is dropped by cutting the last character
// whenever the text after the opening quote fits the buffer, so a text of exactly 2048
// characters after it loses its last character and keeps no quote.
std::string Copied(std::string_view value, CatalogueText kind) {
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

Catalogue::Catalogue() : text_(std::make_shared<const std::string>()) { Build(); }

Catalogue Catalogue::Parse(std::string_view bytes) {
  Catalogue c;
  auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  if (starts("\xEF\xBB\xBF")) {
    c.text_ = std::make_shared<const std::string>(bytes.substr(3));
    c.text_kind_ = CatalogueText::Utf8;
  } else if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    c.text_ = std::make_shared<const std::string>(Utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE'));
    c.text_kind_ = CatalogueText::Utf8;
  } else {
    c.text_ = std::make_shared<const std::string>(bytes);
    c.text_kind_ = CatalogueText::Ansi;
  }
  c.Build();
  return c;
}

std::optional<Catalogue> Catalogue::Read(const std::filesystem::path& path, std::string& error) {
  switch (common::KindOf(path)) {
    case common::PathKind::Missing:
      error = "no catalogue \"" + common::PathText(path) + "\": no such file";
      return std::nullopt;
    case common::PathKind::Directory:
      error = "no catalogue \"" + common::PathText(path) + "\": it is a folder, not a file";
      return std::nullopt;
    default:
      break;
  }
  const auto bytes = common::ReadWholeFile(path, error);
  if (!bytes) return std::nullopt;
  return Parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

// One pass over the text: each line is a section header, a key, or blank.
void Catalogue::Build() {
  sections_.clear();
  keys_.clear();
  first_section_.clear();
  const std::string_view text(*text_);
  // Room for a key per line and a section per '[', so that a large file is not copied as it grows.
  keys_.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  const auto brackets = static_cast<std::size_t>(std::count(text.begin(), text.end(), '['));
  sections_.reserve(brackets + 1);
  first_section_.reserve(brackets + 1);
  sections_.push_back(Section{});  // keys before the first header; it has no name
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != '\n' && text[pos] != '\r') ++pos;
    std::string_view line = Trim(text.substr(start, pos - start));
    while (pos < text.size() && (text[pos] == '\n' || text[pos] == '\r')) ++pos;
    if (line.empty()) continue;

    if (line.front() == '[') {
      const auto close = line.rfind(']');
      if (close != std::string_view::npos && close > 0) {
        const std::string_view name = CutAtNul(Trim(line.substr(1, close - 1)));
        sections_.push_back(Section{name, keys_.size(), 0});
        first_section_.try_emplace(LowerCopy(name), sections_.size() - 1);
        continue;
      }
    }
    Key key;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      key.name = CutAtNul(line);
    } else {
      key.name = CutAtNul(Trim(line.substr(0, eq)));
      key.value = CutAtNul(Trim(line.substr(eq + 1)));
      key.has_value = true;
    }
    keys_.push_back(key);
    ++sections_.back().key_count;
  }
  // The unnamed first section is found by an empty name, before any "[]" section.
  first_section_[std::string()] = 0;
}

std::size_t Catalogue::FindSection(std::string_view name) const {
  const auto it = first_section_.find(LowerCopy(Trim(name)));
  return it == first_section_.end() ? npos : it->second;
}

const Catalogue::Key* Catalogue::FindKey(std::size_t section, std::string_view key) const {
  if (section == npos) return nullptr;
  const std::string_view wanted = Trim(key);
  const Section& s = sections_[section];
  for (std::size_t i = s.first_key; i < s.first_key + s.key_count; ++i) {
    if (EqualNoCase(keys_[i].name, wanted)) return &keys_[i];
  }
  return nullptr;
}

std::optional<std::string> Catalogue::ValueIn(std::size_t section, std::string_view key) const {
  const Key* k = FindKey(section, key);
  if (k == nullptr || !k->has_value) return std::nullopt;
  return Copied(k->value, text_kind_);
}

std::vector<std::string> Catalogue::SectionNames() const {
  std::vector<std::string> names;
  for (std::size_t i = 1; i < sections_.size(); ++i) {
    if (!sections_[i].name.empty()) names.emplace_back(sections_[i].name);
  }
  return names;
}

std::optional<std::string> Catalogue::Value(std::string_view section, std::string_view key) const {
  return ValueIn(FindSection(section), key);
}

std::string Catalogue::String(std::string_view section, std::string_view key, std::string_view fallback) const {
  if (auto v = Value(section, key)) return std::move(*v);
  return Copied(fallback, text_kind_);
}

std::vector<std::size_t> Catalogue::ListedSections() const {
  std::vector<std::size_t> listed;
  for (std::size_t i = 1; i < sections_.size(); ++i) {
    if (!sections_[i].name.empty()) listed.push_back(FindSection(sections_[i].name));
  }
  return listed;
}

std::vector<std::string> Catalogue::DisplayNames() const {
  // Sections of one name all read the Caption of the first; each is looked up once.
  std::vector<std::optional<std::string>> caption_of(sections_.size());
  std::vector<std::string> names;
  for (const std::size_t s : ListedSections()) {
    std::string caption;
    if (s != npos) {
      if (!caption_of[s]) caption_of[s] = ValueIn(s, kCaptionKey).value_or(std::string());
      caption = *caption_of[s];
    }
    if (!caption.empty()) names.push_back(std::move(caption));
  }
  return names;
}

std::optional<std::array<std::string, kCatalogueRangeCount>> Catalogue::RangesOf(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  std::vector<bool> tried(sections_.size(), false);
  for (const std::size_t s : ListedSections()) {
    if (s == npos || tried[s]) continue;
    tried[s] = true;
    if (ValueIn(s, kCaptionKey).value_or(std::string()) != name) continue;
    std::array<std::string, kCatalogueRangeCount> ranges;
    for (std::size_t k = 0; k < kCatalogueRangeCount; ++k) {
      ranges[k] = ValueIn(s, kOptions[k].key).value_or(std::string(kDefaultRangeText));
    }
    return ranges;
  }
  return std::nullopt;
}

}  // namespace pellum
