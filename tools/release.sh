#!/usr/bin/env bash
# Makes the release: builds the Windows programs (Release, statically linked) and writes
#   dist/pellum-ostrel-VERSION-ARCH.zip         the folder pellum-ostrel-VERSION-ARCH/ with
#                                               Pellum.exe, Ostrel.exe, pellum-cli.exe,
#                                               ostrel-cli.exe (stripped), CodeGroup.ini,
#                                               README.txt and SHA256SUMS.txt (CR LF line ends;
#                                               its names relative to the folder)
#   dist/pellum-ostrel-VERSION-ARCH.zip.sha256  the zip's checksum, as sha256sum writes it
# Every file of the zip lies in that one folder, so unzipping gives the folder, not loose files.
# VERSION is the project's version (project() in CMakeLists.txt). Two runs from the same commit
# give the same bytes: the programs carry no time stamp, and the zip's entries have a fixed
# order, fixed times (those of the commit, or SOURCE_DATE_EPOCH) and fixed attributes.
#
# usage: bash tools/release.sh [--arch win32|win64] [--build-dir DIR] [--dist DIR]
#   --arch win32   the 32-bit programs, which run on every Windows from 7 on (the default)
#   --arch win64   the same zip from the 64-bit build, for running the programs under Wine
#                  where 32-bit code cannot run (pellum-ostrel-VERSION-win64.zip)
#   --build-dir    the build folder (default build/release-ARCH). A folder that is already
#                  configured keeps its other settings: the test command packages its tested
#                  build/win32 and build/win64 so, whose programs are the ones that ship; the
#                  folder must be a build for ARCH, and the release settings (Release, linked
#                  stripped, the loader images) are set in it, so that a folder configured
#                  otherwise is rebuilt.
#   --dist         where the zip goes (default dist)
# The real loader images go in with PELLUM_LOADER_IMAGE=... PELLUM_LOADER2_IMAGE=... in the
# environment (see README.md); README.txt then leaves out its note on the placeholders.
# Run tools/setup.sh first (tools/test.sh and tools/demo.sh do).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

arch=win32
build=""
dist=dist
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:-}; shift 2 ;;
    --build-dir) build=${2:-}; shift 2 ;;
    --dist) dist=${2:-}; shift 2 ;;
    -h|--help) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "release.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
case $arch in
  win32) toolchain=cmake/mingw-i686.cmake; prefix=i686-w64-mingw32 ;;
  win64) toolchain=cmake/mingw-x86_64.cmake; prefix=x86_64-w64-mingw32 ;;
  *) echo "release.sh: --arch takes win32 or win64, not '$arch'" >&2; exit 2 ;;
esac
[ -n "$build" ] || build=build/release-$arch
[ -n "$dist" ] || { echo "release.sh: --dist needs a folder" >&2; exit 2; }

for tool in cmake ninja zip sha256sum "$prefix-g++-posix"; do
  command -v "$tool" >/dev/null || { echo "release.sh: $tool is missing; run tools/setup.sh first" >&2; exit 1; }
done

# One time for every file in the zip: the commit's, unless SOURCE_DATE_EPOCH says otherwise.
# (A zip holds local times from 1980 on, to two seconds; TZ=UTC below makes them the same on
# every machine.)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)
fi
case $SOURCE_DATE_EPOCH in ''|*[!0-9]*) echo "release.sh: SOURCE_DATE_EPOCH must be seconds since 1970" >&2; exit 2 ;; esac
[ "$SOURCE_DATE_EPOCH" -ge 315532800 ] || SOURCE_DATE_EPOCH=315532800
export SOURCE_DATE_EPOCH

echo "==== building the $arch programs in $build"
# The programs are linked stripped (-s): strip would write the time of its run into the PE
# header, which the linker leaves 0.
configure=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s
           -DPELLUM_LOADER_IMAGE="${PELLUM_LOADER_IMAGE:-}" -DPELLUM_LOADER2_IMAGE="${PELLUM_LOADER2_IMAGE:-}")
if [ -f "$build/CMakeCache.txt" ]; then
  # A folder configured before (by this script, or the test command's tested build): it must
  # build for this processor; its tests, if it has any, stay.
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  case $(basename "$compiler") in
    "$prefix"-*) ;;
    *) echo "release.sh: $build is not a $arch build (its compiler is '$compiler')" >&2; exit 1 ;;
  esac
else
  configure+=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain"
              -DPO_BUILD_TESTS=OFF -DPO_BUILD_BENCH=OFF -DPO_BUILD_FUZZ=OFF)
fi
cmake -S . -B "$build" "${configure[@]}" >/dev/null
cmake --build "$build" -j "${PO_JOBS:-$(nproc)}" --target Pellum Ostrel pellum-cli ostrel-cli

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
[ -n "$version" ] || { echo "release.sh: no project version in $build/CMakeCache.txt" >&2; exit 1; }
versions_h=$build/generated/po_version.h
pellum_version=$(sed -n 's/^#define PO_PELLUM_VERSION "\(.*\)"$/\1/p' "$versions_h")
ostrel_version=$(sed -n 's/^#define PO_OSTREL_VERSION "\(.*\)"$/\1/p' "$versions_h")
name=pellum-ostrel-$version-$arch

# The files go together in the release's folder (named as the zip) inside a staging folder of
# their own, and the zip is made beside its final place and moved there only when complete.
mkdir -p "$dist"
staging=$(mktemp -d "$build/stage.XXXXXX")
stage=$staging/$name
mkdir "$stage"
partial=""
cleanup() { rm -rf "$staging"; [ -z "$partial" ] || rm -f "$partial" "$partial.sha256"; }
trap cleanup EXIT

exes=(Pellum.exe Ostrel.exe pellum-cli.exe ostrel-cli.exe)
sources=("$build/apps/pellum/Pellum.exe" "$build/apps/ostrel/Ostrel.exe"
         "$build/apps/pellum-cli/pellum-cli.exe" "$build/apps/ostrel-cli/ostrel-cli.exe")
for i in "${!exes[@]}"; do
  cp "${sources[$i]}" "$stage/${exes[$i]}"
done

# Text for Windows: CR LF line ends, whatever the checkout has.
crlf() { sed 's/\r*$/\r/' "$@"; }
crlf samples/CodeGroup.ini >"$stage/CodeGroup.ini"
placeholders=$(cache_value PELLUM_LOADER_IMAGE)$(cache_value PELLUM_LOADER2_IMAGE)
if [ -z "$placeholders" ]; then keep='/^@@PLACEHOLDERS@@\r*$/d'; else keep='/^@@PLACEHOLDERS@@\r*$/,/^@@PLACEHOLDERS@@\r*$/d'; fi
sed -e "$keep" -e "s/@RELEASE_VERSION@/$version/g" -e "s/@PELLUM_VERSION@/$pellum_version/g" \
    -e "s/@OSTREL_VERSION@/$ostrel_version/g" resources/release/README.txt | crlf >"$stage/README.txt"
if grep -q '@[A-Z_]*@' "$stage/README.txt"; then
  echo "release.sh: README.txt has a placeholder left" >&2; exit 1
fi
listed=("${exes[@]}" CodeGroup.ini README.txt)
(cd "$stage" && sha256sum -b "${listed[@]}") | crlf >"$stage/SHA256SUMS.txt"
files=("${listed[@]}" SHA256SUMS.txt)

chmod 0644 "${files[@]/#/$stage/}"
touch -d "@$SOURCE_DATE_EPOCH" "${files[@]/#/$stage/}"
shown=$dist
dist=$(cd "$dist" && pwd)
partial=$(mktemp "$dist/.$name.zip.XXXXXX")
rm -f "$partial"
# The entries are NAME/FILE, in the order above; no entry for the folder itself (-D).
(cd "$staging" && TZ=UTC zip -X -D -q -9 "$partial" "${files[@]/#/$name/}")
printf '%s  %s\n' "$(sha256sum <"$partial" | cut -d' ' -f1)" "$name.zip" >"$partial.sha256"
mv -f "$partial" "$dist/$name.zip"
mv -f "$partial.sha256" "$dist/$name.zip.sha256"
partial=""

echo
echo "==== $shown/$name.zip"
for f in "${files[@]}"; do printf '%10d  %s\n' "$(stat -c %s "$stage/$f")" "$name/$f"; done
printf '%10d  %s\n' "$(stat -c %s "$dist/$name.zip")" "$name.zip"
cat "$dist/$name.zip.sha256"
