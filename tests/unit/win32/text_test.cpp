// Text conversions and the file-dialog filter form.
#include <gtest/gtest.h>

#include <windows.h>

#include <limits>
#include <stdexcept>
#include <string_view>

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
      {"\xC3\xBC", L"\u00FC"},                              // ü
      {"\xD0\x9F\xD0\xB5\xD0\xBB", L"\u041F\u0435\u043B"},  // Пел
      {"\xE2\x82\xAC 1", L"\u20AC 1"},                      // €
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"},                // outside the BMP: a surrogate pair
      {"a\r\nb", L"a\r\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(win32::Utf8ToWide(c.utf8), c.wide);
    EXPECT_EQ(win32::WideToUtf8(c.wide), c.utf8);
  }
}

TEST(Win32Text, InvalidUtf8BecomesReplacementCharacters) {
  const std::wstring wide =
      win32::Utf8ToWide(std::string("A\xFF"
                                    "B",
                                    3));
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0], L'A');
  EXPECT_EQ(wide[1], L'\xFFFD');
  EXPECT_EQ(wide[2], L'B');
}

TEST(Win32Text, BadInputIsReplacedNotRefused) {
  EXPECT_EQ(win32::WideToUtf8(std::wstring(L"a\xD800"
                                           L"b")),
            "a\xEF\xBF\xBD"
            "b")
      << "an unpaired surrogate";
  EXPECT_EQ(win32::WideToUtf8(std::wstring(L"\xDC00")), "\xEF\xBF\xBD") << "a lone low surrogate";
  const unsigned kNoSuchCodePage = 12345;
  EXPECT_EQ(win32::AnsiToWide("abc", kNoSuchCodePage), L"");
}

// The system functions take int lengths: a longer text is refused before any of it is read. The
// text is real (committed, zero-filled memory), so that a conversion that went ahead anyway would
// give a wrong answer instead of a crash.
TEST(Win32Text, TextLongerThanIntMaxThrowsLengthError) {
  const std::size_t units = static_cast<std::size_t>(std::numeric_limits<int>::max()) + 1;
  if (sizeof(void*) < 8) GTEST_SKIP() << "no room for such a text in a 32-bit process";
  void* memory = VirtualAlloc(nullptr, units * sizeof(wchar_t), MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
  if (memory == nullptr) GTEST_SKIP() << "the system would not give " << units * sizeof(wchar_t) << " bytes";
  const std::string_view narrow(static_cast<const char*>(memory), units);
  const std::wstring_view wide(static_cast<const wchar_t*>(memory), units);
  EXPECT_THROW(win32::Utf8ToWide(narrow), std::length_error);
  EXPECT_THROW(win32::AnsiToWide(narrow), std::length_error);
  EXPECT_THROW(win32::WideToUtf8(wide), std::length_error);
  // A part within the limit goes through (the memory is zeros: as many NULs come back).
  EXPECT_EQ(win32::Utf8ToWide(narrow.substr(0, 1 << 20)).size(), std::size_t{1} << 20);
  VirtualFree(memory, 0, MEM_RELEASE);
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

TEST(Win32Dialogs, FailedTextNamesTheDialogAndTheError) {
  win32::FileDialogResult failed;
  failed.outcome = win32::DialogOutcome::Failed;
  failed.error = 12290;  // FNERR_INVALIDFILENAME, one of the codes CommDlgExtendedError gives
  EXPECT_EQ(win32::DialogFailedText(L"open", failed), L"The open dialog could not be shown (error 12290).");
  failed.error = 3;
  EXPECT_EQ(win32::DialogFailedText(L"save", failed), L"The save dialog could not be shown (error 3).");
}

}  // namespace
