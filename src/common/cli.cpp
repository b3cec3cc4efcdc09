#include "common/cli.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <streambuf>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "common/file_io.h"
#include "common/quote.h"

namespace common {

bool CliArgs::Has(std::string_view name) const {
  for (const auto& [n, v] : options) {
    if (n == name) return true;
  }
  return false;
}

std::optional<std::string> CliArgs::Last(std::string_view name) const {
  std::optional<std::string> last;
  for (const auto& [n, v] : options) {
    if (n == name) last = v;
  }
  return last;
}

std::vector<std::string> CliArgs::All(std::string_view name) const {
  std::vector<std::string> all;
  for (const auto& [n, v] : options) {
    if (n == name) all.push_back(v);
  }
  return all;
}

CliArgs ParseCliArgs(const std::vector<std::string>& args, std::string_view command, std::span<const CliOption> options,
                     CliOperands operands) {
  CliArgs parsed;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_ended || a.size() < 2 || a[0] != '-') {
      if (parsed.operands.size() == operands.most) {
        if (operands.most == 0) throw UsageError{"unexpected argument " + Quoted(a)};
        throw UsageError{std::string(command) + " takes " + std::string(operands.many_text) + ", not also " +
                         Quoted(a)};
      }
      parsed.operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      continue;
    }
    if (a == "--help" || a == "-h") throw HelpWanted{};
    // "--name=value" for a long name; a short name is only ever "-o value".
    const std::size_t equals = a.rfind("--", 0) == 0 ? a.find('=') : std::string::npos;
    const std::string_view name = std::string_view(a).substr(0, equals);
    const CliOption* option = nullptr;
    for (const CliOption& o : options) {
      if (name == o.name || (!o.short_name.empty() && name == o.short_name)) option = &o;
    }
    if (!option) throw UsageError{"unexpected option " + Quoted(std::string(name))};
    std::string value;
    if (equals != std::string::npos) {
      if (!option->takes_value) throw UsageError{std::string(name) + " takes no value"};
      value = a.substr(equals + 1);
    } else if (option->takes_value) {
      if (i + 1 >= args.size()) throw UsageError{std::string(name) + " needs a value"};
      value = args[++i];
    }
    parsed.options.emplace_back(std::string(option->name), std::move(value));
  }
  return parsed;
}

bool StdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return ::isatty(1) != 0;
#endif
}

void RefuseBinaryToTerminal() {
  if (StdoutIsTerminal()) {
    throw CommandFailure{"will not write binary data to a terminal; redirect standard output (> FILE) or pipe it"};
  }
}

int ExitWith(std::string_view program, std::string_view message, int status) {
  std::cerr << program << ": " << message << "\n";
  return status;
}

namespace {

// std::cout's buffer while a command runs: everything goes on to the C library's stdout at once,
// as through the library's own buffer for cout, and the system's reason for the first write that
// failed is kept. The C library writes out its buffer only now and then, and tells the reason
// (errno) only at that moment; later calls, or a buffer that it dropped, would lose it.
class ReasonKeepingBuffer final : public std::streambuf {
 public:
  // The reason of the first failed write: an error number, -1 for a failure without one, 0 for none.
  int FirstError() const { return first_error_; }

  // Flushes stdout; false when that, or a write before, failed.
  bool Flush() {
    errno = 0;
    if (std::fflush(stdout) != 0) Keep(errno);
    if (std::ferror(stdout)) Keep(0);
    return first_error_ == 0;
  }

 protected:
  std::streamsize xsputn(const char* text, std::streamsize n) override {
    errno = 0;
    const std::size_t wrote = std::fwrite(text, 1, static_cast<std::size_t>(n), stdout);
    if (wrote != static_cast<std::size_t>(n)) Keep(errno);
    return static_cast<std::streamsize>(wrote);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    }
    errno = 0;
    if (std::fputc(traits_type::to_char_type(c), stdout) == EOF) {
      Keep(errno);
      return traits_type::eof();
    }
    return c;
  }
  int sync() override {
    errno = 0;
    if (std::fflush(stdout) == 0) return 0;
    Keep(errno);
    return -1;
  }

 private:
  void Keep(int code) {
    if (first_error_ == 0) first_error_ = code != 0 ? code : -1;
  }
  int first_error_ = 0;
};

// What became of everything written to stdout: kept, lost to a reader that went away, or lost
// for another reason (`error`, with the system's reason where it gave one).
enum class OutputFate { Kept, ReaderGone, Lost };

OutputFate FlushStdout(ReasonKeepingBuffer& buffer, std::string& error) {
  std::cout.flush();
  if (buffer.Flush() && std::cout.good()) return OutputFate::Kept;
  const int code = buffer.FirstError();
  if (code == EPIPE) return OutputFate::ReaderGone;
  error = "cannot write to standard output: " + (code > 0 ? SystemErrorText(code) : std::string("write error"));
  return OutputFate::Lost;
}

int Run(const CliProgram& program, const std::vector<std::string>& args) {
  const std::string see = "; see " + std::string(program.name) + " --help";
  try {
    if (args.empty()) throw UsageError{"a command is needed" + see};
    const std::string& word = args[0];
#ifdef _WIN32
    const bool help = word == "--help" || word == "-h" || word == "/?";
#else
    const bool help = word == "--help" || word == "-h";
#endif
    if (help) {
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
    throw UsageError{"unknown command " + Quoted(word) + see};
  } catch (const HelpWanted&) {
    std::cout << program.help;
    return 0;
  } catch (const UsageError& e) {
    return ExitWith(program.name, e.message, 2);
  } catch (const CommandFailure& e) {
    return ExitWith(program.name, e.message, 1);
  } catch (const std::exception& e) {
    return ExitWith(program.name, e.what(), 1);
  }
}

}  // namespace

int RunCli(const CliProgram& program, const std::vector<std::string>& args) {
#ifdef SIGPIPE
  // A reader that goes away ends the program quietly, as it does any Unix tool, whatever the
  // parent left this signal's handling at.
  std::signal(SIGPIPE, SIG_DFL);
#endif
  ReasonKeepingBuffer buffer;
  // std::cout has its own buffer back whatever happens: it is flushed once more at exit.
  struct Restore {
    std::streambuf* own;
    ~Restore() { std::cout.rdbuf(own); }
  } restore{std::cout.rdbuf(&buffer)};
  const int status = Run(program, args);
  std::string error;
  const OutputFate fate = FlushStdout(buffer, error);
  switch (fate) {
    case OutputFate::Kept: return status;
    case OutputFate::ReaderGone: return 1;
    case OutputFate::Lost: break;
  }
  return ExitWith(program.name, error, 1);
}

}  // namespace common
