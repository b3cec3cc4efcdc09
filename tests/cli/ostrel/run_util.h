// Running a program of the build from a test: arguments quoted for /bin/sh, stdout and stderr
// caught in files, the exit status returned.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace clitest {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ShellQuoted(const std::string& s) {
  std::string q = "'";
  for (const char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

inline std::string Slurp(const std::filesystem::path& p) {
  const auto bytes = testutil::ReadBytes(p);
  return std::string(bytes.begin(), bytes.end());
}

// Runs `program args...` in `folder` (the current folder when empty).
inline Outcome Run(const std::string& program, const std::vector<std::string>& args,
                   const std::filesystem::path& folder = {}) {
  testutil::TempDir io;
  std::string command;
  if (!folder.empty()) command = "cd " + ShellQuoted(folder.string()) + " && ";
  command += ShellQuoted(program);
  for (const auto& a : args) command += " " + ShellQuoted(a);
  command += " >" + ShellQuoted((io / "out").string()) + " 2>" + ShellQuoted((io / "err").string()) + " </dev/null";
  const int raw = std::system(command.c_str());
  Outcome o;
  o.status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = Slurp(io / "out");
  o.err = Slurp(io / "err");
  return o;
}

}  // namespace clitest
