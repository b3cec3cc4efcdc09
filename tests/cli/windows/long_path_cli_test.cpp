// ostrel-cli and pellum-cli on files in a folder whose path has more than 300 characters, given
// full and relative: the files written there are those the same command writes in a short
// folder, and what fails names the long path.
#include <gtest/gtest.h>

#include "gui_driver.h"  // <windows.h> first

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using guitest::Extended;
using guitest::LongFolder;
using guitest::NamesIn;
using Bytes = std::vector<char>;

// The first call has no buffer and only returns the byte count, so the second can fill a string of
// exactly that size. The length is passed explicitly, so no terminator is counted; an empty string
// gives a count of 0 and an empty result.
std::string Utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// A path this build names: as it is on Windows, through Wine's mapping when it is a Unix one.
fs::path BuildPath(const char* path) {
  if (path[0] == '/') {
    // A Unix path without a mapping falls through and is used as it stands.
    if (const auto windows = guitest::WindowsPathOf(path)) return *windows;
  }
  return fs::path(path);
}

// A file that cannot be opened gives an empty vector, just as an empty file does, so a caller must
// check the bytes it compares against for emptiness or size first.
Bytes ReadAll(const fs::path& file) {
  std::ifstream in(fs::path(Extended(file)), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A failed ASSERT leaves only this helper, not the test that called it; callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop there as well.
void WriteAll(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(fs::path(Extended(file)), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

struct RunResult {
  // Stays at this value when the program could not be started, so it matches neither the 0 nor the
  // 1 that the tests expect.
  DWORD status = 0xFFFFFFFF;
  std::string out;  // stdout and stderr (UTF-8), lines ended by LF
  std::string err;
};

// Reads a pipe to its end on a thread of its own, so that neither pipe fills while the other is read.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe) : pipe_(pipe), thread_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {}
  // To be called once, as it closes both handles. The text is touched only after the thread has
  // ended, so it needs no lock.
  std::string Finish() {
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
    CloseHandle(pipe_);
    return text_;
  }

 private:
  // Static because CreateThread takes a plain function; the object comes in as the argument and
  // must stay at its address until Finish(). The loop ends when ReadFile fails, which it does once
  // every write end of the pipe is closed.
  static DWORD WINAPI Run(void* self) {
    auto* reader = static_cast<PipeReader*>(self);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(reader->pipe_, buffer, sizeof buffer, &got, nullptr) && got > 0) reader->text_.append(buffer, got);
    return 0;
  }
  HANDLE pipe_;
  std::string text_;
  // Declared last, since members are initialised in this order: the thread starts at once and uses
  // pipe_ and text_.
  HANDLE thread_;
};

// Runs `program` with `args` in `folder` and waits for it.
RunResult RunProgram(const fs::path& program, const std::vector<std::wstring>& args, const fs::path& folder) {
  RunResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
  CreatePipe(&out_read, &out_write, &inherit, 0);
  CreatePipe(&err_read, &err_write, &inherit, 0);
  // Both ends were created inheritable; the child needs the write ends only, so the read ends are
  // kept from it.
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out_write;
  si.hStdError = err_write;
  // By convention the first word of a command line is the program itself, so the child finds its
  // real arguments from index 1 on.
  std::wstring command = guitest::QuotedArgument(program.wstring());
  for (const auto& arg : args) command += L" " + guitest::QuotedArgument(arg);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
  // has to be TRUE for the child to get the pipes.
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      nullptr, folder.c_str(), &si, &pi);
  // This process must give up its copies of the write ends, or the readers would never see the end
  // of the pipes and Finish() would hang. When the start failed, this ends both pipes at once.
  CloseHandle(out_write);
  CloseHandle(err_write);
  // The readers run before the wait for the process: a child that fills a pipe nobody reads would
  // block and never exit.
  PipeReader out(out_read);
  PipeReader err(err_read);
  if (started) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &result.status);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  // The C runtime writes a text stream's line ends as CR LF.
  auto lf = [](std::string text) {
    // Only a CR directly before an LF goes. In "a\r\nb" the pair is found at 1, the CR is erased,
    // and the search goes on from 1, now the LF.
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
    return text;
  };
  result.out = lf(out.Finish());
  result.err = lf(err.Finish());
  EXPECT_TRUE(started) << "cannot start " << program;
  return result;
}

class CliLongPath : public ::testing::Test {
 protected:
  void SetUp() override {
    long_ = std::make_unique<LongFolder>(base_.Path());
    ASSERT_TRUE(long_->Made());
    short_ = base_.Path() / L"short";
    fs::create_directories(short_);
    // The long folder's path from the base folder: a relative path of more than 300 characters.
    relative_ = fs::relative(long_->Path(), base_.Path());
    // Well over MAX_PATH (260) even without the base folder in front. The relative path holds only
    // for a program run in base_.Path().
    ASSERT_GT(relative_.native().size(), 300u);
  }

  guitest::TempFolder base_{L"cli-long-path-"};
  std::unique_ptr<LongFolder> long_;
  fs::path short_;
  fs::path relative_;
  const fs::path ostrel_cli_ = BuildPath(OSTREL_CLI);
  const fs::path pellum_cli_ = BuildPath(PELLUM_CLI);
};

TEST_F(CliLongPath, OstrelCliExtractsThereWhatItExtractsElsewhere) {
  const Bytes sample = ReadAll(BuildPath(PO_SAMPLE_SUPERFILE));
  ASSERT_FALSE(sample.empty());
  ASSERT_NO_FATAL_FAILURE(WriteAll(short_ / L"phone.shx", sample));
  ASSERT_NO_FATAL_FAILURE(WriteAll(long_->Path() / L"phone ü.shx", sample));
  const RunResult reference = RunProgram(ostrel_cli_, {L"extract", L"phone.shx"}, short_);
  ASSERT_EQ(reference.status, 0u) << reference.err;
  std::vector<std::wstring> outputs = NamesIn(short_);
  // What is left are the names that the reference run itself produced.
  outputs.erase(std::find(outputs.begin(), outputs.end(), L"phone.shx"));
  ASSERT_GT(outputs.size(), 10u);

  // Given full, then relative (from the base folder), the second time over the first run's files.
  for (const fs::path& superfile : {long_->Path() / L"phone ü.shx", relative_ / L"phone ü.shx"}) {
    SCOPED_TRACE(Utf8(superfile.wstring()).substr(0, 60));
    for (const wchar_t* command : {L"list", L"check"}) {
      const RunResult r = RunProgram(ostrel_cli_, {command, superfile.wstring()}, base_.Path());
      EXPECT_EQ(r.status, 0u) << Utf8(command) << ": " << r.err;
    }
    const RunResult r = RunProgram(ostrel_cli_, {L"extract", superfile.wstring()}, base_.Path());
    ASSERT_EQ(r.status, 0u) << r.err;
    // Expected for the relative argument too, so the program has to resolve it before it prints.
    EXPECT_NE(r.out.find(Utf8((long_->Path() / L"phone ü").wstring())), std::string::npos)
        << "the files are listed by their full paths";
    std::vector<std::wstring> names = NamesIn(long_->Path());
    // The count is the same in both rounds, because the second run replaces the files of the
    // first.
    ASSERT_EQ(names.size(), outputs.size() + 1) << "the superfile and one file per code group, no temporaries";
    for (const std::wstring& name : outputs) {
      // Dropping the five letters of "phone" turns "phone_CG0..." into "phone ü_CG0...".
      const std::wstring there = L"phone ü" + name.substr(5);  // "phone_CG0(@...).smg" in the short folder
      SCOPED_TRACE(Utf8(there));
      EXPECT_EQ(ReadAll(long_->Path() / there), ReadAll(short_ / name));
    }
  }

  // From a short folder into the long one.
  const RunResult r =
      RunProgram(ostrel_cli_, {L"extract", L"phone.shx", L"--out-dir", long_->Path().wstring()}, short_);
  // Here the superfile is phone.shx, without the ü, so the names match those in the short folder
  // and do not collide with the files from the loop.
  ASSERT_EQ(r.status, 0u) << r.err;
  for (const std::wstring& name : outputs) EXPECT_EQ(ReadAll(long_->Path() / name), ReadAll(short_ / name));
}

TEST_F(CliLongPath, PellumCliSavesThereWhatItSavesElsewhere) {
  const std::vector<std::wstring> save = {
      L"save", L"--loader", L"tarvy", L"--option", L"Flash", L"--range", L"Flash=10100000-10FFFFFF", L"-o"};
  // The list ends with -o, so the path appended here becomes its value; each call works on a fresh
  // copy.
  auto with = [&](const fs::path& out) {
    auto args = save;
    args.push_back(out.wstring());
    return args;
  };
  const RunResult reference = RunProgram(pellum_cli_, with(short_ / L"LdrByTarvy.bin"), base_.Path());
  ASSERT_EQ(reference.status, 0u) << reference.err;
  const Bytes want = ReadAll(short_ / L"LdrByTarvy.bin");
  // Pins the reference itself, so that a missing or cut file cannot become the standard for the
  // comparisons below.
  ASSERT_EQ(want.size(), 131056u);

  for (const fs::path& out : {long_->Path() / L"LdrByTarvy ü.bin", relative_ / L"LdrByTarvy ü.bin"}) {
    SCOPED_TRACE(Utf8(out.wstring()).substr(0, 60));
    const RunResult r = RunProgram(pellum_cli_, with(out), base_.Path());
    ASSERT_EQ(r.status, 0u) << r.err;
    EXPECT_EQ(ReadAll(long_->Path() / L"LdrByTarvy ü.bin"), want);
    // Both rounds write the same file, so one name is expected each time.
    EXPECT_EQ(NamesIn(long_->Path()), std::vector<std::wstring>{L"LdrByTarvy ü.bin"}) << "no temporary is left";
    const RunResult shown = RunProgram(pellum_cli_, {L"show", out.wstring()}, base_.Path());
    EXPECT_EQ(shown.status, 0u) << shown.err;
  }
}

TEST_F(CliLongPath, FailuresNameTheLongPath) {
  const fs::path missing = long_->Path() / L"missing.shx";
  const RunResult extract = RunProgram(ostrel_cli_, {L"extract", missing.wstring()}, base_.Path());
  EXPECT_EQ(extract.status, 1u);
  EXPECT_EQ(extract.err, "ostrel-cli: no such file: \"" + Utf8(missing.wstring()) + "\"\n");

  // The parent folder does not exist, so the output file cannot be created.
  const fs::path nowhere = long_->Path() / L"no such folder" / L"LdrByKelmo.bin";
  const RunResult save =
      RunProgram(pellum_cli_, {L"save", L"--option", L"Boot", L"-o", nowhere.wstring()}, base_.Path());
  EXPECT_EQ(save.status, 1u);
  // Searching backwards from position 0 makes this a test of the beginning only; the reason after
  // the colon is left open.
  EXPECT_EQ(save.err.rfind("pellum-cli: cannot create \"" + Utf8(nowhere.wstring()) + "\": ", 0), 0u) << save.err;
  // Neither failure may leave anything behind, not even the folder that was absent.
  EXPECT_TRUE(NamesIn(long_->Path()).empty());
}

}  // namespace
