#include "extractor/extraction.h"

#include <memory>

#include "common/disk_space.h"
#include "common/file_io.h"
#include "extractor/space_guard.h"
#include "extractor/superfile.h"

namespace ostrel {

namespace {

// False, with the first failure in `result`, when some slot's target cannot be replaced.
bool CheckTargets(std::span<const ExtractionSlot> slots, ExtractResult& result) {
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::string error;
    if (!common::CheckReplaceable(common::PathFromText(slots[i].output_path), error)) {
      result.error = ExtractError::OutputFailed;
      result.detail = error;
      result.outputs[i].error = error;
      return false;
    }
  }
  return true;
}

}  // namespace

ExtractResult ExtractSuperfile(std::span<const ExtractRow> rows, std::string_view file_name_text,
                               ExtractObserver* observer, std::string_view output_base) {
  ExtractResult result;
  const std::vector<ExtractionSlot> slots =
      output_base.empty() ? MakeSlots(rows, file_name_text) : MakeSlotsAt(rows, output_base);
  for (const ExtractionSlot& slot : slots) result.outputs.push_back({slot.name, slot.output_path, 0, false, kNotWrittenText});

  const common::Path path = common::PathFromText(file_name_text);
  common::InputFile input;
  SuperfileHead head;
  switch (OpenSuperfile(path, input, head, result.detail)) {
    case SuperfileError::None: break;
    case SuperfileError::NoSuchFile:
      result.error = ExtractError::NoSuchFile;
      result.detail = "no such file: \"" + std::string(file_name_text) + "\"";
      return result;
    case SuperfileError::NotASuperfile:
      result.error = ExtractError::NotASuperfile;
      return result;
  }
  if (const auto shared = FindSharedOutputPath(slots)) {
    result.error = ExtractError::SharedOutput;
    result.detail = "two code groups would be written to \"" + *shared + "\"";
    for (OutputReport& out : result.outputs) {
      if (SameOutputPath(out.path, *shared)) out.error = result.detail;
    }
    return result;
  }

  // A target that could never be replaced (a folder in its place, a read-only file) ends the run
  // before anything is created.
  if (!CheckTargets(slots, result)) return result;

  // Every output is created before the scan; one that fails ends the run. The files grow only
  // as far as their volume can take them.
  const common::Path folder = common::PathFromText(slots.empty() ? "" : slots[0].output_path).parent_path();
  SpaceGuard guard([folder] { return common::SpaceOf(folder); });
  std::vector<common::AtomicFile> files(slots.size());
  std::vector<std::unique_ptr<AtomicFileTarget>> file_targets;
  std::vector<std::unique_ptr<SpaceGuardedTarget>> targets;
  std::vector<ImageTarget*> target_ptrs;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::string error;
    if (!files[i].Open(common::PathFromText(slots[i].output_path), error)) {
      for (auto& f : files) f.Abort();
      result.error = ExtractError::OutputFailed;
      result.detail = error;
      result.outputs[i].error = error;
      return result;
    }
    file_targets.push_back(std::make_unique<AtomicFileTarget>(files[i]));
    targets.push_back(std::make_unique<SpaceGuardedTarget>(*file_targets.back(), guard, rows[slots[i].row].cg, slots[i].output_path));
    target_ptrs.push_back(targets.back().get());
  }

  FileSource source(input);
  result.scanned = true;
  TargetScan scan = ExtractToTargets(source, slots, target_ptrs, observer);
  result.bad = scan.bad;
  for (std::size_t i = 0; i < slots.size(); ++i) result.outputs[i].bytes = scan.lengths[i];

  if (scan.failed_slot >= 0 || scan.end != ScanEnd::Finished) {
    for (auto& f : files) f.Abort();
    if (scan.failed_slot >= 0) {
      result.error = ExtractError::OutputFailed;
      result.detail = scan.error;
      result.outputs[static_cast<std::size_t>(scan.failed_slot)].error = scan.error;
    } else if (scan.end == ScanEnd::Stopped) {
      result.error = ExtractError::Stopped;
      result.detail = kStoppedText;
      for (OutputReport& out : result.outputs) out.error = kStoppedText;
    } else {
      result.error = ExtractError::ReadFailed;
      result.detail = "cannot read \"" + std::string(file_name_text) + "\" to its end";
    }
    return result;
  }

  // All files flushed first and the targets looked at again, so that a failure found now still
  // leaves every existing file as it was; only then is each moved into place.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::string error;
    if (!files[i].Finish(error, common::Durability::Cache)) {
      for (auto& f : files) f.Abort();
      result.error = ExtractError::OutputFailed;
      result.detail = error;
      result.outputs[i].error = error;
      return result;
    }
  }
  if (!CheckTargets(slots, result)) {
    for (auto& f : files) f.Abort();
    return result;
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::string error;
    if (files[i].Publish(error)) {
      result.outputs[i].ok = true;
      result.outputs[i].error.clear();
    } else {
      result.outputs[i].error = error;
      if (result.error == ExtractError::None) {
        result.error = ExtractError::OutputFailed;
        result.detail = error;
      }
    }
  }
  return result;
}

std::string ElapsedText(std::uint32_t t0_ms, std::uint32_t t1_ms) {
  const std::uint32_t s = (t1_ms - t0_ms) / 1000;
  return "Time: " + std::to_string(s / 60) + " min " + std::to_string(s % 60) + " sec";
}

}  // namespace ostrel
