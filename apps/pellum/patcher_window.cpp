#include "patcher_window.h"

#include "common/file_io.h"
#include "common/program.h"
#include "control_ids.h"
#include "patcher/loader.h"
#include "patcher/loader_report.h"
#include "patcher/save_plan.h"
#include "win32/app.h"
#include "win32/dialogs.h"
#include "win32/menu.h"
#include "win32/text.h"

#include "po_version.h"

namespace pellum {
namespace {

constexpr wchar_t kClassName[] = L"PellumPatcherWindow";
// The version in the caption is the one that --version and the version resource show.
constexpr wchar_t kTitle[] = L"Pellum v" PO_PELLUM_VERSION L" by the Pellum team";
constexpr wchar_t kCopyright[] = L"Copyright (C) the Pellum team";
constexpr wchar_t kDescription[] =
    L"This program to correct the loader from Kelmo or Tarvy on erasing of memory and to keep it and also shows "
    L"code groups for various models or platforms of the telephone Motorola\r\n";
constexpr wchar_t kShowLoaderItem[] = L"Show a loader file...";
constexpr wchar_t kShowLoaderTitle[] = L"Show a loader file";
constexpr wchar_t kShowLoaderFilter[] = L"Loader (*.bin)|*.bin|All Files (*.*)|*.*";
constexpr wchar_t kAboutDescription[] =
    L"This program to correct the loader from Kelmo\r\n"
    L"on erasing of memory and to keep it and also\r\n"
    L"shows code groups for various models or\r\n"
    L"platforms of the telephone Motorola";

// The layout, in pixels at 96 DPI (Placements() below lists every control; win32::Scale takes the
// figures to the window's DPI).
constexpr int kClientWidth = 311;
// The description, the lowest control, ends at 380 + 70 = 450, which leaves 5 pixels below it.
constexpr int kClientHeight = 455;
// The first nine rows are 24 pixels apart, so a height of 22 leaves a gap of 2 between neighbours.
constexpr int kRowHeight = 22;
// Tops of the options and of their range fields, by row; Full Memory stands one pixel higher.
constexpr std::array<int, kOptionCount> kOptionTop{70, 94, 118, 142, 166, 190, 214, 238, 262, 292, 318};
// The last row ends at 318 + 22 = 340, inside the group box's height of 349. A further row needs a
// taller box, and the buttons and the description moved down with it.
constexpr std::array<int, kOptionCount> kRangeTop{70, 94, 118, 142, 166, 190, 214, 238, 262, 293, 318};
// The height of an opened drop-down list.
constexpr int kDropHeight = 200;

}  // namespace

// Destroys the window in the destructor's body, while the control members that belong to it still
// exist; members are destructed only after the body has run.
PatcherWindow::~PatcherWindow() { Destroy(); }

// Pairs each control with its rectangle (left, top, width, height) in 96 DPI pixels. The About
// button's right edge, 216 + 89 = 305, lines up with the group box's, 8 + 297 = 305; change them
// together.
std::vector<win32::Placement> PatcherWindow::Placements() const {
  std::vector<win32::Placement> layout = {
      {&group_, {8, 0, 297, 349}},
      {&loader_label_, {8, 18, 0, 0}},  // then sized to its text
      {&model_label_, {8, 44, 0, 0}},
      {&loader_box_, {136, 16, 153, kDropHeight}},
      {&model_box_, {136, 42, 153, kDropHeight}},
      {&save_, {8, 354, 89, kRowHeight}},
      {&about_, {216, 354, 89, kRowHeight}},
      {&description_, {2, 380, 306, 70}},
  };
  // Both top tables are indexed by the same row as options_ and ranges_, so a new option needs an
  // entry in each table.
  for (std::size_t row = 0; row < kOptionCount; ++row) {
    layout.push_back({&options_[row], {8, kOptionTop[row], 125, kRowHeight}});
    layout.push_back({&ranges_[row], {136, kRangeTop[row], 153, kRowHeight}});
  }
  return layout;
}

// The labels are sized after the placing, because Placements() gives them a width and height of 0
// and they would otherwise have no area.
void PatcherWindow::LayOut() {
  LayOutControls(Placements());
  loader_label_.SizeToText();
  model_label_.SizeToText();
}

// Placements() holds unscaled figures, so laying out again from them takes up the new DPI without
// adding up rounding errors from earlier changes.
void PatcherWindow::OnDpiChanged() { LayOut(); }

// Returns false at the first step that fails. The controls need the main window's handle, and
// StartUp() needs the model box and the range fields to exist.
bool PatcherWindow::Build() {
  // A dialog-like frame: no minimize or maximize box, no sizing border, no icon.
  win32::MainWindowSpec spec = win32::DialogFrameSpec();
  spec.class_name = kClassName;
  spec.caption = kTitle;
  spec.left = 192;
  spec.top = 114;
  spec.client_width = kClientWidth;
  spec.client_height = kClientHeight;
  if (!Create(spec)) return false;
  win32::LoadCommonControls();
  if (!CreateControls()) return false;
  LayOut();
  StartUp();
  const win32::MenuItem system_items[] = {{ids::kShowLoader, kShowLoaderItem, true}};
  if (!win32::AppendToSystemMenu(Handle(), system_items)) return false;
  // Ctrl+S arrives in OnCommand() as kSaveKey with code 1, and not as a click on the Save button.
  static constexpr ACCEL kKeys[] = {{FVIRTKEY | FCONTROL, 'S', ids::kSaveKey}};
  return SetAccelerators(kKeys);
}

// Once ok is false, each later `ok && ...` skips its Create call and the loops end, so one failure
// stops the rest and the function returns false.
bool PatcherWindow::CreateControls() {
  HWND main = Handle();
  // Each control is made without a place; LayOut() puts them where they belong.
  const HFONT font = ControlFont();
  bool ok = group_.Create(main, ids::kGroup, L"CodeGroup", {}, font);
  if (!ok) return false;
  // The group box is the parent of the controls inside it; a BUTTON keeps their notifications to
  // itself unless it passes them on.
  ok = MakeContainer(group_);
  HWND group = group_.Handle();

  ok = ok && loader_label_.Create(group, ids::kLoaderLabel, L"Loader Type", {}, font);
  ok = ok && model_label_.Create(group, ids::kModelLabel, L"Model or Platform", {}, font);

  const DWORD range_style = WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY | ES_UPPERCASE;
  for (std::size_t row = 0; row < kOptionCount && ok; ++row) {
    // Only the Custom row can be typed into; the other fields are read-only and show what the
    // state gives them.
    const DWORD style = row == kCustomMemory ? (WS_TABSTOP | ES_AUTOHSCROLL) : range_style;
    ok = ranges_[row].Create(group, ids::kFirstRange + static_cast<int>(row), win32::Utf8ToWide(kDefaultRangeText), {},
                             font, style);
    ranges_[row].SetLimit(0);  // no maximum length
    // Both records start as the text the field was created with, so that ReadControls() does not
    // take the default for typed text and ShowState() does not write it again.
    shown_text_[row] = std::string(kDefaultRangeText);
    shown_wide_[row] = win32::Utf8ToWide(kDefaultRangeText);
  }

  const DWORD list_style = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
  ok = ok && loader_box_.Create(group, ids::kLoaderBox, {}, font, list_style);
  ok = ok && model_box_.Create(group, ids::kModelBox, {}, font, list_style);
  if (!ok) return false;
  // The items go in by index, since ReadControls() turns the selected index back into a loader
  // with LoaderKindOfItem().
  for (std::size_t i = 0; i < kLoaderTypeItems.size(); ++i) {
    loader_box_.InsertString(static_cast<int>(i), win32::Utf8ToWide(kLoaderTypeItems[i]));
  }
  loader_box_.SetSelection(0);
  // The model box has no items yet; StartUp() fills it and sets the selection from the state.
  model_box_.SetSelection(0);

  for (std::size_t row = 0; row < kOptionCount && ok; ++row) {
    ok = options_[row].Create(group, ids::kFirstOption + static_cast<int>(row),
                              win32::Utf8ToWide(kOptions[row].caption), {}, font, WS_TABSTOP);
  }

  ok = ok && save_.Create(main, ids::kSave, L"Save", {}, font, WS_TABSTOP);
  ok = ok && about_.Create(main, ids::kAbout, L"About", {}, font, WS_TABSTOP);
  ok = ok && description_.Create(main, ids::kDescription, kDescription, {}, font, ES_MULTILINE | ES_READONLY);
  if (!ok) return false;

  const auto hand = win32::Cursor::Hand;
  for (const win32::Window* w :
       {static_cast<const win32::Window*>(&save_), static_cast<const win32::Window*>(&about_)}) {
    SetControlCursor(w->Handle(), hand);
  }
  for (const win32::ComboBox* box : {&loader_box_, &model_box_}) {
    SetControlCursor(box->Handle(), hand);
    SetControlBackground(box->Handle(), COLOR_WINDOW);
    // The list and the item window are parts of the combo box with handles of their own, so each
    // is given its look separately, and skipped when there is no handle.
    if (HWND list = box->ListWindow()) {
      SetControlCursor(list, hand);
      SetControlBackground(list, COLOR_WINDOW);
    }
    if (HWND item = box->ItemWindow()) SetControlBackground(item, COLOR_WINDOW);
  }
  for (const win32::CheckBox& option : options_) SetControlCursor(option.Handle(), hand);
  for (const win32::Edit& range : ranges_) SetControlBackground(range.Handle(), COLOR_WINDOW);
  SetControlCursor(description_.Handle(), win32::Cursor::Arrow);
  SetControlBackground(description_.Handle(), COLOR_BTNFACE);
  return true;
}

// Reads the file afresh on each call, so an edited catalogue counts from the next selection change
// on. It also updates text_kind_, on which FromCatalogue() depends; when the read fails, the
// previous kind stays.
std::optional<Catalogue> PatcherWindow::ReadCatalogue() {
  auto catalogue = Catalogue::Load(catalogue_path_);  // shows no message, whatever stands there
  if (catalogue) text_kind_ = catalogue->Text();
  return catalogue;
}

// Call it after ReadCatalogue(), with bytes from that catalogue: the same bytes give different
// characters as ANSI and as UTF-8.
std::wstring PatcherWindow::FromCatalogue(const std::string& text) const {
  return text_kind_ == CatalogueText::Utf8 ? win32::Utf8ToWide(text) : win32::AnsiToWide(text);
}

void PatcherWindow::StartUp() {
  SetText(kTitle);
  catalogue_path_ = CataloguePathFor(common::ProgramFile());
  const auto catalogue = ReadCatalogue();
  // Without a readable catalogue the list is filled from a null pointer, and start-up goes on
  // without a message.
  FillModelList(state_, catalogue ? &*catalogue : nullptr);
  model_box_.ResetContent();
  for (std::size_t i = 0; i < state_.models.size(); ++i) {
    model_box_.InsertString(static_cast<int>(i), FromCatalogue(state_.models[i]));
  }
  model_box_.SetSelection(state_.model_index);
  ShowState();
}

// Brings state_ up to date with the controls. A range text is copied only when it differs from
// what was last shown, so untouched catalogue text keeps its original bytes instead of going
// through a conversion and back.
void PatcherWindow::ReadControls() {
  for (std::size_t row = 0; row < kOptionCount; ++row) {
    state_.options[row].ticked = options_[row].Checked();
    std::wstring text = ranges_[row].Text();
    if (text != shown_wide_[row]) {  // typed by the user
      state_.options[row].text = win32::WideToUtf8(text);
      // Typed text is stored as UTF-8, whatever the catalogue's kind. Recording it as shown keeps
      // ShowState() from passing it to FromCatalogue(), which under an ANSI catalogue would turn
      // the two UTF-8 bytes of one accented letter into two characters.
      shown_text_[row] = state_.options[row].text;
      shown_wide_[row] = std::move(text);
    }
  }
  state_.loader = LoaderKindOfItem(loader_box_.Selection());  // a drop-down list: no text of its own
  state_.model_index = model_box_.Selection();
}

// Writes only what differs from the controls. A range field is compared by its state text, and
// both records are renewed before the field is set, so the next ReadControls() finds no change.
void PatcherWindow::ShowState() {
  for (std::size_t row = 0; row < kOptionCount; ++row) {
    const OptionState& option = state_.options[row];
    if (options_[row].Checked() != option.ticked) options_[row].SetChecked(option.ticked);
    if (options_[row].Enabled() != option.enabled) options_[row].SetEnabled(option.enabled);
    if (option.text != shown_text_[row]) {
      shown_text_[row] = option.text;
      shown_wide_[row] = FromCatalogue(option.text);
      ranges_[row].SetText(shown_wide_[row]);
    }
  }
}

// Control notifications, menu picks and accelerators all arrive here, told apart by id and code.
// Option ids are the first id plus the row: 113 is row 113 - 110 = 3. Edits in the range fields
// have no branch; their text is fetched by the next ReadControls().
void PatcherWindow::OnCommand(int id, int code, HWND /*control*/) {
  // Ctrl+S (an accelerator: code 1) as the Save button, which it stands for.
  if ((id == ids::kSave && code == win32::Button::kClicked) || (id == ids::kSaveKey && code == 1)) {
    OnSave();
  } else if (id == ids::kShowLoader && code == 0) {  // the context menu's item
    OnShowLoader();
  } else if (id == ids::kAbout && code == win32::Button::kClicked) {
    OnAbout();
  } else if ((id == ids::kLoaderBox || id == ids::kModelBox) && code == win32::ComboBox::kSelectionChanged) {
    OnSelectionChanged();
  } else if (id >= ids::kFirstOption && id < ids::kFirstOption + static_cast<int>(kOptionCount) &&
             code == win32::CheckBox::kClicked) {
    OnOptionClicked(static_cast<std::size_t>(id - ids::kFirstOption));
  }
}

void PatcherWindow::OnOptionClicked(std::size_t row) {
  ReadControls();  // the click has already toggled the box
  ApplyOptionClick(state_, row);
  ShowState();
}

// The controls are read first, so that the state holds the new loader and model when the catalogue
// is applied to it.
void PatcherWindow::OnSelectionChanged() {
  ReadControls();
  const auto catalogue = ReadCatalogue();
  ApplySelectionChange(state_, catalogue ? &*catalogue : nullptr);
  ShowState();
}

void PatcherWindow::OnSave() {
  ReadControls();
  const SavePlan plan = PlanSave(state_.loader, state_.options);
  switch (plan.action) {
    case SaveAction::Nothing: return;
    case SaveAction::ShowError: win32::ShowErrorBox(Handle(), win32::Utf8ToWide(kMistakeText)); return;
    case SaveAction::AskAndWrite: break;
  }

  win32::FileDialogSpec dialog;
  dialog.owner = Handle();
  dialog.title = win32::Utf8ToWide(kSaveDialogTitle);
  dialog.filter = win32::Utf8ToWide(kSaveDialogFilter);
  dialog.file_name = win32::Utf8ToWide(plan.default_name);  // offered afresh on every run
  dialog.flags = OFN_OVERWRITEPROMPT | OFN_NONETWORKBUTTON | OFN_NOREADONLYRETURN | OFN_EXPLORER | OFN_LONGNAMES |
                 OFN_ENABLESIZING;
  const win32::FileDialogResult chosen = win32::RunSaveDialog(dialog);
  if (chosen.outcome == win32::DialogOutcome::Cancelled) return;
  if (chosen.outcome == win32::DialogOutcome::Failed) {
    win32::ShowErrorBox(Handle(), win32::DialogFailedText(L"save", chosen));
    return;
  }

  // The loader never takes the place of the catalogue it was made from.
  const common::Path target(chosen.path);
  std::string error;
  if (!common::CheckNotAnInput(target, {&catalogue_path_, 1}, error)) {
    win32::ShowErrorBox(Handle(), win32::Utf8ToWide(error));
    return;
  }
  const auto image = win32::OwnResource(win32::Utf8ToWide(LayoutOf(plan.loader).resource_name).c_str());
  if (!WriteSavePlan(plan, image, target, error)) {
    win32::ShowErrorBox(Handle(), win32::Utf8ToWide(error));
    return;
  }
  win32::ShowInformationBox(Handle(), win32::Utf8ToWide(kSuccessText), win32::Utf8ToWide(kSuccessTitle));
}

// Returns true with result set for a message dealt with here, and false to leave it to the base
// class.
bool PatcherWindow::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // Windows uses the low four bits of a system command itself, so they are masked off: 0x0203 &
  // 0xFFF0 gives 0x0200, which is kShowLoader. This is why that id must be a multiple of 16.
  if (msg == WM_SYSCOMMAND && (wp & 0xFFF0) == ids::kShowLoader) {
    OnShowLoader();
    result = 0;
    return true;
  }
  // A right click on the free area (the window itself, or the group box around the controls).
  const HWND clicked = reinterpret_cast<HWND>(wp);
  if (msg == WM_CONTEXTMENU && (clicked == Handle() || clicked == group_.Handle())) {
    std::optional<POINT> at = win32::ContextMenuPoint(lp);
    if (!at) {  // the keyboard: the client area's top left corner
      // The corner is in client coordinates, while the popup menu is placed in screen coordinates,
      // hence the conversion.
      POINT corner{Scaled(8), Scaled(8)};
      ClientToScreen(Handle(), &corner);
      at = corner;
    }
    const win32::MenuItem items[] = {{ids::kShowLoader, kShowLoaderItem, true}};
    win32::ShowPopupMenu(Handle(), items, *at);
    result = 0;
    return true;
  }
  return false;
}

void PatcherWindow::OnShowLoader() {
  win32::FileDialogSpec dialog;
  dialog.owner = Handle();
  dialog.title = kShowLoaderTitle;
  dialog.filter = kShowLoaderFilter;
  dialog.flags =
      OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING;
  const win32::FileDialogResult chosen = win32::RunOpenDialog(dialog);
  if (chosen.outcome == win32::DialogOutcome::Cancelled) return;
  if (chosen.outcome == win32::DialogOutcome::Failed) {
    win32::ShowErrorBox(Handle(), win32::DialogFailedText(L"open", chosen));
    return;
  }
  const std::string file = win32::WideToUtf8(chosen.path);
  std::string error;
  const auto bytes = ReadLoaderFile(common::Path(chosen.path), error);
  if (!bytes) {
    win32::ShowErrorBox(Handle(), win32::Utf8ToWide(error));
    return;
  }
  const auto image = [](LoaderKind kind) {
    return win32::OwnResource(win32::Utf8ToWide(LayoutOf(kind).resource_name).c_str());
  };
  const auto catalogue = ReadCatalogue();
  LoaderReport report =
      ReadLoaderReport(*bytes, image(LoaderKind::Kelmo), image(LoaderKind::Tarvy), catalogue ? &*catalogue : nullptr);
  if (report.error != LoaderReportError::None) {
    win32::ShowErrorBox(Handle(), win32::Utf8ToWide(LoaderReportErrorText(report, file)));
    return;
  }
  // The models' names are the catalogue's text (ANSI or UTF-8), the rest UTF-8.
  for (LoaderEntry& entry : report.entries) {
    for (ModelMatch& match : entry.models) match.model = win32::WideToUtf8(FromCatalogue(match.model));
  }
  win32::ShowInformationBox(Handle(), win32::Utf8ToWide(LoaderReportText(report, file)), kTitle);
}

void PatcherWindow::OnAbout() { win32::ShowAboutBox(Handle(), kTitle, kAboutDescription, kCopyright); }

}  // namespace pellum
