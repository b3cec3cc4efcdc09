#!/usr/bin/env bash
# The main job on the bundled samples: sets up what is missing, builds the command-line tools and
# the Windows programs, then patches a loader with ranges from samples/CodeGroup.ini and extracts
# the code groups of samples/sample.shx. Everything it writes goes to out/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash tools/setup.sh

echo "==== building"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$jobs" --target pellum-cli
cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/win32 -j "$jobs" --target pellum-cli

mkdir -p out
pellum=build/native/apps/pellum-cli/pellum-cli

echo "==== pellum-cli: a Kelmo loader that erases the whole memory"
"$pellum" save --loader kelmo --option Full --range Full=10000000-11FFFFFF -o out/LdrByKelmo.bin
echo "==== pellum-cli: a Tarvy loader that erases Flash (CG1) and Boot (CG5)"
"$pellum" save --loader tarvy --option Flash --option Boot \
  --range Flash=10100000-10FFFFFF --range Boot=10000000-1001FFFF -o out/LdrByTarvy.bin
ls -l out
