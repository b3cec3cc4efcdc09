// The frame of a command-line program: a command word, --help and --version, and failures that
// become one line "<program>: <message>" on stderr with the exit status they stand for.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// A mistake in the command line: exit status 2.
struct UsageError {
  std::string message;
};

// The command refused or failed: exit status 1.
struct CommandFailure {
  std::string message;
};

struct CliCommand {
  std::string_view name;
  std::function<int(const std::vector<std::string>&)> run;  // the arguments after the name
};

struct CliProgram {
  std::string_view name;     // "pellum-cli"
  std::string_view version;  // the line --version prints
  std::string_view help;     // the text --help prints
  std::span<const CliCommand> commands;
};

// The value of the option args[i] ("--out-dir DIR"): args[i + 1], with i moved onto it. Throws
// UsageError "<option> needs a value" when args[i] is the last argument.
const std::string& OptionValue(const std::vector<std::string>& args, std::size_t& i);

// Writes "<program>: <message>" to stderr and returns `status`.
int ExitWith(std::string_view program, std::string_view message, int status);

// Runs the command that args[0] names, and turns what it throws into the failure line and exit
// status: UsageError 2, CommandFailure and any other exception 1. Output to stdout that could not
// be written (a full disk, a closed file) makes the status 1 with a failure line; a reader that
// goes away (a closed pipe) ends the program quietly, by SIGPIPE where there is one.
int RunCli(const CliProgram& program, const std::vector<std::string>& args);

}  // namespace common
