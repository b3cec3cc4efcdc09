#include "patcher/catalogue.h"
#include "patcher/models.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "catalogue_cases.h"
#include "common/file_io.h"
#include "patcher/options.h"
#include "test_util.h"

namespace pellum {
namespace {

using namespace std::string_literals;
using Names = std::vector<std::string>;

// A catalogue text and the section names expected from it, in file order with duplicates kept.
struct NamesCase {
  const char* name;
  std::string text;
  Names sections;
};

// Blanks are dropped from the whole text between the brackets before a NUL cuts it. So "[c \0d]"
// is listed as "c " with its blank, while "[ a b ]" is listed as "a b". A change that swapped the
// two steps would fail here and would also alter which sections a lookup can find.
TEST(CatalogueTest, ListsSectionNamesAsTheProfileFunctionsDo) {
  const std::vector<NamesCase> cases = {
      {"empty", "", {}},
      {"file order, duplicates kept", "[b]\n[a]\n[B]\n[a]\n", {"b", "a", "B", "a"}},
      {"keys before any section are not listed", "Caption=x\n[a]\n", {"a"}},
      {"blanks inside brackets dropped", "  [ a b ]  \n[\tc\x1a]\n", {"a b", "c"}},
      {"text after the last ] ignored", "[a]x\n[b] ; note\n", {"a", "b"}},
      {"name runs to the last ]", "[e]]\n[f];c]\n", {"e]", "f];c"}},
      {"no ] is no header", "[d\n[e\n", {}},
      {"empty names not listed", "[]\n[ ]\n[\0]\n[x]\n"s, {"x"}},
      {"a NUL ends the name", "[a\0b]\n[c \0d]\n"s, {"a", "c "}},
      {"CR, LF, CR LF", "[a]\r[b]\r\n[c]\n[d]\n\r[e]", {"a", "b", "c", "d", "e"}},
      {"utf-8 byte-order mark skipped", "\xEF\xBB\xBF[a]\n", {"a"}},
      {"utf-16 little endian", testcases::Utf16("[a]\r\n[b]\r\n", false), {"a", "b"}},
      {"utf-16 big endian", testcases::Utf16("[a]\n", true), {"a"}},
      {"example", testcases::kExampleCatalogue, {"first", "second", "notes"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Catalogue::Parse(c.text).SectionNames(), c.sections);
  }
}

// One lookup in one catalogue. The section and key are given as the caller would ask for them, so
// they may differ from the file in case or in the blanks around them.
struct ValueCase {
  const char* name;
  std::string text;
  std::string section;
  std::string key;
  std::optional<std::string> value;  // nullopt: missing, the default applies
};

TEST(CatalogueTest, LooksUpValuesAsTheProfileFunctionsDo) {
  const std::string q =
      "[a]\ncaption = \"q1\"\nBOOT=  'q2'  \npds=\"only\npanic=only\"\nDSP=\"mis'\nFlash=\"\n"
      "DRM=\"\"\nFull=\"  x  \"\nSign=\" \"\n";
  const std::vector<ValueCase> cases = {
      {"plain", "[a]\nBoot=1\n", "a", "Boot", "1"},
      {"missing key", "[a]\nBoot=1\n", "a", "Pds", std::nullopt},
      {"missing section", "[a]\nBoot=1\n", "b", "Boot", std::nullopt},
      {"empty value is not missing", "[a]\nDRM=\n", "a", "DRM", ""},
      {"blank value is empty", "[a]\nDRM= \t \n", "a", "DRM", ""},
      {"key name any case", "[a]\nBOOT=1\n", "a", "boot", "1"},
      {"section name any case", "[Sec]\nBoot=1\n", "sEC", "Boot", "1"},
      {"asked names are trimmed", "[a]\nBoot=1\n", " a\t", " Boot ", "1"},
      {"blanks around key and value", "[a]\n  Boot\t =  x y  \n", "a", "Boot", "x y"},
      {"double quotes", q, "a", "Caption", "q1"},
      {"single quotes after blanks", q, "a", "Boot", "q2"},
      {"opening quote only", q, "a", "Pds", "\"only"},
      {"closing quote only", q, "a", "Panic", "only\""},
      {"mismatched quotes", q, "a", "DSP", "\"mis'"},
      {"a lone quote stays", q, "a", "Flash", "\""},
      {"empty quotes", q, "a", "DRM", ""},
      {"blanks inside quotes kept", q, "a", "Full", "  x  "},
      {"a blank in quotes", q, "a", "Sign", " "},
      {"only one pair stripped", "[a]\nBoot=\"\"x\"\"\n", "a", "Boot", "\"x\""},
      {"first key counts", "[a]\nBoot=1\nBOOT=2\n", "a", "Boot", "1"},
      {"first section counts", "[a]\nBoot=1\n[A]\nBoot=2\nPds=2\n", "a", "Pds", std::nullopt},
      {"= in the value", "[a]\nBoot=a=b\n", "a", "Boot", "a=b"},
      {"value starting with =", "[a]\nBoot==\n", "a", "Boot", "="},
      {"comment line", "[a]\n;Boot=1\n", "a", "Boot", std::nullopt},
      {"; in a value is kept", "[a]\nBoot=1 ; x\n", "a", "Boot", "1 ; x"},
      {"line without = hides a later key", "[a]\nBoot\nBoot=1\n", "a", "Boot", std::nullopt},
      {"line without = after the key", "[a]\nBoot=1\nBoot\n", "a", "Boot", "1"},
      {"keys before any section belong to no listed section", "Boot=1\n[a]\n", "a", "Boot", std::nullopt},
      {"CR line ends", "[a]\rBoot=1\rPds=2", "a", "Pds", "2"},
      {"Ctrl-Z is a blank",
       "[a]\nBoot=\x1a"
       "1\x1a\n",
       "a", "Boot", "1"},
      {"non-breaking space is not",
       "[a]\nBoot=\xA0"
       "1\n",
       "a", "Boot",
       "\xA0"
       "1"},
      {"NUL ends a value", "[a]\nBoot=X\0Y\n"s, "a", "Boot", "X"},
      {"NUL ends a key name", "[a]\nBoot\0x=1\n"s, "a", "Boot", "1"},
      {"NUL after a blank leaves the blank", "[a]\nBoot \0x=1\n"s, "a", "Boot", std::nullopt},
      {"header with text after it", "[a] x\nBoot=1\n", "a", "Boot", "1"},
      {"unclosed header is a key of the section before", "[a]\n[b\nBoot=1\n", "a", "[b", std::nullopt},
      {"utf-16 value", testcases::Utf16("[a]\r\nBoot=\"w\"\r\n", false), "a", "Boot", "w"},
      {"utf-8 bom then a section", "\xEF\xBB\xBF[a]\nBoot=1\n", "a", "Boot", "1"},
      // A stray continuation byte first is a character of its own: only the closing quote goes.
      {"utf-8 quoted value that begins with a continuation byte", "\xEF\xBB\xBF[a]\nBoot=\"\xB2x\"\n", "a", "Boot",
       "\xB2x"},
      {"keys before any section are found by an empty name", "Boot=1\n[a]\nBoot=2\n", "", "Boot", "1"},
      {"a blank name is an empty name", "Boot=1\n[a]\n", " \t", "Boot", "1"},
      {"an empty name never finds a [] section", "[]\nBoot=1\n", "", "Boot", std::nullopt},
      {"a [] header ends the section before", "[a]\nBoot=1\n[]\nPds=2\n", "a", "Pds", std::nullopt},
      {"a blank-named header ends it too", "[a]\nBoot=1\n[ \t]\nPds=2\n", "a", "Pds", std::nullopt},
      {"a header after blanks ends it", "[a]\nBoot=1\n \t[b]\nPds=2\n", "a", "Pds", std::nullopt},
      {"a header after blanks opens its section", "[a]\nBoot=1\n \t[b]\nPds=2\n", "b", "Pds", "2"},
      {"a [ inside a line opens nothing", "[a]\nBoot=x [b]\nPds=2\n", "a", "Pds", "2"},
      {"the section of a later header", "[a]\nBoot=1\n[b]\nBoot=2\n[c]\nBoot=3", "c", "Boot", "3"},
      {"a header as the last line", "[a]\nBoot=1\n[b]", "b", "Boot", std::nullopt},
      {"CR only, header after the text of a key", "[a]\rBoot=1\r[b]\rBoot=2\r", "b", "Boot", "2"},
      {"the first of many sections of a name", "[s]\nBoot=first\n" + std::string(2000, '\n') + "[S]\nBoot=2\n[s]\n",
       "s", "Boot", "first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Catalogue cat = Catalogue::Parse(c.text);
    EXPECT_EQ(cat.Value(c.section, c.key), c.value);
  }
}

// `length` letters y between two `quote` marks.
std::string Quoted(char quote, std::size_t length) {
  // The length counts the letters alone; the string is two longer, and its first and last letters
  // are then overwritten by the marks.
  std::string s(length + 2, 'y');
  s.front() = s.back() = quote;
  return s;
}

// Values longer than the buffer lose their end without any error. Plain ones stop at 2047
// characters, the buffer's 2048 less its terminator. For quoted ones the length read does not grow
// evenly: 2046, 2047, 2048 and 2049 letters between the marks give 2046, 2046, 2047 and 2047.
TEST(CatalogueTest, CutsLongValuesAsA2048CharacterBufferDoes) {
  struct Case {
    const char* name;
    std::string value;   // as written after '='
    std::size_t length;  // characters read
    char last;           // last character read
  };
  const std::vector<Case> cases = {
      {"2047 plain", std::string(2047, 'z'), 2047, 'z'},
      {"2048 plain cut", std::string(2048, 'z'), 2047, 'z'},
      {"3000 plain cut", std::string(3000, 'z'), 2047, 'z'},
      {"2046 quoted", Quoted('"', 2046), 2046, 'y'},
      // 2047 characters inside the marks: the buffer holds them, then loses one with the mark.
      {"2047 quoted loses one", Quoted('"', 2047), 2046, 'y'},
      {"2048 quoted", Quoted('"', 2048), 2047, 'y'},
      {"2049 quoted", Quoted('\'', 2049), 2047, 'y'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = Catalogue::Parse("[a]\nBoot=" + c.value + "\n").Value("a", "Boot");
    // Stops the test here if there is no value, as the lines below dereference it.
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->size(), c.length);
    EXPECT_EQ(v->back(), c.last);
    // The value must be one letter from end to end, which also shows that neither quotation mark
    // was left in it.
    EXPECT_EQ(v->find_first_not_of(c.last), std::string::npos);
  }
}

// Shows that the listing has no size limit of its own, and that the last of 5000 sections can
// still be found by its display name.
TEST(CatalogueTest, ListsEveryNameOfAHugeCatalogue) {
  // The profile functions' usual 32 767-character buffer would hold about 1 100 of these names.
  const int count = 5000;
  const Catalogue cat = Catalogue::Parse(testcases::ManySections(count));
  const Names sections = cat.SectionNames();
  std::size_t chars = 0;
  // One more for the terminator each name would take in a profile function's buffer. The 5000
  // names come to 148 890 characters this way.
  for (const auto& s : sections) chars += s.size() + 1;
  // Guards the test's own premise: with shorter names or a smaller count the list might fit the
  // usual buffer, and the checks below would prove little.
  EXPECT_GT(chars, 32767u);
  ASSERT_EQ(sections.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(sections.back(), std::string("section-with-a-long-name-").append(std::to_string(count - 1)));
  const Names names = DisplayNames(cat);
  ASSERT_EQ(names.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(names.back(), "Model " + std::to_string(count - 1));
  const auto last = RangesOf(cat, names.back());
  ASSERT_TRUE(last.has_value());
  // Element 0 is the Boot range, so the last section must give "B4999".
  EXPECT_EQ((*last)[0], std::string("B").append(std::to_string(count - 1)));
}

// The section [notes] has no Caption and so does not appear among the display names.
TEST(CatalogueTest, DisplayNamesAndRangesOfTheExample) {
  const Catalogue cat = Catalogue::Parse(testcases::kExampleCatalogue);
  EXPECT_EQ(DisplayNames(cat), (Names{"Example Phone A", "Example Platform B"}));
  const auto b = RangesOf(cat, "Example Platform B");
  ASSERT_TRUE(b.has_value());
  // RangesOf returns its texts in the order of kOptions, so one index serves both. Reordering the
  // options moves the ranges with them.
  for (std::size_t k = 0; k < kCatalogueRangeCount; ++k) {
    SCOPED_TRACE(kOptions[k].key);
    const std::string_view key = kOptions[k].key;
    // The second section has three range keys. "DRM=" is there but empty and stays empty; the keys
    // that are not there get the all-zero default text.
    const std::string expected = key == "Boot"   ? "B0000000-B001FFFF"
                                 : key == "Full" ? "B0000000-B0FFFFFF"
                                 : key == "DRM"  ? ""
                                                 : "00000000-00000000";
    EXPECT_EQ((*b)[k], expected);
  }
  // Display names are matched exactly, unlike section and key names, where case does not count.
  EXPECT_FALSE(RangesOf(cat, "example platform b").has_value());
  // A section without a Caption must not be found by an empty name.
  EXPECT_FALSE(RangesOf(cat, "").has_value());
  EXPECT_FALSE(RangesOf(cat, "this section has no Caption").has_value());
}

// [a] with a Caption and a Boot range, then `count` more sections of that name in other cases.
std::string ManyOfOneName(int count) {
  // Gives count + 1 sections that share one name, so 3000 yields 3001 list entries. The later ones
  // carry "Later" or Boot=2, and either showing up would mean that a section other than the first
  // was read.
  std::string text = "[a]\nCaption=First\nBoot=1\n";
  for (int i = 0; i < count; ++i) text += (i % 2 != 0 ? "[a]\nCaption=Later\n" : "[A]\nBoot=2\n");
  return text;
}

// A catalogue, the display names it should list, and one lookup by display name with the Boot
// range it should find.
struct EntryCase {
  const char* name;
  std::string text;
  Names display_names;              // file order
  std::string lookup;               // a display name to load
  std::optional<std::string> boot;  // its Boot range, nullopt when not found
};

// Listing goes through section names: each listed name is looked up again, and that finds the
// first section so named. A repeated section therefore repeats the first one's Caption, and its
// own can neither be seen nor asked for. With [a], [b] and [A] the list is A1, B, A1, and "A2"
// finds nothing.
TEST(CatalogueTest, FindsEntriesByDisplayName) {
  const std::vector<EntryCase> cases = {
      {"file order", "[1]\nCaption=X\n[2]\nCaption=Y\n[3]\nCaption=Z\nBoot=z\n", {"X", "Y", "Z"}, "Z", "z"},
      {"same name twice: the first", "[1]\nCaption=S\nBoot=1\n[2]\nCaption=S\nBoot=2\n", {"S", "S"}, "S", "1"},
      {"names differing in case differ",
       "[1]\nCaption=abc\nBoot=1\n[2]\nCaption=ABC\nBoot=2\n",
       {"abc", "ABC"},
       "ABC",
       "2"},
      {"lookup is exact in case", "[1]\nCaption=abc\nBoot=1\n", {"abc"}, "Abc", std::nullopt},
      {"no partial match", "[1]\nCaption=abc\nBoot=1\n", {"abc"}, "ab", std::nullopt},
      {"empty caption skipped",
       "[1]\nCaption=\nBoot=1\n[2]\nCaption=\"\"\n[3]\nCaption=B\n",
       {"B"},
       "B",
       "00000000-00000000"},
      {"missing caption skipped", "[1]\nBoot=1\n[2]\nCaption\n", {}, "Boot", std::nullopt},
      {"caption in quotes", "[1]\nCaption=\" q \"\nBoot=1\n", {" q "}, " q ", "1"},
      // Both [a] sections read the first one's Caption, so the second one's is never seen.
      {"duplicate section names read the first",
       "[a]\nCaption=A1\nBoot=1\n[b]\nCaption=B\n[A]\nCaption=A2\nBoot=2\n",
       {"A1", "B", "A1"},
       "A2",
       std::nullopt},
      {"a section the lookup cannot find", "[d \0e]\nCaption=D\n[x]\nCaption=X\n"s, {"X"}, "D", std::nullopt},
      {"blank-padded section found by trimmed name", "[ a ]\nCaption=A\nBoot=1\n", {"A"}, "A", "1"},
      // A name cut by a NUL after a blank is looked up trimmed: here it finds the later [d].
      {"a cut name finds a later section", "[d \0e]\nCaption=D1\n[d]\nCaption=D2\nBoot=2\n"s, {"D2", "D2"}, "D2", "2"},
      {"many sections of one name read the first", ManyOfOneName(3000), Names(3001, "First"), "First", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Catalogue cat = Catalogue::Parse(c.text);
    EXPECT_EQ(DisplayNames(cat), c.display_names);
    const auto ranges = RangesOf(cat, c.lookup);
    // Fails at once when just one side has a value, so the dereference of c.boot below is reached
    // with both present.
    ASSERT_EQ(ranges.has_value(), c.boot.has_value());
    if (ranges) {
      EXPECT_EQ((*ranges)[0], *c.boot);
    }
  }
}

// The one-pass listing and lookup must agree with the slow way the window's start-up and lookup
// are described: every section name, then its Caption, then each key, one lookup at a time.
TEST(CatalogueTest, OnePassAgreesWithLookupsOneByOne) {
  // Walks every shared catalogue, so rows added there are checked here without further work.
  for (const auto& c : testcases::TrickyCatalogues()) {
    SCOPED_TRACE(c.name);
    const Catalogue cat = Catalogue::Parse(c.text);
    const Names sections = cat.SectionNames();
    // captions keeps one entry per section, empty ones too, so that its index matches sections.
    // slow leaves the empty ones out, as the display list does.
    Names captions, slow;
    for (const auto& s : sections) {
      // A missing Caption and an empty one are treated alike: neither puts the section in the
      // list.
      captions.push_back(cat.Value(s, "Caption").value_or(""));
      if (!captions.back().empty()) slow.push_back(captions.back());
    }
    EXPECT_EQ(DisplayNames(cat), slow);
    // Every name of a small catalogue; about 20 spread over a large one, the last included.
    std::vector<std::size_t> picks;
    // The step is a twentieth of the list but at least 1, as a step of 0 would never end. For 1500
    // names it is 75, which picks 0, 75 and so on to 1425; the next line adds 1499.
    for (std::size_t n = 0; n < slow.size(); n += std::max<std::size_t>(1, slow.size() / 20)) picks.push_back(n);
    // Tests for an empty list first, because picks.back() needs at least one entry.
    if (!slow.empty() && picks.back() != slow.size() - 1) picks.push_back(slow.size() - 1);
    for (const std::size_t n : picks) {
      const std::string& name = slow[n];
      // Shortened for the trace, as the "long values" row has a Caption of 2047 characters after
      // the cut.
      SCOPED_TRACE(name.substr(0, 40));
      std::optional<std::array<std::string, kCatalogueRangeCount>> expected;
      // Finds the first section whose Caption is this name and stops there, so later models of the
      // same name play no part. Its keys are then looked up by section name, which again leads to
      // the first section of that name.
      for (std::size_t i = 0; i < sections.size(); ++i) {
        if (captions[i] != name) continue;
        expected.emplace();
        for (std::size_t k = 0; k < kCatalogueRangeCount; ++k) {
          (*expected)[k] = cat.Value(sections[i], kOptions[k].key).value_or("00000000-00000000");
        }
        break;
      }
      EXPECT_EQ(RangesOf(cat, name), expected);
    }
  }
}

// Text() tells the caller how to take the bytes it gets back. UTF-16 files report Utf8 because
// their text is converted while parsing; without a byte-order mark the bytes count as ANSI.
TEST(CatalogueTest, TellsUnicodeFilesFromAnsiOnes) {
  EXPECT_EQ(Catalogue::Parse("[a]\n").Text(), CatalogueText::Ansi);
  EXPECT_EQ(Catalogue::Parse("\xEF\xBB\xBF[a]\n").Text(), CatalogueText::Utf8);
  EXPECT_EQ(Catalogue::Parse(testcases::Utf16("[a]", false)).Text(), CatalogueText::Utf8);
  // A UTF-16 character beyond ASCII comes back as UTF-8.
  const std::string wide = "\xFF\xFE[\0a\0]\0\n\0B\0=\0\xE9\0\n\0"s;
  // The unit E9 00 is the character U+00E9, which UTF-8 writes as C3 A9.
  EXPECT_EQ(Catalogue::Parse(wide).Value("a", "B"), "\xC3\xA9");
  // ANSI bytes come back unchanged.
  EXPECT_EQ(Catalogue::Parse("[a]\nB=\xE9\n").Value("a", "B"), "\xE9");
}

// Covers characters of one to four UTF-8 bytes and input that is not well formed. A surrogate
// without its partner becomes U+FFFD, the bytes EF BF BD, and the text after it is still read.
TEST(CatalogueTest, ConvertsUtf16ToUtf8) {
  struct Case {
    const char* name;
    std::string bytes;  // after the byte-order mark
    bool big_endian;
    std::string value;  // of [a] B
  };
  // Both heads spell "[a]", a line feed and "B=" in whole two-byte units, so the bytes a row adds
  // are exactly the value of B.
  const std::string head_le = "[\0a\0]\0\n\0B\0=\0"s, head_be = "\0[\0a\0]\0\n\0B\0="s;
  // The pair row holds the units D83D and DE00. Their low ten bits are 3D and 200, which give
  // 10000 + F400 + 200 = 1F600 in hex, or F0 9F 98 80 in UTF-8.
  const std::vector<Case> cases = {
      {"ascii", head_le + "x\0"s, false, "x"},
      {"two bytes", head_le + "\xE9\0"s, false, "\xC3\xA9"},
      {"three bytes", head_le + "\x2D\x4E"s, false, "\xE4\xB8\xAD"},
      {"three bytes, big endian", head_be + "\x4E\x2D"s, true, "\xE4\xB8\xAD"},
      {"a surrogate pair", head_le + "\x3D\xD8\x00\xDE"s, false, "\xF0\x9F\x98\x80"},
      {"a lone high surrogate",
       head_le + "\x3D\xD8"
                 "z\0"s,
       false,
       "\xEF\xBF\xBD"
       "z"},
      {"a lone low surrogate", head_le + "\x00\xDE"s, false, "\xEF\xBF\xBD"},
      {"a high surrogate at the end", head_le + "y\0\x3D\xD8"s, false, "y\xEF\xBF\xBD"},
      {"an odd last byte dropped", head_le + "y\0z"s, false, "y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = (c.big_endian ? "\xFE\xFF"s : "\xFF\xFE"s) + c.bytes;
    EXPECT_EQ(Catalogue::Parse(file).Value("a", "B"), c.value);
  }
}

// Read returns no catalogue and fills in the error for a path that is missing or is a folder. The
// folder is named like a catalogue to show that the ending of the name does not decide.
TEST(CatalogueTest, ReadsAFileAndRefusesWhatIsNoFile) {
  testutil::TempDir dir;
  testutil::WriteText(dir / "CodeGroup.ini", testcases::kExampleCatalogue);
  std::filesystem::create_directory(dir / "folder.ini");
  std::string error;
  const auto cat = Catalogue::Read(dir / "CodeGroup.ini", error);
  ASSERT_TRUE(cat.has_value()) << error;
  EXPECT_EQ(DisplayNames(*cat), (Names{"Example Phone A", "Example Platform B"}));

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"missing", dir / "none.ini", "no such file"},
      {"folder", dir / "folder.ini", "folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each row, so a message left by the row before cannot satisfy the checks.
    error.clear();
    EXPECT_FALSE(Catalogue::Read(c.path, error).has_value());
    EXPECT_NE(error.find(c.path.filename().string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// A file of `size` bytes that holds nothing but NULs (sparse where the system allows), then `tail`.
void WriteSparse(const std::filesystem::path& path, std::uint64_t size, const std::string& tail) {
  { std::ofstream(path, std::ios::binary); }
  // resize_file needs an existing file, which the line above creates. Room for the tail is left
  // out, so the finished file has exactly the given size. The size must not be less than the
  // tail's, or the unsigned subtraction wraps round.
  std::filesystem::resize_file(path, size - tail.size());
  // Append mode keeps the NULs already there; opening the file for plain output would empty it
  // first.
  std::ofstream(path, std::ios::binary | std::ios::app) << tail;
}

// What is not a regular file is refused without being opened (a pipe would wait for a writer),
// and so is a file over the limit; Load, as Pellum reads, takes either for an empty catalogue.
TEST(CatalogueTest, RefusesPipesAndFilesOverTheLimit) {
  testutil::TempDir dir;
  // The leading line feed ends the long run of NULs, so that the header starts a line of its own.
  const std::string entry = "\n[a]\nCaption=At the end\n";
  WriteSparse(dir / "limit.ini", kCatalogueSizeLimit, entry);
  WriteSparse(dir / "over.ini", kCatalogueSizeLimit + 1, entry);
  std::string error;
  const auto at_limit = Catalogue::Read(dir / "limit.ini", error);
  ASSERT_TRUE(at_limit.has_value()) << error;
  // The entry stands in the last bytes of the file, so finding it shows that the limit itself is
  // still allowed and that the file was read to its end.
  EXPECT_EQ(DisplayNames(*at_limit), (Names{"At the end"}));

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string reason;
  };
  std::vector<Case> cases = {{"one byte over the limit", dir / "over.ini", "larger than 64 MiB"}};
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "pipe.ini").c_str(), 0600), 0);
  cases.push_back({"a pipe", dir / "pipe.ini", "not a regular file"});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    error.clear();
    EXPECT_FALSE(Catalogue::Read(c.path, error).has_value());
    // Compares the whole message, so its wording, the quoted path and the reason are all fixed by
    // this test.
    EXPECT_EQ(error, "cannot read catalogue \"" + common::PathText(c.path) + "\": " + c.reason);
    // Something that is there but cannot be read still counts as existing. Load then gives a
    // catalogue without sections, which callers can tell from no catalogue at all.
    EXPECT_TRUE(Catalogue::ExistsAt(c.path));
    const auto loaded = Catalogue::Load(c.path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded->SectionNames().empty());
  }
}

// Sets the other side of that rule: a missing path and a folder give no catalogue, and ExistsAt
// says the same of both.
TEST(CatalogueTest, LoadsAsPellumDoes) {
  testutil::TempDir dir;
  testutil::WriteText(dir / "CodeGroup.ini", testcases::kExampleCatalogue);
  std::filesystem::create_directory(dir / "folder.ini");
  const auto loaded = Catalogue::Load(dir / "CodeGroup.ini");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(DisplayNames(*loaded), (Names{"Example Phone A", "Example Platform B"}));
  EXPECT_FALSE(Catalogue::Load(dir / "none.ini").has_value());
  EXPECT_FALSE(Catalogue::Load(dir / "folder.ini").has_value());
  EXPECT_TRUE(Catalogue::ExistsAt(dir / "CodeGroup.ini"));
  EXPECT_FALSE(Catalogue::ExistsAt(dir / "none.ini"));
  EXPECT_FALSE(Catalogue::ExistsAt(dir / "folder.ini"));
}

// The inner block destroys the original before the copy is used. A copy that still referred to the
// original's text or index would read freed memory here, so this matters whenever the members of
// Catalogue change.
TEST(CatalogueTest, ACopyOutlivesTheOriginal) {
  std::optional<Catalogue> copy;
  {
    const Catalogue original = Catalogue::Parse("[a]\nCaption=kept\n");
    copy = original;
  }
  EXPECT_EQ(DisplayNames(*copy), (Names{"kept"}));
  // Asks in other cases than the file uses, so the copy's name lookup is tested along with its
  // text.
  EXPECT_EQ(copy->Value("A", "caption"), "kept");
}

}  // namespace
}  // namespace pellum
