#!/usr/bin/env bash
# pellum-cli save on real files: written bytes compared with the loader images patched by dd,
# refusals and usage errors with their exit status and message, and failed writes (a folder that
# does not exist, a full disk) that must leave existing files as they were and nothing else.
#
# usage: save_test.sh PELLUM_CLI LOADER_IMAGE LOADER2_IMAGE ENOSPC_SHIM
set -u
cli=$1 kelmo=$2 tarvy=$3 shim=$4
work=$(mktemp -d)
mnt=""
cleanup() { [ -n "$mnt" ] && umount "$mnt" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
passed=0 failed=0

ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; [ -s "$work/err" ] && sed 's/^/  stderr: /' "$work/err"; }
run() { "$cli" "$@" >"$work/out" 2>"$work/err"; status=$?; }
expect_status() { if [ "$status" = "$1" ]; then ok; else bad "$2: exit status $status, wanted $1"; fi; }
expect_err() { if grep -qF -- "$1" "$work/err" && [ "$(wc -l <"$work/err")" = 1 ]; then ok; else bad "$2: stderr is not one line with '$1'"; fi; }
expect_same() { if cmp -s "$1" "$2"; then ok; else bad "$3: $1 differs from $2"; fi; }
expect_listing() {  # folder, wanted entries (space separated, sorted), what
  local got; got=$(cd "$1" && ls -A | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" = "$2" ]; then ok; else bad "$3: folder holds '$got', wanted '$2'"; fi
}

# patched IMAGE OUT OFFSET HEXBYTES...: a copy of IMAGE with the bytes put at OFFSET.
patched() {
  [ "$1" = "$2" ] || cp "$1" "$2"
  local to=$2 at=$3; shift 3
  printf "$(printf '\\x%s' "$@")" | dd of="$to" bs=1 seek=$((at)) conv=notrunc status=none
}
ff() { local n=$1; head -c "$n" /dev/zero | tr '\0' '\377'; }

# ---- writes compared byte for byte ----
patched "$kelmo" "$work/full.exp" 0xF8 00 00 00 00 00 00 00 00
run save --option Full -o "$work/full.bin"
expect_status 0 "kelmo full memory"; expect_same "$work/full.bin" "$work/full.exp" "kelmo full memory"
grep -qF "The loader is kept without mistakes" "$work/out" && ok || bad "success message"

patched "$kelmo" "$work/first.exp" 0xF8 A0 00 00 00 A0 01 FF FF
run save --loader KELMO --option sign --option Boot --range Boot=a0000000-a001ffff --range Sign=A1F00000-A1F0FFFF -o "$work/first.bin"
expect_status 0 "kelmo first ticked"; expect_same "$work/first.bin" "$work/first.exp" "kelmo first ticked in row order"

cp "$tarvy" "$work/tarvy.exp"
ff 160 | dd of="$work/tarvy.exp" bs=1 seek=$((0x100)) conv=notrunc status=none
patched "$work/tarvy.exp" "$work/tarvy.exp" 0x100 A0 10 00 00 A0 FF FF FF
patched "$work/tarvy.exp" "$work/tarvy.exp" 0x120 A0 00 00 00 A0 01 FF FF
run save --loader tarvy --option Flash --option Boot --range Flash=A0100000-A0FFFFFF --range Boot=A0000000-A001FFFF -o "$work/tarvy.bin"
expect_status 0 "tarvy flash and boot"; expect_same "$work/tarvy.bin" "$work/tarvy.exp" "tarvy flash and boot"

# A saved Tarvy loader replaced by a Kelmo one ends at the Kelmo loader's size.
run save --option Full -o "$work/tarvy.bin"
expect_status 0 "replace"; expect_same "$work/tarvy.bin" "$work/full.exp" "kelmo over a tarvy file"

# Spaces and non-ASCII characters in the path.
mkdir -p "$work/пр ö"
run save --option Full -o "$work/пр ö/Ldr €.bin"
expect_status 0 "non-ASCII path"; expect_same "$work/пр ö/Ldr €.bin" "$work/full.exp" "non-ASCII path"

# ---- refusals: exit 1, one line, nothing written, an existing file untouched ----
mkdir "$work/refuse"; printf 'keep' >"$work/refuse/old.bin"
while IFS='|' read -r what args; do
  eval "set -- $args"
  run save "$@" -o "$work/refuse/old.bin"
  expect_status 1 "$what"
  expect_err "Mistake of Code groups. Please repeat input of value" "$what"
done <<'CASES'
kelmo nothing ticked|
kelmo custom of 16 characters|--option Custom --range Custom=10000000-11FFFFF
kelmo non-hex digit|--option Boot --range Boot=1G000000-11FFFFFF
kelmo empty range|--option Boot --range Boot=
tarvy nothing ticked|--loader tarvy
tarvy full memory|--loader tarvy --option Boot --option Full
tarvy custom memory|--loader tarvy --option Custom
tarvy earlier option bad|--loader tarvy --option Boot --option Sign --range Boot=0 --range Sign=A1F00000-A1F0FFFF
CASES
expect_listing "$work/refuse" "old.bin" "refusals leave the folder as it was"
[ "$(cat "$work/refuse/old.bin")" = keep ] && ok || bad "refusals leave the old file as it was"

# ---- usage errors: exit 2 ----
while IFS='|' read -r what args; do
  eval "set -- $args"
  run "$@"
  expect_status 2 "$what"
  [ "$(wc -l <"$work/err")" = 1 ] && ok || bad "$what: one line on stderr"
done <<'CASES'
no command|
unknown command|frobnicate
unknown key|save --option Nope -o x.bin
missing output|save --option Full
bad loader|save --loader other --option Full -o x.bin
range without =|save --range Full -o x.bin
missing value|save --option
CASES
run --help; expect_status 0 "--help"; grep -q "pellum-cli save" "$work/out" && ok || bad "--help text"
run --version; expect_status 0 "--version"; grep -q "pellum-cli" "$work/out" && ok || bad "--version text"

# ---- failed writes ----
run save --option Full -o "$work/missing/dir/x.bin"
expect_status 1 "folder that does not exist"; expect_err "x.bin" "folder that does not exist"
[ ! -e "$work/missing" ] && ok || bad "nothing created for a missing folder"

# A full disk: a 64 KiB file system where the machine lets us mount one, else write(2) made to
# fail with ENOSPC by a preloaded shim. Either way the old file must stay and no temporary remain.
mkdir "$work/small"
if mount -t tmpfs -o size=64k tmpfs "$work/small" 2>/dev/null; then
  mnt=$work/small
  head -c 20000 /dev/urandom >"$work/small/old.bin"; cp "$work/small/old.bin" "$work/old.copy"
  run save --loader tarvy --option Boot -o "$work/small/old.bin"
  how="small file system"
else
  head -c 20000 /dev/urandom >"$work/small/old.bin"; cp "$work/small/old.bin" "$work/old.copy"
  PO_ENOSPC_AFTER=4096 LD_PRELOAD=$shim "$cli" save --loader tarvy --option Boot -o "$work/small/old.bin" \
    >"$work/out" 2>"$work/err"; status=$?
  how="ENOSPC shim"
fi
expect_status 1 "full disk ($how)"
expect_err "No space left on device" "full disk ($how)"
expect_same "$work/small/old.bin" "$work/old.copy" "full disk keeps the old file ($how)"
expect_listing "$work/small" "old.bin" "full disk leaves no temporary file ($how)"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
