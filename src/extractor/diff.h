// Comparing two superfiles code group by code group, by the memory images extraction (every row
// ticked) would write for them, without writing them anywhere.
//
// Per code-group number in use in either file: in which files it is, whether its range is the
// same, the two images' sizes, and, where they differ, how many bytes differ (bytes past the end
// of the shorter image count as differing; a code group in one file only differs in all its
// bytes) and the differing addresses as merged ranges: the first kDiffRangesKept, and how many
// there are in all. Addresses count from the code group's start in A (in B when A has no such
// code group). Each file is also checked, as the check does it, on the same scan; its problems
// come with the result.
//
// How, in bounded memory, whatever the order of the records:
// 1. One scan of each file (the two side by side, each riding on the file's check): every image
//    is cut into blocks of kDiffBlockSize bytes. Where a code group's records come in address
//    order, each scan hands a block of a code group that is in both files over once its records
//    have gone past it, and the two files' blocks are compared at once (a block the other file
//    never wrote is FF); a block waits for the other file's at most while the scan holds fewer
//    than DiffOptions::held_blocks. Besides, per block the scan keeps two sums over the bytes
//    written, taking the block as 8-byte words w: the sum of w * K[word] and of w with its bytes
//    reversed * L[word] modulo 2^64, with random odd factors K and L, the bytes XOR FF (so an FF
//    written counts as a gap: both read FF in the image); the file offsets of the first and the
//    last record that write into the block; and whether a record went below the highest offset
//    its code group had reached (then a byte may have been written twice, and neither the block
//    compared nor its sums stand for its image: the block is "unsure").
// 2. A block not compared in step 1 (or unsure in either file) whose sums differ, or that is
//    unsure, is compared byte for byte: both images' block are made in memory by scanning again,
//    in each file, only the stretch from the first to the last record that writes into it,
//    exactly as extraction writes (gaps FF, a later record over an earlier one). Blocks are
//    taken kDiffRoundBlocks at a time.
// Two blocks not compared with the same sums and no unsure record are taken as equal: sums that
// agree while the bytes differ happen with a chance of about 2^-57 per block or less, the factors
// being new each run (one word that differs always changes the first sum).
// Memory: per code group and file, one entry (32 bytes) per block up to its highest offset
// written (at most 16385 entries: 512 KiB), the factors (512 KiB), per block that differs its
// first kDiffRangesKept ranges, the checks' (check.h), the blocks held in step 1 (16 MiB per
// file at most), and then 2 * kDiffRoundBlocks blocks.
//
// Error contract: the result is a value; nothing is written. NoSuchFile / NotASuperfile (with
// `detail` as ListSuperfile() gives it), ReadFailed: `file` says which (0 for A, 1 for B);
// Stopped: the observer's KeepGoing() answered false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "extractor/problems.h"
#include "extractor/target_scan.h"

namespace ostrel {

inline constexpr unsigned kDiffBlockShift = 18;
inline constexpr std::uint64_t kDiffBlockSize = std::uint64_t{1} << kDiffBlockShift;
inline constexpr std::size_t kDiffRoundBlocks = 32;
// Blocks each file's scan holds at most while they wait to be compared with the other file's.
inline constexpr std::size_t kDiffHeldBlocks = 64;
inline constexpr std::size_t kDiffRangesKept = 20;

enum class DiffError { None, NoSuchFile, NotASuperfile, ReadFailed, Stopped };

struct DiffRange {
  std::uint64_t first = 0;  // addresses, both included
  std::uint64_t last = 0;
  bool operator==(const DiffRange&) const = default;
};

struct CodeGroupDiff {
  int number = 0;
  std::string cg;  // "CG5"; empty for -2 and -1
  std::string name;
  bool in_a = false;
  bool in_b = false;
  std::uint32_t start_a = 0;
  std::uint32_t end_a = 0;
  std::uint32_t start_b = 0;
  std::uint32_t end_b = 0;
  std::uint64_t size_a = 0;  // image sizes (0 where the file has no such code group)
  std::uint64_t size_b = 0;
  std::uint64_t differing_bytes = 0;
  std::vector<DiffRange> ranges;  // the first kDiffRangesKept
  std::uint64_t range_count = 0;

  bool SameRange() const { return in_a && in_b && start_a == start_b && end_a == end_b; }
  bool Identical() const { return in_a && in_b && differing_bytes == 0; }
};

struct SuperfileDiff {
  DiffError error = DiffError::None;
  std::string detail;
  int file = 0;                     // the file an error is about: 0 A, 1 B
  std::vector<Problem> problems_a;  // as the check finds them
  std::vector<Problem> problems_b;
  std::vector<CodeGroupDiff> code_groups;  // by number
  bool Ok() const { return error == DiffError::None; }
  bool Identical() const;
};

struct DiffOptions {
  // Blocks each file's scan holds at most while they wait for the other file's (tests set fewer;
  // 0 compares no block as the scans go).
  std::size_t held_blocks = kDiffHeldBlocks;
};

SuperfileDiff DiffSuperfiles(std::string_view a, std::string_view b, ExtractObserver* observer = nullptr,
                             const DiffOptions& options = {});

}  // namespace ostrel
