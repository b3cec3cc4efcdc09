// How code groups are named to people: the names and tags of code-group numbers.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// The fixed name of a code-group number (-2 "Ram Downloader", 0 "Flash [part1]", 5 "Boot", ...),
// or "Uncknow [CG<number>]" for every other number, e.g. "Uncknow [CG-1]". Never fails.
std::string CodeGroupName(std::int32_t number);

// The "# CG" text of a code-group number: "CG0" to "CG27", empty for -2 and -1 (which have
// names of their own). Output files are named with it too.
std::string CodeGroupTag(std::int32_t number);

// How a message names a code group: its tag, or its name where it has no tag ("Ram Downloader").
std::string CodeGroupLabel(std::int32_t number);

}  // namespace ostrel
