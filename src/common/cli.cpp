#include "common/cli.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include "common/file_io.h"

namespace common {

const std::string& OptionValue(const std::vector<std::string>& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw UsageError{args[i] + " needs a value"};
  return args[++i];
}

int Fail(std::string_view program, std::string_view message, int status) {
  std::cerr << program << ": " << message << "\n";
  return status;
}

namespace {

// What became of everything written to stdout: kept, lost to a reader that went away, or lost
// for another reason (`error`).
enum class OutputFate { Kept, ReaderGone, Lost };

OutputFate FlushStdout(std::string& error) {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int code = errno;
  if (flushed && !std::ferror(stdout) && std::cout.good()) return OutputFate::Kept;
  if (code == EPIPE) return OutputFate::ReaderGone;
  error = "cannot write to standard output: " + (code ? SystemErrorText(code) : std::string("write error"));
  return OutputFate::Lost;
}

int Run(const CliProgram& program, const std::vector<std::string>& args) {
  const std::string see = "; see " + std::string(program.name) + " --help";
  try {
    if (args.empty()) throw UsageError{"a command is needed" + see};
    const std::string& word = args[0];
    if (word == "--help" || word == "-h") {
      std::cout << program.help;
      return 0;
    }
    if (word == "--version") {
      std::cout << program.version << "\n";
      return 0;
    }
    for (const CliCommand& command : program.commands) {
      if (word == command.name) return command.run(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    throw UsageError{"unknown command \"" + word + "\"" + see};
  } catch (const UsageError& e) {
    return Fail(program.name, e.message, 2);
  } catch (const CommandFailure& e) {
    return Fail(program.name, e.message, 1);
  } catch (const std::exception& e) {
    return Fail(program.name, e.what(), 1);
  }
}

}  // namespace

int RunCli(const CliProgram& program, const std::vector<std::string>& args) {
#ifdef SIGPIPE
  // A reader that goes away ends the program quietly, as it does any Unix tool, whatever the
  // parent left this signal's handling at.
  std::signal(SIGPIPE, SIG_DFL);
#endif
  const int status = Run(program, args);
  std::string error;
  switch (FlushStdout(error)) {
    case OutputFate::Kept: return status;
    case OutputFate::ReaderGone: return 1;
    case OutputFate::Lost: break;
  }
  return Fail(program.name, error, 1);
}

}  // namespace common
