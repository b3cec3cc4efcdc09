// pellum-cli: the loader patcher on the command line. Its usage, commands, options and exit
// statuses are written once, in pellum-cli.help, from which the build makes the --help text
// (pellum-cli_help.h, kHelp below) and the manual page; `show` is patcher/loader_report.h's report.
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/cli.h"
#include "common/ascii.h"
#include "common/file_io.h"
#include "common/interrupt.h"
#include "common/program.h"
#include "common/quote.h"
#include <nlohmann/json.hpp>

#include "common/hex.h"
#include "patcher/embedded_loaders.h"
#include "patcher/catalogue.h"
#include "patcher/loader.h"
#include "patcher/loader_report.h"
#include "patcher/address_range.h"
#include "patcher/options.h"
#include "patcher/patcher_state.h"
#include "patcher/save_plan.h"
#include "pellum-cli_help.h"
#include "po_version.h"

namespace {

constexpr const char* kVersion = "pellum-cli " PO_PELLUM_VERSION " (release " PO_RELEASE_VERSION ")";

constexpr const char* kHelp = po_help::kText;

using common::UsageError;
using Failure = common::CommandFailure;

int ExitWith(const std::string& message, int status) { return common::ExitWith("pellum-cli", message, status); }

// A name or a text the user gave, as the messages show it: in quotes, its control characters
// written out, so that every message stays one line.
std::string Quoted(std::string_view text) { return common::Quoted(text); }

// The option a KEY of --option or --range names.
std::size_t OptionKey(const std::string& key) {
  const auto index = pellum::OptionByKey(key);
  if (!index) throw UsageError{"unknown option key " + Quoted(key)};
  return *index;
}

pellum::LoaderKind LoaderFromText(const std::string& v) {
  for (const pellum::LoaderKind kind : {pellum::LoaderKind::Kelmo, pellum::LoaderKind::Tarvy}) {
    if (common::EqualIgnoringAsciiCase(v, pellum::LoaderKey(kind))) return kind;
  }
  throw UsageError{"--loader takes kelmo or tarvy, not " + Quoted(v)};
}

// The last --loader given (each one must be a loader), or Kelmo.
pellum::LoaderKind LoaderOf(const common::CliArgs& parsed) {
  pellum::LoaderKind loader = pellum::LoaderKind::Kelmo;
  for (const std::string& v : parsed.All("--loader")) loader = LoaderFromText(v);
  return loader;
}

struct LoadedCatalogue {
  std::filesystem::path path;
  pellum::Catalogue catalogue;
};

// The catalogue read when none is given: CodeGroup.ini beside this program, as Pellum finds its
// own; when there is none, the one an installed tree keeps relative to the program's folder
// (../share/pellum-ostrel/CodeGroup.ini), so that the tree can be moved. With neither, the one
// beside the program, which the messages then name.
common::Path DefaultCataloguePath() {
  const common::Path program = common::ProgramFile();
  const common::Path beside = pellum::CataloguePathFor(program);
  if (pellum::Catalogue::ExistsAt(beside)) return beside;
  // PO_SHARED_CATALOGUE is relative to the program's folder, each leading "../" one folder up.
  common::Path folder = program.parent_path();
  std::string_view relative = PO_SHARED_CATALOGUE;
  while (relative.starts_with("../")) {
    folder = folder.parent_path();
    relative.remove_prefix(3);
  }
  const common::Path shared = folder / common::PathFromText(relative);
  return pellum::Catalogue::ExistsAt(shared) ? shared : beside;
}

// The catalogue given, or the default one (DefaultCataloguePath).
LoadedCatalogue LoadCatalogue(const std::optional<std::string>& given) {
  LoadedCatalogue loaded;
  loaded.path = given ? common::PathFromText(*given) : DefaultCataloguePath();
  std::string error;
  auto catalogue = pellum::Catalogue::Read(loaded.path, error);
  if (!catalogue) throw Failure{error};
  loaded.catalogue = std::move(*catalogue);
  return loaded;
}

// The window's state after start-up, the user's pick of the loader type, then of `model`.
pellum::PatcherState StateAfterPicking(const LoadedCatalogue& loaded, pellum::LoaderKind loader,
                                       const std::string& model) {
  pellum::PatcherState state;
  pellum::FillModelList(state, &loaded.catalogue);
  if (loader != pellum::LoaderKind::Kelmo) {
    state.loader = loader;
    pellum::ApplySelectionChange(state, &loaded.catalogue);
  }
  const auto it = std::find(state.models.begin(), state.models.end(), model);
  if (it == state.models.end()) {
    throw Failure{"no model or platform " + Quoted(model) + " in the catalogue " +
                  Quoted(common::PathText(loaded.path))};
  }
  state.model_index = static_cast<int>(it - state.models.begin());
  pellum::ApplySelectionChange(state, &loaded.catalogue);
  return state;
}

using Json = nlohmann::ordered_json;

void PrintJson(const Json& out) {
  std::cout << out.dump(2, ' ', false, Json::error_handler_t::replace) << "\n" << std::flush;
}

constexpr common::CliOption kCatalogueOption{"--catalogue", true};
constexpr common::CliOption kJsonOption{"--json"};
constexpr common::CliOption kLoaderOption{"--loader", true};

int RunModels(const std::vector<std::string>& args) {
  static constexpr common::CliOption options[] = {kCatalogueOption, kJsonOption};
  const common::CliArgs parsed = common::ParseCliArgs(args, "models", options, {});
  const LoadedCatalogue loaded = LoadCatalogue(parsed.Last("--catalogue"));
  pellum::PatcherState state;
  pellum::FillModelList(state, &loaded.catalogue);
  if (parsed.Has("--json")) {
    Json out;
    out["catalogue"] = common::PathText(loaded.path);
    out["models"] = Json::array();
    for (std::size_t i = 0; i < state.models.size(); ++i) {
      out["models"].push_back({{"index", i}, {"name", state.models[i]}});
    }
    PrintJson(out);
    return 0;
  }
  std::string out;
  for (const auto& name : state.models) out += name + "\n";
  std::cout << out << std::flush;
  return 0;
}

// A range text's start and end as numbers, or null for a text that is no range.
std::pair<Json, Json> RangeNumbers(const std::string& text) {
  const auto range = pellum::ParseAddressRange(text);
  if (!range) return {nullptr, nullptr};
  const auto word = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | (*range)[at + k];
    return v;
  };
  return {word(0), word(4)};
}

int RunRanges(const std::vector<std::string>& args) {
  static constexpr common::CliOption options[] = {kCatalogueOption, kLoaderOption, kJsonOption};
  const common::CliArgs parsed = common::ParseCliArgs(args, "ranges", options, {1, "one MODEL"});
  const pellum::LoaderKind loader = LoaderOf(parsed);
  if (parsed.operands.empty()) throw UsageError{"ranges needs a MODEL"};
  const std::string& model = parsed.operands[0];
  const pellum::PatcherState state = StateAfterPicking(LoadCatalogue(parsed.Last("--catalogue")), loader, model);
  if (parsed.Has("--json")) {
    Json out;
    out["model"] = model;
    out["loader"] = pellum::LoaderKey(loader);
    out["options"] = Json::array();
    for (std::size_t i = 0; i < pellum::kOptionCount; ++i) {
      const auto& o = state.options[i];
      const auto [start, end] = RangeNumbers(o.text);
      out["options"].push_back({{"key", pellum::kOptions[i].key},
                                {"caption", pellum::kOptions[i].caption},
                                {"range", o.text},
                                {"start", start},
                                {"end", end},
                                {"enabled", o.enabled},
                                {"ticked", o.ticked}});
    }
    PrintJson(out);
    return 0;
  }
  std::ostringstream out;
  for (std::size_t i = 0; i < pellum::kOptionCount; ++i) {
    const auto& o = state.options[i];
    out << std::left << std::setw(15) << pellum::kOptions[i].caption << std::setw(18) << o.text
        << (o.enabled ? "enabled" : "disabled") << (o.ticked ? ", ticked" : "") << "\n";
  }
  std::cout << out.str() << std::flush;
  return 0;
}

// save -o -: the loader's bytes, and nothing else, on standard output; never onto an input, never
// to a terminal. RunCli checks that every byte was written.
int WriteToStdout(const pellum::SavePlan& plan, const std::vector<common::Path>& inputs) {
  for (const common::Path& input : inputs) {
    if (common::StdoutIs(input)) {
      return ExitWith("cannot write standard output: it is the input " + Quoted(common::PathText(input)), 1);
    }
  }
  common::RefuseBinaryToTerminal();
  std::array<std::span<const std::uint8_t>, 3> pieces;
  std::string error;
  if (!pellum::SavedPieces(plan, pellum::EmbeddedLoaderImage(plan.loader), pieces, error)) return ExitWith(error, 1);
  for (const std::span<const std::uint8_t> piece : pieces) {
    std::cout.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
  }
  return 0;
}

int RunSave(const std::vector<std::string>& args) {
  static constexpr common::CliOption options_taken[] = {
      kLoaderOption,    {"--option", true},       {"--range", true},   {"--model", true},
      kCatalogueOption, {"--output", true, "-o"}, common::kQuietOption};
  const common::CliArgs parsed = common::ParseCliArgs(args, "save", options_taken, {});
  pellum::OptionStates options;
  const pellum::LoaderKind loader = LoaderOf(parsed);
  std::vector<std::size_t> ticks;
  for (const std::string& key : parsed.All("--option")) ticks.push_back(OptionKey(key));
  std::vector<std::pair<std::size_t, std::string>> ranges;
  for (const std::string& v : parsed.All("--range")) {
    const auto eq = v.find('=');
    if (eq == std::string::npos) throw UsageError{"--range takes KEY=TEXT, not " + Quoted(v)};
    ranges.emplace_back(OptionKey(v.substr(0, eq)), v.substr(eq + 1));
  }
  const std::optional<std::string> output = parsed.Last("--output");
  const std::optional<std::string> model = parsed.Last("--model");
  const std::optional<std::string> catalogue = parsed.Last("--catalogue");
  const bool quiet = parsed.Has("--quiet");
  if (!output || output->empty()) throw UsageError{"save needs -o FILE"};
  if (catalogue && !model) throw UsageError{"--catalogue is used only with --model"};

  pellum::SavePlan plan;
  std::vector<common::Path> inputs;  // the files the loader is made from: never written over
  if (!model) {
    for (const std::size_t t : ticks) options[t].ticked = true;
    for (const auto& [key, text] : ranges) options[key].text = text;
    plan = pellum::PlanSave(loader, options);
  } else {
    for (const auto& [key, text] : ranges) {
      if (key != pellum::kCustomMemory) {
        throw UsageError{"with --model only the Custom range can be given, not " +
                         std::string(pellum::kOptions[key].key)};
      }
    }
    const LoadedCatalogue loaded = LoadCatalogue(catalogue);
    inputs.push_back(common::Path(loaded.path));
    pellum::PatcherState state = StateAfterPicking(loaded, loader, *model);
    for (const auto& [key, text] : ranges) state.options[key].text = text;
    for (const std::size_t t : ticks) {
      auto& o = state.options[t];
      if (!o.enabled) {
        throw Failure{"the option " + Quoted(pellum::kOptions[t].caption) + " is disabled for " + Quoted(*model) +
                      (o.text.empty() ? ": the catalogue gives it an empty range" : " with this loader")};
      }
      o.ticked = true;  // ticked by the click, never unticked: naming an option twice keeps it
      pellum::ApplyOptionClick(state, t);
    }
    plan = pellum::PlanSave(state.loader, state.options);
  }
  if (plan.action != pellum::SaveAction::AskAndWrite) {
    return ExitWith(std::string(pellum::kMistakeText) + " (" + plan.reason + ")", 1);
  }
  std::string error;
  if (*output == "-") return WriteToStdout(plan, inputs);
  const auto path = common::PathFromText(*output);
  if (!common::CheckNotAnInput(path, inputs, error)) return ExitWith(error, 1);
  bool written = false;
  {
    // The write takes a moment: Ctrl-C, SIGTERM or SIGHUP meanwhile lets it finish (or fail)
    // whole, so that no temporary file is left behind.
    const common::InterruptScope interrupts;
    written = pellum::WriteSavePlan(plan, pellum::EmbeddedLoaderImage(plan.loader), path, error);
  }
  if (!written) return ExitWith(error, 1);
  if (!quiet) std::cout << pellum::kSuccessText << ": " << common::EscapeControls(*output) << "\n";
  return 0;
}

// The catalogue for `show`: the one given (which must be readable), or the default one when there
// is one (none there, or a folder in its place, names no models).
std::optional<pellum::Catalogue> CatalogueForShow(const std::optional<std::string>& given) {
  if (!given && !pellum::Catalogue::ExistsAt(DefaultCataloguePath())) return std::nullopt;
  return LoadCatalogue(given).catalogue;
}

void PrintReportJson(const std::string& file, const pellum::LoaderReport& report) {
  Json out;
  out["file"] = file;
  out["loader"] = pellum::LoaderKey(report.loader);
  out["size"] = report.size;
  out["matches_image"] = report.MatchesImage();
  out["differing_bytes"] = report.differing_bytes;
  out["first_difference"] = report.first_difference ? Json(*report.first_difference) : Json(nullptr);
  out["entries"] = Json::array();
  for (const auto& e : report.entries) {
    Json models = Json::array();
    for (const auto& m : e.models) models.push_back({{"model", m.model}, {"option", pellum::kOptions[m.option].key}});
    out["entries"].push_back({{"entry", e.entry},
                              {"option", e.option ? Json(pellum::kOptions[*e.option].key) : Json(nullptr)},
                              {"start", e.start},
                              {"end", e.end},
                              {"size", e.size},
                              {"models", std::move(models)}});
  }
  out["warnings"] = Json::array();
  for (const auto& w : report.warnings) out["warnings"].push_back(pellum::LoaderWarningText(w, report.loader));
  PrintJson(out);
}

int RunShow(const std::vector<std::string>& args) {
  static constexpr common::CliOption options[] = {kCatalogueOption, kJsonOption};
  const common::CliArgs parsed = common::ParseCliArgs(args, "show", options, {1, "one FILE"});
  const std::optional<std::string> file =
      parsed.operands.empty() ? std::nullopt : std::optional<std::string>(parsed.operands[0]);
  const std::optional<std::string> catalogue = parsed.Last("--catalogue");
  const bool json = parsed.Has("--json");
  if (!file) throw UsageError{"show needs FILE.bin"};
  std::string error;
  const auto bytes = pellum::ReadLoaderFile(common::PathFromText(*file), error);
  if (!bytes) throw Failure{error};
  const std::optional<pellum::Catalogue> models = CatalogueForShow(catalogue);
  const pellum::LoaderReport report =
      pellum::ReadLoaderReport(*bytes, pellum::EmbeddedLoaderImage(pellum::LoaderKind::Kelmo),
                               pellum::EmbeddedLoaderImage(pellum::LoaderKind::Tarvy), models ? &*models : nullptr);
  if (report.error != pellum::LoaderReportError::None) {
    throw Failure{pellum::LoaderReportErrorText(report, common::EscapeControls(*file))};
  }
  if (json) {
    PrintReportJson(*file, report);
  } else {
    std::cout << pellum::LoaderReportText(report, common::EscapeControls(*file)) << std::flush;
  }
  return 0;
}

int Run(const std::vector<std::string>& args) {
  static const common::CliCommand commands[] = {
      {"save", RunSave}, {"models", RunModels}, {"ranges", RunRanges}, {"show", RunShow}};
  return common::RunCli({"pellum-cli", kVersion, kHelp, commands}, args);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return Run(common::ArgsFromWide(argc, argv)); }
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
