// Outputs that must not be written: one of the output's own inputs (by its name, a symbolic link
// or a second hard link), a file the caller may not write, and a symbolic link that another user
// planted in a shared folder. Each is refused before anything is created, with a message that
// names the file, and everything stays as it was.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "test_util.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace common {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string InputMessage(const fs::path& output, const fs::path& input) {
  return "cannot write \"" + PathText(output) + "\": it is the input \"" + PathText(input) + "\"";
}

// Whether any temporary of AtomicFile is left in `folder`.
bool HasTemporary(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (PathText(e.path().filename()).starts_with(".~po-")) return true;
  }
  return false;
}

TEST(SameFile, TellsOneFileUnderEveryName) {
  testutil::TempDir dir;
  fs::create_directories(dir / "sub");
  testutil::WriteText(dir / "a.shx", "same bytes");
  testutil::WriteText(dir / "b.shx", "same bytes");
  fs::create_hard_link(dir / "a.shx", dir / "hard.shx");
#ifndef _WIN32
  fs::create_symlink("a.shx", dir / "link.shx");
  fs::create_symlink("link.shx", dir / "chain.shx");
  fs::create_symlink("gone.shx", dir / "dangling.shx");
#endif
  struct Case {
    const char* what;
    fs::path a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"one name twice", dir / "a.shx", dir / "a.shx", true},
      {"another spelling", dir / "a.shx", dir / "sub" / ".." / "a.shx", true},
      {"a second hard link", dir / "a.shx", dir / "hard.shx", true},
      {"another file with the same bytes", dir / "a.shx", dir / "b.shx", false},
      {"a folder and itself", dir / "sub", dir / "sub" / ".", true},
      {"a file and its folder", dir / "a.shx", dir.path(), false},
      {"nothing there", dir / "a.shx", dir / "missing.shx", false},
      {"nothing there twice", dir / "missing.shx", dir / "missing.shx", false},
#ifndef _WIN32
      {"a symbolic link", dir / "link.shx", dir / "a.shx", true},
      {"a chain of links", dir / "a.shx", dir / "chain.shx", true},
      {"a link and a hard link", dir / "chain.shx", dir / "hard.shx", true},
      {"a dangling link", dir / "dangling.shx", dir / "gone.shx", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SameFile(c.a, c.b), c.same);
    EXPECT_EQ(SameFile(c.b, c.a), c.same);
  }
}

// A superfile (the input), and in its folder what each case puts where the output is to go.
TEST(AtomicFile, RefusesATargetThatIsAnInput) {
  struct Case {
    const char* what;
    const char* target;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"the input's own name", "in.shx", true},
      {"a second hard link to the input", "hard.bin", true},
      {"another file", "other.bin", false},
      {"nothing there", "new.bin", false},
#ifndef _WIN32
      {"a symbolic link to the input", "link.bin", true},
      {"a chain of links to the input", "chain.bin", true},
      {"a dangling link", "dangling.bin", false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    testutil::WriteText(dir / "in.shx", "input");
    testutil::WriteText(dir / "other.bin", "other");
    testutil::WriteText(dir / "second.ini", "second input");
    fs::create_hard_link(dir / "in.shx", dir / "hard.bin");
#ifndef _WIN32
    fs::create_symlink("in.shx", dir / "link.bin");
    fs::create_symlink("link.bin", dir / "chain.bin");
    fs::create_symlink("nowhere.bin", dir / "dangling.bin");
#endif
    const fs::path target = dir / c.target;
    const std::array<Path, 2> inputs = {Path(dir / "second.ini"), Path(dir / "in.shx")};
    const auto before = dir.Entries();
    const std::string wanted = c.refused ? InputMessage(target, dir / "in.shx") : "";

    std::string error;
    EXPECT_EQ(CheckNotAnInput(target, inputs, error), !c.refused);
    EXPECT_EQ(error, wanted);
    error.clear();
    EXPECT_EQ(CheckReplaceable(target, error, inputs), !c.refused);
    EXPECT_EQ(error, wanted);
    // Without inputs, every one of them could be written.
    EXPECT_TRUE(CheckReplaceable(target, error)) << error;

    error.clear();
    const Bytes bytes{'n', 'e', 'w'};
    const std::span<const std::uint8_t> pieces[] = {bytes};
    EXPECT_EQ(WriteFileAtomically(target, pieces, error, inputs), !c.refused) << error;
    EXPECT_EQ(testutil::ReadBytes(dir / "in.shx"), (Bytes{'i', 'n', 'p', 'u', 't'}));
    EXPECT_EQ(testutil::ReadBytes(dir / "second.ini").size(), 12u);
    if (c.refused) {
      EXPECT_EQ(error, wanted);
      EXPECT_EQ(dir.Entries(), before);  // nothing created, not even a temporary
    } else {
      EXPECT_EQ(testutil::ReadBytes(target), bytes);
    }
    EXPECT_FALSE(HasTemporary(dir.path()));
  }
}

// The target is looked at again when the finished file is moved into place: an input that was
// linked there meanwhile is not replaced.
TEST(AtomicFile, RefusesAnInputThatAppearsAtTheTargetBeforePublish) {
  testutil::TempDir dir;
  testutil::WriteText(dir / "in.shx", "input");
  const Path input = dir / "in.shx";
  std::string error;
  AtomicFile out;
  ASSERT_TRUE(out.Open(dir / "out.bin", error, {&input, 1})) << error;
  ASSERT_TRUE(out.Append("new", 3, error)) << error;
  ASSERT_TRUE(out.Finish(error)) << error;
  fs::create_hard_link(dir / "in.shx", dir / "out.bin");
  EXPECT_FALSE(out.Publish(error));
  EXPECT_EQ(error, InputMessage(dir / "out.bin", dir / "in.shx"));
  EXPECT_EQ(testutil::ReadBytes(dir / "in.shx"), (Bytes{'i', 'n', 'p', 'u', 't'}));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"in.shx", "out.bin"}));

  // A moved AtomicFile keeps its inputs.
  AtomicFile first;
  ASSERT_TRUE(first.Open(dir / "later.bin", error, {&input, 1})) << error;
  AtomicFile moved = std::move(first);
  ASSERT_TRUE(moved.Finish(error)) << error;
  fs::create_hard_link(dir / "in.shx", dir / "later.bin");
  EXPECT_FALSE(moved.Publish(error));
  EXPECT_EQ(error, InputMessage(dir / "later.bin", dir / "in.shx"));
}

#ifndef _WIN32

// Runs `body` in a child process that has become the user `uid` (group `uid` too) and gives back
// the text it returned; "child failed" when the child could not become that user.
std::string AsUser(uid_t uid, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string text = "child failed";
    if (::setgid(uid) == 0 && ::setuid(uid) == 0) text = body();
    const bool sent = ::write(pipe_fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A file that the caller may not write is not replaced, although rename() would do it (the
// folder's rights decide there): as Windows refuses a read-only file. Root may replace it, as
// cp does. As root the refusals are seen by a child that has become an ordinary user.
TEST(AtomicFile, RefusesAFileTheCallerMayNotWriteButRootMay) {
  constexpr uid_t kNobody = 65534;
  const bool root = ::geteuid() == 0;
  const uid_t caller = root ? kNobody : ::geteuid();
  struct Case {
    const char* what;
    mode_t mode;
    bool callers;  // owned by the caller; else by root (as root), or left as it is
    bool refused;
  };
  const std::vector<Case> cases = {
      {"read-only for its owner", 0444, true, true},
      {"no rights at all", 0000, true, true},
      {"writable only by the owner, another user", 0644, false, true},
      {"writable", 0644, true, false},
      {"writable by everyone", 0666, false, false},
  };
  for (const Case& c : cases) {
    if (!root && !c.callers) continue;  // only root can give a file to another user
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // rename() could replace any file here
    const fs::path target = dir / "out.bin";
    testutil::WriteText(target, "old");
    if (root && c.callers) {
      ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    const auto attempt = [&target] {
      std::string error;
      if (!CheckReplaceable(target, error)) return "check: " + error;
      const Bytes bytes{'n', 'e', 'w'};
      const std::span<const std::uint8_t> pieces[] = {bytes};
      return WriteFileAtomically(target, pieces, error) ? std::string("written") : "write: " + error;
    };
    const std::string got = root ? AsUser(caller, attempt) : attempt();
    if (c.refused) {
      EXPECT_EQ(got, "check: cannot replace \"" + PathText(target) + "\": " + SystemErrorText(EACCES) +
                         " (the file is read-only)");
      // AtomicFile::Open() refuses it as well, before creating anything.
      const auto open = [&target] {
        std::string error;
        AtomicFile out;
        return out.Open(target, error) ? std::string("opened") : error;
      };
      EXPECT_EQ(root ? AsUser(caller, open) : open(), got.substr(7));
    } else {
      EXPECT_EQ(got, "written");
    }
    EXPECT_EQ(ModeOf(target), c.mode);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.bin"});
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);  // to read it back whoever we are
    EXPECT_EQ(testutil::ReadBytes(target), (c.refused ? Bytes{'o', 'l', 'd'} : Bytes{'n', 'e', 'w'}));
  }
  if (!root) GTEST_SKIP() << "the refusals were seen; that root may replace such a file needs root";
  // Root itself replaces a read-only file and keeps its rights.
  testutil::TempDir dir;
  testutil::WriteText(dir / "ro.bin", "old");
  ASSERT_EQ(::chmod((dir / "ro.bin").c_str(), 0444), 0);
  std::string error;
  EXPECT_TRUE(CheckReplaceable(dir / "ro.bin", error)) << error;
  const Bytes bytes{'n', 'e', 'w'};
  const std::span<const std::uint8_t> pieces[] = {bytes};
  ASSERT_TRUE(WriteFileAtomically(dir / "ro.bin", pieces, error)) << error;
  EXPECT_EQ(testutil::ReadBytes(dir / "ro.bin"), bytes);
  EXPECT_EQ(ModeOf(dir / "ro.bin"), mode_t{0444});
}

// In a sticky folder that everyone may write to (as /tmp), a symbolic link is followed only when
// it belongs to the caller or to the folder's owner, as the kernel's protected symlinks rule has
// it: a link that another user planted at an output name does not make root replace a file
// elsewhere. In other folders every link is followed.
TEST(AtomicFile, FollowsLinksInSharedFoldersOnlyAsTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting a link of another user needs root (lchown)";
  constexpr uid_t kOther = 12345;
  constexpr uid_t kThird = 12346;
  struct Case {
    const char* what;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool followed;
  };
  const Case cases[] = {
      {"another user's link in a sticky folder for everyone", 01777, 0, kOther, false},
      {"a third user's link in another user's sticky folder", 01777, kOther, kThird, false},
      {"the caller's own link there", 01777, kOther, 0, true},
      {"the folder owner's link", 01777, kOther, kOther, true},
      {"another user's link, folder not sticky", 0777, 0, kOther, true},
      {"another user's link, sticky folder not writable by everyone", 01775, 0, kOther, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testutil::TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.folder_mode), 0);
    testutil::WriteText(dir / "victim.bin", "old");
    const fs::path link = shared / "out.smg";
    fs::create_symlink("../victim.bin", link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    // A link of the caller's own, outside, that leads to it: the chain stops at the same link.
    fs::create_symlink("shared/out.smg", dir / "mine.smg");

    const std::string refusal = " is another user's symbolic link in a sticky folder that everyone may write to";
    for (const fs::path& target : {link, dir / "mine.smg"}) {
      SCOPED_TRACE(PathText(target));
      std::string error;
      EXPECT_EQ(CheckReplaceable(target, error), c.followed) << error;
      AtomicFile out;
      const bool opened = out.Open(target, error);
      EXPECT_EQ(opened, c.followed) << error;
      if (opened) {
        ASSERT_TRUE(out.Append("new", 3, error)) << error;
        ASSERT_TRUE(out.Commit(error)) << error;
        EXPECT_EQ(testutil::ReadBytes(dir / "victim.bin"), (Bytes{'n', 'e', 'w'}));
        testutil::WriteText(dir / "victim.bin", "old");
      } else {
        const std::string who = target == link ? "it" : "\"" + PathText(link) + "\"";
        EXPECT_EQ(error, "cannot replace \"" + PathText(target) + "\": " + who + refusal);
        EXPECT_EQ(testutil::ReadBytes(dir / "victim.bin"), (Bytes{'o', 'l', 'd'}));
      }
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
      EXPECT_FALSE(HasTemporary(dir.path()));
      EXPECT_FALSE(HasTemporary(shared));
    }
  }
}

#endif  // !_WIN32

}  // namespace
}  // namespace common
