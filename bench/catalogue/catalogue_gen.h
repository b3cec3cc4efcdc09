// Catalogues of any size for the benchmarks: `entries` sections, each with a display name and
// the ten range keys, the shape of a real CodeGroup.ini.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

inline std::string MakeCatalogue(int entries) {
  static const char* const kKeys[] = {"Boot", "Pds", "Panic", "DSP", "Flash", "DRM", "Lang", "Flex", "Sign", "Full"};
  std::string text;
  text.reserve(static_cast<std::size_t>(entries) * 300);
  char line[64];
  for (int i = 0; i < entries; ++i) {
    std::snprintf(line, sizeof line, "[model-%d]\r\nCaption=Model %d\r\n", i, i);
    text += line;
    for (int k = 0; k < 10; ++k) {
      const unsigned start = static_cast<unsigned>(i) * 0x100u + static_cast<unsigned>(k) * 0x10u;
      std::snprintf(line, sizeof line, "%s=%08X-%08X\r\n", kKeys[k], start, start + 0xFu);
      text += line;
    }
    text += "\r\n";
  }
  return text;
}

inline std::string LastCaption(int entries) { return "Model " + std::to_string(entries - 1); }

}  // namespace bench
