// What the shell hands a program: its command line split into arguments, and the files of a drop.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "win32/shell.h"
#include "win32/text.h"

namespace {

using Args = std::vector<std::wstring>;

const std::wstring kLong = L"C:\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b') + L"\\phone.shx";

TEST(SplitCommandLine, SplitsAsTheSystemDoes) {
  const struct {
    std::wstring line;
    Args want;
  } cases[] = {
      {L"", {}},
      {L"Ostrel.exe", {L"Ostrel.exe"}},
      {L"Ostrel.exe phone.shx", {L"Ostrel.exe", L"phone.shx"}},
      {L"\"C:\\Program Files\\Ostrel.exe\" \"C:\\fw 1\\phone ü.shx\"", {L"C:\\Program Files\\Ostrel.exe", L"C:\\fw 1\\phone ü.shx"}},
      {L"Ostrel.exe  a.shx\tb.shx ", {L"Ostrel.exe", L"a.shx", L"b.shx"}},
      {L"Ostrel.exe \"\"", {L"Ostrel.exe", L""}},
      // Backslashes are plain unless they stand before a quote.
      {L"Ostrel.exe C:\\dir\\ x", {L"Ostrel.exe", L"C:\\dir\\", L"x"}},
      {L"Ostrel.exe \"C:\\dir\\\\\" x", {L"Ostrel.exe", L"C:\\dir\\", L"x"}},
      {L"Ostrel.exe \"a \\\"b\\\" c\"", {L"Ostrel.exe", L"a \"b\" c"}},
      {L"Ostrel.exe \"" + kLong + L"\"", {L"Ostrel.exe", kLong}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win32::WideToUtf8(c.line));
    EXPECT_EQ(win32::SplitCommandLine(c.line), c.want);
  }
}

// The GUI tests start programs with arguments quoted by the harness: each comes back whole.
TEST(SplitCommandLine, GivesBackWhatTheTestHarnessQuoted) {
  for (const std::wstring& arg : {std::wstring(L"plain.shx"), std::wstring(L"with blank.shx"), std::wstring(L""),
                                  std::wstring(L"C:\\trailing\\"), std::wstring(L"C:\\trailing blank\\"),
                                  std::wstring(L"quote \" inside"), std::wstring(L"\\\\\"x\\\\"), kLong}) {
    SCOPED_TRACE(win32::WideToUtf8(arg));
    EXPECT_EQ(win32::SplitCommandLine(L"p.exe " + guitest::QuotedArgument(arg)), (Args{L"p.exe", arg}));
  }
}

// A drop as the shell makes it: DROPFILES followed by the names, each ended by a NUL, and one NUL
// more; wide or in the ANSI code page.
HDROP MakeDrop(const Args& files, bool wide) {
  std::wstring names;
  for (const auto& f : files) names += f + L'\0';
  names += L'\0';
  const std::string ansi = win32::WideToAnsi(names);
  const std::size_t bytes = wide ? names.size() * sizeof(wchar_t) : ansi.size();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = wide;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), wide ? static_cast<const void*>(names.data()) : ansi.data(),
              bytes);
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

TEST(TakeDroppedFiles, GivesEveryNameWholeInOrder) {
  const Args cases[] = {
      {L"C:\\fw\\phone.shx"},
      {L"C:\\fw\\second.shx", L"C:\\fw\\first.shx", L"D:\\notes.txt"},
      {kLong, L"C:\\short.shx"},
  };
  for (const Args& files : cases) {
    SCOPED_TRACE(files.size());
    EXPECT_EQ(win32::TakeDroppedFiles(MakeDrop(files, true)), files);
    EXPECT_EQ(win32::TakeDroppedFiles(MakeDrop(files, false)), files) << "a drop in the ANSI code page";
  }
  const Args non_ascii = {L"C:\\fw\\первый ü.shx"};
  EXPECT_EQ(win32::TakeDroppedFiles(MakeDrop(non_ascii, true)), non_ascii);
}

}  // namespace
