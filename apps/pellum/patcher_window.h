// The patcher window: the loader type, the model or platform from the catalogue, eleven options
// with their range fields, Save, About and a description. The window holds the patcher state and
// mirrors it into its controls; the rules and the Save command's decision live in the patcher core.
// "Show a loader file..." (in the system menu, and in the context menu of the window's free area)
// shows what a loader file will erase, as `pellum-cli show` reports it; Ctrl+S saves as Save does.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"
#include "patcher/catalogue.h"
#include "patcher/options.h"
#include "patcher/patcher_state.h"
#include "win32/controls.h"
#include "win32/dpi.h"
#include "win32/main_window.h"

namespace pellum {

class PatcherWindow : public win32::MainWindow {
 public:
  PatcherWindow() = default;
  ~PatcherWindow() override;

  // Builds the window and its controls and runs the catalogue's start-up step. False when the
  // system refuses to create a window.
  bool Build();

 protected:
  void OnCommand(int id, int code, HWND control) override;
  void OnDpiChanged() override;
  bool OnMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT& result) override;

 private:
  bool CreateControls();
  // Every control and its place at 96 DPI; LayOut() puts them there at the window's DPI, in the
  // message font of that DPI.
  std::vector<win32::Placement> Placements() const;
  void LayOut();
  void StartUp();

  // The user's changes (ticks, picks, typing) into state_, and state_ back into the controls.
  void ReadControls();
  void ShowState();

  void OnOptionClicked(std::size_t row);
  void OnSelectionChanged();
  void OnSave();
  void OnAbout();
  void OnShowLoader();

  // The catalogue as it is now; none when there is no file at the path (a folder counts as none).
  std::optional<Catalogue> ReadCatalogue();
  std::wstring FromCatalogue(const std::string& text) const;

  win32::GroupBox group_;
  win32::Label loader_label_;
  win32::ComboBox loader_box_;
  win32::Label model_label_;
  win32::ComboBox model_box_;
  std::array<win32::CheckBox, kOptionCount> options_;
  std::array<win32::Edit, kOptionCount> ranges_;
  win32::Button save_;
  win32::Button about_;
  win32::Edit description_;

  PatcherState state_;
  common::Path catalogue_path_;
  CatalogueText text_kind_ = CatalogueText::Ansi;  // of the catalogue last read
  // What each range field was last given, as the state's text and as shown, so that a field is
  // written only when the state changed it and the user's typing is read back only when made.
  std::array<std::string, kOptionCount> shown_text_;
  std::array<std::wstring, kOptionCount> shown_wide_;
};

}  // namespace pellum
