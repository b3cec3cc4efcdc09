#include "extractor/extraction.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/disk_space.h"
#include "common/file_io.h"
#include "extractor/listing.h"
#include "common/quote.h"
#include "extractor/space_guard.h"
#include "extractor/superfile.h"

namespace ostrel {

namespace {

// Ends the run with `error`; `output`, when given, is the output that failed and keeps the reason.
bool EndRun(ExtractResult& result, ExtractError error, std::string detail, std::optional<std::size_t> output = {}) {
  result.error = error;
  result.detail = std::move(detail);
  if (output) result.outputs[*output].error = result.detail;
  return false;
}

// Opens the superfile, checks its magic and lists its code groups from the head it read; when
// the caller listed them before the run, they must still be those. A folder is not a superfile;
// `detail` says it is a folder.
bool OpenInput(const ExtractRequest& request, common::InputFile& input, ExtractResult& result) {
  SuperfileHead head;
  switch (OpenSuperfile(common::PathFromText(request.superfile), input, head, result.detail)) {
    case SuperfileError::None: break;
    case SuperfileError::NoSuchFile:
      return EndRun(result, ExtractError::NoSuchFile, "no such file: " + common::Quoted(request.superfile));
    case SuperfileError::Folder:
    case SuperfileError::NotASuperfile: return EndRun(result, ExtractError::NotASuperfile, result.detail);
  }
  if (request.listed && !RowsMatchHead(*request.listed, head)) {
    return EndRun(result, ExtractError::TableChanged,
                  "the code-group table of " + common::Quoted(request.superfile) +
                      " is not the one listed: the file changed since it was listed, or is another one");
  }
  result.rows = ListSuperfileBytes(head).rows;
  return true;
}

// The indices of the rows to extract; false when a number asked for is not listed.
bool ChooseRows(const ExtractRequest& request, std::span<const ListingRow> rows, std::vector<std::size_t>& chosen,
                ExtractResult& result) {
  if (request.every_code_group) {
    chosen = EveryRow(rows.size());
    return true;
  }
  for (const int number : request.code_groups) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const ListingRow& r) { return r.number == number; });
    if (row == rows.end()) {
      return EndRun(result, ExtractError::NotListed,
                    "code group " + std::to_string(number) + " is not in use in " + common::Quoted(request.superfile));
    }
    chosen.push_back(static_cast<std::size_t>(row - rows.begin()));
  }
  return true;
}

// Two slots writing one file, an output that is the superfile itself (by a link or another name),
// or a target that could never be replaced (a folder in its place, a read-only file) end the run
// before anything is created.
bool CheckOutputs(std::span<const ExtractionSlot> slots, const common::Path& superfile, ExtractResult& result) {
  if (const auto shared = FindSharedOutputPath(slots)) {
    EndRun(result, ExtractError::SharedOutput, "two code groups would be written to " + common::Quoted(*shared));
    for (OutputReport& out : result.outputs) {
      if (SameOutputPath(out.path, *shared)) out.error = result.detail;
    }
    return false;
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::string error;
    if (!common::CheckReplaceable(common::PathFromText(slots[i].output_path), error, {&superfile, 1})) {
      return EndRun(result, ExtractError::OutputFailed, error, i);
    }
  }
  return true;
}

// The run's code-group files, each behind a target that grows only as far as the volume can take
// it. Files that are not moved into place are removed when this goes (AtomicFile's destructor):
// every way a run can fail leaves existing files as they were.
class Outputs {
 public:
  // Creates every output; false, with the first failure in `result`, when one cannot be.
  bool Open(std::span<const ListingRow> rows, std::span<const ExtractionSlot> slots, const common::Path& superfile,
            ExtractResult& result) {
    if (slots.empty()) return true;
    const common::Path folder = common::PathFromText(slots[0].output_path).parent_path();
    guard_ = std::make_unique<SpaceGuard>([folder] { return common::SpaceOf(folder); });
    files_ = std::vector<common::AtomicFile>(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      std::string error;
      if (!files_[i].Open(common::PathFromText(slots[i].output_path), error, {&superfile, 1})) {
        return EndRun(result, ExtractError::OutputFailed, error, i);
      }
      file_targets_.push_back(std::make_unique<AtomicFileTarget>(files_[i]));
      targets_.push_back(std::make_unique<SpaceGuardedTarget>(
          *file_targets_.back(), *guard_, CodeGroupLabel(rows[slots[i].row].number), slots[i].output_path));
      target_ptrs_.push_back(targets_.back().get());
    }
    return true;
  }

  std::span<ImageTarget* const> Targets() const { return target_ptrs_; }

  // Flushes every file, then looks at the targets again, so that a failure found now still
  // leaves every existing file as it was; only then moves each into place.
  bool Publish(std::span<const ExtractionSlot> slots, const common::Path& superfile, ExtractResult& result) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
      std::string error;
      if (!files_[i].Finish(error, common::Durability::Cache))
        return EndRun(result, ExtractError::OutputFailed, error, i);
    }
    if (!CheckOutputs(slots, superfile, result)) return false;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      std::string error;
      if (files_[i].Publish(error)) {
        result.outputs[i].ok = true;
        result.outputs[i].error.clear();
      } else {
        // The target changed in the last moment: the others still go into place.
        result.outputs[i].error = error;
        if (result.error == ExtractError::None) {
          result.error = ExtractError::OutputFailed;
          result.detail = error;
        }
      }
    }
    return result.Ok();
  }

 private:
  std::unique_ptr<SpaceGuard> guard_;
  std::vector<common::AtomicFile> files_;
  std::vector<std::unique_ptr<AtomicFileTarget>> file_targets_;
  std::vector<std::unique_ptr<SpaceGuardedTarget>> targets_;
  std::vector<ImageTarget*> target_ptrs_;
};

// What the scan wrote and found; false, with the reason, when the scan did not finish.
bool ScanFinished(const TargetScan& scan, std::string_view superfile, ExtractResult& result) {
  result.bad = scan.bad;
  for (std::size_t i = 0; i < result.outputs.size(); ++i) result.outputs[i].bytes = scan.lengths[i];
  if (scan.failed_slot >= 0) {
    return EndRun(result, ExtractError::OutputFailed, scan.error, static_cast<std::size_t>(scan.failed_slot));
  }
  switch (scan.end) {
    case ScanEnd::Finished: return true;
    case ScanEnd::Stopped:
      for (OutputReport& out : result.outputs) out.error = kStoppedText;
      return EndRun(result, ExtractError::Stopped, kStoppedText);
    case ScanEnd::ReadFailed: return EndRun(result, ExtractError::ReadFailed, common::CannotReadToItsEnd(superfile));
  }
  return false;
}

// Why the images written may not be wholly what the superfile holds for their code groups.
std::vector<Problem> ExtractionProblems(std::uint64_t file_size, std::span<const ListingRow> rows,
                                        std::span<const ExtractionSlot> slots, const TargetScan& scan) {
  std::vector<Problem> problems = FileProblems(file_size, scan.tally, scan.bad);
  for (std::size_t s = 0; s < slots.size(); ++s) {
    const ExtractionSlot& slot = slots[s];
    if (slot.start > slot.end) continue;
    const int number = rows[slot.row].number;
    const std::uint64_t size = std::uint64_t{slot.end} - slot.start + 1;
    if (scan.lengths[s] == 0) {
      problems.push_back({.kind = ProblemKind::EmptyCodeGroup, .code_group = number});
    } else if (scan.lengths[s] > size) {
      problems.push_back({.kind = ProblemKind::PastEnd, .code_group = number, .bytes = scan.lengths[s] - size});
    }
    if (s >= scan.shadowed.size() || scan.shadowed[s] == 0) continue;
    for (std::size_t e = 0; e < s; ++e) {  // the first earlier slot whose range overlaps
      const ExtractionSlot& earlier = slots[e];
      if (earlier.start <= earlier.end && earlier.start <= slot.end && slot.start <= earlier.end) {
        problems.push_back({.kind = ProblemKind::Overlap,
                            .code_group = rows[earlier.row].number,
                            .other_code_group = number,
                            .bytes = scan.shadowed[s]});
        break;
      }
    }
  }
  SortProblems(problems);
  return problems;
}

}  // namespace

ExtractResult ExtractSuperfile(const ExtractRequest& request, ExtractObserver* observer) {
  ExtractResult result;
  common::InputFile input;
  std::vector<std::size_t> chosen;
  if (!OpenInput(request, input, result) || !ChooseRows(request, result.rows, chosen, result)) return result;
  const std::vector<ExtractionSlot> slots = MakeSlots(result.rows, chosen, request.output_base);
  for (const ExtractionSlot& slot : slots) {
    result.outputs.push_back({slot.name, slot.output_path, 0, false, kNotWrittenText, result.rows[slot.row].number});
  }

  const common::Path superfile = common::PathFromText(request.superfile);
  Outputs outputs;
  if (!CheckOutputs(slots, superfile, result) || !outputs.Open(result.rows, slots, superfile, result)) return result;
  result.scanned = true;
  FileSource source(input);
  const TargetScan scan = ExtractToTargets(source, slots, outputs.Targets(), observer);
  if (!ScanFinished(scan, request.superfile, result)) return result;
  result.problems = ExtractionProblems(source.Size(), result.rows, slots, scan);
  outputs.Publish(slots, superfile, result);
  return result;
}

}  // namespace ostrel
