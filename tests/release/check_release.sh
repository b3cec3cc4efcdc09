#!/usr/bin/env bash
# Builds the release zip with tools/release.sh and checks what a user gets:
#   - the zip's files, in order, all in its one folder pellum-ostrel-VERSION-ARCH/ and nothing
#     else, and its .sha256; SHA256SUMS.txt and README.txt with CR LF line ends, the checksums
#     right (checked inside the folder), no placeholder left in README.txt;
#   - each program's icon (wrestool and icotool, of icoutils): its first icon group holds the
#     sizes 16 to 256 pixels, the two Pellum programs show one icon and the two Ostrel programs
#     another;
#   - each program: a PE file for the zip's processor, stripped, no link time stamp, runnable on
#     Windows 7 (subsystem version 6.1 at most), importing from Windows' own DLLs only and no
#     function that Windows 7 lacks; the windows within their size limits, their icons not
#     counted (32-bit zip);
#   - the version information, the version each program shows, and the manifests, read back by
#     tests/release/release_tests.exe under Wine (the manifests' Windows settings with
#     --manifests);
#   - a second run of release.sh gives the same bytes.
#
# usage: tests/release/check_release.sh [--arch win32|win64] [--build-dir DIR] [--zip FILE]
#                                       [--inspector EXE] [--manifests]
#   --build-dir DIR  the build folder that release.sh packages (default build/release-ARCH; the
#                    test command gives its tested build/win32 and build/win64)
#   --zip FILE       check this zip instead of making one (no second run then)
#   --inspector EXE  release_tests.exe (default: the one of build/win64, built when missing)
#   --manifests      also require supportedOS, longPathAware and dpiAwareness PerMonitorV2
# Exit status 0 when every check passed, 1 otherwise, 2 for a usage error.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

arch=win32 zip="" inspector="" manifests=0 build=""
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:-}; shift 2 ;;
    --build-dir) build=${2:-}; shift 2 ;;
    --zip) zip=${2:-}; shift 2 ;;
    --inspector) inspector=${2:-}; shift 2 ;;
    --manifests) manifests=1; shift ;;
    -h|--help) sed -n '2,25p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "check_release.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
case $arch in
  win32) prefix=i686-w64-mingw32 machine=014c ;;
  win64) prefix=x86_64-w64-mingw32 machine=8664 ;;
  *) echo "check_release.sh: --arch takes win32 or win64" >&2; exit 2 ;;
esac
[ -n "$build" ] || build=build/release-$arch

passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; }
check() {  # what, command...: passes when the command succeeds
  local what=$1; shift
  if "$@"; then ok; else bad "$what"; fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- the zip, made twice ----
if [ -z "$zip" ]; then
  bash tools/release.sh --arch "$arch" --build-dir "$build" || { echo "FAIL: tools/release.sh --arch $arch"; exit 1; }
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
  zip=dist/pellum-ostrel-$version-$arch.zip
  # The second run builds nothing new: it copies, writes and zips the same files again.
  if bash tools/release.sh --arch "$arch" --build-dir "$build" --dist "$work/again" >/dev/null; then
    check "a second run gives the same zip" cmp "$zip" "$work/again/$(basename "$zip")"
    check "a second run gives the same .sha256" cmp "$zip.sha256" "$work/again/$(basename "$zip").sha256"
  else
    bad "the second run of tools/release.sh"
  fi
fi
[ -f "$zip" ] || { echo "FAIL: no zip $zip"; exit 1; }
echo "==== checking $zip"
name=$(basename "$zip")
case $name in
  pellum-ostrel-*-"$arch".zip) ok ;;
  *) bad "zip name $name is not pellum-ostrel-VERSION-$arch.zip" ;;
esac
version=${name#pellum-ostrel-}
version=${version%-"$arch".zip}

# ---- what it holds: one folder, named as the zip, with the files in it ----
folder=${name%.zip}
files="Pellum.exe Ostrel.exe pellum-cli.exe ostrel-cli.exe CodeGroup.ini README.txt SHA256SUMS.txt"
wanted=$(for f in $files; do printf '%s/%s ' "$folder" "$f"; done | sed 's/ $//')
listed=$(unzip -Z1 "$zip" | tr '\n' ' ' | sed 's/ $//')
[ "$listed" = "$wanted" ] && ok || bad "the zip holds '$listed', wanted '$wanted' in that order"
outside=$(unzip -Z1 "$zip" | grep -v "^$folder/[^/]" | tr '\n' ' ')
[ -z "$outside" ] && ok || bad "the zip has entries outside its folder $folder/: $outside"
if [ -f "$zip.sha256" ]; then
  [ "$(cat "$zip.sha256")" = "$(sha256sum <"$zip" | cut -d' ' -f1)  $name" ] && ok ||
    bad "$zip.sha256 is not the zip's checksum"
else
  bad "no $zip.sha256 beside the zip"
fi
mkdir -p "$work/unzipped"
unzip -q "$zip" -d "$work/unzipped" || { echo "FAIL: unzip $zip"; exit 1; }
unzipped=$(ls -A "$work/unzipped" | tr '\n' ' ' | sed 's/ $//')
[ "$unzipped" = "$folder" ] && ok || bad "unzipped, the zip gives '$unzipped', not the one folder $folder"
dir=$work/unzipped/$folder
[ -d "$dir" ] || { echo "FAIL: no folder $folder in $zip"; exit 1; }

crlf_only() {  # every line ends in CR LF, the last one included
  [ -s "$1" ] && ! LC_ALL=C grep -q $'[^\r]$\|^$' "$1" && [ "$(tail -c 2 "$1" | od -An -tx1 | tr -d ' ')" = 0d0a ]
}
for f in README.txt SHA256SUMS.txt CodeGroup.ini; do check "$f has CR LF line ends" crlf_only "$dir/$f"; done
(cd "$dir" && tr -d '\r' <SHA256SUMS.txt | sha256sum --quiet -c -) && ok || bad "SHA256SUMS.txt does not match the files"
sums=$(tr -d '\r' <"$dir/SHA256SUMS.txt" | sed 's/^[0-9a-f]* [ *]//' | tr '\n' ' ' | sed 's/ $//')
[ "$sums" = "Pellum.exe Ostrel.exe pellum-cli.exe ostrel-cli.exe CodeGroup.ini README.txt" ] && ok ||
  bad "SHA256SUMS.txt lists '$sums'"
LC_ALL=C grep -q '@[A-Z_]*@' "$dir/README.txt" && bad "README.txt has a placeholder left" || ok
grep -q "^Release $version"$'\r'"$" "$dir/README.txt" && ok || bad "README.txt does not name release $version"
cmp -s <(tr -d '\r' <"$dir/CodeGroup.ini") <(tr -d '\r' <samples/CodeGroup.ini) && ok ||
  bad "CodeGroup.ini is not the sample catalogue"

# ---- each program ----
u16() { od -An -tu2 -j "$2" -N 2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N 4 "$1" | tr -d ' '; }
# Windows' own DLLs, all on Windows 7; anything else (the C++ runtime's DLLs, api-ms-win-* API
# sets, shcore.dll of Windows 8.1, the universal CRT) is refused.
allowed_dlls=" kernel32.dll user32.dll gdi32.dll comctl32.dll comdlg32.dll shell32.dll advapi32.dll msvcrt.dll "
allowed_dlls+="ole32.dll oleaut32.dll shlwapi.dll uxtheme.dll version.dll ws2_32.dll imm32.dll winmm.dll "
# Functions of Windows' DLLs that Windows 7 does not have (8 and later). The newer per-window DPI
# functions must be looked up at run time, never imported.
newer_than_7="$(sed -e 's/#.*//' tests/release/newer_than_windows7.txt | tr -s ' \n' ' ')"
for exe in Pellum.exe Ostrel.exe pellum-cli.exe ostrel-cli.exe; do
  f=$dir/$exe
  [ "$(head -c 2 "$f")" = MZ ] || { bad "$exe is not a PE file"; continue; }
  pe=$(u32 "$f" 60)
  [ "$(head -c $((pe + 4)) "$f" | tail -c 4 | od -An -tx1 | tr -d ' ')" = 50450000 ] || { bad "$exe is not a PE file"; continue; }
  [ "$(od -An -tx2 -j $((pe + 4)) -N 2 "$f" | tr -d ' ')" = "$machine" ] && ok || bad "$exe is not built for $arch"
  [ "$(u32 "$f" $((pe + 8)))" = 0 ] && ok || bad "$exe has a link time stamp (TimeDateStamp $(u32 "$f" $((pe + 8))))"
  [ "$(u32 "$f" $((pe + 16)))" = 0 ] && ok || bad "$exe is not stripped (it has $(u32 "$f" $((pe + 16))) symbols)"
  "$prefix-objdump" -h "$f" | grep -q ' \.debug' && bad "$exe is not stripped (debug sections)" || ok
  opt=$((pe + 24))
  os_major=$(u16 "$f" $((opt + 40))) os_minor=$(u16 "$f" $((opt + 42)))
  sub_major=$(u16 "$f" $((opt + 48))) sub_minor=$(u16 "$f" $((opt + 50)))
  [ $((os_major * 100 + os_minor)) -le 601 ] && [ $((sub_major * 100 + sub_minor)) -le 601 ] && ok ||
    bad "$exe asks for Windows $os_major.$os_minor, subsystem $sub_major.$sub_minor (Windows 7 is 6.1)"
  subsystem=$(u16 "$f" $((opt + 68)))
  case $exe in *-cli.exe) want=3 ;; *) want=2 ;; esac  # console, GUI
  [ "$subsystem" = "$want" ] && ok || bad "$exe has subsystem $subsystem, wanted $want"

  # objdump's import tables: "DLL Name: X", then one line per function (address, hint, name).
  imports=$("$prefix-objdump" -p "$f" | awk '
    /^[A-Z]/ { dll = "" }
    /^\tDLL Name:/ { dll = tolower($3); print "dll " dll; next }
    dll != "" && /^\t[0-9a-f]+\t/ { print "fn " dll " " $3 }')
  [ -n "$imports" ] || { bad "$exe: no import table read"; continue; }
  while read -r kind dll fn; do
    if [ "$kind" = dll ]; then
      case $allowed_dlls in *" $dll "*) ok ;; *) bad "$exe imports from $dll, which is not one of Windows' own DLLs on Windows 7" ;; esac
    else
      case " $newer_than_7 " in *" $fn "*) bad "$exe imports $fn from $dll, which Windows 7 lacks" ;; esac
    fi
  done <<<"$imports"
done

# ---- the icons ----
# wrestool lists a program's resources in the order of its resource directory, the order in
# which Explorer looks for the first icon group (type 14), one line each:
#   --type=14 --name=1 --language=1033 [type=group_icon offset=0x6ff08 size=104]
# and extracts a group with its images as an .ico file, which icotool lists.
for tool in wrestool icotool; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; run tools/setup.sh first"; exit 1; }
done
icon_sizes="16x16x32 24x24x32 32x32x32 48x48x32 64x64x32 128x128x32 256x256x32"
for exe in Pellum.exe Ostrel.exe pellum-cli.exe ostrel-cli.exe; do
  f=$dir/$exe
  first=$(wrestool -l --type=14 "$f" 2>/dev/null | head -n 1 | sed -n 's/^--type=14 --name=\([^ ]*\) .*/\1/p')
  if [ -z "$first" ]; then bad "$exe carries no icon (no icon group, resource type 14)"; continue; fi
  ok
  if ! wrestool -x --type=14 --name="$first" "$f" >"$work/$exe.ico" 2>/dev/null || [ ! -s "$work/$exe.ico" ]; then
    bad "$exe: its icon group $first could not be extracted"; continue
  fi
  sizes=$(icotool -l "$work/$exe.ico" | sed -n 's/.* --width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=\([0-9]*\) .*/\1x\2x\3/p' |
          sort -n | tr '\n' ' ' | sed 's/ $//')
  [ "$sizes" = "$icon_sizes" ] && ok || bad "$exe: its first icon holds '$sizes', wanted '$icon_sizes' (width x height x bits)"
done
# One icon for Pellum and pellum-cli, another for Ostrel and ostrel-cli: each the drawing the
# build made of resources/icons/NAME.svg (wrestool adds zeros after the images; the .ico the
# build made is compared as far as it goes).
for pair in "Pellum.exe pellum-cli.exe pellum" "Ostrel.exe ostrel-cli.exe ostrel"; do
  read -r window cli icon <<<"$pair"
  [ -s "$work/$window.ico" ] && [ -s "$work/$cli.ico" ] || continue
  cmp -s "$work/$window.ico" "$work/$cli.ico" && ok || bad "$window and $cli show different icons"
  drawn=$build/icons/$icon.ico
  if [ -f "$drawn" ]; then
    cmp -s -n "$(stat -c %s "$drawn")" "$drawn" "$work/$window.ico" && ok ||
      bad "$window's icon is not $drawn, the one the build drew from resources/icons/$icon.svg"
  fi
done
if [ -s "$work/Pellum.exe.ico" ] && [ -s "$work/Ostrel.exe.ico" ]; then
  cmp -s "$work/Pellum.exe.ico" "$work/Ostrel.exe.ico" && bad "Pellum.exe and Ostrel.exe show the same icon" || ok
fi

# ---- sizes ----
# The bytes of a program's icon resources (the images, type 3, and their groups, type 14): the
# size limits leave them out.
icon_bytes() {
  wrestool -l "$1" 2>/dev/null | sed -n 's/^--type=\(3\|14\) .* size=\([0-9]*\)\]$/\2/p' |
    awk '{ n += $1 } END { print n + 0 }'
}
printf '%10s  %10s  %s\n' bytes "icons" file
for f in Pellum.exe Ostrel.exe pellum-cli.exe ostrel-cli.exe CodeGroup.ini README.txt SHA256SUMS.txt; do
  case $f in *.exe) icons=$(icon_bytes "$dir/$f") ;; *) icons="" ;; esac
  printf '%10d  %10s  %s\n' "$(stat -c %s "$dir/$f")" "$icons" "$f"
done
if [ "$arch" = win32 ]; then
  # 400 KB (of 1024 bytes) for Pellum, not counting the loader images it carries nor the icon
  # resources (the sizes Explorer picks from, 16 to 256 pixels); 520 KB for Ostrel, which also
  # carries the check of a superfile and the memory map that its window offers (about 96 KB) and
  # the extraction of records in any order on every processor (the shared images, about 16 KB).
  limit=$((400 * 1024)) ostrel_limit=$((520 * 1024))
  images=$(( $(stat -c %s resources/loaders/LOADER.bin) + $(stat -c %s resources/loaders/LOADER2.bin) ))
  size=$(stat -c %s "$dir/Ostrel.exe") icons=$(icon_bytes "$dir/Ostrel.exe")
  [ $((size - icons)) -le "$ostrel_limit" ] && ok ||
    bad "Ostrel.exe has $((size - icons)) bytes without its $icons bytes of icon resources ($size in all), more than $ostrel_limit"
  size=$(stat -c %s "$dir/Pellum.exe") icons=$(icon_bytes "$dir/Pellum.exe")
  [ $((size - icons)) -le $((limit + images)) ] && ok ||
    bad "Pellum.exe has $((size - icons)) bytes without its $icons bytes of icon resources ($size in all), more than $limit + $images of its images"
  echo "size limits, icon resources not counted: Ostrel.exe $(( $(stat -c %s "$dir/Ostrel.exe") - $(icon_bytes "$dir/Ostrel.exe") )) of $ostrel_limit bytes," \
       "Pellum.exe $((size - icons)) of $((limit + images)) ($limit + $images of its images)"
  # The command-line programs carry the C++ library's streams and locale code: a ceiling that a
  # library linked by mistake would break.
  for f in pellum-cli.exe ostrel-cli.exe; do
    size=$(stat -c %s "$dir/$f")
    [ "$size" -le $((2 * 1024 * 1024)) ] && ok || bad "$f has $size bytes, more than 2 MiB"
  done
fi

# ---- read back as Windows reads it ----
if [ -z "$inspector" ]; then
  inspector=build/win64/tests/release/release_tests.exe
  if [ -f build/win64/CMakeCache.txt ]; then
    cmake --build build/win64 --target release_tests >/dev/null || bad "building release_tests"
  fi
fi
if [ -f "$inspector" ]; then
  # The Wine prefix of the inspector's build folder serves the programs of the zip as well.
  if [ -z "${WINEPREFIX:-}" ]; then
    d=$(cd "$(dirname "$inspector")" && pwd)
    while [ "$d" != / ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
    [ -f "$d/CMakeCache.txt" ] || d=$(cd "$(dirname "$inspector")" && pwd)
    export WINEPREFIX=$d/wineprefix
  fi
  filter=-ReleaseManifestWindowsSettings.*
  [ "$manifests" = 1 ] && filter=*
  if PO_RELEASE_DIR=$dir tools/wine-run "$inspector" --gtest_brief=1 --gtest_filter="$filter" 2>&1 | tr -d '\r' |
      tee "$work/inspect.log" | grep -q '^\[  PASSED  \]' && ! grep -q '^\[  FAILED  \]' "$work/inspect.log"; then
    ok
  else
    cat "$work/inspect.log"
    bad "version information or manifests read back (release_tests.exe)"
  fi
  versions_h=$build/generated/po_version.h
  if [ "$arch" = win64 ] && [ -f "$versions_h" ]; then
    # The 64-bit programs run here: their --version lines.
    for p in "pellum-cli $(sed -n 's/^#define PO_PELLUM_VERSION "\(.*\)"$/\1/p' "$versions_h")" \
             "ostrel-cli $(sed -n 's/^#define PO_OSTREL_VERSION "\(.*\)"$/\1/p' "$versions_h")"; do
      exe=${p%% *}.exe
      out=$(tools/wine-run "$dir/$exe" --version 2>/dev/null | tr -d '\r')
      [ "$out" = "$p (release $version)" ] && ok || bad "$exe --version says '$out', wanted '$p (release $version)'"
    done
  fi
else
  bad "no $inspector to read the version information with (build the 64-bit Windows build first)"
fi

echo "check_release: $passed passed, $failed failed"
[ "$failed" = 0 ]
