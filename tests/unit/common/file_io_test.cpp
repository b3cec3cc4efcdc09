#include "common/file_io.h"

#include <gtest/gtest.h>

#include <thread>

#include "test_util.h"

namespace common {
namespace {

using testutil::ReadBytes;
using testutil::TempDir;
using Bytes = std::vector<std::uint8_t>;

TEST(AtomicFile, AppearsOnlyAtCommit) {
  TempDir dir;
  std::string error;
  AtomicFile out;
  ASSERT_TRUE(out.Open(dir / "a.bin", error)) << error;
  ASSERT_TRUE(out.Append("abc", 3, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / "a.bin"));
  EXPECT_TRUE(std::filesystem::exists(out.TempPath()));
  EXPECT_EQ(out.TempPath().parent_path(), dir.path());
  ASSERT_TRUE(out.Commit(error)) << error;
  EXPECT_EQ(ReadBytes(dir / "a.bin"), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.bin"});
}

TEST(AtomicFile, AbandonedWriteLeavesTheOldFileAndNoTemporary) {
  TempDir dir;
  testutil::WriteBytes(dir / "a.bin", {9, 9});
  {
    std::string error;
    AtomicFile out;
    ASSERT_TRUE(out.Open(dir / "a.bin", error)) << error;
    ASSERT_TRUE(out.Append("new", 3, error)) << error;
  }
  EXPECT_EQ(ReadBytes(dir / "a.bin"), (Bytes{9, 9}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.bin"});

  std::string error;
  AtomicFile out;
  ASSERT_TRUE(out.Open(dir / "a.bin", error)) << error;
  out.Abort();
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.bin"});
  EXPECT_FALSE(out.Commit(error));
}

TEST(AtomicFile, CommitReplacesAnExistingFileWhole) {
  TempDir dir;
  testutil::WriteBytes(dir / "a.bin", Bytes(1000, 7));
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(dir / "a.bin", std::vector<std::span<const std::uint8_t>>{Bytes{1, 2}}, error));
  EXPECT_EQ(ReadBytes(dir / "a.bin"), (Bytes{1, 2}));
}

TEST(AtomicFile, WriteAtGrowsOverwritesAndTruncates) {
  TempDir dir;
  std::string error;
  AtomicFile out;
  ASSERT_TRUE(out.Open(dir / "m.bin", error)) << error;
  ASSERT_TRUE(out.WriteAt(4, "EFGH", 4, error)) << error;
  EXPECT_EQ(out.Length(), 8u);
  ASSERT_TRUE(out.WriteAt(0, "ABCD", 4, error)) << error;
  ASSERT_TRUE(out.WriteAt(2, "xy", 2, error)) << error;
  EXPECT_EQ(out.Length(), 8u);
  ASSERT_TRUE(out.Truncate(6, error)) << error;
  ASSERT_TRUE(out.Append("!", 1, error)) << error;
  ASSERT_TRUE(out.Commit(error)) << error;
  EXPECT_EQ(ReadBytes(dir / "m.bin"), (Bytes{'A', 'B', 'x', 'y', 'E', 'F', '!'}));
}

TEST(AtomicFile, FailuresNameTheFileAndTheReason) {
  TempDir dir;
  std::string error;
  AtomicFile out;
  EXPECT_FALSE(out.Open(dir / "missing" / "a.bin", error));
  EXPECT_NE(error.find("a.bin"), std::string::npos) << error;
  EXPECT_NE(error.find(": "), std::string::npos) << error;
  EXPECT_TRUE(dir.Entries().empty());

  // A folder standing where the file should go: the rename fails, nothing is left behind.
  std::filesystem::create_directory(dir / "taken");
  testutil::WriteBytes(dir / "taken" / "keep", {1});
  ASSERT_TRUE(out.Open(dir / "taken", error)) << error;
  ASSERT_TRUE(out.Append("x", 1, error));
  EXPECT_FALSE(out.Commit(error));
  EXPECT_NE(error.find("taken"), std::string::npos) << error;
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"taken"});
}

TEST(AtomicFile, WorksWithNonAsciiNames) {
  TempDir dir;
  const auto path = dir.path() / PathFromText("\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0 \xE2\x82\xAC.bin");
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, std::vector<std::span<const std::uint8_t>>{Bytes{5}}, error)) << error;
  EXPECT_EQ(ReadBytes(path), Bytes{5});
  EXPECT_EQ(PathText(path.filename()), "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0 \xE2\x82\xAC.bin");
}

TEST(InputFile, ReadsSeeksAndReportsMissingFiles) {
  TempDir dir;
  testutil::WriteBytes(dir / "in.bin", {1, 2, 3, 4, 5});
  std::string error;
  InputFile in;
  ASSERT_TRUE(in.Open(dir / "in.bin", error)) << error;
  EXPECT_EQ(in.Size(), 5u);
  std::uint8_t buf[8] = {};
  EXPECT_EQ(in.Read(buf, 2), 2u);
  EXPECT_EQ(in.Position(), 2u);
  ASSERT_TRUE(in.Seek(3));
  EXPECT_EQ(in.Read(buf, 8), 2u);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(buf[1], 5);
  EXPECT_EQ(in.Read(buf, 8), 0u);

  InputFile none;
  EXPECT_FALSE(none.Open(dir / "nope.bin", error));
  EXPECT_NE(error.find("nope.bin"), std::string::npos);
  EXPECT_FALSE(none.Open(dir.path(), error));
  EXPECT_EQ(KindOf(dir.path()), PathKind::Directory);
  EXPECT_EQ(KindOf(dir / "in.bin"), PathKind::File);
  EXPECT_EQ(KindOf(dir / "nope.bin"), PathKind::Missing);
  EXPECT_EQ(*ReadWholeFile(dir / "in.bin", error), (Bytes{1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace common

namespace common {
namespace {

TEST(CheckReplaceable, TellsWhatAFinishedFileCouldBeMovedOver) {
  testutil::TempDir dir;
  std::string error;
  EXPECT_TRUE(CheckReplaceable(dir / "none.bin", error));
  testutil::WriteBytes(dir / "file.bin", {1});
  EXPECT_TRUE(CheckReplaceable(dir / "file.bin", error));
  std::filesystem::create_directory(dir / "folder.bin");
  EXPECT_FALSE(CheckReplaceable(dir / "folder.bin", error));
  EXPECT_NE(error.find("folder.bin"), std::string::npos) << error;

  testutil::WriteBytes(dir / "ro.bin", {1});
  std::filesystem::permissions(dir / "ro.bin", std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
#ifdef _WIN32
  // MoveFileEx refuses to replace a read-only file, so it is refused before anything is written.
  EXPECT_FALSE(CheckReplaceable(dir / "ro.bin", error));
  EXPECT_NE(error.find("ro.bin"), std::string::npos) << error;
  std::filesystem::permissions(dir / "ro.bin", std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
#else
  // rename() replaces it: the folder's rights decide.
  EXPECT_TRUE(CheckReplaceable(dir / "ro.bin", error));
#endif
}

TEST(AtomicFile, FinishThenPublish) {
  testutil::TempDir dir;
  std::string error;
  for (const Durability durability : {Durability::Disk, Durability::Cache}) {
    AtomicFile out;
    ASSERT_TRUE(out.Open(dir / "f.bin", error)) << error;
    ASSERT_TRUE(out.Append("ab", 2, error)) << error;
    ASSERT_TRUE(out.Finish(error, durability)) << error;
    EXPECT_FALSE(out.Append("c", 1, error));
    EXPECT_FALSE(std::filesystem::exists(dir / "f.bin"));
    ASSERT_TRUE(out.Publish(error)) << error;
    EXPECT_EQ(testutil::ReadBytes(dir / "f.bin"), (std::vector<std::uint8_t>{'a', 'b'}));
    std::filesystem::remove(dir / "f.bin");
  }
  AtomicFile out;
  ASSERT_TRUE(out.Open(dir / "f.bin", error)) << error;
  ASSERT_TRUE(out.Append("ab", 2, error)) << error;
  ASSERT_TRUE(out.Commit(error)) << error;

  // A finished file that is abandoned leaves nothing behind.
  AtomicFile dropped;
  ASSERT_TRUE(dropped.Open(dir / "g.bin", error)) << error;
  ASSERT_TRUE(dropped.Finish(error)) << error;
  dropped.Abort();
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.bin"});
}

TEST(AtomicFile, ThreadsWriteDifferentRangesAtOnce) {
  testutil::TempDir dir;
  std::string error;
  AtomicFile out;
  ASSERT_TRUE(out.Open(dir / "t.bin", error)) << error;
  constexpr std::size_t kPiece = 4096;
  constexpr std::size_t kPieces = 64;
  // Each thread writes every other piece, from the top down, so that both grow the file.
  std::vector<std::thread> threads;
  for (std::uint8_t t = 0; t < 2; ++t) {
    threads.emplace_back([&out, t] {
      const Bytes piece(kPiece, t);
      std::string e;
      for (std::size_t i = kPieces - 2 + t;; i -= 2) {
        EXPECT_TRUE(out.WriteAt(i * kPiece, piece.data(), piece.size(), e)) << e;
        if (i < 2) break;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(out.Length(), kPiece * kPieces);
  ASSERT_TRUE(out.Commit(error)) << error;
  const Bytes bytes = ReadBytes(dir / "t.bin");
  ASSERT_EQ(bytes.size(), kPiece * kPieces);
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], (i / kPiece) % 2) << i;
}

}  // namespace
}  // namespace common
