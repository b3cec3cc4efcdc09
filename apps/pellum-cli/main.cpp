// pellum-cli: the loader patcher on the command line.
//
//   pellum-cli save [--loader kelmo|tarvy] --option KEY [--option KEY ...] [--range KEY=TEXT ...] -o FILE
//
// Exit status: 0 written, 1 refused or failed, 2 usage error.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/program.h"
#include "patcher/embedded_loaders.h"
#include "patcher/options.h"
#include "patcher/save_plan.h"

namespace {

constexpr const char* kVersion = "pellum-cli 2.1";

constexpr const char* kHelp =
    "Usage: pellum-cli save [--loader kelmo|tarvy] --option KEY [--option KEY ...]\n"
    "                       [--range KEY=TEXT ...] -o FILE\n"
    "       pellum-cli --help | --version\n"
    "\n"
    "Writes a copy of the Kelmo or the Tarvy RAM loader with its erase range (Kelmo) or its table\n"
    "of erase ranges (Tarvy) replaced by the ranges of the ticked options.\n"
    "\n"
    "  --loader kelmo|tarvy  the loader to write (default kelmo)\n"
    "  --option KEY          tick an option; KEY is one of Boot, Pds, Panic, DSP, Flash, DRM, Lang,\n"
    "                        Flex, Sign, Full, Custom (any case). The Kelmo loader takes the first\n"
    "                        ticked option in that order; the Tarvy loader takes every ticked code\n"
    "                        group and refuses Full and Custom.\n"
    "  --range KEY=TEXT      the option's range, e.g. Boot=10000000-1001FFFF (default\n"
    "                        00000000-00000000): 8 hex digits, a separator, 8 hex digits\n"
    "  -o, --output FILE     the file to write; an existing file is replaced only when the new\n"
    "                        one is complete\n"
    "\n"
    "Exit status: 0 written, 1 refused or failed, 2 usage error.\n";

struct UsageError {
  std::string message;
};

int Fail(const std::string& message, int status) {
  std::cerr << "pellum-cli: " << message << "\n";
  return status;
}

std::size_t OptionKey(const std::string& key) {
  const auto index = pellum::OptionByKey(key);
  if (!index) throw UsageError{"unknown option key \"" + key + "\""};
  return *index;
}

int RunSave(const std::vector<std::string>& args) {
  pellum::OptionInputs options;
  int loader_type = 0;
  std::optional<std::string> output;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      return args[++i];
    };
    if (a == "--loader") {
      const std::string& v = value();
      if (pellum::EqualNoCase(v, "kelmo")) {
        loader_type = 0;
      } else if (pellum::EqualNoCase(v, "tarvy")) {
        loader_type = 1;
      } else {
        throw UsageError{"--loader takes kelmo or tarvy, not \"" + v + "\""};
      }
    } else if (a == "--option") {
      options[OptionKey(value())].ticked = true;
    } else if (a == "--range") {
      const std::string& v = value();
      const auto eq = v.find('=');
      if (eq == std::string::npos) throw UsageError{"--range takes KEY=TEXT, not \"" + v + "\""};
      options[OptionKey(v.substr(0, eq))].text = v.substr(eq + 1);
    } else if (a == "-o" || a == "--output") {
      output = value();
    } else {
      throw UsageError{"unexpected argument \"" + a + "\""};
    }
  }
  if (!output) throw UsageError{"save needs -o FILE"};

  const pellum::SavePlan plan = pellum::PlanSave(loader_type, options);
  if (plan.action != pellum::SaveAction::AskAndWrite) {
    return Fail(std::string(pellum::kMistakeText) + " (" + plan.reason + ")", 1);
  }
  std::string error;
  const auto path = common::PathFromText(*output);
  if (!pellum::WriteSavePlan(plan, pellum::EmbeddedLoaderImage(plan.loader), path, error)) return Fail(error, 1);
  std::cout << pellum::kSuccessText << ": " << *output << "\n";
  return 0;
}

int Run(const std::vector<std::string>& args) {
  try {
    if (args.empty()) throw UsageError{"a command is needed; see pellum-cli --help"};
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (command == "--version") {
      std::cout << kVersion << "\n";
      return 0;
    }
    if (command == "save") return RunSave(rest);
    throw UsageError{"unknown command \"" + command + "\"; see pellum-cli --help"};
  } catch (const UsageError& e) {
    return Fail(e.message, 2);
  } catch (const std::exception& e) {
    return Fail(e.what(), 1);
  }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(common::ArgsFromWide(argc, argv)); }
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
