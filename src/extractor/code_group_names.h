// Display names of code groups, as the "Name" column of the code-group list shows them.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

// The fixed name of a code-group number (-2 "Ram Downloader", 0 "Flash [part1]", 5 "Boot", ...),
// or "Uncknow [CG<number>]" for every other number, e.g. "Uncknow [CG-1]". Never fails.
std::string CodeGroupName(std::int32_t number);

}  // namespace ostrel
