#include "common/file_copy.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "test_util.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace common {
namespace {

using testutil::ReadBytes;
using testutil::TempDir;
using Bytes = std::vector<std::uint8_t>;

// The quotient term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, but byte
// 256 is 1792 + 1, which is 1 modulo 256. Data copied from a place 256 bytes off therefore does
// not compare equal.
Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

// Copies `n` bytes of `in` at `from` to a new file at `at` (after `at` bytes of 'x'); the file's
// bytes, or nothing when the copy did not end with Done (then `end` and `error` tell why).
struct Outcome {
  CopyEnd end = CopyEnd::Done;
  std::string error;
  Bytes written;
  std::vector<std::string> entries;  // of the folder, afterwards
  // What the copier reports after the copy: false once it has fallen back to reading and writing,
  // even if the system copy moved the first bytes.
  bool by_system = false;
};

Outcome CopyInto(const TempDir& dir, SystemCopy system, std::uint64_t from, std::uint64_t at, std::uint64_t n) {
  Outcome o;
  InputFile in;
  EXPECT_TRUE(in.Open(dir / "in.bin", o.error)) << o.error;
  AtomicFile out;
  EXPECT_TRUE(out.Open(dir / "out.bin", o.error)) << o.error;
  const std::string head(static_cast<std::size_t>(at), 'x');
  EXPECT_TRUE(out.Append(head.data(), head.size(), o.error)) << o.error;
  // The space is reserved up to at + n before copying, so the length check after the copy expects
  // exactly that end.
  EXPECT_TRUE(FileCopier::Preallocate(out, at + n, o.error)) << o.error;
  FileCopier copier(system);
  o.end = copier.Copy(in, from, out, at, n, o.error);
  o.by_system = copier.BySystem();
  if (o.end == CopyEnd::Done) {
    EXPECT_EQ(out.Length(), at + n);
    EXPECT_TRUE(out.Commit(o.error)) << o.error;
    o.written = ReadBytes(dir / "out.bin");
  } else {
    out.Abort();
  }
  // Listed only after Commit or Abort, so that a leftover temporary file would show up here.
  o.entries = dir.Entries();
  return o;
}

TEST(FileCopier, ReadAndWriteWhereThereIsNoSystemCopy) {
  TempDir dir;
  const Bytes data = Pattern(3 * FileCopier::kBufferSize + 12345);
  testutil::WriteBytes(dir / "in.bin", data);
  // The two offsets differ, so mixing up input and output positions would change the result.
  const Outcome o = CopyInto(dir, nullptr, 17, 5, data.size() - 17);
  ASSERT_EQ(o.end, CopyEnd::Done) << o.error;
  EXPECT_FALSE(o.by_system);
  Bytes expected(5, 'x');
  expected.insert(expected.end(), data.begin() + 17, data.end());
  EXPECT_EQ(o.written, expected);
}

TEST(FileCopier, AnInputThatEndsTooSoonIsAReadFailure) {
  TempDir dir;
  testutil::WriteBytes(dir / "in.bin", Pattern(1000));
  for (const SystemCopy system : {SystemCopy{nullptr}, PlatformCopy()}) {
    // From offset 10 only 990 of the 1000 bytes asked for exist, so the copy runs out 10 bytes
    // early.
    const Outcome o = CopyInto(dir, system, 10, 0, 1000);
    EXPECT_EQ(o.end, CopyEnd::ReadFailed);
    EXPECT_EQ(o.entries, std::vector<std::string>{"in.bin"});  // the temporary is gone
  }
}

#ifndef _WIN32
// Stand-ins for the system's copy, by pread and pwrite: each call copies at most kShort bytes,
// fails with an error after kFailAfter bytes, or says from the start that it cannot copy.
constexpr std::size_t kShort = 4099;
constexpr std::uint64_t kFailAfter = 10000;
int unsupported_code = 0;  // the error number the stand-in that cannot copy gives
std::uint64_t copied_so_far = 0;

std::int64_t ShortCopy(int in, std::uint64_t in_offset, int out, std::uint64_t out_offset, std::size_t n, int& code) {
  char buffer[kShort];
  const ssize_t got = ::pread(in, buffer, std::min(n, kShort), static_cast<off_t>(in_offset));
  if (got < 0) {
    code = errno;
    return -1;
  }
  // A partial write does not set errno, so any count other than got is reported as EIO. At the end
  // of the input got is 0, nothing is written and 0 is returned.
  if (got > 0 && ::pwrite(out, buffer, static_cast<std::size_t>(got), static_cast<off_t>(out_offset)) != got) {
    code = EIO;
    return -1;
  }
  copied_so_far += static_cast<std::uint64_t>(got);
  return got;
}
std::int64_t CannotCopy(int, std::uint64_t, int, std::uint64_t, std::size_t, int& code) {
  code = unsupported_code;
  return -1;
}
std::int64_t CannotCopyAfterAWhile(int in, std::uint64_t in_offset, int out, std::uint64_t out_offset, std::size_t n,
                                   int& code) {
  // With full-sized calls the total goes 4099, 8198, 12297, so the fourth call is the first one
  // refused, when part of the output is already written.
  if (copied_so_far >= kFailAfter) return CannotCopy(in, in_offset, out, out_offset, n, code);
  return ShortCopy(in, in_offset, out, out_offset, n, code);
}
std::int64_t FailsAfterAWhile(int in, std::uint64_t in_offset, int out, std::uint64_t out_offset, std::size_t n,
                              int& code) {
  if (copied_so_far >= kFailAfter) {
    code = ENOSPC;
    return -1;
  }
  return ShortCopy(in, in_offset, out, out_offset, n, code);
}
// Returns 0, as ShortCopy does at the end of the input, and leaves the error code untouched.
std::int64_t EndsAtOnce(int, std::uint64_t, int, std::uint64_t, std::size_t, int&) { return 0; }

TEST(FileCopier, EveryWayOfCopyingGivesTheSameBytes) {
  struct Case {
    const char* name;
    SystemCopy system;
    int unsupported;       // CannotCopy's error number
    bool still_by_system;  // afterwards
  };
  const Case cases[] = {
      {"the platform's copy", PlatformCopy(), 0, PlatformCopy() != nullptr},
      {"short copies", ShortCopy, 0, true},
      {"no copy across file systems: EXDEV", CannotCopy, EXDEV, false},
      {"no such call: ENOSYS", CannotCopy, ENOSYS, false},
      {"not for these files: EINVAL", CannotCopy, EINVAL, false},
      {"not on this file system: EOPNOTSUPP", CannotCopy, EOPNOTSUPP, false},
      {"a copy that stops copying midway: the rest read and written", CannotCopyAfterAWhile, EXDEV, false},
      {"a copy that says the input ends: read and written to be sure", EndsAtOnce, 0, false},
  };
  TempDir dir;
  const Bytes data = Pattern(2 * FileCopier::kBufferSize + 777);
  testutil::WriteBytes(dir / "in.bin", data);
  Bytes expected(3, 'x');
  expected.insert(expected.end(), data.begin() + 100, data.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsupported_code = c.unsupported;
    copied_so_far = 0;
    const Outcome o = CopyInto(dir, c.system, 100, 3, data.size() - 100);
    ASSERT_EQ(o.end, CopyEnd::Done) << o.error;
    EXPECT_EQ(o.by_system, c.still_by_system);
    EXPECT_EQ(o.written, expected);
  }
}

TEST(FileCopier, ACopyThatFailsMidwayLeavesNothing) {
  TempDir dir;
  // Ten times kFailAfter, so the failure comes while most of the input is still to be copied.
  testutil::WriteBytes(dir / "in.bin", Pattern(100000));
  copied_so_far = 0;
  const Outcome o = CopyInto(dir, FailsAfterAWhile, 0, 0, 100000);
  // ENOSPC ends the copy, unlike the error numbers in the cases above, after which the copier goes
  // on by reading and writing.
  EXPECT_EQ(o.end, CopyEnd::WriteFailed);
  // The message names the final file, not the temporary one.
  EXPECT_EQ(o.error, "cannot write \"" + PathText(dir / "out.bin") + "\": " + SystemErrorText(ENOSPC));
  EXPECT_EQ(o.entries, std::vector<std::string>{"in.bin"});
}
#endif

}  // namespace
}  // namespace common
