#!/usr/bin/env bash
# dpi_prefix.sh PREFIX DPI: makes the Wine prefix PREFIX, once, with a screen of DPI dots per inch,
# for GUI tests that run the programs at a DPI other than 96; `tools/wine-run` then runs programs
# in it when WINEPREFIX names it. Like the build's own prefix (see tools/wine-run), Wine draws the
# window frames itself.
#
# Wine 8 takes the DPI from HKCU\Control Panel\Desktop\LogPixels (the value winecfg's Graphics tab
# writes) and, where that is missing, from HKEY_CURRENT_CONFIG\Software\Fonts\LogPixels; both are
# set. A prefix already made for another DPI (or at 96, as a copy of the build's prefix that
# tools/test.sh makes) is only set to this one: making a prefix takes 12 to 20 seconds.
set -euo pipefail

if [ $# -ne 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: dpi_prefix.sh PREFIX DPI (a whole number, e.g. 144)" >&2
  exit 2
fi
prefix=$1
dpi=$2

if [ -f "$prefix/.po-ready" ] && [ "$(cat "$prefix/.po-dpi" 2>/dev/null)" = "$dpi" ]; then
  exit 0
fi

# Wine's 64-bit loader where there is one: Debian's wine wrapper prefers the 32-bit loader, which
# cannot run on kernels without 32-bit support.
loader=/usr/lib/wine/wine64
[ -x "$loader" ] || loader=/usr/lib/wine/wine
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
# Another run may have made it while this one waited for the lock.
if [ -f "$prefix/.po-ready" ] && [ "$(cat "$prefix/.po-dpi" 2>/dev/null)" = "$dpi" ]; then
  exit 0
fi
made=0
[ -f "$prefix/.po-ready" ] && [ -f "$prefix/system.reg" ] && made=1
rm -f "$prefix/.po-ready" "$prefix/.po-dpi"
if [ "$made" = 0 ]; then
  "$loader" wineboot -i >/dev/null 2>&1 || true
  "$loader" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
fi
"$loader" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
"$loader" reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null
wineserver -w
# Read back what Wine will read.
hex=$(printf '0x%x' "$dpi")
if ! "$loader" reg query 'HKCU\Control Panel\Desktop' /v LogPixels 2>/dev/null | tr -d '\r' | grep -qiw "$hex"; then
  echo "dpi_prefix.sh: LogPixels did not take the value $dpi in $prefix" >&2
  exit 1
fi
wineserver -w
echo "$dpi" >"$prefix/.po-dpi"
touch "$prefix/.po-ready"
