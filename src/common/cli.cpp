#include "common/cli.h"

#include <exception>
#include <iostream>

namespace common {

int Fail(std::string_view program, std::string_view message, int status) {
  std::cerr << program << ": " << message << "\n";
  return status;
}

int RunCli(const CliProgram& program, const std::vector<std::string>& args) {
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

}  // namespace common
