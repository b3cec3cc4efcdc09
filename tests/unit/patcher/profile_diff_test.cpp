// Our catalogue reader against the system's profile functions (GetPrivateProfileSectionNamesA and
// GetPrivateProfileStringA), which the window's catalogue rules were first written for: every
// catalogue of the table is written to a file and read both ways, and every listed section name,
// every looked-up value, the display names and the loaded ranges must agree.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_cases.h"
#include "patcher/catalogue.h"
#include "patcher/models.h"
#include "patcher/options.h"
#include "test_util.h"

namespace pellum {
namespace {

using Names = std::vector<std::string>;

// A default no catalogue value can equal, so that "missing" is told from any value.
constexpr const char* kAbsent = "\x01<absent>\x01";

Names SystemSectionNames(const std::string& file, DWORD buffer_size) {
  std::vector<char> buffer(buffer_size, '\0');
  GetPrivateProfileSectionNamesA(buffer.data(), buffer_size, file.c_str());
  Names names;
  for (const char* p = buffer.data(); *p != '\0' && p < buffer.data() + buffer_size; p += std::strlen(p) + 1) {
    names.emplace_back(p);
  }
  return names;
}

std::string SystemString(const std::string& file, const std::string& section, const std::string& key,
                         const char* fallback) {
  char buffer[kProfileValueLimit + 1] = {};
  GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback, buffer, sizeof buffer, file.c_str());
  return buffer;
}

std::optional<std::string> SystemValue(const std::string& file, const std::string& section, const std::string& key) {
  std::string v = SystemString(file, section, key, kAbsent);
  if (v == kAbsent) return std::nullopt;
  return v;
}

// Shows control characters and bytes above 127 as \xNN, so that a failure message is readable.
std::string Shown(const std::optional<std::string>& s) {
  if (!s) return "(missing)";
  std::string out = "\"";
  for (const unsigned char c : s->substr(0, 80)) {
    if (c < 32 || c > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + (s->size() > 80 ? "...\" (" + std::to_string(s->size()) + " chars)" : "\"");
}

class ProfileDiffTest : public ::testing::Test {
 protected:
  std::string WriteCase(std::size_t index, const std::string& text) {
    // A new name for every catalogue: the profile functions cache files they have read.
    const auto path = dir_ / ("catalogue-" + std::to_string(index) + ".ini");
    testutil::WriteText(path, text);
    return path.string();
  }
  testutil::TempDir dir_;
};

TEST_F(ProfileDiffTest, SectionNamesAndValuesAgree) {
  const auto cases = testcases::TrickyCatalogues();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string file = WriteCase(i, c.text);
    std::string error;
    const auto ours = Catalogue::Read(std::filesystem::path(file), error);
    ASSERT_TRUE(ours.has_value()) << error;

    const Names names = ours->SectionNames();
    ASSERT_EQ(names, SystemSectionNames(file, 1 << 22));

    // Every section, or about 20 of a large catalogue, and some names that are not there.
    Names sections;
    for (std::size_t n = 0; n < names.size(); n += std::max<std::size_t>(1, names.size() / 20)) {
      sections.push_back(names[n]);
    }
    if (!names.empty()) sections.push_back(names.back());
    for (const char* extra : {"nosuch", "", " first ", "FIRST", "A", "a "}) sections.emplace_back(extra);
    for (const auto& section : sections) {
      for (const auto& key : testcases::kLookedUpKeys) {
        SCOPED_TRACE(std::string("[").append(section.substr(0, 40)).append("] ").append(key));
        const auto theirs = SystemValue(file, section, key);
        const auto mine = ours->Value(section, key);
        EXPECT_EQ(mine, theirs) << "ours " << Shown(mine) << ", profile functions " << Shown(theirs);
        // A missing key reads as the default range, as the profile functions give their default.
        EXPECT_EQ(mine.value_or("00000000-00000000"), SystemString(file, section, key, "00000000-00000000"));
      }
    }
  }
}

// The start-up listing and the lookup by display name, done the slow way with the profile
// functions (one call per section and key), against our one-pass versions.
TEST_F(ProfileDiffTest, DisplayNamesAndRangesAgree) {
  const auto cases = testcases::TrickyCatalogues();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string file = WriteCase(i, c.text);
    std::string error;
    const auto ours = Catalogue::Read(std::filesystem::path(file), error);
    ASSERT_TRUE(ours.has_value()) << error;

    const Names sections = SystemSectionNames(file, 1 << 22);
    Names captions, display;
    for (const auto& s : sections) {
      captions.push_back(SystemString(file, s, "Caption", ""));
      if (!captions.back().empty()) display.push_back(captions.back());
    }
    ASSERT_EQ(DisplayNames(*ours), display);

    std::vector<std::size_t> picks;  // every name, or about 20 of a large catalogue
    for (std::size_t n = 0; n < display.size(); n += std::max<std::size_t>(1, display.size() / 20)) picks.push_back(n);
    if (!display.empty() && picks.back() != display.size() - 1) picks.push_back(display.size() - 1);
    for (const std::size_t n : picks) {
      SCOPED_TRACE(display[n].substr(0, 40));
      const auto at = std::find(captions.begin(), captions.end(), display[n]) - captions.begin();
      const auto mine = RangesOf(*ours, display[n]);
      ASSERT_TRUE(mine.has_value());
      for (std::size_t k = 0; k < kCatalogueRangeCount; ++k) {
        SCOPED_TRACE(kOptions[k].key);
        EXPECT_EQ((*mine)[k], SystemString(file, sections[static_cast<std::size_t>(at)], std::string(kOptions[k].key),
                                           "00000000-00000000"));
      }
    }
    EXPECT_FALSE(RangesOf(*ours, "no such display name").has_value());
  }
}

// The mended limit: with the 32 767-character buffer, the profile functions lose the names that
// do not fit; we list them all, and agree on the ones they give.
TEST_F(ProfileDiffTest, NoLimitOnTheListOfSectionNames) {
  const std::string file = WriteCase(0, testcases::ManySections(3000));
  std::string error;
  const auto ours = Catalogue::Read(std::filesystem::path(file), error);
  ASSERT_TRUE(ours.has_value()) << error;
  const Names all = ours->SectionNames();
  const Names limited = SystemSectionNames(file, 32767);
  ASSERT_EQ(all.size(), 3000u);
  ASSERT_LT(limited.size(), all.size());
  ASSERT_GT(limited.size(), 1u);
  // All but the last, which the buffer may have cut short.
  EXPECT_TRUE(std::equal(limited.begin(), limited.end() - 1, all.begin()));
  EXPECT_EQ(all, SystemSectionNames(file, 1 << 22));
}

}  // namespace
}  // namespace pellum
