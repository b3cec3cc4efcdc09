// The frame of a command-line program: a command word, --help and --version, the options and
// operands of each command read by one grammar, and failures that become one line
// "<program>: <message>" on stderr with the exit status they stand for.
//
// The grammar: an option is "--name value" or "--name=value" ("-o value" for a short name); an
// option without a value takes no "=". "--" ends the options: every later argument is an operand,
// even one that starts with "-". "-" alone is an operand. "--help" or "-h" among a command's
// options prints the program's help.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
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

// One option of a command.
struct CliOption {
  std::string_view name;  // "--output"
  bool takes_value = false;
  std::string_view short_name = {};  // "-o", or empty
};

// The operands a command takes: at most `most`; `many_text` says how many in the message for one
// too many ("list takes one FILE, not also ...").
struct CliOperands {
  std::size_t most = 0;
  std::string_view many_text = {};  // "one FILE", "two files"
};

// A command's arguments as the grammar reads them.
struct CliArgs {
  std::vector<std::pair<std::string, std::string>> options;  // long name and value, in the order given
  std::vector<std::string> operands;

  bool Has(std::string_view name) const;
  // The value of the last `name` given, or nothing.
  std::optional<std::string> Last(std::string_view name) const;
  // The values of every `name` given, in order.
  std::vector<std::string> All(std::string_view name) const;
};

// --help or -h among a command's options: RunCli prints the program's help.
struct HelpWanted {};

// Reads `args` (those after the command word `command`) by the grammar above. Throws UsageError:
//   unexpected option "--x"                   an option the command does not have
//   --name needs a value                      the last argument is an option that takes one
//   --name takes no value                     "--json=..."
//   COMMAND takes MANY, not also "x"          one operand too many ("unexpected argument "x"" for
//                                             a command that takes none)
CliArgs ParseCliArgs(const std::vector<std::string>& args, std::string_view command, std::span<const CliOption> options,
                     CliOperands operands);

// -q, --quiet: no progress line and no report lines.
inline constexpr CliOption kQuietOption{"--quiet", false, "-q"};

// Whether standard output is a terminal.
bool StdoutIsTerminal();

// Throws CommandFailure with a one-line hint when standard output is a terminal: binary data is
// written there only when it goes to a file or a pipe.
void RefuseBinaryToTerminal();

// Writes "<program>: <message>" to stderr and returns `status`.
int ExitWith(std::string_view program, std::string_view message, int status);

// Runs the command that args[0] names, and turns what it throws into the failure line and exit
// status: UsageError 2, CommandFailure and any other exception 1. Output to stdout that could not
// be written (a full disk, a closed file) makes the status 1 with a failure line; a reader that
// goes away (a closed pipe) ends the program quietly, by SIGPIPE where there is one.
int RunCli(const CliProgram& program, const std::vector<std::string>& args);

}  // namespace common
