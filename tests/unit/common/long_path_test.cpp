// Windows only: the file functions in a folder whose path has more than 300 characters, on a
// system that refuses plain paths of MAX_PATH characters or more (see PlainPathLimit): creating,
// writing atomically, reading, replacing, removing a killed run's leftovers, asking for the free
// space, and messages that name the path as it was given.
#include <gtest/gtest.h>

#include "plain_path_limit.h"  // <windows.h> first

#include <algorithm>
#include <string>
#include <vector>

#include "common/disk_space.h"
#include "common/file_io.h"
#include "remove_tree_win.h"
#include "test_util.h"

namespace common {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testutil::PlainPathLimit;
namespace fs = std::filesystem;

std::wstring Extended(const fs::path& absolute) { return L"\\\\?\\" + absolute.native(); }

// A folder of more than 300 characters (three nested parts of 110, with a non-ASCII letter each)
// in a fresh temporary folder, made and removed through extended-length paths; and the current
// folder set to the temporary one, so that relative paths reach it too.
class LongFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    before_.resize(GetCurrentDirectoryW(0, nullptr));
    before_.resize(GetCurrentDirectoryW(static_cast<DWORD>(before_.size()), before_.data()));
    ASSERT_TRUE(SetCurrentDirectoryW(base_.path().c_str()));
    fs::path path = base_.path();
    for (const wchar_t* letter : {L"ä", L"ж", L"ß"}) {
      relative_ /= std::wstring(109, L'd') + letter;
      path /= std::wstring(109, L'd') + letter;
      ASSERT_TRUE(CreateDirectoryW(Extended(path).c_str(), nullptr)) << GetLastError();
    }
    folder_ = path;
    ASSERT_GT(folder_.native().size(), 300u);
  }
  void TearDown() override {
    SetCurrentDirectoryW(before_.c_str());
    testutil::RemoveTree(Extended(base_.path() / *relative_.begin()));
  }

  int TemporaryCount() const {
    const auto names = Names();
    return static_cast<int>(std::count_if(names.begin(), names.end(), [](const std::wstring& name) {
      return name.starts_with(L".~po-") && name.ends_with(L".tmp");
    }));
  }

  // The names in the long folder, sorted.
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((Extended(folder_) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
      if (std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..")
        names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
  }

  testutil::TempDir base_;
  std::wstring before_;
  fs::path relative_;  // the long folder relative to base_
  fs::path folder_;    // the long folder, full
};

// Every function the code below calls must go through the limit, or the tests prove nothing.
TEST_F(LongFolder, PlainPathsOfMaxPathOrMoreAreRefusedAsWithoutTheSystemsSetting) {
  const PlainPathLimit limit;
  for (const char* function : {"CreateFileW", "GetFileAttributesW", "GetFileAttributesExW", "FindFirstFileExW",
                               "DeleteFileW", "MoveFileExW", "GetDiskFreeSpaceExW"}) {
    EXPECT_NE(std::count(PlainPathLimit::Replaced().begin(), PlainPathLimit::Replaced().end(), function), 0)
        << function << " is not in the program's import table";
  }
  EXPECT_EQ(GetFileAttributesW(folder_.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_NE(GetFileAttributesW(Extended(folder_).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(PlainPathLimit::Refused().size(), 1u);
}

TEST_F(LongFolder, FileIsWrittenAtomicallyReadAndReplaced) {
  for (const fs::path& target : {folder_ / L"loader ü.bin", relative_ / L"relative.bin"}) {
    SCOPED_TRACE(PathText(target));
    const PlainPathLimit limit;
    std::string error;
    EXPECT_EQ(KindOf(target), PathKind::Missing);
    EXPECT_TRUE(CheckReplaceable(target, error)) << error;
    {
      AtomicFile out;
      ASSERT_TRUE(out.Open(target, error)) << error;
      ASSERT_TRUE(out.Append("first", 5, error)) << error;
      EXPECT_EQ(KindOf(target), PathKind::Missing) << "nothing at the target before the commit";
      EXPECT_EQ(TemporaryCount(), 1);
      ASSERT_TRUE(out.Commit(error)) << error;
    }
    EXPECT_EQ(KindOf(target), PathKind::File);
    EXPECT_EQ(ReadWholeFile(target, error), (Bytes{'f', 'i', 'r', 's', 't'})) << error;

    // Replaced whole, through the temporary beside it, which is gone afterwards.
    ASSERT_TRUE(WriteFileAtomically(target, std::vector<std::span<const std::uint8_t>>{Bytes{1, 2, 3}}, error))
        << error;
    InputFile in;
    ASSERT_TRUE(in.Open(target, error)) << error;
    EXPECT_EQ(in.Size(), 3u);
    std::uint8_t got[3] = {};
    EXPECT_EQ(in.ReadAt(0, got, 3), 3u);
    EXPECT_EQ(Bytes(got, got + 3), (Bytes{1, 2, 3}));
    in.Close();
    EXPECT_EQ(TemporaryCount(), 0);
    EXPECT_TRUE(PlainPathLimit::Refused().empty()) << PathText(PlainPathLimit::Refused().front());
  }
  EXPECT_EQ(Names(), (std::vector<std::wstring>{L"loader ü.bin", L"relative.bin"}));
  EXPECT_EQ(KindOf(folder_), PathKind::Directory);
}

TEST_F(LongFolder, KilledRunsLeftoversThereAreRemoved) {
  const fs::path target = folder_ / L"x.smg";
  const std::wstring leftover = PathFromText(temp_name::Make(temp_name::TargetHash(target), 42)).native();
  const std::wstring other = PathFromText(temp_name::Make(temp_name::TargetHash(folder_ / L"y.smg"), 42)).native();
  for (const std::wstring& name : {leftover, other}) {
    HANDLE h =
        CreateFileW((Extended(folder_) + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }
  const PlainPathLimit limit;
  std::string error;
  AtomicFile out;
  ASSERT_TRUE(out.Open(target, error)) << error;
  const auto names = Names();
  EXPECT_EQ(std::count(names.begin(), names.end(), leftover), 0) << "the leftover of the same target goes";
  EXPECT_EQ(std::count(names.begin(), names.end(), other), 1) << "another target's stays";
  EXPECT_EQ(names.size(), 2u) << "this run's own temporary and the other target's";
  out.Abort();
  EXPECT_EQ(Names(), std::vector<std::wstring>{other});
  EXPECT_TRUE(PlainPathLimit::Refused().empty()) << PathText(PlainPathLimit::Refused().front());
}

TEST_F(LongFolder, FreeSpaceIsThatOfTheVolume) {
  const auto short_folder = SpaceOf(base_.path());
  ASSERT_TRUE(short_folder);
  const PlainPathLimit limit;
  for (const fs::path& folder : {folder_, relative_}) {
    SCOPED_TRACE(PathText(folder));
    const auto space = SpaceOf(folder);
    ASSERT_TRUE(space);
    EXPECT_EQ(space->total, short_folder->total);
    EXPECT_GT(space->free, 0u);
  }
  EXPECT_FALSE(SpaceOf(folder_ / L"missing")) << "a folder that is not there has no space";
  EXPECT_TRUE(PlainPathLimit::Refused().empty()) << PathText(PlainPathLimit::Refused().front());
}

TEST_F(LongFolder, MessagesNameThePathAsGiven) {
  const fs::path in_long = folder_ / L"sub";
  ASSERT_TRUE(CreateDirectoryW(Extended(in_long).c_str(), nullptr));
  const PlainPathLimit limit;
  std::string error;
  InputFile in;
  EXPECT_FALSE(in.Open(folder_ / L"missing.shx", error));
  EXPECT_EQ(error.rfind("cannot open \"" + PathText(folder_ / L"missing.shx") + "\": ", 0), 0u) << error;
  EXPECT_FALSE(in.Open(in_long, error));
  EXPECT_EQ(error, "cannot open \"" + PathText(in_long) + "\": not a regular file");

  AtomicFile out;
  EXPECT_FALSE(out.Open(relative_ / L"sub", error));
  EXPECT_EQ(error, "cannot replace \"" + PathText(relative_ / L"sub") + "\": a folder stands there");
  EXPECT_FALSE(out.Open(folder_ / L"no such folder" / L"x.bin", error));
  EXPECT_EQ(error.rfind("cannot create \"" + PathText(folder_ / L"no such folder" / L"x.bin") + "\": ", 0), 0u)
      << error;
  EXPECT_TRUE(PlainPathLimit::Refused().empty()) << PathText(PlainPathLimit::Refused().front());
}

// A path longer than the system takes even in the extended form: refused, and the message names it.
TEST_F(LongFolder, PathTheSystemRefusesAnywayIsNamed) {
  fs::path huge = folder_;
  while (huge.native().size() < 33000) huge /= std::wstring(200, L'h');
  huge /= L"x.bin";
  const PlainPathLimit limit;
  std::string error;
  std::string named = PathText(huge);  // "PATH": (appended piece by piece: GCC 12 warns wrongly otherwise)
  named.insert(named.begin(), '"');
  named += "\": ";
  AtomicFile out;
  EXPECT_FALSE(out.Open(huge, error));
  EXPECT_TRUE(error.starts_with("cannot replace " + named) || error.starts_with("cannot create " + named))
      << error.substr(0, 40) << "..." << error.substr(named.size());
  InputFile in;
  EXPECT_FALSE(in.Open(huge, error));
  EXPECT_TRUE(error.starts_with("cannot open " + named)) << error.substr(0, 40) << "..." << error.substr(named.size());
  EXPECT_EQ(Names(), std::vector<std::wstring>{});
}

}  // namespace
}  // namespace common
