// Check(condition) in a fuzz target: a failed check names its file and line and stops with a
// crash that libFuzzer keeps.
#pragma once

#include <cstdio>

namespace fuzzcheck {

[[noreturn]] inline void Failed(const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed\n", file, line);
  __builtin_trap();
}

}  // namespace fuzzcheck

#define Check(condition) ((condition) ? void() : ::fuzzcheck::Failed(__FILE__, __LINE__))
