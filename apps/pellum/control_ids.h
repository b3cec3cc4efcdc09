// The control ids of the patcher window. The GUI tests find the controls by them.
#pragma once

namespace pellum::ids {

inline constexpr int kGroup = 100;
inline constexpr int kLoaderLabel = 101;
inline constexpr int kLoaderBox = 102;
inline constexpr int kModelLabel = 103;
inline constexpr int kModelBox = 104;
inline constexpr int kFirstOption = 110;  // + row index 0..10
inline constexpr int kFirstRange = 130;   // + row index 0..10
inline constexpr int kSave = 150;
inline constexpr int kAbout = 151;
inline constexpr int kDescription = 152;

// The context menu's and the system menu's "Show a loader file..." (a system-menu command: a
// multiple of 16 below 0xF000), and the save key (Ctrl+S).
inline constexpr int kShowLoader = 0x0200;
inline constexpr int kSaveKey = 160;

}  // namespace pellum::ids
