#!/usr/bin/env bash
# The main job on the bundled samples: sets up what is missing, builds the command-line tools and
# the Windows programs, then
#   - lists the models of samples/CodeGroup.ini and writes a Kelmo and a Tarvy loader patched
#     with the ranges of one of them (pellum-cli, the catalogue copied beside it by the build);
#   - lists the code groups of samples/sample.shx, checks that it is whole and extracts every one
#     of them and draws its memory map (ostrel-cli), and shows what the Tarvy loader written will erase (pellum-cli).
# Everything it writes goes to out/; the Windows programs are in build/win32/apps/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash tools/setup.sh

echo "==== building"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$jobs" --target pellum-cli ostrel-cli
cmake -S . -B build/win32 -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/win32 -j "$jobs" --target Pellum Ostrel pellum-cli ostrel-cli

pellum=build/native/apps/pellum-cli/pellum-cli
ostrel=build/native/apps/ostrel-cli/ostrel-cli
rm -rf out
mkdir -p out

echo
echo "==== pellum-cli models   (the catalogue beside pellum-cli: samples/CodeGroup.ini)"
"$pellum" models
echo
echo "==== pellum-cli ranges 'Example Phone A' --loader tarvy"
"$pellum" ranges "Example Phone A" --loader tarvy
echo
echo "==== pellum-cli save: Kelmo loader, Full Memory of Example Phone A"
"$pellum" save --model "Example Phone A" -o out/LdrByKelmo.bin
echo "==== pellum-cli save: Tarvy loader, Flash (CG1) and Boot (CG5) of Example Phone A"
"$pellum" save --model "Example Phone A" --loader tarvy --option Flash --option Boot -o out/LdrByTarvy.bin

cp samples/sample.shx out/
echo
echo "==== ostrel-cli list out/sample.shx"
"$ostrel" list out/sample.shx
echo
echo "==== ostrel-cli check out/sample.shx   (is the superfile whole?)"
"$ostrel" check out/sample.shx
echo
echo "==== ostrel-cli map out/sample.shx -o out/sample-map.svg   (its memory map, a picture)"
"$ostrel" map out/sample.shx -o out/sample-map.svg
echo
echo "==== ostrel-cli extract out/sample.shx"
"$ostrel" extract out/sample.shx
echo
echo "==== pellum-cli show out/LdrByTarvy.bin   (what will this loader erase?)"
"$pellum" show out/LdrByTarvy.bin
echo
echo "==== written to out/"
ls -l out
echo
echo "Windows programs: build/win32/apps/pellum/Pellum.exe, build/win32/apps/ostrel/Ostrel.exe"
