/*
 * Exercises the file layer on real files: new content is built under a temporary name and takes
 * the target's name only in one last step. A write goes from Open() through Append(), WriteAt() or
 * Truncate() to Finish() and Publish(), or to Commit(), which covers both; Abort() or the
 * destructor drops the temporary instead. Open() also clears temporaries that dead runs left for
 * the same target, so several tests hold two writers at once and compare the exact folder listing.
 * Tests that touch the disk use a fresh TempDir, and some POSIX ones fork children to play killed
 * or concurrent runs.
 */
#include "common/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <thread>

#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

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
  // The temporary has to stand in the target's own folder: a rename swaps a file in one step only
  // within one volume, and a temporary elsewhere could be on another.
  EXPECT_EQ(out.TempPath().parent_path(), dir.path());
  ASSERT_TRUE(out.Commit(error)) << error;
  EXPECT_EQ(ReadBytes(dir / "a.bin"), (Bytes{'a', 'b', 'c'}));
  // The listing is compared whole, so a temporary that outlived the commit would show up as a
  // second entry.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.bin"});
}

// Covers both ways of giving up a write: the destructor at the end of the inner block, and an
// explicit Abort(). After either, the folder must hold the old file alone.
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
  // Abort() leaves nothing to publish, so Commit() must report failure; true here would tell a
  // caller that the file was saved.
  EXPECT_FALSE(out.Commit(error));
}

TEST(AtomicFile, CommitReplacesAnExistingFileWhole) {
  TempDir dir;
  // The old file is much longer than the new one, 1000 bytes against 2, so writing over it in
  // place would leave 998 old bytes at the end and fail the comparison.
  testutil::WriteBytes(dir / "a.bin", Bytes(1000, 7));
  std::string error;
  // The span points into the temporary Bytes, which lives only until the end of this full
  // expression. Data and call must stay in one expression; a vector of spans kept in a variable
  // would be left pointing at freed memory.
  ASSERT_TRUE(WriteFileAtomically(dir / "a.bin", std::vector<std::span<const std::uint8_t>>{Bytes{1, 2}}, error));
  EXPECT_EQ(ReadBytes(dir / "a.bin"), (Bytes{1, 2}));
}

TEST(AtomicFile, WriteAtGrowsOverwritesAndTruncates) {
  TempDir dir;
  std::string error;
  AtomicFile out;
  ASSERT_TRUE(out.Open(dir / "m.bin", error)) << error;
  // The first write starts past the end of an empty file, so the length becomes 4 + 4 = 8 and
  // bytes 0 to 3 are a gap until the next write fills them.
  ASSERT_TRUE(out.WriteAt(4, "EFGH", 4, error)) << error;
  EXPECT_EQ(out.Length(), 8u);
  ASSERT_TRUE(out.WriteAt(0, "ABCD", 4, error)) << error;
  // Overwriting inside the file leaves the length at 8: ABCDEFGH becomes ABxyEFGH.
  ASSERT_TRUE(out.WriteAt(2, "xy", 2, error)) << error;
  EXPECT_EQ(out.Length(), 8u);
  // Cutting to 6 leaves ABxyEF. Append() must then write at the new end, offset 6, not at 4 where
  // the last WriteAt() stopped, which gives the 7 bytes ABxyEF!.
  ASSERT_TRUE(out.Truncate(6, error)) << error;
  ASSERT_TRUE(out.Append("!", 1, error)) << error;
  ASSERT_TRUE(out.Commit(error)) << error;
  EXPECT_EQ(ReadBytes(dir / "m.bin"), (Bytes{'A', 'B', 'x', 'y', 'E', 'F', '!'}));
}

TEST(AtomicFile, FailuresNameTheFileAndTheReason) {
  TempDir dir;
  std::string error;
  AtomicFile out;
  // The parent folder does not exist and Open() does not create it, as the empty listing below
  // confirms.
  EXPECT_FALSE(out.Open(dir / "missing" / "a.bin", error));
  EXPECT_NE(error.find("a.bin"), std::string::npos) << error;
  EXPECT_NE(error.find(": "), std::string::npos) << error;
  EXPECT_TRUE(dir.Entries().empty());

  // A folder standing where the file should go is refused at once, and left as it is.
  std::filesystem::create_directory(dir / "taken");
  testutil::WriteBytes(dir / "taken" / "keep", {1});
  EXPECT_FALSE(out.Open(dir / "taken", error));
  EXPECT_EQ(error, "cannot replace \"" + PathText(dir / "taken") + "\": a folder stands there");
  EXPECT_FALSE(out.IsOpen());
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"taken"});
  EXPECT_EQ(ReadBytes(dir / "taken" / "keep"), Bytes{1});

  // A folder put there while the file is written: the rename is not tried, nothing is left behind.
  ASSERT_TRUE(out.Open(dir / "late", error)) << error;
  ASSERT_TRUE(out.Append("x", 1, error));
  std::filesystem::create_directory(dir / "late");
  // The check made in Open() is out of date by now, so Commit() has to look at the target once
  // more.
  EXPECT_FALSE(out.Commit(error));
  EXPECT_EQ(error, "cannot replace \"" + PathText(dir / "late") + "\": a folder stands there");
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"late", "taken"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "late"));
}

TEST(AtomicFile, WorksWithNonAsciiNames) {
  TempDir dir;
  // The name is spelled as UTF-8 bytes, so the test does not depend on the encoding of the source
  // file. It mixes sequences of two and three bytes.
  const auto path =
      dir.path() / PathFromText("\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0 \xE2\x82\xAC.bin");
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, std::vector<std::span<const std::uint8_t>>{Bytes{5}}, error)) << error;
  EXPECT_EQ(ReadBytes(path), Bytes{5});
  // PathText() must undo PathFromText() byte for byte, whatever form the platform keeps paths in.
  EXPECT_EQ(PathText(path.filename()),
            "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0 \xE2\x82\xAC.bin");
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
  EXPECT_EQ(in.Read(buf, 1), 1u);
  // Three of the five bytes are used up, so a request for 8 gives the remaining 2, a short count
  // and not a failure, with 4 and 5 at the front of the buffer. The read after that returns 0,
  // which is how the end of the file shows.
  EXPECT_EQ(in.Read(buf, 8), 2u);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(buf[1], 5);
  EXPECT_EQ(in.Read(buf, 8), 0u);

  InputFile none;
  EXPECT_FALSE(none.Open(dir / "nope.bin", error));
  EXPECT_NE(error.find("nope.bin"), std::string::npos);
  // A folder exists but is no file to read, so Open() turns it down just as it does a missing
  // name.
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

// Goes from a missing name, which is fine, through a plain file and a folder to a file without
// write permission, where the platforms and the user's rights decide.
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
  std::filesystem::permissions(
      dir / "ro.bin",
      std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
      std::filesystem::perm_options::remove);
#ifdef _WIN32
  // MoveFileEx refuses to replace a read-only file, so it is refused before anything is written.
  EXPECT_FALSE(CheckReplaceable(dir / "ro.bin", error));
  EXPECT_NE(error.find("ro.bin"), std::string::npos) << error;
  // Write permission is put back because a plain DeleteFile call on Windows refuses a read-only
  // file, which would get in the way of clearing the folder.
  std::filesystem::permissions(dir / "ro.bin", std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
#else
  // rename() would replace it, the folder's rights deciding; it is refused as on Windows, but
  // root may replace it (output_refusals_test.cpp has the cases).
  EXPECT_EQ(CheckReplaceable(dir / "ro.bin", error), ::geteuid() == 0) << error;
#endif
}

// Splits a commit into its two halves. After Finish() the content is closed to further writes but
// still under the temporary name; only Publish() makes the target appear. Both durability levels
// must behave alike in this.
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
    // Clears the target so that the next round's check that f.bin does not exist yet still means
    // something.
    std::filesystem::remove(dir / "f.bin");
  }
  AtomicFile out;
  ASSERT_TRUE(out.Open(dir / "f.bin", error)) << error;
  ASSERT_TRUE(out.Append("ab", 2, error)) << error;
  // The same steps through Commit(); the f.bin it makes is the one entry expected in the listing
  // at the end.
  ASSERT_TRUE(out.Commit(error)) << error;

  // A finished file that is abandoned leaves nothing behind.
  AtomicFile dropped;
  ASSERT_TRUE(dropped.Open(dir / "g.bin", error)) << error;
  ASSERT_TRUE(dropped.Finish(error)) << error;
  dropped.Abort();
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"f.bin"});
}

// Two threads share one AtomicFile and write interleaved pieces without a lock of their own, so
// WriteAt(), SetAsideRoom() and the tracked length must stand concurrent calls. The file ends at
// 64 * 4096 = 262144 bytes.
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
    // `t` is captured by value because the loop changes it while the threads run; `out` is shared
    // by reference and outlives them thanks to the joins below. Each thread has its own error
    // string, since two threads writing one string would be a data race.
    threads.emplace_back([&out, t] {
      const Bytes piece(kPiece, t);
      std::string e;
      // Thread 0 takes pieces 62, 60 down to 0 and thread 1 takes 63, 61 down to 1. The index is
      // unsigned, so the loop leaves by the break before the subtraction could wrap below zero.
      for (std::size_t i = kPieces - 2 + t;; i -= 2) {
        out.SetAsideRoom((i + 1) * kPiece);  // as extraction's writers do, from both threads
        EXPECT_TRUE(out.WriteAt(i * kPiece, piece.data(), piece.size(), e)) << e;
        if (i < 2) break;
      }
    });
  }
  // Length() and Commit() come after the joins, when no write can still be under way.
  for (auto& t : threads) t.join();
  EXPECT_EQ(out.Length(), kPiece * kPieces);
  ASSERT_TRUE(out.Commit(error)) << error;
  const Bytes bytes = ReadBytes(dir / "t.bin");
  ASSERT_EQ(bytes.size(), kPiece * kPieces);
  // Piece i was filled by thread i % 2 with its own number, so bytes 0 to 4095 are 0, 4096 to 8191
  // are 1, and so on. A lost or misplaced write shows at its first wrong offset.
  for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], (i / kPiece) % 2) << i;
}

#ifndef _WIN32
// The room a file has on its volume, in bytes.
std::uint64_t RoomOf(const std::filesystem::path& p) {
  // Counts allocated blocks rather than the file's size, so room reserved past the end shows here
  // while file_size() does not see it. The count is taken in units of 512 bytes, whatever block
  // size the file system uses.
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
}

// Follows the reserved room through a write: 1010 bytes asked for give a first step between 1 and
// 2 MiB, a request for 3 MiB grows it to at least that, and Commit() gives back what lies past the
// last byte written.
TEST(AtomicFile, RoomSetAsideGrowsInStepsAndWhatIsNotUsedGoesBackAtFinish) {
  testutil::TempDir dir;
  std::string error;
  AtomicFile out;
  ASSERT_TRUE(out.Open(dir / "r.bin", error)) << error;
  const Bytes head(1000, 0x5A);
  ASSERT_TRUE(out.WriteAt(0, head.data(), head.size(), error)) << error;
  out.SetAsideRoom(head.size() + 10);
  const std::uint64_t first = RoomOf(out.TempPath());
  // Without support for reserving, the file holds little more than the 1000 bytes written and the
  // later checks on room would have nothing to measure.
  if (first < (std::uint64_t{1} << 20)) GTEST_SKIP() << "this file system sets no room aside";
  EXPECT_LT(first, std::uint64_t{2} << 20) << "the first step is 1 MiB";
  out.SetAsideRoom(3 << 20);  // past the room: the next step takes it in, and more
  EXPECT_GE(RoomOf(out.TempPath()), std::uint64_t{3} << 20);
  // Reserving must leave the visible size alone: a reader of the size would otherwise take
  // unwritten room for content.
  EXPECT_EQ(std::filesystem::file_size(out.TempPath()), head.size()) << "the size is the writes'";
  const Bytes tail(5000, 0xA5);
  ASSERT_TRUE(out.WriteAt(100000, tail.data(), tail.size(), error)) << error;
  ASSERT_TRUE(out.Commit(error)) << error;
  // The content runs to 100000 + 5000 = 105000 bytes. Bytes 1000 to 99999 were never written and
  // must read as zeros, though the room under them had been set aside before.
  Bytes want(105000, 0);
  std::copy(head.begin(), head.end(), want.begin());
  std::copy(tail.begin(), tail.end(), want.begin() + 100000);
  EXPECT_EQ(ReadBytes(dir / "r.bin"), want);
  // 105000 bytes need about 103 KiB, so 256 KiB leaves slack for block rounding yet would still
  // catch a reserve of 1 MiB or more that stayed allocated.
  EXPECT_LT(RoomOf(dir / "r.bin"), std::uint64_t{256} << 10) << "the room past the end went back";
}
#endif

// One call comes before Open() and one after Commit(), so both meet a closed file. Neither may
// upset the writer or the published file, whose three bytes are compared last.
TEST(AtomicFile, SettingRoomAsideOnAClosedFileDoesNothing) {
  testutil::TempDir dir;
  std::string error;
  AtomicFile out;
  out.SetAsideRoom(1 << 20);
  ASSERT_TRUE(out.Open(dir / "c.bin", error)) << error;
  ASSERT_TRUE(out.Append("xyz", 3, error)) << error;
  ASSERT_TRUE(out.Commit(error)) << error;
  out.SetAsideRoom(1 << 20);
  EXPECT_EQ(ReadBytes(dir / "c.bin"), (Bytes{'x', 'y', 'z'}));
}

}  // namespace
}  // namespace common

// ---- targets that are not plain files, temporary names, leftovers of killed runs ----

namespace common {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TEST(IsReservedDeviceName, TellsTheNamesWindowsTakesForDevices) {
  // The cases fit one rule: take the part before the first dot, drop spaces at its end, and
  // compare it whole without regard to case. So "nul .txt" counts as NUL, while "x.nul", ".nul"
  // and "a nul" do not. COM and LPT need exactly one digit from 1 to 9, which rules out COM0 and
  // COM10; the byte pairs C2 B9 and C2 B3 pass as such a digit, C2 B4 does not.
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {
      {"NUL", true},
      {"nul", true},
      {"Nul.txt", true},
      {"con.tar.gz", true},
      {"AUX.", true},
      {"prn  ", true},
      {"nul .txt", true},
      {"CON. . .", true},
      {"COM1", true},
      {"com9.bin", true},
      {"LpT5", true},
      {"lpt1.", true},
      {"COM\xC2\xB9", true},
      {"lpt\xC2\xB3.x", true},
      {"CONIN$", true},
      {"conout$.log", true},
      {"COM0", false},
      {"COM10", false},
      {"LPT", false},
      {"COM", false},
      {"NULL", false},
      {"nul_x", false},
      {"x.nul", false},
      {"CONSOLE", false},
      {"", false},
      {".nul", false},
      {"AUX1", false},
      {"COM\xC2\xB4", false},
      {"LdrByKelmo.bin", false},
      {"a nul", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsReservedDeviceName(c.name), c.reserved);
  }
}

TEST(TempName, HasOneShortPatternThatOnlyItsOwnTargetMatches) {
  // The hash ties a temporary to its target, which is how Open() can tell its own leftovers from
  // those of other targets in the same folder.
  const std::uint64_t hash = temp_name::TargetHash(PathFromText("out.bin"));
  EXPECT_EQ(hash, temp_name::TargetHash(PathFromText("some/folder/out.bin")));  // the name only
  EXPECT_NE(hash, temp_name::TargetHash(PathFromText("out.bin2")));
  EXPECT_EQ(temp_name::TargetHash(PathFromText("")), 0xCBF29CE484222325u);   // FNV-1a's start
  EXPECT_EQ(temp_name::TargetHash(PathFromText("a")), 0xAF63DC4C8601EC8Cu);  // and its value for "a"

  const std::string name = temp_name::Make(0x0123456789ABCDEFu, 0xFEDCBA9876543210u);
  // The pattern is the prefix, 16 hex digits of the target's hash, a dash, 16 digits that tell
  // writers apart, and the suffix: 5 + 16 + 1 + 16 + 4 = 42 characters. Leading zeros are kept, as
  // the first digit here shows, so the length stays fixed.
  EXPECT_EQ(name, ".~po-0123456789abcdef-fedcba9876543210.tmp");
  // Two writers for one target share the hash, so the second number alone keeps their temporaries
  // apart.
  EXPECT_NE(temp_name::Unique(), temp_name::Unique());

  const std::string own = temp_name::Make(hash, 7);
  const std::string other = temp_name::Make(hash + 1, 7);
  // `own` with the characters from `at` on replaced by `text`.
  const auto changed = [&own](std::size_t at, std::string_view text) {
    // Works on a copy and replaces as many characters as it puts in, so the length stays 42 and a
    // case can fail only on the changed character, not on the length.
    std::string name = own;
    return name.replace(at, text.size(), text);
  };
  // The offsets follow the pattern: 0 is the leading dot, 21 the dash between the numbers, 37 the
  // last hex digit, and size() - 4 = 38 the start of the suffix.
  const struct {
    std::string name;
    bool matches;
  } cases[] = {
      {own, true},
      {temp_name::Make(hash, ~0ull), true},
      {other, false},
      {".~po-abc.tmp", false},
      {"x.tmp", false},
      {own + ".bak", false},
      {own.substr(0, own.size() - 1), false},
      {changed(0, "x"), false},
      {changed(21, "_"), false},
      {changed(37, "G"), false},
      {changed(37, "A"), false},  // upper case is never made
      {changed(own.size() - 4, ".TMP"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(temp_name::IsFor(c.name, hash), c.matches);
  }
}

TEST(AtomicFile, TemporaryNameDoesNotGrowWithTheTarget) {
  testutil::TempDir dir;
  std::string error;
  AtomicFile a, b;
  ASSERT_TRUE(a.Open(dir / "a", error)) << error;
  // A target name of 120 characters against one of a single character: if the target's name were
  // part of the temporary's, the sizes compared below would differ.
  ASSERT_TRUE(b.Open(dir / PathFromText(std::string(120, 'b')), error)) << error;
  const std::string name = PathText(a.TempPath().filename());
  EXPECT_EQ(name.size(), PathText(b.TempPath().filename()).size());
  EXPECT_TRUE(temp_name::IsFor(name, temp_name::TargetHash(dir / "a"))) << name;
  EXPECT_NE(a.TempPath(), b.TempPath());
}

// The temporary's name is short whatever the target's, so a target name that the file system
// cannot hold is looked for at Open(), before anything is written, and not first at the rename.
TEST(AtomicFile, RefusesANameTooLongForTheFileSystemAtOpen) {
  testutil::TempDir dir;
  // 300 + 4 = 304 characters, past the 255 that common file systems allow for one name.
  const fs::path target = dir / PathFromText(std::string(300, 'x') + ".bin");
  std::string error;
  EXPECT_FALSE(CheckReplaceable(target, error));
  EXPECT_NE(error.find(std::string(300, 'x')), std::string::npos) << error;
  AtomicFile out;
  error.clear();
  EXPECT_FALSE(out.Open(target, error));
  // The closing quote and the colon are part of the search, so the message must hold the name
  // uncut and go on to a reason.
  EXPECT_NE(error.find(std::string(300, 'x') + ".bin\": "), std::string::npos) << error;
  EXPECT_FALSE(out.IsOpen());
  EXPECT_TRUE(dir.Entries().empty());
}

// The leftovers of a killed run (a temporary nobody holds) go when the same target is opened
// again; a live run's temporary, other targets' temporaries and names that merely look alike stay.
TEST(AtomicFile, RemovesLeftoversOfKilledRunsOnly) {
  testutil::TempDir dir;
  std::string error;
  const fs::path target = dir / "t.bin";
  const std::uint64_t hash = temp_name::TargetHash(target);
  // Stays open until its commit near the end, so its temporary is held while `next` sweeps the
  // folder.
  AtomicFile live;
  ASSERT_TRUE(live.Open(target, error)) << error;
  ASSERT_TRUE(live.Append("live", 4, error)) << error;

  // Written by hand and held by no AtomicFile, so to Open() it looks just like what a killed run
  // leaves.
  const std::string stale = temp_name::Make(hash, 1);
  testutil::WriteText(dir / stale, "stale");
  const std::string own = temp_name::Make(hash, 2);
  // `own` itself is never created, only near misses of it. Its first 22 characters are the prefix,
  // the hash and the second dash; 16 digits and the suffix bring the length back to 42, so the
  // capital A is all that breaks the pattern.
  const std::vector<std::string> kept = {
      temp_name::Make(hash + 1, 3),                // another target's
      ".~po-abc.tmp",                              // too short
      "x.tmp",                                     // a user's file
      own + ".bak",                                // longer
      own.substr(0, 22) + "000000000000000A.tmp",  // upper case
      own.substr(0, own.size() - 4) + ".TMP",      // another suffix
  };
  for (const std::string& name : kept) testutil::WriteText(dir / name, "keep");
  fs::create_directory(dir / temp_name::Make(hash, 4));  // a folder of the very pattern

  AtomicFile next;
  // This Open() does the sweep. It has to pass over `live`, whose temporary carries the same hash,
  // so the name alone cannot decide: whether somebody still holds the file counts too.
  ASSERT_TRUE(next.Open(target, error)) << error;
  EXPECT_FALSE(fs::exists(dir / stale));
  EXPECT_TRUE(fs::exists(live.TempPath()));
  for (const std::string& name : kept) EXPECT_EQ(testutil::ReadBytes(dir / name), (Bytes{'k', 'e', 'e', 'p'})) << name;
  EXPECT_TRUE(fs::is_directory(dir / temp_name::Make(hash, 4)));

  // Both runs still finish; the later one wins.
  ASSERT_TRUE(live.Commit(error)) << error;
  ASSERT_TRUE(next.Append("next", 4, error)) << error;
  // Each writer has its own temporary, so the second commit simply replaces the file that the
  // first one published.
  ASSERT_TRUE(next.Commit(error)) << error;
  EXPECT_EQ(testutil::ReadBytes(target), (Bytes{'n', 'e', 'x', 't'}));
}

}  // namespace
}  // namespace common

#ifdef _WIN32

namespace common {
namespace {

// Windows takes these names for devices in whatever folder they stand, so both the writer and the
// reader must turn them down by name, with or without an extension.
TEST(AtomicFile, RefusesReservedDeviceNames) {
  testutil::TempDir dir;
  for (const char* name : {"NUL", "con", "Aux.bin", "com1.txt", "LPT9", "prn .x", "nul."}) {
    SCOPED_TRACE(name);
    const fs::path target = dir / PathFromText(name);
    const std::string wanted = "cannot replace \"" + PathText(target) + "\": it is not a regular file";
    std::string error;
    AtomicFile out;
    EXPECT_FALSE(out.Open(target, error));
    EXPECT_EQ(error, wanted);
    error.clear();
    EXPECT_FALSE(CheckReplaceable(target, error));
    EXPECT_EQ(error, wanted);
    InputFile in;
    EXPECT_FALSE(in.Open(target, error));
    EXPECT_EQ(error, "cannot open \"" + PathText(target) + "\": not a regular file");
  }
  // Neither a temporary nor a file under a device's name may have been created on the way to the
  // refusals.
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(AtomicFile, FinishedTemporaryStaysLockedUntilPublished) {
  testutil::TempDir dir;
  std::string error;
  AtomicFile first;
  ASSERT_TRUE(first.Open(dir / "f.bin", error)) << error;
  ASSERT_TRUE(first.Append("one", 3, error)) << error;
  ASSERT_TRUE(first.Finish(error, Durability::Cache)) << error;
  // The temporary is still held after Finish(), so deleting it fails. That hold is what tells
  // another writer's sweep that the file belongs to a live run.
  EXPECT_FALSE(DeleteFileW(first.TempPath().c_str()));
  AtomicFile second;
  // Opening the same target runs the sweep while `first` is finished but not yet published; losing
  // the temporary here would make the Publish() below fail.
  ASSERT_TRUE(second.Open(dir / "f.bin", error)) << error;
  EXPECT_TRUE(fs::exists(first.TempPath()));
  ASSERT_TRUE(first.Publish(error)) << error;
  EXPECT_EQ(testutil::ReadBytes(dir / "f.bin"), (Bytes{'o', 'n', 'e'}));
}

}  // namespace
}  // namespace common

#else  // POSIX

namespace common {
namespace {

// Does a whole write in one call. The span only refers to `bytes`, which the caller's argument
// keeps alive until the call returns.
bool Commits(const fs::path& target, const Bytes& bytes, std::string& error) {
  return WriteFileAtomically(target, std::vector<std::span<const std::uint8_t>>{bytes}, error);
}

enum class Node { Fifo, CharDevice, Socket };

const char* NodeName(Node node) {
  switch (node) {
    case Node::Fifo: return "fifo";
    case Node::CharDevice: return "char device";
    case Node::Socket: return "socket";
  }
  return "";
}

// Makes a node of the kind at `path` (never under /dev); false where the system does not let us.
bool MakeNode(Node node, const fs::path& path) {
  switch (node) {
    case Node::Fifo: return ::mkfifo(path.c_str(), 0666) == 0;
    case Node::CharDevice:  // the numbers of /dev/null
      // Making a device node usually takes root's rights, so false is an ordinary result here and
      // callers skip the kind.
      return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Node::Socket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string text = path.string();
      // A socket path has a small fixed limit. Requiring it to be shorter than the array leaves at
      // least one zero byte from the initialiser as the end mark, since copy() adds none.
      if (fd < 0 || text.size() >= sizeof address.sun_path) return false;
      text.copy(address.sun_path, text.size());
      // Binding is what creates the socket's name in the folder; nothing needs to listen on it.
      const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);  // the name stays
      return bound;
    }
  }
  return false;
}

mode_t TypeOf(const fs::path& path) {
  struct stat st {};
  // lstat() does not follow links, so a link shows as a link and not as what it points to. A path
  // that cannot be looked at gives 0, which equals no file type.
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission
  // bits, so 02750 is compared in full. Unlike TypeOf(), this follows links.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(AtomicFile, RefusesDevicesPipesAndSocketsAndLeavesThem) {
  for (const Node node : {Node::Fifo, Node::CharDevice, Node::Socket}) {
    SCOPED_TRACE(NodeName(node));
    testutil::TempDir dir;
    const fs::path target = dir / "node";
    if (!MakeNode(node, target)) {
      std::cout << "cannot make a " << NodeName(node) << " here; not tried\n";
      continue;
    }
    // The type is noted before any attempt, so the end of the round can show that the node was
    // neither replaced nor removed.
    const mode_t type = TypeOf(target);
    const std::string wanted = "cannot replace \"" + PathText(target) + "\": it is not a regular file";
    std::string error;
    EXPECT_FALSE(CheckReplaceable(target, error));
    EXPECT_EQ(error, wanted);
    AtomicFile out;
    error.clear();
    EXPECT_FALSE(out.Open(target, error));
    EXPECT_EQ(error, wanted);
    EXPECT_FALSE(out.IsOpen());

    // Put there after Open(): Publish() looks again and does not rename.
    ASSERT_TRUE(out.Open(dir / "late", error)) << error;
    ASSERT_TRUE(out.Append("x", 1, error)) << error;
    // A second node is made after the writer has opened its target, to reach the check at
    // publishing time, which the refusal at Open() would otherwise hide.
    ASSERT_TRUE(MakeNode(node, dir / "late"));
    error.clear();
    EXPECT_FALSE(out.Commit(error));
    EXPECT_EQ(error, "cannot replace \"" + PathText(dir / "late") + "\": it is not a regular file");

    EXPECT_EQ(TypeOf(target), type);
    EXPECT_EQ(TypeOf(dir / "late"), type);
    // Just the two nodes remain, so the failed commit has also removed its temporary.
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"late", "node"}));
  }
}

TEST(InputFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  testutil::TempDir dir;
  fs::create_directory(dir / "folder");
  std::vector<fs::path> paths = {dir / "folder"};
  for (const Node node : {Node::Fifo, Node::CharDevice, Node::Socket}) {
    const fs::path path = dir / NodeName(node);
    // A kind that cannot be made here is left out of the list, so the test still covers the
    // others.
    if (MakeNode(node, path)) paths.push_back(path);
  }
  // A link to a pipe is the pipe.
  fs::create_symlink(dir / "fifo", dir / "to-fifo");
  paths.push_back(dir / "to-fifo");
  for (const fs::path& path : paths) {
    SCOPED_TRACE(PathText(path));
    std::string error;
    InputFile in;
    // A pipe without a writer would block a plain open() for ever.
    EXPECT_FALSE(in.Open(path, error));
    EXPECT_EQ(error, "cannot open \"" + PathText(path) + "\": not a regular file");
    EXPECT_FALSE(in.IsOpen());
    EXPECT_FALSE(ReadWholeFile(path, error));
  }
}

// A link at the target is followed to the file it finally names, which is replaced in its own
// folder; the links stay links.
TEST(AtomicFile, FollowsSymbolicLinksAndKeepsThem) {
  // Each case gives the links to create, the path handed to Open() and the file that must end up
  // with the bytes. In the chain, l3 leads through "sub/../l2" to l2, then l1, then sub/real.bin.
  // The dangling cases end at a file that does not exist yet, which the save has to create.
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link, what it holds (in order made)
    std::string target;                                      // where the save is pointed
    std::string replaced;                                    // the file that gets the bytes
    bool existed;
  } cases[] = {
      {"one link", {{"link", "sub/real.bin"}}, "link", "sub/real.bin", true},
      {"a chain", {{"l1", "sub/real.bin"}, {"l2", "l1"}, {"l3", "sub/../l2"}}, "l3", "sub/real.bin", true},
      {"absolute link", {{"abs", "@/sub/real.bin"}}, "abs", "sub/real.bin", true},
      {"dangling link", {{"dangling", "sub/new.bin"}}, "dangling", "sub/new.bin", false},
      {"dangling chain", {{"d1", "sub/new.bin"}, {"d2", "d1"}}, "d2", "sub/new.bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    fs::create_directories(dir / "sub");
    testutil::WriteText(dir / "sub" / "real.bin", "old");
    for (const auto& [link, holds] : c.links) {
      // The temporary folder's path is not known when the table is built, so a leading '@' stands
      // for it and is replaced here to make an absolute link.
      const std::string text = holds.starts_with('@') ? PathText(dir.path()) + holds.substr(1) : holds;
      fs::create_symlink(PathFromText(text), dir / link);
    }
    const fs::path replaced = dir / PathFromText(c.replaced);
    EXPECT_EQ(fs::exists(replaced), c.existed);

    std::string error;
    EXPECT_TRUE(CheckReplaceable(dir / c.target, error)) << error;
    AtomicFile out;
    ASSERT_TRUE(out.Open(dir / c.target, error)) << error;
    EXPECT_EQ(out.Target(), dir / c.target);
    // The temporary must be beside the file that gets replaced, here in sub, not beside the link.
    // The folders are compared as file system objects because the resolved path may be spelled
    // differently.
    EXPECT_TRUE(fs::equivalent(out.TempPath().parent_path(), replaced.parent_path())) << PathText(out.TempPath());
    ASSERT_TRUE(out.Append("new", 3, error)) << error;
    ASSERT_TRUE(out.Commit(error)) << error;

    EXPECT_EQ(testutil::ReadBytes(replaced), (Bytes{'n', 'e', 'w'}));
    // symlink_status() does not follow links, so this shows that the final file is a real file and
    // that no link took its place.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(replaced)));
    for (const auto& [link, holds] : c.links) {
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / link))) << link;
    }
    EXPECT_EQ(testutil::ReadBytes(dir / c.target), (Bytes{'n', 'e', 'w'}));
    // Both folders are searched, since a temporary could have been left beside the link as well as
    // beside the real file.
    for (const fs::path& folder : {dir.path(), dir / "sub"}) {
      for (const auto& e : fs::directory_iterator(folder)) {
        EXPECT_FALSE(PathText(e.path().filename()).starts_with(".~po-")) << PathText(e.path());
      }
    }
  }
}

// Following a to b and back never reaches a file, so resolving has to stop by itself and report
// ELOOP, the system's own error for this. Both links must survive.
TEST(AtomicFile, LinksInACircleAreRefused) {
  testutil::TempDir dir;
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  std::string error;
  AtomicFile out;
  EXPECT_FALSE(out.Open(dir / "a", error));
  EXPECT_EQ(error, "cannot create \"" + PathText(dir / "a") + "\": " + SystemErrorText(ELOOP));
  EXPECT_FALSE(CheckReplaceable(dir / "a", error));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a", "b"}));
}

TEST(AtomicFile, NamesAsLongAsTheFileSystemTakesWork) {
  testutil::TempDir dir;
  // 255 is the usual limit for one name. Such a target leaves no space for a suffix, so a
  // temporary named after the target plus something would fail here.
  for (const std::size_t length : {240u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    std::string error;
    ASSERT_TRUE(Commits(dir / name, Bytes{1, 2}, error)) << error;
    EXPECT_EQ(testutil::ReadBytes(dir / name), (Bytes{1, 2}));
    ASSERT_TRUE(Commits(dir / name, Bytes{3}, error)) << error;  // and replacing one
    EXPECT_EQ(testutil::ReadBytes(dir / name), Bytes{3});
  }
  // Multi-byte characters up to the limit of 255 bytes as well.
  std::string wide;
  while (wide.size() + 2 <= 255) wide += "\xC3\xB6";
  // `wide` ends with 127 characters of two bytes each, 254 bytes in all, because one more would
  // make 256.
  std::string error;
  ASSERT_TRUE(Commits(dir / PathFromText(wide), Bytes{4}, error)) << error;
  // Three targets were written, of 240, 255 and 254 bytes, so a fourth entry would be a leftover
  // temporary.
  EXPECT_EQ(dir.Entries().size(), 3u);
}

TEST(AtomicFile, ReplacedFileKeepsItsPermissionBits) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0755}, mode_t{0640}, mode_t{0444}, mode_t{02750}}) {
    SCOPED_TRACE(mode);
    if ((mode & 0200) == 0 && ::geteuid() != 0) continue;  // only root may replace a read-only file
    testutil::TempDir dir;
    testutil::WriteText(dir / "f.bin", "old");
    ASSERT_EQ(::chmod((dir / "f.bin").c_str(), mode), 0);
    // Reads the mode back because chmod() may succeed and still drop a bit, such as set-group-ID
    // for a user outside the file's group; the later comparison would then blame the writer.
    ASSERT_EQ(ModeOf(dir / "f.bin"), mode);
    std::string error;
    AtomicFile out;
    ASSERT_TRUE(out.Open(dir / "f.bin", error)) << error;
    EXPECT_EQ(ModeOf(out.TempPath()), mode);  // before a byte is written
    ASSERT_TRUE(out.Append("new", 3, error)) << error;
    ASSERT_TRUE(out.Commit(error)) << error;
    EXPECT_EQ(testutil::ReadBytes(dir / "f.bin"), (Bytes{'n', 'e', 'w'}));
    EXPECT_EQ(ModeOf(dir / "f.bin"), mode);
  }
  // A new file: 0666 less the umask.
  testutil::TempDir dir;
  // The umask belongs to the whole process, so the result is only noted and the old mask restored
  // before an ASSERT can leave the test. 0666 without the bits of 027 gives 0640.
  const mode_t old_mask = ::umask(027);
  std::string error;
  const bool written = Commits(dir / "new.bin", Bytes{1}, error);
  ::umask(old_mask);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(ModeOf(dir / "new.bin"), mode_t{0640});
}

// A replaced file is really a new one, owned by whoever ran the save, so the old owner and group
// have to be copied over. Group and user get different numbers here, which would show a mix-up of
// the two.
TEST(AtomicFile, ReplacedFileKeepsItsOwnerWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  testutil::TempDir dir;
  testutil::WriteText(dir / "f.bin", "old");
  ASSERT_EQ(::chown((dir / "f.bin").c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod((dir / "f.bin").c_str(), 0640), 0);
  std::string error;
  ASSERT_TRUE(Commits(dir / "f.bin", Bytes{1}, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Runs `body` in a child process, which must end by Die(), as a run killed by the user.
void Die() { ::kill(::getpid(), SIGKILL); }
void InKilledChild(const std::function<void()>& body) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // If `body` comes back, the child ends with an ordinary exit code, which the parent's check
    // for SIGKILL turns into a failure. _exit() keeps the child from running the test program's
    // own exit handlers and flushing copied buffers.
    body();
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(AtomicFile, OtherProcessesLeftoversGoOnlyWhenTheyAreDead) {
  testutil::TempDir dir;
  const fs::path target = dir / "t.bin";
  testutil::WriteText(target, "old");

  // A run killed while writing leaves its temporary; the next run, killed after Finish(),
  // removes that one and leaves its own.
  std::vector<std::string> left;
  // Both rounds end with two entries: the target and one temporary. The second round's Open()
  // removes the first one's leftover, so the names collected in `left` must differ.
  for (const bool finish : {false, true}) {
    InKilledChild([&] {
      std::string e;
      AtomicFile out;
      // Exit code 2 tells the parent that a step failed before the kill, since it waits for a
      // signal and not an exit.
      if (!out.Open(target, e) || !out.Append("dead", 4, e) || (finish && !out.Finish(e))) ::_exit(2);
      Die();  // with the file open
    });
    std::vector<std::string> entries = dir.Entries();
    ASSERT_EQ(entries.size(), 2u);
    entries.erase(std::find(entries.begin(), entries.end(), "t.bin"));
    left.push_back(entries.front());
  }
  EXPECT_NE(left[0], left[1]);

  // A run alive in another process: it holds its temporary until told to go on.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string e;
    AtomicFile out;
    const bool opened = out.Open(target, e) && out.Append("kid", 3, e) && out.Finish(e);
    const std::string temp = opened ? out.TempPath().string() : std::string();
    const std::size_t n = temp.size();
    // The length goes first so that the parent knows how many bytes of path to read. A length of 0
    // means that the child could not prepare its file.
    if (::write(ready[1], &n, sizeof n) != sizeof n || ::write(ready[1], temp.data(), n) != static_cast<ssize_t>(n))
      ::_exit(3);
    char c;
    // Blocks here with the temporary finished but unpublished, the state in which the parent's
    // Open() must recognise it as held by a live process.
    if (::read(go[0], &c, 1) != 1) ::_exit(4);
    ::_exit(out.Publish(e) ? 0 : 5);
  }
  std::size_t n = 0;
  ASSERT_EQ(::read(ready[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
  std::string child_temp(n, '\0');
  ASSERT_EQ(::read(ready[0], child_temp.data(), n), static_cast<ssize_t>(n));
  ASSERT_FALSE(child_temp.empty()) << "the child could not open its file";

  std::string error;
  AtomicFile out;
  ASSERT_TRUE(out.Open(target, error)) << error;
  // The two dead runs' temporaries are gone; the live child's and ours are there.
  std::vector<std::string> wanted = {PathText(fs::path(child_temp).filename()), PathText(out.TempPath().filename()),
                                     "t.bin"};
  // The two temporaries end in numbers that cannot be foreseen, so the expected names are sorted
  // to match the order of the listing.
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(dir.Entries(), wanted);

  // One byte releases the child. Waiting for its exit makes sure that its publish is complete
  // before the target is read and before this process commits over it.
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(testutil::ReadBytes(target), (Bytes{'k', 'i', 'd'}));
  ASSERT_TRUE(out.Append("us", 2, error)) << error;
  ASSERT_TRUE(out.Commit(error)) << error;
  EXPECT_EQ(testutil::ReadBytes(target), (Bytes{'u', 's'}));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.bin"});
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

// A stale temporary whose rights the killed run had already set to those of a write-only or
// read-only file is still found and removed. Root may open anything, so as root the run is made
// by a child that has become an ordinary user.
TEST(AtomicFile, LeftoversWithKeptRightsAreRemovedToo) {
  testutil::TempDir dir;
  const fs::path target = dir / "t.bin";
  const std::uint64_t hash = temp_name::TargetHash(target);
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) {
    // The ordinary user has to create, rename and delete in a folder that root made, which takes
    // write permission for everyone.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  }
  for (const mode_t mode : {mode_t{0200}, mode_t{0444}}) {
    // The mode doubles as the second number, which gives the two leftovers different names: 0200
    // is 128 and 0444 is 292.
    const fs::path stale = dir / temp_name::Make(hash, mode);
    testutil::WriteText(stale, "stale");
    ASSERT_EQ(::chmod(stale.c_str(), mode), 0);
    if (root) {
      // The leftovers must belong to the user who will do the save, as they would after that
      // user's own killed run.
      ASSERT_EQ(::chown(stale.c_str(), kNobody, kNobody), 0);
    }
  }
  const auto save = [&] {
    std::string error;
    return Commits(target, Bytes{1}, error);
  };
  if (root) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The group has to change before the user: once the user ID is given up, the process no longer
    // has the right to call setgid(). The child does this so that the test process stays root.
    if (child == 0) ::_exit(::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && save() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  } else {
    ASSERT_TRUE(save());
  }
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"t.bin"});
}

// A link whose name fits the pattern exactly is still not a temporary, since those are plain
// files. The sweep must neither delete the link nor follow it to the file it names.
TEST(AtomicFile, LinksThatLookLikeLeftoversStay) {
  testutil::TempDir dir;
  const fs::path target = dir / "t.bin";
  testutil::WriteText(dir / "precious", "keep");
  const fs::path link = dir / temp_name::Make(temp_name::TargetHash(target), 9);
  fs::create_symlink(dir / "precious", link);
  std::string error;
  ASSERT_TRUE(Commits(target, Bytes{1}, error)) << error;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(testutil::ReadBytes(dir / "precious"), (Bytes{'k', 'e', 'e', 'p'}));
}

}  // namespace
}  // namespace common

#endif  // _WIN32
