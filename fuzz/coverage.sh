#!/usr/bin/env bash
# Line and branch coverage that the fuzz targets reach in the sources they test.
#
#   bash fuzz/coverage.sh [SECONDS]
#
# Builds the targets with -fprofile-instr-generate -fcoverage-mapping (and -fsanitize=fuzzer, no
# other sanitizer) in build/fuzz-cov (BUILD=... to choose), takes in the corpora of an earlier
# fuzz build if there are any (CORPUS_FROM, default build/asan/fuzz/corpus), fuzzes each target
# for SECONDS (default 120; 0 runs only the corpus and the seeds), then runs corpus and seeds once
# more with -runs=0 to record the profile and prints llvm-cov's report (lines, branches,
# functions, regions) for each target's own sources. Reports stay in $BUILD/fuzz/<name>.txt.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-120}
build=${BUILD:-$root/build/fuzz-cov}
corpus_from=${CORPUS_FROM:-$root/build/asan/fuzz/corpus}

tool() {
  for t in "$1-14" "$1"; do
    if command -v "$t" >/dev/null; then echo "$t"; return; fi
  done
  echo "coverage.sh: $1 not found (llvm-14 tools)" >&2
  exit 1
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPO_BUILD_TESTS=OFF -DPO_BUILD_FUZZ=ON -DPO_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$build" --target fuzz_superfile fuzz_catalogue fuzz_address_range fuzz_image_writer

src=$root/src
declare -A max_len=([superfile]=4096 [catalogue]=8192 [address_range]=64 [image_writer]=1024)
declare -A sources=(
  [superfile]="$src/extractor/record_scanner.cpp $src/extractor/target_scan.cpp $src/extractor/image_writer.cpp
               $src/extractor/extraction.cpp $src/extractor/hex_decode.cpp $src/extractor/listing.cpp
               $src/extractor/slots.cpp $src/extractor/superfile.cpp $src/extractor/space_guard.cpp
               $src/extractor/code_group_names.cpp $src/common/file_io.cpp $src/common/file_io_posix.cpp"
  [catalogue]="$src/patcher/catalogue.cpp $src/patcher/patcher_state.cpp $src/patcher/save_plan.cpp
               $src/patcher/address_range.cpp $src/patcher/options.cpp"
  [address_range]="$src/patcher/address_range.cpp $src/patcher/save_plan.cpp $src/patcher/options.cpp"
  [image_writer]="$src/extractor/image_writer.cpp")

cd "$build/fuzz"
for name in superfile catalogue address_range image_writer; do
  corpus=$build/fuzz/corpus/$name
  mkdir -p "$corpus"
  if [ -d "$corpus_from/$name" ]; then cp -n "$corpus_from/$name"/* "$corpus"/ 2>/dev/null || true; fi
  seeds=$here/seeds/$name
  if [ "$seconds" -gt 0 ]; then
    ./fuzz_$name -max_total_time="$seconds" -max_len="${max_len[$name]}" -timeout=20 -rss_limit_mb=2048 \
      "$corpus" "$seeds" >"$name.fuzz.log" 2>&1
  fi
  rm -f "$name".profraw
  LLVM_PROFILE_FILE=$build/fuzz/$name.profraw ./fuzz_$name -runs=0 "$corpus" "$seeds" >"$name.run.log" 2>&1
  "$profdata" merge -sparse "$name.profraw" -o "$name.profdata"
  # shellcheck disable=SC2086
  "$cov" report "./fuzz_$name" -instr-profile="$name.profdata" ${sources[$name]} | sed "s|$root/||" >"$name.txt"
  echo "== fuzz_$name: $(grep -c . "$corpus"/* /dev/null | wc -l) corpus inputs, $(grep -Eo 'exec/s: [0-9]+' "$name.fuzz.log" 2>/dev/null | tail -1)"
  cat "$name.txt"
done
