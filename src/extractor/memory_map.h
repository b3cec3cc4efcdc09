// A picture of a superfile's flash layout: one self-contained SVG document (no scripts, no links
// to anything outside it) drawn from a check made with coverage.
//
// What it shows, from top to bottom:
// - a title with the file's name and a one-line verdict (clean, or what is wrong);
// - one band per code group in use, in address order (the table's order among equal starts), each
//   labelled with its number, name, start, end and size. A band spans the code group's extent
//   (start to end, or to the highest address written when that is higher) at a scale of its own,
//   so that a code group of a few bytes is as readable as one of 32 MiB; what the records cover is
//   shaded (solid where every address of a stretch is written, light where only some are), gaps
//   are left open, bytes past the end are red, and an overlap with another code group is hatched.
//   A code group whose start lies above its end gets a row with an empty dashed band at the end;
// - records outside every code group as a red row of their own, in address order;
// - the first damaged record's address (a red cross) and the entry point (a green triangle) on
//   the band that holds them;
// - a vertical address axis at the left, broken (a zigzag and the number of bytes skipped) where
//   no code group and no record lies between two rows;
// - a legend, the damaged records and the entry point in words.
//
// Every band is a <g class="band"> with data-number, data-start and data-end (hex) holding a
// <rect class="extent"> for the whole band; shaded stretches are <rect class="covered"> /
// "partial" / "past-end" inside it, overlaps <rect class="overlap">. Texts are escaped, and a
// name that is not valid UTF-8 shows U+FFFD for each bad byte, so the document is always
// well-formed XML.
#pragma once

#include <string>
#include <string_view>

#include "extractor/check.h"

namespace ostrel {

// Buckets of coverage that a band can show: about one per pixel of its width.
inline constexpr std::size_t kMapCoverageBuckets = 560;

// The picture of `check` (which should have been made with kMapCoverageBuckets of coverage);
// `file_name` is shown in the title.
std::string MemoryMapSvg(const SuperfileCheck& check, std::string_view file_name);

}  // namespace ostrel
