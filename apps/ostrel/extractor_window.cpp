#include "extractor_window.h"

#include <chrono>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/hex.h"
#include "common/system_path.h"
#include "control_ids.h"
#include "extractor/code_group_names.h"
#include "extractor/listing.h"
#include "extractor/memory_map.h"
#include "extractor/run_report.h"
#include "extractor/superfile.h"
#include "run_report.h"
#include "win32/app.h"
#include "win32/dialogs.h"
#include "win32/menu.h"
#include "win32/shell.h"
#include "win32/text.h"

#include "po_version.h"

namespace ostrel {
namespace {

constexpr wchar_t kClassName[] = L"OstrelExtractorWindow";
// The version in the caption is the one that --version and the version resource show.
constexpr wchar_t kCaption[] = L"Ostrel v" PO_OSTREL_VERSION L" by the Ostrel team";
constexpr wchar_t kCopyright[] = L"Copyright (C) the Ostrel team";
constexpr wchar_t kAboutDescription[] = L"This program takes from a file flash (SHX) the CG, chosen by you";
constexpr wchar_t kOpenTitle[] = L"Opened SHX FIles";
constexpr wchar_t kOpenFilter[] = L"SHX FIle (*.shx)|*.shx|All Files (*.*)|*.*";
constexpr DWORD kOpenFlags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT |
                             OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING;

constexpr wchar_t kMapTitle[] = L"Save memory map";
constexpr wchar_t kMapFilter[] = L"SVG picture (*.svg)|*.svg|All Files (*.*)|*.*";
constexpr DWORD kMapFlags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN |
                            OFN_EXPLORER | OFN_LONGNAMES | OFN_ENABLESIZING;
constexpr wchar_t kOpenTip[] = L"Open a superfile";

// Posted by Build() to itself (PostCall): open the program's argument once the window is up.
constexpr int kOpenArgument = 1;

// How often a check lets the window take its messages: a small superfile is checked in one go,
// so that its warning follows the listing before the window takes anything else.
constexpr std::uint32_t kCheckPumpMs = 20;

// The layout, in pixels at 96 DPI (Placements() below lists every control; win32::Scale takes the
// figures to the window's DPI).
constexpr int kClientWidth = 386;
constexpr int kClientHeight = 340;
// Where the status label may stand in the lower group box, left of the buttons.
constexpr win32::Geometry kStatusArea{6, 15, 302, 20};

struct Column {
  const wchar_t* header;
  int width;
};
constexpr Column kColumns[] = {{L"", 20},      {L"# CG", 40}, {L"Name", 100},
                               {L"Start", 65}, {L"End", 65},  {L" Size (byte)", 70}};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// The progress bar of a run: its range in units that fit the bar, set anew when the total changes.
struct ProgressScale {
  std::uint64_t total = ~std::uint64_t{0};
  int shift = 0;

  void Show(win32::ProgressBar& bar, std::uint64_t done, std::uint64_t new_total) {
    if (new_total != total) {
      total = new_total;
      shift = ProgressShift(new_total);
      bar.SetRange(0, ProgressUnits(new_total, shift));
    }
    bar.SetPosition(ProgressUnits(done, shift));
  }
};

}  // namespace

// Shows the run in the window: the progress bar and the status label, and lets the window take
// its messages after each change, so that it repaints and hears a close request.
class ExtractorWindow::RunObserver final : public ExtractObserver {
 public:
  explicit RunObserver(ExtractorWindow& window) : window_(window) {}

  void Progress(std::uint64_t done, std::uint64_t total) override {
    scale_.Show(window_.progress_, done, total);
    window_.ProcessPendingMessages();
  }

  // "Extract: " and the name of the code group being written, "Extract: " alone between them.
  void Writing(const ExtractionSlot* slot) override {
    const std::wstring text = L"Extract: " + (slot ? win32::Utf8ToWide(slot->name) : std::wstring());
    if (window_.status_.Text() != text) window_.SetStatus(text);
    window_.ProcessPendingMessages();
  }

  bool KeepGoing() override { return !window_.stop_requested_; }

 private:
  ExtractorWindow& window_;
  ProgressScale scale_;
};

// The flags of a run (an extraction or a check) for as long as it lasts; they go back whatever
// happens, an exception included, and a close asked for during the run is carried out then.
class ExtractorWindow::RunScope {
 public:
  explicit RunScope(ExtractorWindow& window) : w_(window) {
    w_.running_ = true;
    w_.stop_requested_ = false;
    w_.close_after_run_ = false;
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  ~RunScope() {
    w_.running_ = false;
    w_.stop_requested_ = false;
    if (w_.close_after_run_ && w_.Handle() != nullptr) w_.PostClose();
  }

 private:
  ExtractorWindow& w_;
};

// Shows a check on the progress bar and lets the window take its messages every kCheckPumpMs,
// so that it repaints and hears a close request.
class ExtractorWindow::CheckObserver final : public ExtractObserver {
 public:
  explicit CheckObserver(ExtractorWindow& window) : window_(window), last_pump_(win32::TickCount()) {}

  // The bar is moved only when the window takes its messages: each move repaints it, which costs
  // more than the scan of a chunk.
  void Progress(std::uint64_t done, std::uint64_t total) override {
    const std::uint32_t now = win32::TickCount();
    if (now - last_pump_ < kCheckPumpMs) return;
    last_pump_ = now;
    scale_.Show(window_.progress_, done, total);
    window_.ProcessPendingMessages();
  }

  void Writing(const ExtractionSlot* /*slot*/) override {}  // a check writes nothing
  bool KeepGoing() override { return !window_.stop_requested_; }

 private:
  ExtractorWindow& window_;
  ProgressScale scale_;
  std::uint32_t last_pump_;
};

ExtractorWindow::~ExtractorWindow() { Destroy(); }

std::vector<win32::Placement> ExtractorWindow::Placements() const {
  // The code-group list fills the group box but for its caption (22 pixels), its frame (2) and a
  // margin of 2 on every side.
  return {
      {&code_group_, {6, 53, 377, 219}},
      {&list_, {4, 24, 377 - 8, 219 - 28}},
      {&lower_group_, {6, 273, 377, 64}},
      {&status_, {kStatusArea.left, kStatusArea.top, 0, 0}},  // then sized to its text
      {&extract_, {308, 13, 62, 22}},
      {&about_, {308, 37, 62, 22}},
      {&progress_, {5, 39, 299, 17}},
      {&shx_group_, {6, 5, 376, 48}},
      {&file_name_, {8, 16, 328, 22}},
      {&open_, {343, 16, 25, 22}},
  };
}

void ExtractorWindow::LayOut() {
  LayOutControls(Placements());
  for (int c = 0; c < kColumnCount; ++c) list_.SetColumnWidth(c, Scaled(kColumns[c].width));
  status_.SizeToText();
}

void ExtractorWindow::OnDpiChanged() { LayOut(); }

bool ExtractorWindow::Build() {
  // A dialog-like frame: no minimize or maximize box, no sizing border, no icon.
  win32::MainWindowSpec spec = win32::DialogFrameSpec();
  spec.class_name = kClassName;
  spec.caption = kCaption;
  spec.left = 193;  // replaced by the centring below
  spec.top = 114;
  spec.client_width = kClientWidth;
  spec.client_height = kClientHeight;
  win32::LoadCommonControls();
  if (!Create(spec)) return false;
  if (!CreateControls()) return false;
  LayOut();
  CentreOnScreen();
  win32::AcceptDroppedFiles(Handle());
  static constexpr ACCEL kKeys[] = {{FVIRTKEY | FCONTROL, 'O', ids::kOpenKey}};
  if (!SetAccelerators(kKeys)) return false;
  // Opened as Open would open it once the window shows, so that its error box has an owner.
  if (const auto args = win32::CommandLineArguments(); !args.empty() && !args.front().empty()) {
    argument_path_ = common::FullPath(args.front());
    PostCall(kOpenArgument);
  }
  return true;
}

bool ExtractorWindow::CreateControls() {
  HWND main = Handle();
  // Each group box is the parent of the controls inside it and passes their notifications on
  // (MakeContainer).
  // Each control is made without a place; LayOut() puts them where they belong.
  const HFONT font = ControlFont();
  bool ok = code_group_.Create(main, ids::kCodeGroup, L"Code Group", {}, font) && MakeContainer(code_group_);
  ok = ok && list_.Create(code_group_.Handle(), ids::kList, {}, font,
                          LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP);
  if (!ok) return false;
  list_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE |
                         LVS_EX_TWOCLICKACTIVATE | LVS_EX_DOUBLEBUFFER);
  list_.SetBackground(COLOR_WINDOW);
  for (int c = 0; c < kColumnCount && ok; ++c) {
    ok = list_.InsertColumn(c, kColumns[c].header, kColumns[c].width, LVCFMT_LEFT) == c;
  }

  ok = ok && lower_group_.Create(main, ids::kLowerGroup, L"", {}, font) && MakeContainer(lower_group_);
  ok = ok && status_.Create(lower_group_.Handle(), ids::kStatus, L"Status", {}, font, SS_LEFTNOWORDWRAP | SS_NOPREFIX);
  if (!ok) return false;
  ok = extract_.Create(lower_group_.Handle(), ids::kExtract, L"Exctract", {}, font, WS_TABSTOP) &&
       about_.Create(lower_group_.Handle(), ids::kAbout, L"About", {}, font, WS_TABSTOP) &&
       progress_.Create(lower_group_.Handle(), ids::kProgress, {});
  if (!ok) return false;
  progress_.SetRange(0, 100);
  progress_.SetPosition(0);

  ok = shx_group_.Create(main, ids::kShxGroup, L"SHX File", {}, font) && MakeContainer(shx_group_);
  ok = ok && file_name_.Create(shx_group_.Handle(), ids::kFileName, L"", {}, font, ES_AUTOHSCROLL | WS_TABSTOP);
  ok = ok && open_.Create(shx_group_.Handle(), ids::kOpen, L"", {}, font, WS_TABSTOP);
  if (!ok) return false;

  // The open button has no caption: its tooltip says what it does.
  if (!tooltip_.Create(main) || !tooltip_.AddTool(open_.Handle(), kOpenTip)) return false;

  SetControlBackground(file_name_.Handle(), COLOR_WINDOW);
  const auto hand = win32::Cursor::Hand;
  SetControlCursor(open_.Handle(), win32::Cursor::Arrow);
  SetControlCursor(extract_.Handle(), hand);
  SetControlCursor(about_.Handle(), hand);
  return true;
}

void ExtractorWindow::OnCommand(int id, int code, HWND /*control*/) {
  // A menu item comes with code 0, as a click does; an accelerator with code 1.
  if (id == ids::kOpenKey && code == 1) {
    if (!running_ && Enabled()) OnOpen();
    return;
  }
  if (code != win32::Button::kClicked) return;
  switch (id) {
    case ids::kOpen:
      if (!running_) OnOpen();
      break;
    case ids::kExtract:
      if (!running_) OnExtract();
      break;
    case ids::kAbout: OnAbout(); break;
    // The menu's items, also when sent while the menu would show them greyed: then nothing.
    case ids::kCheckSuperfile:
      if (MenuEnabled()) OnCheckSuperfile();
      break;
    case ids::kSaveMemoryMap:
      if (MenuEnabled()) OnSaveMemoryMap();
      break;
    case ids::kTickAll:
    case ids::kUntickAll:
      if (MenuEnabled()) SetAllTicks(id == ids::kTickAll);
      break;
    default: break;
  }
}

bool ExtractorWindow::OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) {
  // A right click on the list, Shift+F10 or the Menu key there: the list passes it on to its
  // group box, which passes it on here.
  if (msg == WM_CONTEXTMENU && reinterpret_cast<HWND>(wp) == list_.Handle()) {
    ShowListMenu(win32::ContextMenuPoint(lp));
    result = 0;
    return true;
  }
  return false;
}

void ExtractorWindow::ShowListMenu(std::optional<POINT> screen) {
  if (!screen) {
    // From the keyboard: below the selected row, or at the list's corner.
    RECT r{};
    const int selected = static_cast<int>(list_.Send(LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    r.left = LVIR_BOUNDS;
    if (selected < 0 || !list_.Send(LVM_GETITEMRECT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(&r))) {
      r = RECT{0, 0, 0, 0};
    }
    POINT at{r.left + Scaled(20), r.bottom};
    ClientToScreen(list_.Handle(), &at);
    screen = at;
  }
  const bool on = MenuEnabled();
  const win32::MenuItem items[] = {
      {ids::kCheckSuperfile, L"Check superfile", on},
      {ids::kSaveMemoryMap, L"Save memory map...", on},
      {0, L"", true},
      {ids::kTickAll, L"Tick all", on},
      {ids::kUntickAll, L"Untick all", on},
  };
  win32::ShowPopupMenu(Handle(), items, *screen);
}

void ExtractorWindow::OnPostedCall(int id) {
  if (id == kOpenArgument && !argument_path_.empty() && !running_) {
    OpenPath(std::exchange(argument_path_, std::wstring()));
  }
}

bool ExtractorWindow::OnCloseRequest() {
  if (!running_) return true;
  // Destroying the window now would pull it from under the running handler: stop the run,
  // and close once it has returned.
  stop_requested_ = true;
  close_after_run_ = true;
  return false;
}

void ExtractorWindow::OnOpen() {
  win32::FileDialogSpec dialog;
  dialog.owner = Handle();
  dialog.title = kOpenTitle;
  dialog.filter = kOpenFilter;
  dialog.file_name = last_path_;
  dialog.flags = kOpenFlags;
  dialog.filter_index = filter_index_;
  const win32::FileDialogResult chosen = win32::RunOpenDialog(dialog);
  if (chosen.outcome != win32::DialogOutcome::Chosen) {
    last_path_.clear();  // a cancel: the next dialog starts with an empty name
    if (chosen.outcome == win32::DialogOutcome::Failed) {
      ShowError(win32::DialogFailedText(L"open", chosen));
    }
    return;
  }
  filter_index_ = chosen.filter_index;
  OpenPath(chosen.path);
}

void ExtractorWindow::OpenPath(const std::wstring& path) {
  last_path_ = path;  // offered by the next open dialog
  file_name_.SetText(last_path_);
  if (ListSuperfile(last_path_)) WarnIfNotWhole();
}

void ExtractorWindow::OnFilesDropped(const std::vector<std::wstring>& files) {
  // Taken only when a click would be: neither during a run nor under a box or dialog.
  if (files.empty() || running_ || !Enabled()) return;
  OpenPath(common::FullPath(files.front()));
}

bool ExtractorWindow::ListSuperfile(const std::wstring& path) {
  const Listing listing = ostrel::ListSuperfile(common::Path(path));
  switch (listing.error) {
    case SuperfileError::NoSuchFile:
      // Gone since it was chosen, or never there (a command line, a drop): the rows stay.
      ShowError(L"No such file: \"" + path + L"\"");  // as a run says it
      return false;
    case SuperfileError::Folder: ShowError(win32::Utf8ToWide(listing.detail)); return false;
    case SuperfileError::NotASuperfile: {
      std::wstring text = win32::Utf8ToWide(kNotSuperfileText);
      if (!listing.detail.empty()) text += L"\r\n" + win32::Utf8ToWide(listing.detail);
      ShowError(text);
      return false;  // the rows of the superfile before stay
    }
    case SuperfileError::None: break;
  }
  listed_path_ = path;
  list_.SetRedraw(false);
  list_.DeleteAllItems();
  rows_.clear();
  for (const ListingRow& row : listing.rows) {
    const int item = list_.InsertItem(list_.ItemCount(), L"");
    if (item < 0) continue;
    list_.SetItemText(item, 1, win32::Utf8ToWide(CodeGroupTag(row.number)));
    list_.SetItemText(item, 2, win32::Utf8ToWide(CodeGroupName(row.number)));
    list_.SetItemText(item, 3, win32::Utf8ToWide(common::Hex8(row.start_address)));
    list_.SetItemText(item, 4, win32::Utf8ToWide(common::Hex8(row.end_address)));
    list_.SetItemText(item, 5, std::to_wstring(row.Size()));
    list_.SetItemChecked(item, true);
    rows_.push_back(row);  // item k shows rows_[k]
  }
  list_.SetRedraw(true);
  list_.Invalidate();
  return true;
}

std::optional<SuperfileCheck> ExtractorWindow::CheckListed(const CheckOptions& options) {
  std::optional<SuperfileCheck> check;
  {
    const RunScope scope(*this);
    CheckObserver observer(*this);
    check = CheckSuperfile(common::Path(listed_path_), &observer, options);
    progress_.SetPosition(0);
    if (close_after_run_) return std::nullopt;  // closing: nothing to show
  }
  if (!check->Ok()) {
    ShowError(win32::Utf8ToWide(CheckFailureText(*check, win32::WideToUtf8(listed_path_))));
    return std::nullopt;
  }
  return check;
}

namespace {

// The parts of a Windows path, by hand: std::filesystem made Ostrel.exe more than twice its size.
std::wstring::size_type LastSeparator(const std::wstring& path) { return path.find_last_of(L"\\/"); }

std::wstring FileNamePart(const std::wstring& path) {
  const auto separator = LastSeparator(path);
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The folder, with its separator where it is a root ("C:\", "\").
std::wstring FolderPart(const std::wstring& path) {
  const auto separator = LastSeparator(path);
  if (separator == std::wstring::npos) return {};
  const bool root = separator == 0 || path[separator - 1] == L':';
  return path.substr(0, root ? separator + 1 : separator);
}

// The file name without its last extension (a leading dot is not one).
std::wstring StemPart(const std::wstring& path) {
  const std::wstring name = FileNamePart(path);
  const auto dot = name.rfind(L'.');
  return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string FileNameOf(const std::wstring& path) { return win32::WideToUtf8(FileNamePart(path)); }

}  // namespace

void ExtractorWindow::WarnIfNotWhole() {
  const auto check = CheckListed({});
  if (!check || check->Clean()) return;
  win32::ShowMessageBox(Handle(), win32::Utf8ToWide(CheckVerdictText(*check, FileNameOf(listed_path_))), kCaption,
                        MB_OK | MB_ICONEXCLAMATION);
}

void ExtractorWindow::OnCheckSuperfile() {
  const auto check = CheckListed({});
  if (!check) return;
  const std::wstring text = win32::Utf8ToWide(CheckVerdictText(*check, FileNameOf(listed_path_)));
  if (check->Clean()) {
    win32::ShowInformationBox(Handle(), text, kCaption);
  } else {
    win32::ShowMessageBox(Handle(), text, kCaption, MB_OK | MB_ICONEXCLAMATION);
  }
}

void ExtractorWindow::OnSaveMemoryMap() {
  const std::wstring offered = StemPart(listed_path_) + L".svg";
  win32::FileDialogSpec dialog;
  dialog.owner = Handle();
  dialog.title = kMapTitle;
  dialog.filter = kMapFilter;
  dialog.file_name = offered;
  dialog.initial_dir = FolderPart(listed_path_);
  dialog.default_ext = L"svg";
  dialog.flags = kMapFlags;
  const win32::FileDialogResult chosen = win32::RunSaveDialog(dialog);
  if (chosen.outcome == win32::DialogOutcome::Failed) {
    ShowError(win32::DialogFailedText(L"save", chosen));
  }
  if (chosen.outcome != win32::DialogOutcome::Chosen) return;

  CheckOptions options;
  options.coverage_buckets = kMapCoverageBuckets;
  const auto check = CheckListed(options);
  if (!check) return;
  const std::string svg = MemoryMapSvg(*check, FileNameOf(listed_path_));
  // As every output is written: whole or not at all, and never in place of the superfile.
  std::string error;
  const common::Path input(listed_path_);
  common::AtomicFile target;
  if (!target.Open(common::Path(chosen.path), error, {&input, 1}) || !target.Append(svg.data(), svg.size(), error) ||
      !target.Commit(error)) {
    ShowError(win32::Utf8ToWide(error));
  }
}

void ExtractorWindow::SetAllTicks(bool on) {
  for (int item = 0; item < list_.ItemCount(); ++item) list_.SetItemChecked(item, on);
}

void ExtractorWindow::OnExtract() {
  // The list cannot be edited: only its tick marks are read back.
  ExtractRequest request;
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (list_.ItemChecked(static_cast<int>(row))) request.code_groups.push_back(rows_[row].number);
  }
  const std::string file_name = win32::WideToUtf8(file_name_.Text());
  request.superfile = file_name;
  request.output_base = OutputBase(file_name);  // beside the file the field names
  request.listed = rows_;

  const RunScope scope(*this);

  RunObserver observer(*this);
  const std::uint32_t t0 = win32::TickCount();
  // The file is opened again here, not kept open since it was listed: the field may name
  // another file by now, or the file may have been replaced; with `listed` given, the run
  // compares the table it reads with rows_ and writes nothing when they differ.
  const ExtractResult result = ExtractSuperfile(request, &observer);
  const std::uint32_t t1 = win32::TickCount();
  if (close_after_run_) return;  // closing: the run has stopped and cleaned up; nothing to show

  progress_.SetPosition(0);
  SetStatus(L"");
  RepaintNow();

  const std::string report = RunReportText(result, file_name);
  if (!report.empty()) ShowError(win32::Utf8ToWide(report));
  win32::ShowNoticeBox(Handle(), win32::Utf8ToWide(ElapsedText(std::chrono::milliseconds(t1 - t0))), kCaption);
}

void ExtractorWindow::OnAbout() { win32::ShowAboutBox(Handle(), kCaption, kAboutDescription, kCopyright, nullptr); }

void ExtractorWindow::ProcessPendingMessages() {
  // A quit is not ours to take: the layer leaves it for the message loop, and the run stops.
  if (!win32::ProcessPendingMessages(Handle())) stop_requested_ = true;
}

void ExtractorWindow::SetStatus(std::wstring_view text) {
  status_.SetText(text);
  status_.SizeToText();
  // The label may have shrunk: repaint the group box where it stood.
  lower_group_.Invalidate(win32::Scale(kStatusArea, Dpi()));
}

void ExtractorWindow::ShowError(std::wstring_view text) { win32::ShowErrorBox(Handle(), text); }

}  // namespace ostrel
