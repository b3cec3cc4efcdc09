// The control ids of the extractor window. The GUI tests find the controls by them.
#pragma once

namespace ostrel::ids {

inline constexpr int kShxGroup = 100;    // "SHX File"
inline constexpr int kCodeGroup = 101;   // "Code Group"
inline constexpr int kLowerGroup = 102;  // no caption
inline constexpr int kFileName = 110;
inline constexpr int kOpen = 111;
inline constexpr int kList = 120;
inline constexpr int kStatus = 130;
inline constexpr int kExtract = 131;
inline constexpr int kAbout = 132;
inline constexpr int kProgress = 133;

// The commands of the code-group list's context menu, and the open key (Ctrl+O).
inline constexpr int kCheckSuperfile = 200;
inline constexpr int kSaveMemoryMap = 201;
inline constexpr int kTickAll = 202;
inline constexpr int kUntickAll = 203;
inline constexpr int kOpenKey = 210;

}  // namespace ostrel::ids
