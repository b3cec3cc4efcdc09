// libFuzzer target for the range texts of the patcher: ParseAddressRange on any text, and the save
// plan's use of it, checked against a plain reading of the rules (range_model.h).
//
// The input is the range text. What must hold, besides no crash or bad access:
// - ParseAddressRange reads exactly the 17-character texts whose 16 address characters are hex
//   digits, giving the model's bytes, and refuses every other text;
// - the save plan writes a ticked option's range only when it is read and its start is not above
//   its end, with the model's bytes, under either loader, and refuses it otherwise;
// - a range formatted (any separator, either case) and parsed back is the same range, and a
//   strict text parsed and formatted again is the same text but for case.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "common/ascii.h"
#include "common/hex.h"
#include "patcher/address_range.h"
#include "patcher/save_plan.h"
#include "range_model.h"

namespace {

using namespace pellum;

// One option ticked with `text`; under Kelmo a later option is ticked too, with a text that is
// never a range, to show that the first ticked one is used.
void CheckPlans(std::string_view text, std::size_t option) {
  const auto want = fuzz_model::Range(text);
  const bool taken = want.has_value() && fuzz_model::StartNotAboveEnd(*want);

  OptionStates kelmo;
  kelmo[option] = {.ticked = true, .text = std::string(text)};
  if (option + 1 < kOptionCount) kelmo[option + 1] = {.ticked = true, .text = "not a range"};
  const SavePlan k = PlanSave(LoaderKind::Kelmo, kelmo);
  if (taken) {
    Check(k.action == SaveAction::AskAndWrite && k.loader == LoaderKind::Kelmo);
    Check(k.default_name == kKelmoDefaultName);
    Check(k.patch.size() == 8 && std::equal(k.patch.begin(), k.patch.end(), want->begin()));
  } else {
    Check(k.action == SaveAction::ShowError && k.patch.empty() && !k.reason.empty());
  }

  // Tarvy: a code-group option with the text, and another one with the default range.
  const std::size_t group = option % kCodeGroupOptionCount;
  const std::size_t other = (group + 1) % kCodeGroupOptionCount;
  OptionStates tarvy;
  tarvy[group] = {.ticked = true, .text = std::string(text)};
  tarvy[other] = {.ticked = true, .text = std::string(kDefaultRangeText)};
  const SavePlan t = PlanSave(LoaderKind::Tarvy, tarvy);
  if (taken) {
    Check(t.action == SaveAction::AskAndWrite && t.loader == LoaderKind::Tarvy);
    Check(t.default_name == kTarvyDefaultName);
    std::array<std::uint8_t, 160> table;
    table.fill(0xFF);
    std::copy(want->begin(), want->end(), table.begin() + 8 * kOptions[group].tarvy_slot);
    std::fill_n(table.begin() + 8 * kOptions[other].tarvy_slot, 8, 0x00);
    Check(t.patch.size() == table.size() && std::equal(t.patch.begin(), t.patch.end(), table.begin()));
  } else {
    Check(t.action == SaveAction::ShowError && t.patch.empty());
  }

  // No loader: nothing at all.
  const SavePlan none = PlanSave(std::nullopt, kelmo);
  Check(none.action == SaveAction::Nothing && none.patch.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The parser against the model.
  const auto got = ParseAddressRange(text);
  const auto want = fuzz_model::Range(text);
  Check(got == want);
  const bool strict = got.has_value();

  CheckPlans(text, size == 0 ? 0 : data[0] % kOptionCount);

  // A strict text parsed and formatted again: the same text, but for case.
  if (strict) {
    const std::string again = fuzz_model::FormatRange(*got, text[8], false);
    Check(common::EqualIgnoringAsciiCase(again, text));
  }

  // Round trips of the first 8 bytes as a range: formatted with any separator and either case
  // (also by common::Hex8, as the listing writes addresses), then parsed back.
  std::array<std::uint8_t, 8> range{};
  std::memcpy(range.data(), data, std::min<std::size_t>(size, 8));
  const char separator = size > 8 ? static_cast<char>(data[8]) : '-';
  const bool lower = size > 9 && (data[9] & 1);
  std::string formatted = fuzz_model::FormatRange(range, separator, lower);
  const auto word = [&](std::size_t at) {
    return std::uint32_t{range[at]} << 24 | std::uint32_t{range[at + 1]} << 16 | std::uint32_t{range[at + 2]} << 8 |
           range[at + 3];
  };
  const std::string by_hex8 = common::Hex8(word(0)) + separator + common::Hex8(word(4));
  for (const std::string& t : {formatted, by_hex8}) {
    Check(ParseAddressRange(t) == range);
    CheckPlans(t, size > 10 ? data[10] % kOptionCount : 0);
  }
  return 0;
}
