// ostrel-cli: the superfile extractor on the command line. Its usage, commands, options and exit
// statuses are written once, in ostrel-cli.help, from which the build makes the --help text
// (ostrel-cli_help.h, kHelp below) and the manual page.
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
#include "common/quote.h"
#include "extractor/check.h"
#include "extractor/code_group_names.h"
#include "extractor/diff.h"
#include "extractor/extraction.h"
#include "extractor/memory_map.h"
#include "extractor/problems.h"
#include "extractor/put.h"
#include "extractor/listing.h"
#include "extractor/run_report.h"
#include "ostrel-cli_help.h"
#include "po_version.h"

namespace {

// Adjacent string literals are joined before compilation, so both version macros have to expand to
// string literals.
constexpr const char* kVersion = "ostrel-cli " PO_OSTREL_VERSION " (release " PO_RELEASE_VERSION ")";

constexpr const char* kHelp = po_help::kText;

using common::UsageError;

// Binds the program's name to the shared function. Commands write "return ExitWith(...)", so the
// status given here becomes their own exit status.
int ExitWith(const std::string& message, int status) { return common::ExitWith("ostrel-cli", message, status); }

std::string Quoted(const std::string& text) { return common::Quoted(text); }

bool StderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return ::isatty(2) != 0;
#endif
}

// The message for a superfile that was refused: missing, or not a superfile (`detail` giving the
// system's reason when it could not be read, or saying that it is a folder).
std::string RefusalText(bool missing, const std::string& detail, const std::string& file) {
  // A missing file takes precedence over any detail, so the caller's flag alone decides this
  // wording.
  if (missing) return "no such file: " + Quoted(file);
  // The general text only fills in when there is no detail. A detail is returned as it stands,
  // without the file name being added, so it has to be a full message.
  return detail.empty() ? Quoted(file) + ": " + ostrel::kNotSuperfileText : detail;
}

// A row's texts as the window's list shows them: "# CG", "Name", "Start", "End", " Size (byte)".
std::vector<std::string> RowTexts(const ostrel::ListingRow& r) {
  // The order matters: PrintTable sets these five texts under its headings by position, and
  // PrintJson picks them out by index 0 to 4.
  return {ostrel::CodeGroupTag(r.number), ostrel::CodeGroupName(r.number), common::Hex8(r.start_address),
          common::Hex8(r.end_address), std::to_string(r.Size())};
}

void PrintTable(const std::vector<ostrel::ListingRow>& rows) {
  // Columns "# CG" to " Size (byte)", each as wide as its widest text, two spaces apart.
  std::vector<std::vector<std::string>> lines = {{"# CG", "Name", "Start", "End", " Size (byte)"}};
  for (const auto& r : rows) lines.push_back(RowTexts(r));
  // Five is the number of texts RowTexts returns; the loops below index each line up to it without
  // checking its size.
  std::vector<std::size_t> width(5, 0);
  for (const auto& line : lines) {
    for (std::size_t c = 0; c < 5; ++c) width[c] = std::max(width[c], line[c].size());
  }
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t c = 0; c < 5; ++c) {
      text += line[c];
      // The padding fills the column and adds the two-space gap: a 3-byte text in a 4-byte column
      // gets 4 - 3 + 2 = 3 blanks. The last column gets none.
      if (c + 1 < 5) text += std::string(width[c] - line[c].size() + 2, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::cout << text << "\n";
  }
}

// The rows as one JSON object. Bytes of a file name that are not UTF-8 are shown as U+FFFD.
void PrintJson(const std::string& file, const std::vector<ostrel::ListingRow>& rows) {
  // An ordered_json keeps its keys in the order they are added, so the statements below fix the
  // order of the output.
  nlohmann::ordered_json out;
  out["file"] = file;
  // Set to an array at once, because a value that is never filled would be printed as null instead
  // of [].
  out["rows"] = nlohmann::ordered_json::array();
  for (const auto& r : rows) {
    const std::vector<std::string> texts = RowTexts(r);
    // Each row carries the texts of the table and also the plain numbers, so a reader of the JSON
    // need not parse hex digits.
    out["rows"].push_back({{"number", r.number},
                           {"cg", texts[0]},
                           {"name", texts[1]},
                           {"start", texts[2]},
                           {"end", texts[3]},
                           {"size", texts[4]},
                           {"start_address", r.start_address},
                           {"end_address", r.end_address},
                           {"size_bytes", r.Size()}});
  }
  // The default error handler throws on bytes that are not UTF-8, and a file name may hold such
  // bytes; with replace the object is still printed. The other arguments indent by two spaces and
  // leave non-ASCII text unescaped.
  std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

constexpr common::CliOption kJsonOption{"--json"};
// The "true" marks an option that takes a value. Commands look it up by its long name, also when
// the user typed -o.
constexpr common::CliOption kOutputOption{"--output", true, "-o"};
// The commands that use this still test for an absent operand themselves, so that each can name
// the file it needs in its usage error.
constexpr common::CliOperands kOneFile{1, "one FILE"};

// The arguments of a command that takes one FILE, --json and perhaps --quiet.
struct FileArgs {
  // The order of the members is relied on: ParseFileArgs fills them by position, and RunList and
  // RunCheck unpack them by position.
  std::string file;
  bool json = false;
  bool quiet = false;
};

// Shared by list and check. Only check passes quiet_taken, so list does not offer --quiet to the
// parser and leaves that member unused.
FileArgs ParseFileArgs(const std::vector<std::string>& args, const std::string& command, bool quiet_taken = false) {
  // --quiet has to stay last: a command without it is given only the first element of this array.
  // Being static, the array outlives the span made from it.
  static constexpr common::CliOption with_quiet[] = {kJsonOption, common::kQuietOption};
  const common::CliArgs parsed =
      common::ParseCliArgs(args, command, std::span(with_quiet).first(quiet_taken ? 2 : 1), kOneFile);
  // Thrown rather than returned, so the caller can unpack the result without testing for a missing
  // file.
  if (parsed.operands.empty()) throw UsageError{command + " needs FILE.shx"};
  return {parsed.operands[0], parsed.Has("--json"), parsed.Has("--quiet")};
}

// Lists the code groups of one superfile as a table or as JSON. A refused file ends with status 1
// before anything is printed on standard output.
int RunList(const std::vector<std::string>& args) {
  const auto [file, json, quiet] = ParseFileArgs(args, "list");
  const ostrel::Listing listing = ostrel::ListSuperfile(common::PathFromText(file));
  if (listing.error != ostrel::SuperfileError::None) {
    // Every error other than NoSuchFile is worded as "not a superfile", or by the listing's own
    // detail when it has one.
    return ExitWith(RefusalText(listing.error == ostrel::SuperfileError::NoSuchFile, listing.detail, file), 1);
  }
  if (json) {
    PrintJson(file, listing.rows);
  } else {
    PrintTable(listing.rows);
  }
  return 0;
}

// A code-group number from -2 to 27, as a number or as the listing shows it ("CG5", any case),
// blanks around it allowed; nothing else.
std::optional<int> CodeGroupNumberOf(std::string_view item) {
  // Only spaces and tabs count as blanks; any other white space stays in the item and makes it
  // fail the digit test.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!item.empty() && blank(item.front())) item.remove_prefix(1);
  while (!item.empty() && blank(item.back())) item.remove_suffix(1);
  // The prefix is dropped only when a digit follows it, so "cg5" becomes "5", while "CG" alone and
  // "CG-1" keep their letters and are refused below. The size test has to come first, since
  // item[2] is read here.
  if (item.size() > 2 && (item[0] == 'c' || item[0] == 'C') && (item[1] == 'g' || item[1] == 'G') && item[2] >= '0' &&
      item[2] <= '9') {
    item.remove_prefix(2);
  }
  bool negative = false;
  // One sign is taken, so "+5" is 5 and "--1" fails at its second minus. No sign can follow a
  // dropped "CG", as a digit was required there.
  if (!item.empty() && (item.front() == '-' || item.front() == '+')) {
    negative = item.front() == '-';
    item.remove_prefix(1);
  }
  // Empty here also covers a sign on its own. At most three digits keep n at 999 or less, so the
  // sum below cannot overflow; "005" is accepted as 5 and "0005" is refused.
  if (item.empty() || item.size() > 3) return std::nullopt;
  int n = 0;
  for (const char c : item) {
    if (c < '0' || c > '9') return std::nullopt;
    // Each digit shifts the earlier ones up: "27" gives 0 * 10 + 2 = 2, then 2 * 10 + 7 = 27.
    n = n * 10 + (c - '0');
  }
  if (negative) n = -n;
  // Tested after the sign is applied, so "-2" passes, "-3" does not, and "-0" is simply 0.
  if (n < -2 || n > 27) return std::nullopt;
  return n;
}

// The numbers of --cg N[,N...].
void ParseNumbers(const std::string& text, std::set<int>& numbers) {
  // The caller passes the same set for each --cg, so numbers add up over repeated options, a
  // number given twice counts once, and the set hands them back in ascending order.
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    // For "3,CG5" the comma is at 1, so the first item is "3"; the next search starts at 2 and
    // finds no comma, so the rest, "CG5", is the last item.
    const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    const std::optional<int> n = CodeGroupNumberOf(item);
    if (!n) {
      // A comma at the end leaves an empty last number: the whole text is shown then.
      const bool last_empty = comma == std::string::npos && item.empty() && !text.empty();
      // "3," ends in an empty item, which would be quoted as nothing, so the whole "3," is shown
      // instead. For "3,x" only the "x" is shown.
      throw UsageError{"--cg takes code-group numbers from -2 to 27, not " + Quoted(last_empty ? text : item)};
    }
    numbers.insert(*n);
    if (comma == std::string::npos) break;
    // After a comma at the very end, from equals the text's length. substr still accepts that
    // position and returns an empty item, which is then refused.
    from = comma + 1;
  }
}

// Where the first damaged record is, for the report.
std::string BadRecordPlace(const ostrel::BadRecords& bad) {
  // To be called only when at least one record is damaged; PrintCheckText tests the count first.
  const std::string offset = "file offset " + std::to_string(bad.first_offset);
  // The offset is always known, but the address is optional, and reading it unset would be
  // undefined, so this case returns early.
  if (!bad.first_address) return offset + " (no address could be read)";
  return "address " + common::Hex8(*bad.first_address) + ", " + offset;
}

// A progress line on stderr, redrawn when the percentage or the code group being written changes.
class ConsoleObserver final : public ostrel::ExtractObserver {
 public:
  // With show false nothing is drawn, but the observer is still passed to the run, so KeepGoing
  // can stop a quiet run as well.
  explicit ConsoleObserver(bool show) : show_(show) {}
  // Removes the line when an exception leaves the command's block early. After an explicit Clear
  // it does nothing, because drawn_ is 0 by then.
  ~ConsoleObserver() override { Clear(); }

  void Progress(std::uint64_t done, std::uint64_t total) override {
    // A total of 0 counts as finished, which avoids dividing by zero. Multiplying before dividing
    // keeps the whole percentage: 50 of 200 gives 5000 / 200 = 25.
    const int percent = total ? static_cast<int>(done * 100 / total) : 100;
    // Calls within the same whole percent draw nothing, so frequent reports do not flood the
    // terminal. percent_ starts at -1, so the first call draws even at 0%.
    if (percent != percent_) {
      percent_ = percent;
      Draw();
    }
  }
  void Writing(const ostrel::ExtractionSlot* slot) override {
    // A null slot means that no code group is being written, and leaves the label without a name.
    status_ = slot ? "Extract: " + slot->name : "Extract: ";
    Draw();
  }
  // Asks for the run to stop once an interrupt has been requested. Each command that uses this
  // observer opens an InterruptScope just before it.
  bool KeepGoing() override { return !common::InterruptScope::Requested(); }

  void Clear() {
    if (!show_ || drawn_ == 0) return;
    // Goes back to the start of the line, overwrites what was drawn with blanks, and goes back
    // again, so that the next output starts at the left edge.
    std::cerr << "\r" << std::string(drawn_, ' ') << "\r" << std::flush;
    drawn_ = 0;
  }

 private:
  void Draw() {
    if (!show_) return;
    // Writing may be called before any Progress, while percent_ is still -1; the maximum shows
    // that as 0%.
    std::string line = std::to_string(std::max(percent_, 0)) + "%  " + status_;
    const std::size_t length = line.size();
    // A shorter line would leave the tail of the longer one before it on screen: 12 characters
    // after 20 need 8 blanks to cover the rest.
    if (length < drawn_) line += std::string(drawn_ - length, ' ');
    std::cerr << "\r" << line << std::flush;
    // The length without the padding is kept, since the columns after it are blank now and need no
    // covering next time.
    drawn_ = length;
  }

  bool show_;
  int percent_ = -1;
  std::string status_;
  // Characters of the line now on screen; 0 means there is nothing to clear.
  std::size_t drawn_ = 0;
};

// Declared ahead because the extract output below uses it, while its definition stands with the
// other check output.
nlohmann::ordered_json ProblemJson(const ostrel::Problem& p);

// The run as one JSON object: the files written, the problems found (as check names them) and
// the exit status.
void PrintExtractJson(const std::string& file, const ostrel::RunReport& report, const ostrel::ExtractResult& result,
                      int status) {
  using Json = nlohmann::ordered_json;
  Json out;
  out["file"] = file;
  out["written"] = Json::array();
  for (const auto& w : report.written) {
    out["written"].push_back({{"number", w.number},
                              {"cg", ostrel::CodeGroupTag(w.number)},
                              {"name", w.name},
                              {"path", w.path},
                              {"size_bytes", w.bytes}});
  }
  out["problems"] = Json::array();
  // Problems are listed only for a run that succeeded. After a failure the array stays empty, the
  // status tells, and RunExtract gives the reason on stderr.
  if (result.Ok()) {
    for (const ostrel::Problem& p : result.problems) out["problems"].push_back(ProblemJson(p));
  }
  // The same number the process exits with, so whoever keeps only the JSON still has the outcome.
  out["status"] = status;
  std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// Parses everything first, then settles where the outputs go, runs the extraction, and reports. It
// returns 0 when all was written without problems, 3 when it was written with problems, and 1 on
// failure.
int RunExtract(const std::vector<std::string>& args) {
  static constexpr common::CliOption options[] = {
      {"--cg", true}, {"--out-dir", true}, kJsonOption, common::kQuietOption};
  const common::CliArgs parsed = common::ParseCliArgs(args, "extract", options, kOneFile);
  std::set<int> numbers;
  // Runs before the test for a missing FILE, so a bad number is the usage error reported when both
  // are wrong.
  for (const std::string& text : parsed.All("--cg")) ParseNumbers(text, numbers);
  const bool cg_given = parsed.Has("--cg");
  // When the option is repeated, the last one counts, unlike --cg, whose values add up.
  const std::optional<std::string> out_dir = parsed.Last("--out-dir");
  const bool json = parsed.Has("--json");
  const bool quiet = parsed.Has("--quiet");
  if (parsed.operands.empty()) throw UsageError{"extract needs FILE.shx"};
  const std::string& file = parsed.operands[0];

  ostrel::ExtractRequest request;
  request.superfile = file;
  request.code_groups.assign(numbers.begin(), numbers.end());
  // Without --cg the list is empty, so this flag is what asks for everything; an empty list alone
  // would not say so.
  request.every_code_group = !cg_given;
  // The outputs land beside the superfile, named from its full path; with --out-dir, in that
  // folder, named from the superfile's own name without its extension.
  std::error_code ec;
  // lexically_normal resolves "." and ".." by text alone, without looking at the disk. The error
  // code keeps absolute from throwing; on failure the name as typed is used below.
  const std::filesystem::path full = std::filesystem::absolute(common::PathFromText(file), ec).lexically_normal();
  request.output_base = ostrel::OutputBase(ec ? file : common::PathText(full));
  if (out_dir) {
    const std::filesystem::path dir = common::PathFromText(*out_dir);
    // Tested before the run starts, so a wrong folder costs no scan of the superfile. The folder
    // is not created here.
    if (out_dir->empty() || common::KindOf(dir) != common::PathKind::Directory) {
      return ExitWith("no such folder: " + Quoted(*out_dir), 1);
    }
    // This call sets ec afresh, so an error left from making the superfile's path absolute does
    // not count against the folder.
    const std::filesystem::path folder = std::filesystem::absolute(dir, ec).lexically_normal();
    const std::filesystem::path superfile = common::PathFromText(file);
    // stem drops only the last extension: in/old.shx with --out-dir out gives the full path of out
    // followed by "old", and old.v2.shx gives "old.v2".
    request.output_base = common::PathText((ec ? dir : folder) / superfile.filename().stem());
  }

  // Declared outside the block, because the report below needs it after the observer and the
  // interrupt scope are gone.
  ostrel::ExtractResult result;
  // A steady clock is not moved by changes to the system time, so the elapsed time cannot come out
  // negative.
  const auto t0 = std::chrono::steady_clock::now();
  {
    // Until every file is in place or every temporary removed, an interrupt only asks the run
    // to stop.
    const common::InterruptScope interrupts;
    // The line is drawn only on a terminal, so a redirected stderr holds messages and no carriage
    // returns.
    ConsoleObserver observer(!quiet && StderrIsTerminal());
    result = ostrel::ExtractSuperfile(request, &observer);
    // The progress line has to go before any message is printed, or the message would start on top
    // of it.
    observer.Clear();
  }
  const auto t1 = std::chrono::steady_clock::now();

  // These refusals come before the JSON branch, so a file that is refused gives a message and
  // status 1 but no JSON object, even with --json.
  if (result.error == ostrel::ExtractError::NoSuchFile || result.error == ostrel::ExtractError::NotASuperfile) {
    return ExitWith(RefusalText(result.error == ostrel::ExtractError::NoSuchFile, result.detail, file), 1);
  }
  if (result.error == ostrel::ExtractError::NotListed) return ExitWith(result.detail, 1);
  const ostrel::RunReport report = ostrel::ReportOf(result);
  // Problems count only for a successful run: they give 3 in place of 0, while a failed run is 1
  // whatever else was found.
  const int status = result.Ok() ? (result.problems.empty() ? 0 : 3) : 1;
  if (json) {
    PrintExtractJson(file, report, result, status);
  } else if (!quiet) {
    for (const auto& out : report.written) {
      // Paths are escaped for the text output only; in the JSON form dump does its own escaping of
      // control characters.
      std::cout << common::EscapeControls(out.path) << ": " << out.bytes << " bytes\n";
    }
    if (result.scanned) {
      std::cout << ostrel::ElapsedText(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0)) << "\n";
    }
  }
  // Where both streams go to the same place, the list of files then comes out ahead of the
  // messages on stderr.
  std::cout.flush();
  if (result.Ok()) {
    // Written, but an image may not be wholly what the superfile holds: each reason on stderr.
    if (!quiet) {
      for (const ostrel::Problem& p : result.problems) std::cerr << "ostrel-cli: " << ostrel::ProblemText(p) << "\n";
    }
    return status;
  }

  // From here on the run has failed, and its messages are printed even with --quiet.
  for (const auto& out : report.failed) std::cerr << "ostrel-cli: " << out.error << "\n";
  // The general reason is added only when the report says that it has not been named yet, so it is
  // not given twice.
  if (!report.reason_named) std::cerr << "ostrel-cli: " << result.detail << "\n";
  // Said only when nothing at all was written; after a partly successful run the claim about
  // existing files would not hold.
  if (report.written.empty()) std::cerr << "ostrel-cli: no code-group file was written; existing files are unchanged\n";
  return status;
}

// Prints the table of code groups, then overlaps, records outside, damage and the entry point, and
// ends with "clean" or the list of problems. The lines for absent things say "none", so each
// heading is there in every report.
void PrintCheckText(const std::string& file, const ostrel::SuperfileCheck& check) {
  std::cout << common::EscapeControls(file) << ": " << check.code_groups.size() << " code group"
            << (check.code_groups.size() == 1 ? "" : "s") << " in use\n";
  // One row per code group; the counts right-aligned, two spaces apart.
  std::vector<std::vector<std::string>> lines = {{"# CG", "Name", "Start", "End", "Records", "Bytes", "Covered", "Gaps",
                                                  "Gap bytes", "Past end", "Rewritten", "Out of order"}};
  for (const auto& c : check.code_groups) {
    // These twelve texts have to follow the order of the headings above, because the columns are
    // matched by position alone.
    lines.push_back({c.cg, c.name, common::Hex8(c.start), common::Hex8(c.end), std::to_string(c.records),
                     std::to_string(c.bytes), std::to_string(c.covered), std::to_string(c.gaps),
                     std::to_string(c.gap_bytes), std::to_string(c.past_end), std::to_string(c.rewritten),
                     std::to_string(c.out_of_order)});
  }
  // Taken from the heading line, and used to index every row, so a new heading needs a matching
  // text in each row.
  const std::size_t columns = lines[0].size();
  std::vector<std::size_t> width(columns, 0);
  for (const auto& line : lines) {
    for (std::size_t k = 0; k < columns; ++k) width[k] = std::max(width[k], line[k].size());
  }
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t k = 0; k < columns; ++k) {
      const std::string pad(width[k] - line[k].size(), ' ');
      if (k > 0) text += "  ";
      // The first four columns are texts and addresses and are padded on the right; from "Records"
      // on they are counts and are padded on the left, so that their digits line up.
      text += k < 4 ? line[k] + pad : pad + line[k];
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::cout << text << "\n";
  }

  std::string overlaps;
  for (const auto& [a, b] : check.overlaps) {
    // The separator goes in front of every pair but the first, which leaves no comma at the end.
    overlaps += (overlaps.empty() ? "" : ", ") + ostrel::CodeGroupLabel(a) + " and " + ostrel::CodeGroupLabel(b);
  }
  std::cout << "overlapping ranges: " << (overlaps.empty() ? "none" : overlaps) << "\n";

  const auto& out = check.outside;
  std::cout << "outside every code group: ";
  if (out.records == 0) {
    std::cout << "none\n";
  } else {
    // The first address is read without a test, which relies on it being set whenever the count of
    // records is not 0.
    std::cout << out.records << " record" << (out.records == 1 ? "" : "s") << ", " << out.bytes << " byte"
              << (out.bytes == 1 ? "" : "s") << ", the first at address " << common::Hex8(*out.first_address) << "\n";
  }
  std::cout << "damaged records: ";
  if (check.damaged.count == 0) {
    std::cout << "none\n";
  } else {
    std::cout << check.damaged.count << ", the first at " << BadRecordPlace(check.damaged) << "\n";
  }
  std::cout << "entry point: ";
  // Three cases are told apart: an address that was read, an S7 whose address could not be read
  // (only its offset is set), and no S7 at all (neither is set).
  if (check.entry_point) {
    std::cout << common::Hex8(*check.entry_point) << " (S7 at file offset " << *check.entry_point_offset << ")\n";
  } else if (check.entry_point_offset) {
    std::cout << "none readable (the last S7, at file offset " << *check.entry_point_offset
              << ", has no 8 hex digits of address)\n";
  } else {
    std::cout << "none (no S7 record)\n";
  }
  if (check.Clean()) {
    std::cout << "clean\n";
    return;
  }
  std::cout << "not clean: " << check.problems.size() << (check.problems.size() == 1 ? " problem" : " problems")
            << "\n";
  for (const ostrel::Problem& p : check.problems) std::cout << "- " << ostrel::ProblemText(p) << "\n";
}

// One problem as a JSON object: its kind, its text, and its numbers.
nlohmann::ordered_json ProblemJson(const ostrel::Problem& p) {
  using Json = nlohmann::ordered_json;
  // Turns an optional into its value or a JSON null, so that a key stays present when there is
  // nothing to report.
  const auto or_null = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  Json j = {{"kind", ostrel::ProblemKindName(p.kind)}, {"text", ostrel::ProblemText(p)}};
  // Writes two keys for one code group: "other_code_group" gets the number, and
  // "other_code_group_cg" gets the label.
  const auto code_group = [&](const char* key, int number) {
    j[key] = number;
    j[std::string(key) + "_cg"] = ostrel::CodeGroupLabel(number);
  };
  // The fields of a Problem are shared between kinds, so each case names only those that mean
  // something for its kind. A kind without a case would still carry its kind and text.
  switch (p.kind) {
    case ostrel::ProblemKind::TableCut:
      // For this kind the bytes field holds the size of the file; in the other cases that use it,
      // it is a count of bytes concerned.
      j["file_size"] = p.bytes;
      j["table_end"] = ostrel::kHeadSize;
      break;
    case ostrel::ProblemKind::NoEndRecord:
      j["end_record_offset"] = or_null(p.offset);
      j["last_data_record_offset"] = or_null(p.last_data_offset);
      break;
    case ostrel::ProblemKind::Damaged:
      j["records"] = p.records;
      j["first_offset"] = or_null(p.offset);
      j["first_address"] = or_null(p.address);
      j["record_starts_inside"] = p.starts_inside;
      break;
    case ostrel::ProblemKind::UnreadDataRecords:
      j["records"] = p.records;
      j["first_offset"] = or_null(p.offset);
      break;
    case ostrel::ProblemKind::RecordCount:
      // The letter is made a std::string first, so that the + joins texts instead of moving a
      // pointer along the literal.
      j["record_type"] = std::string("S") + p.record_type;
      j["offset"] = or_null(p.offset);
      j["stated"] = or_null(p.stated);
      j["held"] = p.records;
      break;
    case ostrel::ProblemKind::EmptyCodeGroup: code_group("code_group", p.code_group); break;
    case ostrel::ProblemKind::Overlap:
      code_group("code_group", p.code_group);
      code_group("other_code_group", p.other_code_group);
      // Unlike the values that may be null, this key is left out entirely when the count is 0.
      if (p.bytes != 0) j["bytes"] = p.bytes;
      break;
    case ostrel::ProblemKind::PastEnd:
    case ostrel::ProblemKind::Rewritten:
      code_group("code_group", p.code_group);
      j["bytes"] = p.bytes;
      break;
    case ostrel::ProblemKind::Outside:
      j["records"] = p.records;
      j["bytes"] = p.bytes;
      j["first_address"] = or_null(p.address);
      break;
  }
  return j;
}

// The check as one JSON object; addresses and counts as numbers, null where there is none.
void PrintCheckJson(const std::string& file, const ostrel::SuperfileCheck& check) {
  using Json = nlohmann::ordered_json;
  const auto or_null = [](const auto& value) { return value ? Json(*value) : Json(nullptr); };
  Json out;
  out["file"] = file;
  out["code_groups"] = Json::array();
  for (const auto& c : check.code_groups) {
    out["code_groups"].push_back({{"number", c.number},
                                  {"cg", c.cg},
                                  {"name", c.name},
                                  {"start", c.start},
                                  {"end", c.end},
                                  {"records", c.records},
                                  {"bytes", c.bytes},
                                  {"covered", c.covered},
                                  {"gaps", c.gaps},
                                  {"gap_bytes", c.gap_bytes},
                                  {"past_end", c.past_end},
                                  {"rewritten", c.rewritten},
                                  {"out_of_order", c.out_of_order}});
  }
  out["overlaps"] = Json::array();
  // Two numbers in braces become a two-element array, so an overlap of 3 and 5 is printed as [3,
  // 5], laid out over several lines.
  for (const auto& [a, b] : check.overlaps) out["overlaps"].push_back({a, b});
  out["outside"] = {{"records", check.outside.records},
                    {"bytes", check.outside.bytes},
                    {"first_address", or_null(check.outside.first_address)}};
  // first_offset is a plain number that cannot show that it is unset, so the count decides whether
  // it means anything or null is printed.
  const bool damaged = check.damaged.count != 0;
  out["damaged"] = {{"records", check.damaged.count},
                    {"first_offset", damaged ? Json(check.damaged.first_offset) : Json(nullptr)},
                    {"first_address", damaged ? or_null(check.damaged.first_address) : Json(nullptr)}};
  out["entry_point"] = or_null(check.entry_point);
  out["entry_point_offset"] = or_null(check.entry_point_offset);
  out["end_record"] = check.HasEndRecord();
  out["table_complete"] = check.TableComplete();
  out["problems"] = Json::array();
  for (const ostrel::Problem& p : check.problems) out["problems"].push_back(ProblemJson(p));
  out["clean"] = check.Clean();
  std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// Checks FILE with a progress line on a terminal (none when `quiet`); on failure, the message and
// exit status.
std::optional<int> CheckFile(const std::string& file, const ostrel::CheckOptions& options,
                             ostrel::SuperfileCheck& check, bool quiet) {
  {
    // The scope covers only the check itself, so an interrupt during the later printing is no
    // longer handled by it.
    const common::InterruptScope interrupts;
    ConsoleObserver observer(!quiet && StderrIsTerminal());
    check = ostrel::CheckSuperfile(common::PathFromText(file), &observer, options);
    observer.Clear();
  }
  switch (check.error) {
    // An empty optional means that the check ran. Callers test whether a status is present, not
    // its value, and then read check.
    case ostrel::CheckError::None: return std::nullopt;
    case ostrel::CheckError::NoSuchFile: return ExitWith(RefusalText(true, check.detail, file), 1);
    case ostrel::CheckError::NotASuperfile: return ExitWith(RefusalText(false, check.detail, file), 1);
    case ostrel::CheckError::ReadFailed: return ExitWith(common::CannotReadToItsEnd(file), 1);
    case ostrel::CheckError::Stopped: return ExitWith(ostrel::kStoppedText, 1);
  }
  // Reached only if the error holds a value with no case above; it keeps the function from ending
  // without a return.
  return ExitWith("cannot check " + Quoted(file), 1);
}

int RunCheck(const std::vector<std::string>& args) {
  const auto [file, json, quiet] = ParseFileArgs(args, "check", true);
  ostrel::SuperfileCheck check;
  // The empty braces pass default options; only map asks for more.
  if (const auto failed = CheckFile(file, {}, check, quiet)) return *failed;
  if (quiet) {
    // The exit status tells.
  } else if (json) {
    PrintCheckJson(file, check);
  } else {
    PrintCheckText(file, check);
  }
  // The status is the same for all three forms of output: 3 means that the file was checked and
  // found not clean, while 1 is kept for a check that could not be done.
  return check.Clean() ? 0 : 3;
}

// Draws the map from a full check of the file. Problems found by the check do not change the
// status: the picture is still written and 0 returned, and only a check that fails stops the
// command.
int RunMap(const std::vector<std::string>& args) {
  static constexpr common::CliOption options_taken[] = {kOutputOption, common::kQuietOption};
  const common::CliArgs parsed = common::ParseCliArgs(args, "map", options_taken, kOneFile);
  // A missing operand becomes an empty name here, so one test below refuses both that and an empty
  // argument.
  const std::string file = parsed.operands.empty() ? std::string() : parsed.operands[0];
  const std::optional<std::string> out = parsed.Last("--output");
  const bool quiet = parsed.Has("--quiet");
  if (file.empty()) throw UsageError{"map needs FILE.shx"};
  if (!out || out->empty()) throw UsageError{"map needs -o MAP.svg"};
  // "-o - >> FILE.shx" would append the picture to the superfile it shows.
  if (*out == "-" && common::StdoutIs(common::PathFromText(file))) {
    return ExitWith("cannot write standard output: it is the input " + Quoted(file), 1);
  }

  ostrel::CheckOptions options;
  // Has to be set before the check, since the picture is drawn from the result of that one pass
  // and the file is not checked again.
  options.coverage_buckets = ostrel::kMapCoverageBuckets;
  ostrel::SuperfileCheck check;
  if (const auto failed = CheckFile(file, options, check, quiet)) return *failed;
  // Only the file's own name is handed on, so the folders it lies in do not get into the picture.
  const std::string svg = ostrel::MemoryMapSvg(check, common::PathText(common::PathFromText(file).filename()));
  if (*out == "-") {
    std::cout << svg;
    // Returns without the size line, which would otherwise follow the SVG on standard output and
    // spoil it.
    return 0;
  }
  // The picture never takes the place of the superfile it shows (by its name, a link or a
  // second hard link).
  std::string error;
  const common::Path superfile = common::PathFromText(file);
  common::AtomicFile target;
  // The order is needed: the steps stop at the first that fails, with its reason in error, so
  // Commit runs only after the whole picture was appended. The superfile is passed as a span of
  // one path, the one Open must not replace.
  if (!target.Open(common::PathFromText(*out), error, {&superfile, 1}) ||
      !target.Append(svg.data(), svg.size(), error) || !target.Commit(error)) {
    return ExitWith(error, 1);
  }
  if (!quiet) std::cout << common::EscapeControls(*out) << ": " << svg.size() << " bytes\n";
  return 0;
}

// A code group as put and diff name it: "CG4 (Lang Pack)", or the name alone for -2 and -1.
std::string CodeGroupTitle(int number, const std::string& name) {
  const std::string label = ostrel::CodeGroupLabel(number);
  // Without the comparison, a code group whose label is its name would be shown twice over, as in
  // "X (X)".
  return label == name ? label : label + " (" + name + ")";
}

// An address, with more digits only when it runs past FFFFFFFF.
std::string HexAddress(std::uint64_t address) {
  if (address <= 0xFFFFFFFFu) return common::Hex8(static_cast<std::uint32_t>(address));
  // The upper half gives only its last two digits in front of the eight of the lower half:
  // 100000005 in hex is shown as 0100000005, ten digits, enough for 40 bits.
  return common::Hex8(static_cast<std::uint32_t>(address >> 32)).substr(6) +
         common::Hex8(static_cast<std::uint32_t>(address));
}

// "N=IMAGE" of --image.
ostrel::PutImage ParseImage(const std::string& text) {
  // The first "=" divides the text, so the path may hold more of them: "4=a=b.smg" is code group 4
  // and the image a=b.smg.
  const std::size_t equals = text.find('=');
  // Without an "=" there is no number to read, so the same usage error covers both a missing sign
  // and a bad number.
  const std::optional<int> n =
      equals == std::string::npos ? std::nullopt : CodeGroupNumberOf(std::string_view(text).substr(0, equals));
  if (!n) throw UsageError{"--image takes N=IMAGE.smg, N a code-group number from -2 to 27, not " + Quoted(text)};
  // Only "N=" with nothing after it gets here; a bad N was refused already. Left through, it would
  // be an empty path.
  if (equals + 1 == text.size()) throw UsageError{"--image " + Quoted(text) + " names no image"};
  return {*n, text.substr(equals + 1)};
}

// Why a put was refused, in one line or more.
int PutRefused(const std::string& file, const ostrel::PutResult& result) {
  // Finds the entry the error is about. The fallback needs at least one group, so it is called
  // only in the cases that report on an image's contents, not for errors that may come earlier.
  const auto group = [&]() -> const ostrel::PutGroup& {
    for (const auto& g : result.groups) {
      if (g.number == result.code_group) return g;
    }
    return result.groups.front();
  };
  const std::string cg = ostrel::CodeGroupLabel(result.code_group);
  std::string message;
  switch (result.error) {
    case ostrel::PutError::None: return 0;
    case ostrel::PutError::RepeatedCodeGroup: message = "code group " + cg + " is given twice"; break;
    case ostrel::PutError::NoSuchFile:
    case ostrel::PutError::NotASuperfile:
      message = RefusalText(result.error == ostrel::PutError::NoSuchFile, result.detail, file);
      break;
    case ostrel::PutError::NotListed:
      message = "code group " + std::to_string(result.code_group) + " is not in use in " + Quoted(file);
      break;
    case ostrel::PutError::BadImage: message = "the image for " + cg + ": " + result.detail; break;
    case ostrel::PutError::NotWhole:
      message = Quoted(file) + " is not whole, and put starts only from a whole superfile:";
      // Each problem starts a line of its own, and the program's name is written into the message
      // by hand for these further lines.
      for (const ostrel::Problem& p : result.problems) message += "\nostrel-cli: - " + ostrel::ProblemText(p);
      break;
    case ostrel::PutError::WrongSize: {
      const ostrel::PutGroup& g = group();
      // Both sizes are given, so the user can see whether the image is too short or too long for
      // the code group.
      message = "the image " + Quoted(g.image) + " has " + std::to_string(g.image_size) + " bytes, but the image of " +
                cg + " that extract writes from " + Quoted(file) + " has " + std::to_string(g.expected_size);
      break;
    }
    case ostrel::PutError::NotErased: {
      const ostrel::PutGroup& g = group();
      message = "the image " + Quoted(g.image) + " holds " + std::to_string(g.not_erased) + " byte" +
                (g.not_erased == 1 ? "" : "s") + " other than FF where no record of " + cg +
                " writes, the first at address " + HexAddress(g.first_not_erased) +
                ": put never adds, removes or moves records";
      break;
    }
    case ostrel::PutError::OutputFailed:
    case ostrel::PutError::ReadFailed:
    case ostrel::PutError::Stopped: message = result.detail; break;
  }
  // Added after every reason, so the user knows that NEW.shx was not made.
  return ExitWith(message + "\nostrel-cli: nothing was written", 1);
}

// A new folder in the system's temporary folder, removed with what it holds.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    path = std::filesystem::temp_directory_path() /
           ("ostrel-cli-" + common::Hex8(static_cast<std::uint32_t>(common::temp_name::Unique())) +
            common::Hex8(static_cast<std::uint32_t>(common::temp_name::Unique() >> 32)));
    // create_directory returns false when the folder is already there, so an existing one is
    // refused, not shared. As the constructor throws, the destructor does not run, and that other
    // folder is not removed. Other errors throw from the call itself.
    if (!std::filesystem::create_directory(path)) {
      throw common::CommandFailure{"cannot make a temporary folder " + Quoted(common::PathText(path))};
    }
  }
  ~TempFolder() {
    std::error_code ec;
    // The error code matters here: an exception leaving a destructor would end the program, so a
    // folder that cannot be removed is left behind silently.
    std::filesystem::remove_all(path, ec);
  }
  // A copy would remove the same folder a second time, or while the other object still needs it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
};

int RunPut(const std::vector<std::string>& args) {
  static constexpr common::CliOption options_taken[] = {kOutputOption, {"--image", true}, common::kQuietOption};
  const common::CliArgs parsed = common::ParseCliArgs(args, "put", options_taken, kOneFile);
  const std::string file = parsed.operands.empty() ? std::string() : parsed.operands[0];
  const std::optional<std::string> out = parsed.Last("--output");
  const bool quiet = parsed.Has("--quiet");
  std::vector<ostrel::PutImage> images;
  // The images keep the order they were given in. A code group named twice is not refused here;
  // PutCodeGroups reports it as RepeatedCodeGroup.
  for (const std::string& text : parsed.All("--image")) images.push_back(ParseImage(text));
  if (file.empty()) throw UsageError{"put needs FILE.shx"};
  if (images.empty()) throw UsageError{"put needs --image N=IMAGE.smg"};
  if (!out || out->empty()) throw UsageError{"put needs -o NEW.shx"};
  const bool to_stdout = *out == "-";
  // Declared at this level so the folder lasts until the function returns, after the new file was
  // read back. It stays empty unless "-o -" is used, and every return below removes the folder if
  // one was made.
  std::optional<TempFolder> folder;
  std::string target = *out;
  if (to_stdout) {
    // NEW.shx is made whole in a folder of its own, then copied to standard output.
    if (common::StdoutIs(common::PathFromText(file))) {
      return ExitWith("cannot write standard output: it is the input " + Quoted(file), 1);
    }
    // The images are inputs too, so standard output must not be any of them, just as it must not
    // be the superfile.
    for (const ostrel::PutImage& image : images) {
      if (common::StdoutIs(common::PathFromText(image.path))) {
        return ExitWith("cannot write standard output: it is the input " + Quoted(image.path), 1);
      }
    }
    // Comes before the folder is made and the superfile processed, so a run whose output cannot go
    // to the terminal does no work first.
    common::RefuseBinaryToTerminal();
    folder.emplace();
    target = common::PathText(folder->path / "new.shx");
  }

  ostrel::PutResult result;
  {
    const common::InterruptScope interrupts;
    ConsoleObserver observer(!quiet && StderrIsTerminal());
    result = ostrel::PutCodeGroups(file, images, target, &observer);
    observer.Clear();
  }
  // Failure is reported in the same way for a file and for standard output, and before anything is
  // copied to standard output.
  if (!result.Ok()) return PutRefused(file, result);
  if (to_stdout) {
    std::string error;
    // The whole file is read before the first byte goes out, so a read error leaves standard
    // output empty and not cut short.
    const auto bytes = common::ReadWholeFile(common::PathFromText(target), error);
    if (!bytes) return ExitWith(error, 1);
    std::cout.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    if (quiet) return 0;
    // The report goes to stderr: stdout carries the superfile.
    for (const ostrel::PutGroup& g : result.groups) {
      std::cerr << "ostrel-cli: " << CodeGroupTitle(g.number, g.name) << ": " << g.records_changed << " of "
                << g.records << " record" << (g.records == 1 ? "" : "s") << " changed, " << g.bytes_changed << " byte"
                << (g.bytes_changed == 1 ? "" : "s") << " differ from before\n";
    }
    return 0;
  }
  if (quiet) return 0;
  for (const ostrel::PutGroup& g : result.groups) {
    std::cout << CodeGroupTitle(g.number, g.name) << ": " << g.records_changed << " of " << g.records << " record"
              << (g.records == 1 ? "" : "s") << " changed, " << g.bytes_changed << " byte"
              << (g.bytes_changed == 1 ? "" : "s") << " differ from before\n";
  }
  // Shows the name as the user typed it; here target is that same text, since it is changed only
  // for standard output.
  std::cout << common::EscapeControls(*out) << ": written\n";
  return 0;
}

std::string RangeText(const ostrel::DiffRange& r) { return HexAddress(r.first) + "-" + HexAddress(r.last); }

void PrintDiffText(const ostrel::SuperfileDiff& diff) {
  std::size_t differing = 0;
  for (const ostrel::CodeGroupDiff& c : diff.code_groups) {
    std::string line = CodeGroupTitle(c.number, c.name) + ": ";
    if (!c.in_a || !c.in_b) {
      // Exactly one of the two is normally true here, so this flag picks the addresses and the
      // size from the side that has the code group.
      const bool a = c.in_a;
      line += std::string("in ") + (a ? "A" : "B") + " only (" + common::Hex8(a ? c.start_a : c.start_b) + "-" +
              common::Hex8(a ? c.end_a : c.end_b) + ", " + std::to_string(a ? c.size_a : c.size_b) + " bytes)";
    } else {
      // A difference in range is noted first and on its own, so that the line can go on to say
      // whether the contents are identical or differ.
      if (!c.SameRange()) {
        line += "ranges differ (A " + common::Hex8(c.start_a) + "-" + common::Hex8(c.end_a) + ", B " +
                common::Hex8(c.start_b) + "-" + common::Hex8(c.end_b) + "); ";
      }
      if (c.Identical()) {
        line += "identical";
      } else {
        line += "differs: " + std::to_string(c.differing_bytes) + " byte" + (c.differing_bytes == 1 ? "" : "s") +
                " in " + std::to_string(c.range_count) + " range" + (c.range_count == 1 ? "" : "s") + ", first " +
                RangeText(c.ranges.front());
        if (c.size_a != c.size_b) {
          line += " (sizes " + std::to_string(c.size_a) + " and " + std::to_string(c.size_b) + ")";
        }
      }
    }
    // Counted for every kind of line above, including code groups that only one file holds, and
    // used for the closing summary.
    if (!c.Identical()) ++differing;
    std::cout << line << "\n";
  }
  if (differing == 0) {
    std::cout << "identical: " << diff.code_groups.size() << " code group" << (diff.code_groups.size() == 1 ? "" : "s")
              << "\n";
  } else {
    std::cout << "differ: " << differing << " of " << diff.code_groups.size() << " code group"
              << (diff.code_groups.size() == 1 ? "" : "s") << "\n";
  }
}

void PrintDiffJson(const std::string& a, const std::string& b, const ostrel::SuperfileDiff& diff) {
  using Json = nlohmann::ordered_json;
  Json out;
  out["a"] = a;
  out["b"] = b;
  out["identical"] = diff.Identical();
  out["code_groups"] = Json::array();
  for (const ostrel::CodeGroupDiff& c : diff.code_groups) {
    Json ranges = Json::array();
    // A range is given as a two-element array of its first and last address, as plain numbers.
    for (const ostrel::DiffRange& r : c.ranges) ranges.push_back({r.first, r.last});
    // Addresses of a side that lacks the code group are null, so they cannot be taken for address
    // 0; the sizes stay plain numbers.
    out["code_groups"].push_back({{"number", c.number},
                                  {"cg", c.cg},
                                  {"name", c.name},
                                  {"in_a", c.in_a},
                                  {"in_b", c.in_b},
                                  {"start_a", c.in_a ? Json(c.start_a) : Json(nullptr)},
                                  {"end_a", c.in_a ? Json(c.end_a) : Json(nullptr)},
                                  {"start_b", c.in_b ? Json(c.start_b) : Json(nullptr)},
                                  {"end_b", c.in_b ? Json(c.end_b) : Json(nullptr)},
                                  {"same_range", c.SameRange()},
                                  {"identical", c.Identical()},
                                  {"size_a", c.size_a},
                                  {"size_b", c.size_b},
                                  {"differing_bytes", c.differing_bytes},
                                  {"ranges", ranges},
                                  {"range_count", c.range_count}});
  }
  std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

// Compares two superfiles, A and B in the order given. It returns 0 when they are identical, 3
// when they differ, and 1 when the comparison could not be made.
int RunDiff(const std::vector<std::string>& args) {
  static constexpr common::CliOption options_taken[] = {kJsonOption, common::kQuietOption};
  const common::CliArgs parsed = common::ParseCliArgs(args, "diff", options_taken, {2, "two files"});
  const std::vector<std::string>& files = parsed.operands;
  const bool json = parsed.Has("--json");
  const bool quiet = parsed.Has("--quiet");
  if (files.size() < 2) throw UsageError{"diff needs A.shx and B.shx"};

  ostrel::SuperfileDiff diff;
  {
    const common::InterruptScope interrupts;
    ConsoleObserver observer(!quiet && StderrIsTerminal());
    diff = ostrel::DiffSuperfiles(files[0], files[1], &observer);
    observer.Clear();
  }
  // diff.file is the index, 0 or 1, of the file an error is about. It is read before the error is
  // looked at, so it has to be a valid index after a successful run too.
  const std::string& failed = files[static_cast<std::size_t>(diff.file)];
  switch (diff.error) {
    case ostrel::DiffError::None: break;
    case ostrel::DiffError::NoSuchFile: return ExitWith(RefusalText(true, diff.detail, failed), 1);
    case ostrel::DiffError::NotASuperfile: return ExitWith(RefusalText(false, diff.detail, failed), 1);
    case ostrel::DiffError::ReadFailed:
    case ostrel::DiffError::Stopped: return ExitWith(diff.detail, 1);
  }
  // Problems of A are shown before those of B, each with its file's name. They go to stderr, so
  // the JSON on standard output stays parseable, and they do not affect the status.
  for (int s = 0; s < 2 && !quiet; ++s) {
    for (const ostrel::Problem& p : s == 0 ? diff.problems_a : diff.problems_b) {
      std::cerr << "ostrel-cli: " << common::EscapeControls(files[static_cast<std::size_t>(s)]) << ": "
                << ostrel::ProblemText(p) << "\n";
    }
  }
  if (quiet) {
    // The exit status tells.
  } else if (json) {
    PrintDiffJson(files[0], files[1], diff);
  } else {
    PrintDiffText(diff);
  }
  // Worked out even with --quiet, where this status is the only result.
  return diff.Identical() ? 0 : 3;
}

int Run(const std::vector<std::string>& args) {
  // A new command needs its Run function and a row here; the functions share one signature so that
  // they fit this table.
  static const common::CliCommand commands[] = {{"list", RunList}, {"extract", RunExtract}, {"check", RunCheck},
                                                {"map", RunMap},   {"put", RunPut},         {"diff", RunDiff}};
  // The commands do not catch UsageError or CommandFailure themselves, so both pass up out of them
  // into RunCli.
  return common::RunCli({"ostrel-cli", kVersion, kHelp, commands}, args);
}

}  // namespace

#ifdef _WIN32
// On Windows the arguments are taken as wide characters, so that file names outside the current
// code page arrive intact before they are converted to the strings Run takes.
int wmain(int argc, wchar_t** argv) { return Run(common::ArgsFromWide(argc, argv)); }
#else
// Starts at argv + 1 to leave out the program's own name, so the first element is the first
// argument the user gave.
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
