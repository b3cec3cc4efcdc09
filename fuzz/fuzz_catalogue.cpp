// libFuzzer target for the catalogue reader (CodeGroup.ini): Catalogue::Parse on any bytes,
// checked against a plain reading of the rules in patcher/catalogue.h written here on its own,
// and the patcher's state built from the catalogue checked against the same reading.
//
// The input is the file's bytes. When its first byte is FB, the rest is expanded first, so that
// values reach the 2047-character cut: 01 k c stands for the byte c repeated 2030 + k % 32 times
// (k below 80) or 32 * (k - 80) times, 02 k c d for the pair c d repeated 2030 + k % 32 times.
//
// What must hold, besides no crash, leak or bad access under AddressSanitizer and UBSan:
// - SectionNames, DisplayNames and the text kind are the model's;
// - Value and String give the model's answer for every section name and key name of the input
//   (and some variants: other case, blanks around, the empty name);
// - RangesOf gives the model's ranges for every display name, and nothing for others;
// - reading the same bytes from a file gives the same catalogue;
// - the model list (FillModelList), the option states after picking each model under either
//   loader (ApplySelectionChange) and the save plans made from them (PlanSave) follow from the
//   model's values.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "patcher/catalogue.h"
#include "patcher/models.h"
#include "patcher/options.h"
#include "patcher/patcher_state.h"
#include "patcher/save_plan.h"
#include "range_model.h"

namespace {

using namespace pellum;

constexpr std::size_t kMaxText = 24 * 1024;
constexpr std::size_t kCut = 2047;  // characters a value keeps

// ---- The model: the rules of the header read plainly. ----

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n' || c == 0x1A; }

std::string_view Stripped(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view UpToNul(std::string_view s) { return s.substr(0, std::min(s.find('\0'), s.size())); }

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 to UTF-8: pairs of surrogates joined, a surrogate without its partner as U+FFFD, an
// odd byte at the end left out.
std::string FromUtf16(std::string_view b, bool big) {
  std::vector<std::uint32_t> units;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(b[i]), hi = static_cast<unsigned char>(b[i + 1]);
    units.push_back(big ? (lo << 8 | hi) : (hi << 8 | lo));
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t u = units[i];
    const bool high = u >= 0xD800 && u < 0xDC00;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// Whether `s` is well-formed UTF-8 (lead bytes followed by the right number of continuation
// bytes); only then is "characters" clear for the cut.
bool WellFormed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

struct ModelLine {
  std::string name;  // key name, cut at a NUL
  bool has_value = false;
  std::string value;  // trimmed, cut at a NUL, quotes still on
};

struct ModelSection {
  std::string name;  // empty for the lines before the first header and for "[]" sections
  std::vector<ModelLine> lines;
};

struct Model {
  bool utf8 = false;
  std::vector<ModelSection> sections;  // [0]: the lines before the first header
  std::vector<std::string> listed;     // names of the named sections, in file order
  std::vector<std::size_t> listed_at;  // their indexes in `sections`

  explicit Model(std::string_view bytes) {
    std::string text;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
      utf8 = true;
      text = bytes.substr(3);
    } else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
      utf8 = true;
      text = FromUtf16(bytes.substr(2), bytes[0] == '\xFE');
    } else {
      text = bytes;
    }
    sections.emplace_back();
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t j = i;
      while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
      const std::string_view line = Stripped(std::string_view(text).substr(i, j - i));
      i = j + 1;
      if (line.empty()) continue;
      const std::size_t close = line.rfind(']');
      if (line[0] == '[' && close != std::string_view::npos && close > 0) {
        ModelSection s;
        s.name = UpToNul(Stripped(line.substr(1, close - 1)));
        if (!s.name.empty()) {
          listed.push_back(s.name);
          listed_at.push_back(sections.size());
        }
        sections.push_back(std::move(s));
        continue;
      }
      ModelLine l;
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos) {
        l.name = UpToNul(line);
      } else {
        l.name = UpToNul(Stripped(line.substr(0, eq)));
        l.has_value = true;
        l.value = UpToNul(Stripped(line.substr(eq + 1)));
      }
      sections.back().lines.push_back(std::move(l));
    }
  }

  // The section a name finds: the lines before the first header for the empty name (after
  // trimming), else the first named section of that name in any ASCII case.
  const ModelSection* Find(std::string_view asked) const {
    const std::string_view name = Stripped(asked);
    if (name.empty()) return &sections[0];
    for (const std::size_t at : listed_at) {
      if (SameNoCase(sections[at].name, name)) return &sections[at];
    }
    return nullptr;
  }

  // The characters of a text are bytes, or UTF-8 sequences (a byte and the continuation bytes
  // after it). How many there are, and how many bytes the first n of them take.
  std::size_t CharCount(std::string_view s) const {
    if (!utf8) return s.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++i) n += i == 0 || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
    return n;
  }
  std::string Join(std::string_view s, std::size_t n) const {
    if (!utf8) return std::string(s.substr(0, std::min(n, s.size())));
    std::size_t i = 0;
    for (std::size_t chars = 0; i < s.size(); ++i) {
      if ((i == 0 || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) && chars++ == n) break;
    }
    return std::string(s.substr(0, i));
  }

  // A value as read: quotes of one kind around it dropped, cut to 2047 characters. A 2048-byte
  // buffer takes the text after the opening mark; when all of it fits (the closing mark is
  // character 2048 or earlier) its last character, the mark, is dropped: so a quoted value of
  // exactly 2047 characters inside its marks loses one more, while one of 2048 is cut to 2047
  // like any other.
  std::string Read(std::string_view v) const {
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
      const std::string_view inner = v.substr(1, v.size() - 2);
      return Join(inner, CharCount(inner) == kCut ? kCut - 1 : kCut);
    }
    return Join(v, kCut);
  }

  // What a line gives for the key: nullptr when there is no line of that name in the section.
  static const ModelLine* KeyLine(const ModelSection& s, std::string_view key) {
    const std::string_view name = Stripped(key);
    for (const ModelLine& l : s.lines) {
      if (SameNoCase(l.name, name)) return &l;
    }
    return nullptr;
  }

  // The raw value (before quotes and the cut) of a key, nullopt as Value() gives it.
  std::optional<std::string> Raw(std::string_view section, std::string_view key) const {
    const ModelSection* s = Find(section);
    if (s == nullptr) return std::nullopt;
    const ModelLine* l = KeyLine(*s, key);
    if (l == nullptr || !l->has_value) return std::nullopt;
    return l->value;
  }

  std::optional<std::string> Value(std::string_view section, std::string_view key) const {
    auto raw = Raw(section, key);
    if (!raw) return std::nullopt;
    return Read(*raw);
  }

  std::vector<std::string> DisplayNames() const {
    std::vector<std::string> names;
    for (const std::string& name : listed) {
      auto caption = Value(name, kCaptionKey);
      if (caption && !caption->empty()) names.push_back(*caption);
    }
    return names;
  }

  std::optional<std::array<std::string, kCatalogueRangeCount>> RangesOf(std::string_view wanted) const {
    if (wanted.empty()) return std::nullopt;
    for (const std::string& name : listed) {
      if (Find(name) == nullptr || Value(name, kCaptionKey).value_or("") != wanted) continue;
      std::array<std::string, kCatalogueRangeCount> ranges;
      for (std::size_t k = 0; k < kCatalogueRangeCount; ++k) {
        ranges[k] = Value(name, kOptions[k].key).value_or(std::string(kDefaultRangeText));
      }
      return ranges;
    }
    return std::nullopt;
  }
};

// ---- Comparing. ----

// Whether the model's answer is clear for this raw value: for UTF-8 text, a value that is not
// well-formed UTF-8 and long enough to be cut has no settled count of characters.
bool Settled(const Model& m, const std::optional<std::string>& raw) {
  return !raw || !m.utf8 || raw->size() < kCut || WellFormed(*raw);
}

void CheckValue(const Catalogue& c, const Model& m, std::string_view section, std::string_view key) {
  const auto got = c.Value(section, key);
  const auto raw = m.Raw(section, key);
  Check(got.has_value() == raw.has_value());
  if (!got) return;
  if (Settled(m, raw)) {
    Check(*got == m.Read(*raw));
  } else {
    // Where the characters are not clear, at least a piece of the value from its start.
    const std::string_view inner = std::string_view(*raw).substr(
        raw->size() >= 2 && raw->front() == raw->back() && (raw->front() == '"' || raw->front() == '\'') ? 1 : 0);
    Check(got->size() <= inner.size() && inner.substr(0, got->size()) == *got);
  }
}

std::string OtherCase(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z')
      ch = static_cast<char>(ch - 32);
    else if (ch >= 'A' && ch <= 'Z')
      ch = static_cast<char>(ch + 32);
  }
  return out;
}

void AddUnique(std::vector<std::string>& list, std::string s, std::size_t limit) {
  if (list.size() < limit && std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
}

// The options as the selection-change rule leaves them after picking `name` (ranges found or
// not), under the Kelmo or the Tarvy loader, from a fresh state.
void CheckPick(const Catalogue& c, const Model& m, const std::vector<std::string>& models, int index,
               LoaderKind loader) {
  PatcherState st;
  st.models = models;
  st.model_index = index;
  st.loader = loader;
  ApplySelectionChange(st, &c);

  std::array<std::string, kOptionCount> texts;
  texts.fill(std::string(kDefaultRangeText));
  const std::string name = index >= 0 ? models[static_cast<std::size_t>(index)] : std::string();
  const auto ranges = m.RangesOf(name);
  if (ranges) std::copy(ranges->begin(), ranges->end(), texts.begin());
  for (std::size_t k = 0; k < kOptionCount; ++k) {
    const OptionState& o = st.options[k];
    Check(o.text == texts[k]);
    if (k == kFullMemory || k == kCustomMemory) {
      Check(o.enabled == (loader == LoaderKind::Kelmo));
      Check(o.ticked == (loader == LoaderKind::Kelmo && k == kFullMemory));
    } else {
      Check(o.enabled == !texts[k].empty());
      Check(!o.ticked);
    }
  }

  if (loader == LoaderKind::Kelmo) {
    // Kelmo: Full Memory is ticked; its range is written when it is strict and does not start
    // above its end.
    const SavePlan plan = PlanSave(st.loader, st.options);
    const std::string& full = texts[kFullMemory];
    if (const auto bytes = fuzz_model::Range(full); bytes && fuzz_model::StartNotAboveEnd(*bytes)) {
      Check(plan.action == SaveAction::AskAndWrite && plan.loader == LoaderKind::Kelmo);
      Check(plan.patch.size() == 8 && std::equal(plan.patch.begin(), plan.patch.end(), bytes->begin()));
    } else {
      Check(plan.action == SaveAction::ShowError);
    }
    return;
  }
  // Tarvy: every enabled code group ticked, as a user may.
  std::array<std::uint8_t, 160> table;
  table.fill(0xFF);
  bool any = false, all_taken = true;
  for (std::size_t k = 0; k < kCodeGroupOptionCount; ++k) {
    if (!st.options[k].enabled) continue;
    st.options[k].ticked = true;
    any = true;
    const auto bytes = fuzz_model::Range(texts[k]);
    if (!bytes || !fuzz_model::StartNotAboveEnd(*bytes)) {
      all_taken = false;
      continue;
    }
    std::copy(bytes->begin(), bytes->end(), table.begin() + 8 * kOptions[k].tarvy_slot);
  }
  const SavePlan plan = PlanSave(st.loader, st.options);
  if (any && all_taken) {
    Check(plan.action == SaveAction::AskAndWrite && plan.loader == LoaderKind::Tarvy);
    Check(plan.patch.size() == table.size() && std::equal(plan.patch.begin(), plan.patch.end(), table.begin()));
  } else {
    Check(plan.action == SaveAction::ShowError);
  }
}

std::string Expand(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size() && out.size() < kMaxText; ++i) {
    if (in[i] == '\x01' && i + 2 < in.size()) {
      const auto k = static_cast<unsigned char>(in[i + 1]);
      out.append(k < 80 ? 2030 + k % 32 : 32 * (k - 80), in[i + 2]);
      i += 2;
    } else if (in[i] == '\x02' && i + 3 < in.size()) {
      const auto k = static_cast<unsigned char>(in[i + 1]);
      for (unsigned r = 0; r < 2030 + k % 32; ++r) out.append(in.substr(i + 2, 2));
      i += 3;
    } else {
      out += in[i];
    }
  }
  if (out.size() > kMaxText) out.resize(kMaxText);
  return out;
}

std::filesystem::path g_folder;

void RemoveFolder() {
  std::error_code ignored;
  if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char name[] = "/tmp/fuzz_catalogue.XXXXXX";
  Check(mkdtemp(name) != nullptr);
  g_folder = name;
  std::atexit(RemoveFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string expanded;
  if (size > 0 && data[0] == 0xFB) {
    expanded = Expand(input.substr(1));
    input = expanded;
  }
  const Catalogue c = Catalogue::Parse(input);
  const Model m(input);

  Check((c.Text() == CatalogueText::Utf8) == m.utf8);
  Check(c.SectionNames() == m.listed);
  const std::vector<std::string> display = DisplayNames(c);
  Check(display == m.DisplayNames());

  // Values: the section names of the input (and the empty one) with the key names of the
  // lines each finds, the catalogue's own keys, and variants of both.
  std::vector<std::string> sections{"", " "};
  for (const std::string& s : m.listed) AddUnique(sections, s, 8);
  for (std::size_t i = 0; i < 2 && i < m.listed.size(); ++i) {
    AddUnique(sections, OtherCase(m.listed[i]), 12);
    AddUnique(sections, " \t" + m.listed[i] + "\x1a ", 12);
  }
  AddUnique(sections, "no such section", 13);
  for (const std::string& section : sections) {
    std::vector<std::string> keys{"", std::string(kCaptionKey), "Custom", ";"};
    for (const OptionInfo& o : kOptions) keys.emplace_back(o.key);
    if (const ModelSection* s = m.Find(section)) {
      std::size_t taken = 0;
      for (const ModelLine& l : s->lines) {
        if (taken++ == 8) break;
        AddUnique(keys, l.name, 26);
        if (taken <= 2) {
          AddUnique(keys, OtherCase(l.name), 26);
          AddUnique(keys, "\v" + l.name + " ", 26);
        }
      }
    }
    for (std::size_t k = 0; k < keys.size(); ++k) CheckValue(c, m, section, keys[k]);
  }

  // Ranges by display name.
  Check(!RangesOf(c, ""));
  std::vector<std::string> names{"no such model"};
  for (const std::string& n : display) AddUnique(names, n, 12);
  if (!display.empty()) AddUnique(names, OtherCase(display[0]), 13);
  for (const std::string& n : names) {
    const auto got = RangesOf(c, n);
    const auto want = m.RangesOf(n);
    Check(got.has_value() == want.has_value());
    if (got) Check(*got == *want);
  }

  // The same bytes from a file.
  const std::filesystem::path file = g_folder / "CodeGroup.ini";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    Check(f != nullptr);
    Check(std::fwrite(input.data(), 1, input.size(), f) == input.size());
    Check(std::fclose(f) == 0);
  }
  std::string error;
  const auto read = Catalogue::Read(file, error);
  Check(read.has_value() && error.empty());
  Check(read->SectionNames() == m.listed && DisplayNames(*read) == display);

  // The start-up step: the names in reverse, the first one picked, its ranges loaded.
  std::vector<std::string> models(display.rbegin(), display.rend());
  PatcherState st;
  const auto loaded = Catalogue::Load(file);  // read afresh, as the window reads it
  FillModelList(st, loaded ? &*loaded : nullptr);
  Check(st.models == models);
  Check(st.model_index == (models.empty() ? -1 : 0));
  std::filesystem::remove(file);
  PatcherState none;
  const auto gone = Catalogue::Load(file);
  Check(!gone);
  FillModelList(none, gone ? &*gone : nullptr);  // no file: an empty list, no rule run
  Check(none.models.empty() && none.model_index == -1);

  // Each model picked, under either loader (a few of them when there are many).
  CheckPick(c, m, models, -1, LoaderKind::Kelmo);
  for (std::size_t i = 0; i < models.size() && i < 6; ++i) {
    CheckPick(c, m, models, static_cast<int>(i), LoaderKind::Kelmo);
    CheckPick(c, m, models, static_cast<int>(i), LoaderKind::Tarvy);
  }
  return 0;
}
