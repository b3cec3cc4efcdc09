// ostrel-cli: the superfile extractor on the command line.
//
//   ostrel-cli list FILE.shx [--json]
//   ostrel-cli extract FILE.shx [--cg N[,N...]]
//
// Exit status: 0 done, 1 refused or failed, 2 usage error, 3 written but the superfile has
// damaged records.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <optional>
#include <string_view>

#include "common/cli.h"
#include "common/file_io.h"
#include "common/hex.h"
#include "common/interrupt.h"
#include "common/program.h"
#include "extractor/extraction.h"
#include "extractor/listing.h"

namespace {

constexpr const char* kVersion = "ostrel-cli 1.0";

constexpr const char* kHelp =
    "Usage: ostrel-cli list FILE.shx [--json]\n"
    "       ostrel-cli extract FILE.shx [--cg N[,N...]]\n"
    "       ostrel-cli --help | --version\n"
    "\n"
    "Lists the code groups of a P2K superfile, or writes the data of code groups to code-group\n"
    "files (.smg) beside the superfile.\n"
    "\n"
    "  list            one row per code group in use: \"# CG\", \"Name\", \"Start\", \"End\" and\n"
    "                  \" Size (byte)\", as the extractor's window shows them\n"
    "  --json          the rows as JSON\n"
    "  extract         writes one file per code group, named BASE_CGn(@START).smg, where BASE is\n"
    "                  FILE.shx without its extension; each file is the memory image of its code\n"
    "                  group (gaps filled with FF). Existing files are replaced only when every\n"
    "                  file is complete; on a failure, Ctrl-C, SIGTERM or SIGHUP none is touched.\n"
    "  --cg N[,N...]   only these code groups: N is the number of a code group in use, from -2\n"
    "                  (the RAM downloader) to 27; may be given more than once\n"
    "\n"
    "Exit status: 0 done, 1 refused or failed, 2 usage error, 3 the files were written but the\n"
    "superfile has damaged records (wrong checksum, characters that are no hex digits, or a\n"
    "record cut off by the end of the file).\n";

using common::UsageError;

int Fail(const std::string& message, int status) { return common::Fail("ostrel-cli", message, status); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(2) != 0;
#endif
}

// The message for a superfile that was refused; empty when it was not.
std::string RefusalText(ostrel::SuperfileError error, const std::string& detail, const std::string& file) {
  switch (error) {
    case ostrel::SuperfileError::None: return {};
    case ostrel::SuperfileError::NoSuchFile: return "no such file: " + Quoted(file);
    case ostrel::SuperfileError::NotASuperfile:
      return detail.empty() ? Quoted(file) + ": " + ostrel::kNotSuperfileText : detail;
  }
  return {};
}

void PrintTable(const std::vector<ostrel::ListingRow>& rows) {
  // Columns "# CG" to " Size (byte)", each as wide as its widest text, two spaces apart.
  std::vector<std::vector<std::string>> lines;
  lines.push_back({ostrel::kColumnHeaders[1], ostrel::kColumnHeaders[2], ostrel::kColumnHeaders[3],
                   ostrel::kColumnHeaders[4], ostrel::kColumnHeaders[5]});
  for (const auto& r : rows) lines.push_back({r.cg, r.name, r.start, r.end, r.size});
  std::vector<std::size_t> width(5, 0);
  for (const auto& line : lines) {
    for (std::size_t c = 0; c < 5; ++c) width[c] = std::max(width[c], line[c].size());
  }
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t c = 0; c < 5; ++c) {
      text += line[c];
      if (c + 1 < 5) text += std::string(width[c] - line[c].size() + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::cout << text << "\n";
  }
}

// The rows as one JSON object. Bytes of a file name that are not UTF-8 are shown as U+FFFD.
void PrintJson(const std::string& file, const std::vector<ostrel::ListingRow>& rows) {
  nlohmann::ordered_json out;
  out["file"] = file;
  out["rows"] = nlohmann::ordered_json::array();
  for (const auto& r : rows) {
    out["rows"].push_back(
        {{"number", r.number}, {"cg", r.cg}, {"name", r.name}, {"start", r.start}, {"end", r.end}, {"size", r.size}});
  }
  std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

int RunList(const std::vector<std::string>& args) {
  std::string file;
  bool json = false;
  for (const std::string& a : args) {
    if (a == "--json") {
      json = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      throw UsageError{"unexpected option " + Quoted(a)};
    } else if (file.empty()) {
      file = a;
    } else {
      throw UsageError{"list takes one FILE, not also " + Quoted(a)};
    }
  }
  if (file.empty()) throw UsageError{"list needs FILE.shx"};
  const ostrel::Listing listing = ostrel::ListSuperfile(common::PathFromText(file));
  if (listing.error != ostrel::SuperfileError::None) return Fail(RefusalText(listing.error, listing.detail, file), 1);
  if (json) {
    PrintJson(file, listing.rows);
  } else {
    PrintTable(listing.rows);
  }
  return 0;
}

// A code-group number from -2 to 27, blanks around it allowed; nothing else.
std::optional<int> CodeGroupNumberOf(std::string_view item) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!item.empty() && blank(item.front())) item.remove_prefix(1);
  while (!item.empty() && blank(item.back())) item.remove_suffix(1);
  bool negative = false;
  if (!item.empty() && (item.front() == '-' || item.front() == '+')) {
    negative = item.front() == '-';
    item.remove_prefix(1);
  }
  if (item.empty() || item.size() > 3) return std::nullopt;
  int n = 0;
  for (const char c : item) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (negative) n = -n;
  if (n < -2 || n > 27) return std::nullopt;
  return n;
}

// The numbers of --cg N[,N...].
void ParseNumbers(const std::string& text, std::set<int>& numbers) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const std::optional<int> n = CodeGroupNumberOf(item);
    if (!n) {
      // A comma at the end leaves an empty last number: the whole text is shown then.
      const bool last_empty = comma == std::string::npos && item.empty() && !text.empty();
      throw UsageError{"--cg takes code-group numbers from -2 to 27, not " + Quoted(last_empty ? text : item)};
    }
    numbers.insert(*n);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
}

// Where the first damaged record is, for the report.
std::string BadRecordPlace(const ostrel::BadRecords& bad) {
  const std::string offset = "file offset " + std::to_string(bad.first_offset);
  if (!bad.first_address) return offset + " (no address could be read)";
  return "address " + common::Hex8(*bad.first_address) + ", " + offset;
}

// A progress line on stderr, redrawn when the percentage or the status text changes.
class ConsoleObserver final : public ostrel::ExtractObserver {
 public:
  explicit ConsoleObserver(bool show) : show_(show) {}
  ~ConsoleObserver() override { Clear(); }

  void Progress(std::uint64_t done, std::uint64_t total) override {
    const int percent = total ? static_cast<int>(done * 100 / total) : 100;
    if (percent != percent_) {
      percent_ = percent;
      Draw();
    }
  }
  void Status(std::string_view text) override {
    status_ = text;
    Draw();
  }
  bool KeepGoing() override { return !common::InterruptScope::Requested(); }

  void Clear() {
    if (!show_ || drawn_ == 0) return;
    std::cerr << "\r" << std::string(drawn_, ' ') << "\r" << std::flush;
    drawn_ = 0;
  }

 private:
  void Draw() {
    if (!show_) return;
    std::string line = std::to_string(std::max(percent_, 0)) + "%  " + status_;
    const std::size_t length = line.size();
    if (length < drawn_) line += std::string(drawn_ - length, ' ');
    std::cerr << "\r" << line << std::flush;
    drawn_ = length;
  }

  bool show_;
  int percent_ = -1;
  std::string status_;
  std::size_t drawn_ = 0;
};

int RunExtract(const std::vector<std::string>& args) {
  std::string file;
  std::set<int> numbers;
  bool some = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--cg") {
      if (i + 1 >= args.size()) throw UsageError{"--cg needs a value"};
      ParseNumbers(args[++i], numbers);
      some = true;
    } else if (a.rfind("--cg=", 0) == 0) {
      ParseNumbers(a.substr(5), numbers);
      some = true;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      throw UsageError{"unexpected option " + Quoted(a)};
    } else if (file.empty()) {
      file = a;
    } else {
      throw UsageError{"extract takes one FILE, not also " + Quoted(a)};
    }
  }
  if (file.empty()) throw UsageError{"extract needs FILE.shx"};

  // The rows as the window would hold them after opening the file; the outputs are named from
  // the file's full path, so that they land beside it.
  const ostrel::Listing listing = ostrel::ListSuperfile(common::PathFromText(file));
  if (listing.error != ostrel::SuperfileError::None) return Fail(RefusalText(listing.error, listing.detail, file), 1);
  std::vector<ostrel::ExtractRow> rows;
  for (const ostrel::ListingRow& r : listing.rows) {
    rows.push_back({r.cg, r.name, r.start, r.end, !some || numbers.count(r.number) != 0});
  }
  for (const int n : numbers) {
    bool found = false;
    for (const auto& r : listing.rows) found = found || r.number == n;
    if (!found) return Fail("code group " + std::to_string(n) + " is not in use in " + Quoted(file), 1);
  }
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(common::PathFromText(file), ec).lexically_normal();
  const std::string file_name_text = ec ? file : common::PathText(full);

  ostrel::ExtractResult result;
  const auto t0 = std::chrono::steady_clock::now();
  {
    // Until every file is in place or every temporary removed, an interrupt only asks the run
    // to stop.
    const common::InterruptScope interrupts;
    ConsoleObserver observer(StderrIsTerminal());
    result = ostrel::ExtractSuperfile(rows, file_name_text, &observer);
    observer.Clear();
  }
  const auto t1 = std::chrono::steady_clock::now();

  if (result.error == ostrel::ExtractError::NoSuchFile || result.error == ostrel::ExtractError::NotASuperfile) {
    const auto e = result.error == ostrel::ExtractError::NoSuchFile ? ostrel::SuperfileError::NoSuchFile
                                                                      : ostrel::SuperfileError::NotASuperfile;
    return Fail(RefusalText(e, result.detail, file), 1);
  }
  bool any_written = false;
  for (const auto& out : result.outputs) {
    if (out.ok) {
      std::cout << out.path << ": " << out.bytes << " bytes\n";
      any_written = true;
    }
  }
  if (result.bad.count) {
    std::cout << "bad records: " << result.bad.count
              << " (wrong checksum, characters that are no hex digits, or cut off by the end of the file;"
                 " written as far as read), the first at "
              << BadRecordPlace(result.bad) << "\n";
  }
  if (result.scanned) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count();
    std::cout << ostrel::ElapsedText(0, static_cast<std::uint32_t>(ms)) << "\n";
  }
  if (result.Ok()) return result.bad.count ? 3 : 0;

  bool detail_shown = false;
  for (const auto& out : result.outputs) {
    if (out.ok || out.error == ostrel::kNotWrittenText || out.error == ostrel::kStoppedText) continue;
    std::cerr << "ostrel-cli: " << out.error << "\n";
    detail_shown = detail_shown || out.error == result.detail;
  }
  if (!detail_shown) std::cerr << "ostrel-cli: " << result.detail << "\n";
  if (!any_written) std::cerr << "ostrel-cli: no code-group file was written; existing files are unchanged\n";
  return 1;
}

int Run(const std::vector<std::string>& args) {
  static const common::CliCommand commands[] = {{"list", RunList}, {"extract", RunExtract}};
  return common::RunCli({"ostrel-cli", kVersion, kHelp, commands}, args);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(common::ArgsFromWide(argc, argv)); }
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
