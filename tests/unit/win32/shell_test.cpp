// What the shell hands a program: its command line split into arguments, and the files of a drop.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "gui_driver.h"
#include "make_drop.h"
#include "win32/shell.h"
#include "win32/text.h"

namespace {

using Args = std::vector<std::wstring>;

// Both directions of the shell's input are checked against exact lists of strings. Command lines
// are written out by hand in a table, then built by the harness's quoting and split again. Drops
// are built in memory by MakeDrop and handed to TakeDroppedFiles, which must return the names in
// the order given.
const std::wstring kLong = L"C:\\" + std::wstring(150, L'a') + L"\\" + std::wstring(150, L'b') + L"\\phone.shx";

TEST(SplitCommandLine, SplitsAsTheSystemDoes) {
  const struct {
    std::wstring line;
    Args want;
  } cases[] = {
      {L"", {}},
      {L"Ostrel.exe", {L"Ostrel.exe"}},
      {L"Ostrel.exe phone.shx", {L"Ostrel.exe", L"phone.shx"}},
      {L"\"C:\\Program Files\\Ostrel.exe\" \"C:\\fw 1\\phone ü.shx\"",
       {L"C:\\Program Files\\Ostrel.exe", L"C:\\fw 1\\phone ü.shx"}},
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
  // A quoted argument ending in a backslash needs that backslash doubled, or it would escape the
  // closing quote and swallow what follows.
  for (const std::wstring& arg :
       {std::wstring(L"plain.shx"), std::wstring(L"with blank.shx"), std::wstring(L""), std::wstring(L"C:\\trailing\\"),
        std::wstring(L"C:\\trailing blank\\"), std::wstring(L"quote \" inside"), std::wstring(L"\\\\\"x\\\\"), kLong}) {
    SCOPED_TRACE(win32::WideToUtf8(arg));
    EXPECT_EQ(win32::SplitCommandLine(L"p.exe " + guitest::QuotedArgument(arg)), (Args{L"p.exe", arg}));
  }
}

TEST(TakeDroppedFiles, GivesEveryNameWholeInOrder) {
  // The second list is not in alphabetical order, so sorted names would fail.
  const Args cases[] = {
      {L"C:\\fw\\phone.shx"},
      {L"C:\\fw\\second.shx", L"C:\\fw\\first.shx", L"D:\\notes.txt"},
      {kLong, L"C:\\short.shx"},
  };
  for (const Args& files : cases) {
    SCOPED_TRACE(files.size());
    EXPECT_EQ(win32::TakeDroppedFiles(wintest::MakeDrop(files, true)), files);
    EXPECT_EQ(win32::TakeDroppedFiles(wintest::MakeDrop(files, false)), files) << "a drop in the ANSI code page";
  }
  // Tested only as a wide drop: whether the ANSI code page can hold both Cyrillic and ü depends on
  // the system.
  const Args non_ascii = {L"C:\\fw\\первый ü.shx"};
  EXPECT_EQ(win32::TakeDroppedFiles(wintest::MakeDrop(non_ascii, true)), non_ascii);
}

}  // namespace
