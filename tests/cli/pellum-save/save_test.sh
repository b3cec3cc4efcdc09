#!/usr/bin/env bash
# pellum-cli save on real files: written bytes compared with the loader images patched by dd,
# refusals (ranges that are malformed or start above their end, typed or from a catalogue) and
# usage errors with their exit status and message, failed writes (a folder that
# does not exist, a full disk) that must leave existing files as they were and nothing else,
# targets that are no plain file (pipes, devices, folders: refused; links: followed and kept),
# long names, kept permission bits, a read-only target (refused; root may replace it), and the
# file forced to disk before it is renamed into place.
#
# usage: save_test.sh PELLUM_CLI LOADER_IMAGE LOADER2_IMAGE ENOSPC_SHIM IO_LOG_SHIM
set -u
cli=$1 kelmo=$2 tarvy=$3 shim=$4 iolog=$5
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

# A start equal to the end is one byte, and saved.
patched "$kelmo" "$work/one.exp" 0xF8 10 00 00 00 10 00 00 00
run save --option Custom --range Custom=10000000-10000000 -o "$work/one.bin"
expect_status 0 "kelmo start equal to end"; expect_same "$work/one.bin" "$work/one.exp" "kelmo start equal to end"

# ---- refusals: exit 1, one line with the reason, nothing written, an existing file untouched ----
mkdir "$work/refuse"; printf 'keep' >"$work/refuse/old.bin"
# A catalogue whose Boot and Full Memory ranges start above their ends.
printf '[r]\nCaption=R\nBoot=B0020000-B001FFFF\nFlash=B0100000-B0FFFFFF\nFull=B0FFFFFF-B0000000\n' >"$work/reversed.ini"
while IFS='|' read -r what reason args; do
  eval "set -- $args"
  run save "$@" -o "$work/refuse/old.bin"
  expect_status 1 "$what"
  expect_err "Mistake of Code groups. Please repeat input of value ($reason" "$what"
done <<'CASES'
kelmo nothing ticked|no option is ticked|
kelmo custom of 16 characters|Custom Memory: "10000000-11FFFFF" is not a range of the form|--option Custom --range Custom=10000000-11FFFFF
kelmo non-hex digit|Boot (CG5): "1G000000-11FFFFFF" is not a range|--option Boot --range Boot=1G000000-11FFFFFF
kelmo empty range|Boot (CG5): "" is not a range|--option Boot --range Boot=
kelmo custom start above end|Custom Memory: "10000010-10000000" starts above its end, so it would erase nothing|--option Custom --range Custom=10000010-10000000
kelmo start one above end, small letters|Full Memory: "a0000001_a0000000" starts above its end|--option Full --range Full=a0000001_a0000000
tarvy nothing ticked|no code-group option is ticked|--loader tarvy
tarvy full memory|Full Memory cannot be used with the Tarvy loader|--loader tarvy --option Boot --option Full
tarvy custom memory|Custom Memory cannot be used with the Tarvy loader|--loader tarvy --option Custom
tarvy earlier option bad|Boot (CG5): "0" is not a range|--loader tarvy --option Boot --option Sign --range Boot=0 --range Sign=A1F00000-A1F0FFFF
tarvy later option start above end|Sign (CG18): "A1F10000-A1F0FFFF" starts above its end|--loader tarvy --option Flash --option Sign --range Flash=A0100000-A0FFFFFF --range Sign=A1F10000-A1F0FFFF
catalogue full memory start above end|Full Memory: "B0FFFFFF-B0000000" starts above its end|--model R --catalogue "$work/reversed.ini"
catalogue boot start above end, tarvy|Boot (CG5): "B0020000-B001FFFF" starts above its end|--model R --catalogue "$work/reversed.ini" --loader tarvy --option Flash --option Boot
catalogue model, custom typed start above end|Custom Memory: "10000010-10000000" starts above its end|--model R --catalogue "$work/reversed.ini" --option Custom --range Custom=10000010-10000000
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
run --version; expect_status 0 "--version"
grep -qxE 'pellum-cli [0-9]+\.[0-9]+ \(release [0-9]+\.[0-9]+\.[0-9]+\)' "$work/out" && ok ||
  bad "--version text: $(cat "$work/out")"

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

# ---- targets that are no plain file: exit 1, one line, the thing there untouched ----
mkdir "$work/nodes"
made=()
while IFS='|' read -r name make message; do
  node=$work/nodes/$name
  if ! eval "$make" 2>/dev/null; then echo "not tried: cannot make a $name here"; continue; fi
  made+=("$name")
  before=$(stat -c '%F %t:%T %i %a' "$node")
  run save --option Boot -o "$node"
  expect_status 1 "$name as target"
  expect_err "cannot replace \"$node\": $message" "$name as target"
  [ "$(stat -c '%F %t:%T %i %a' "$node")" = "$before" ] && ok || bad "$name as target: it was changed"
done <<'CASES'
fifo|mkfifo "$node"|it is not a regular file
chardev|mknod "$node" c 1 3|it is not a regular file
folder|mkdir "$node"|a folder stands there
CASES
expect_listing "$work/nodes" "$(printf '%s\n' "${made[@]}" | sort | tr '\n' ' ' | sed 's/ $//')" "no temporary beside refused targets"
[ -z "$(ls -A "$work/nodes/folder" 2>/dev/null)" ] && ok || bad "nothing written into a folder target"

# ---- symbolic links: the file finally named is replaced, the links stay ----
mkdir -p "$work/links/real"
printf 'old' >"$work/links/real/ldr.bin"
ln -s real/ldr.bin "$work/links/one"
ln -s one "$work/links/two"
ln -s "$work/links/two" "$work/links/three"
ln -s real/new.bin "$work/links/dangling"
while IFS='|' read -r link file; do
  run save --option Full -o "$work/links/$link"
  expect_status 0 "through link $link"
  [ -L "$work/links/$link" ] && ok || bad "through link $link: the link is gone"
  [ -f "$work/links/real/$file" ] && [ ! -L "$work/links/real/$file" ] && ok || bad "through link $link: no file"
  expect_same "$work/links/real/$file" "$work/full.exp" "through link $link"
done <<'CASES'
one|ldr.bin
two|ldr.bin
three|ldr.bin
dangling|new.bin
CASES
expect_listing "$work/links" "dangling one real three two" "links stay, no temporary beside them"
expect_listing "$work/links/real" "ldr.bin new.bin" "no temporary beside the files the links name"

# ---- long names: as long as the file system takes ----
mkdir "$work/long"
for n in 240 255; do
  name=$(head -c "$n" /dev/zero | tr '\0' L)
  for round in new replace; do
    run save --option Full -o "$work/long/$name"
    expect_status 0 "$n-byte name ($round)"
    expect_same "$work/long/$name" "$work/full.exp" "$n-byte name ($round)"
  done
done
[ "$(ls -A "$work/long" | wc -l)" = 2 ] && ok || bad "long names: the folder holds more than the two files"

# ---- a replaced file keeps its permission bits (a read-only one only root may replace) ----
mkdir "$work/modes"
for mode in 600 755 640 $([ "$(id -u)" = 0 ] && echo 444); do
  f=$work/modes/m$mode.bin
  printf 'old' >"$f"; chmod "$mode" "$f"
  run save --option Full -o "$f"
  expect_status 0 "mode $mode"
  expect_same "$f" "$work/full.exp" "mode $mode"
  [ "$(stat -c %a "$f")" = "$mode" ] && ok || bad "mode $mode: now $(stat -c %a "$f")"
done

# ---- a file the user may not write: refused, as Windows refuses a read-only file ----
# rename() would replace it (the folder's rights decide), so it is looked at first. Run as root,
# the save is made by an ordinary user (root may replace it, as above).
mkdir "$work/ro"; chmod 0777 "$work/ro"
printf 'old' >"$work/ro/ldr.bin"; chmod 0444 "$work/ro/ldr.bin"
as_user=()
if [ "$(id -u)" = 0 ]; then
  chown 65534:65534 "$work/ro/ldr.bin"; chmod 0711 "$work"
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
"${as_user[@]}" "$cli" save --option Full -o "$work/ro/ldr.bin" >"$work/out" 2>"$work/err"; status=$?
expect_status 1 "read-only target"
expect_err "pellum-cli: cannot replace \"$work/ro/ldr.bin\": Permission denied (the file is read-only)" "read-only target"
[ "$(cat "$work/ro/ldr.bin")" = old ] && [ "$(stat -c %a "$work/ro/ldr.bin")" = 444 ] && ok ||
  bad "read-only target: it was changed"
expect_listing "$work/ro" "ldr.bin" "read-only target: nothing left beside it"

# ---- forced to disk before the rename ----
# Every fsync and rename is logged by a preloaded shim: the temporary that is renamed over the
# target must have been fsynced before.
mkdir "$work/sync"; printf 'old' >"$work/sync/ldr.bin"
PO_IO_LOG=$work/io.log LD_PRELOAD=$iolog "$cli" save --option Full -o "$work/sync/ldr.bin" >"$work/out" 2>"$work/err"
status=$?
expect_status 0 "logged save"
expect_same "$work/sync/ldr.bin" "$work/full.exp" "logged save"
if awk -v target="$work/sync/ldr.bin" '
     $1 == "fsync" || $1 == "fdatasync" { n = split($2, p, "/"); synced[p[n]] = 1; next }
     $1 == "rename" && $3 == target {
       renamed++; n = split($2, p, "/")
       if (!(p[n] in synced) || p[n] !~ /^\.~po-[0-9a-f]+-[0-9a-f]+\.tmp$/ || length(p[n]) != 42) wrong = 1
     }
     END { exit !(renamed == 1 && !wrong) }' "$work/io.log"; then
  ok
else
  bad "the temporary is not fsynced before it is renamed over the target"; sed 's/^/  log: /' "$work/io.log"
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
