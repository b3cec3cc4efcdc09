// Text conversions and the file-dialog filter form.
#include <gtest/gtest.h>

#include <windows.h>

#include "win32/dialogs.h"
#include "win32/text.h"

namespace {

TEST(Win32Text, Utf8AndUtf16RoundTrip) {
  const struct {
    const char* utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"LdrByKelmo.bin", L"LdrByKelmo.bin"},
      {"\xC3\xBC", L"\u00FC"},                                  // ü
      {"\xD0\x9F\xD0\xB5\xD0\xBB", L"\u041F\u0435\u043B"},      // Пел
      {"\xE2\x82\xAC 1", L"\u20AC 1"},                          // €
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},                    // outside the BMP: a surrogate pair
      {"a\r\nb", L"a\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(win32::Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(win32::WideToUtf8(c.wide), c.utf8);
  }
}

TEST(Win32Text, InvalidUtf8BecomesReplacementCharacters) {
  const std::wstring wide = win32::Utf8ToWide(std::string("A\xFF" "B", 3));
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0], L'A');
  EXPECT_EQ(wide[1], L'\xFFFD');
  EXPECT_EQ(wide[2], L'B');
}

TEST(Win32Text, EmbeddedNulsAreKept) {
  const std::string utf8("a\0b", 3);
  EXPECT_EQ(win32::Utf8ToWide(utf8), std::wstring(L"a\0b", 3));
  EXPECT_EQ(win32::WideToUtf8(std::wstring(L"a\0b", 3)), utf8);
}

TEST(Win32Text, AnsiFollowsTheGivenCodePage) {
  const struct {
    unsigned code_page;
    std::string ansi;
    std::wstring wide;
  } cases[] = {
      {1252, "\xFC", L"\u00FC"},
      {1251, "\xCF\xE5\xEB", L"\u041F\u0435\u043B"},
      {1252, "Example Phone A", L"Example Phone A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(win32::AnsiToWide(c.ansi, c.code_page), c.wide);
    EXPECT_EQ(win32::WideToAnsi(c.wide, c.code_page), c.ansi);
  }
  // The system's ANSI code page by default: ASCII is the same in every one.
  EXPECT_EQ(win32::AnsiToWide("CodeGroup.ini"), L"CodeGroup.ini");
}

TEST(Win32Dialogs, FilterFromPipesEndsEachPartWithNulAndAddsOneMore) {
  const struct {
    std::wstring pipes;
    std::wstring want;
  } cases[] = {
      {L"Ldr (*.bin; *.ldr)|*.bin; *.ldr|All Files (*.*)|*.*",
       std::wstring(L"Ldr (*.bin; *.ldr)\0*.bin; *.ldr\0All Files (*.*)\0*.*\0\0", 53)},
      {L"A|*.a", std::wstring(L"A\0*.a\0\0", 7)},
      {L"", std::wstring(L"\0\0", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win32::WideToUtf8(c.pipes));
    EXPECT_EQ(win32::FilterFromPipes(c.pipes), c.want);
  }
}

}  // namespace
