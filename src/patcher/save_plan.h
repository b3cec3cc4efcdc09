// The Save command's decision, as a plain function of the window's state: do nothing, refuse with
// the error box, or ask for a file (offering a default name) and write one loader with one patch.
// The window and pellum-cli both run this and only differ in how they ask and what they show.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/path.h"
#include "patcher/address_range.h"
#include "patcher/loader.h"
#include "patcher/options.h"

namespace pellum {

inline constexpr std::string_view kMistakeText = "Mistake of Code groups. Please repeat input of value";
inline constexpr std::string_view kSuccessText = "The loader is kept without mistakes";
inline constexpr std::string_view kSuccessTitle = "Information";
inline constexpr std::string_view kKelmoDefaultName = "LdrByKelmo.bin";
inline constexpr std::string_view kTarvyDefaultName = "LdrByTarvy.bin";
inline constexpr std::string_view kSaveDialogTitle = "Saving Loader";
inline constexpr std::string_view kSaveDialogFilter = "Ldr (*.bin; *.ldr)|*.bin; *.ldr|All Files (*.*)|*.*";

enum class SaveAction {
  Nothing,      // no loader is chosen: show nothing, write nothing
  ShowError,    // show kMistakeText in the error box, write nothing
  AskAndWrite,  // ask for a file offering `default_name`, then write `loader` with `patch`
};

struct SavePlan {
  SaveAction action = SaveAction::Nothing;
  LoaderKind loader = LoaderKind::Kelmo;
  std::string default_name;
  std::vector<std::uint8_t> patch;  // 8 bytes (Kelmo) or 160 bytes (Tarvy) for AskAndWrite
  std::string reason;               // for ShowError: which option and why, for command-line users
};

// No loader: nothing. Kelmo: the first ticked option in row order supplies the one range. Tarvy:
// every ticked code-group option fills its slot of the table of 20 ranges (all other slots FF);
// Full and Custom Memory are refused. Every range used must be one that ParseAddressRange reads, so
// a mistyped range is refused rather than saved with guessed values, and its start must not lie
// above its end (such a range erases nothing); its start may equal its end (one byte).
SavePlan PlanSave(std::optional<LoaderKind> loader, const OptionStates& options);

// The saved loader as three pieces: the image before the erase list, the plan's patch, the image
// after it. False, with the reason, when the program lacks the image or the patch does not fit.
bool SavedPieces(const SavePlan& plan, std::span<const std::uint8_t> image,
                 std::array<std::span<const std::uint8_t>, 3>& pieces, std::string& error);

// Writes the plan's loader, `image` with its patched area replaced by the plan's patch (exactly the
// layout's patch size), to `out`: the one way a patched loader is made. The file appears only
// complete: it is written to a temporary file beside `out` and moved over it at the end, so a
// failure leaves an existing file as it was and nothing else behind. An empty image, or one too
// short to hold the patched area and a tail, counts as missing. Returns false with one line in
// `error` naming the file (or the image) and the reason. For AskAndWrite plans only.
bool WriteSavePlan(const SavePlan& plan, std::span<const std::uint8_t> image, const common::Path& out,
                   std::string& error);

}  // namespace pellum
