#!/usr/bin/env bash
# pellum-cli show on real files: every option saved under both loaders and shown back (the report
# and the JSON, parsed with jq), the models of the sample catalogue, the warning on an entry
# 00000000-00000000 (an option whose catalogue key is missing, or saved without a range), copies
# damaged with dd (bytes outside the erase list, a start above its end, overlapping and stray
# entries), and what is no loader: a wrong size, a file over 1 MiB, a pipe (under timeout: it
# must not be waited on), a folder, a missing file; usage errors; a stdout that cannot be written.
#
# usage: show_test.sh PELLUM_CLI LOADER_IMAGE LOADER2_IMAGE
set -u
cli=$1 kelmo=$2 tarvy=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; [ -s "$work/err" ] && sed 's/^/  stderr: /' "$work/err"; }
run() { timeout 10 "$cli" "$@" >"$work/out" 2>"$work/err"; status=$?; }
expect_status() { if [ "$status" = "$1" ]; then ok; else bad "$2: exit status $status, wanted $1"; fi; }
expect_err() { if grep -qF -- "$1" "$work/err" && [ "$(wc -l <"$work/err")" = 1 ]; then ok; else bad "$2: stderr is not one line with '$1'"; fi; }
expect_no_out() { if [ ! -s "$work/out" ]; then ok; else bad "$1: something on stdout"; fi; }
expect_line() { if grep -qxF -- "$1" "$work/out"; then ok; else bad "$2: no line '$1'"; sed 's/^/  out: /' "$work/out"; fi; }
# expect_json JQ-FILTER WANTED WHAT: the filter applied to the JSON on stdout gives WANTED (compact).
expect_json() {
  local got
  if ! got=$(jq -c "$1" "$work/out" 2>&1); then bad "$3: not JSON ($got)"; return; fi
  if [ "$got" = "$2" ]; then ok; else bad "$3: $1 is $got, wanted $2"; fi
}

command -v jq >/dev/null || { echo "FAIL: jq is needed (tools/setup.sh installs it)"; exit 1; }

# poke FILE OFFSET HEXBYTES...: the bytes put at OFFSET.
poke() {
  local to=$1 at=$2; shift 2
  printf "$(printf '\\x%s' "$@")" | dd of="$to" bs=1 seek=$((at)) conv=notrunc status=none
}
hex() { printf '%d' "0x$1"; }

# ---- every option under both loaders, from the sample catalogue's Example Phone A ----
# key|code group|range of Example Phone A
options='Boot|5|A0000000-A001FFFF
Pds|6|A0020000-A003FFFF
Panic|7|A0040000-A004FFFF
DSP|3|A0050000-A00FFFFF
Flash|1|A0100000-A0FFFFFF
DRM|15|A1000000-A100FFFF
Lang|4|A1010000-A17FFFFF
Flex|2|A1800000-A1EFFFFF
Sign|18|A1F00000-A1F0FFFF
Full|0|A0000000-A1FFFFFF
Custom|0|12345678-9ABCDEF0'
while IFS='|' read -r key cg range; do
  start=${range%-*} end=${range#*-}
  size=$(( $(hex "$end") - $(hex "$start") + 1 ))
  for loader in kelmo tarvy; do
    what="$loader $key"
    out=$work/$loader-$key.bin
    extra=()
    [ "$key" = Custom ] && extra=(--range "Custom=$range")
    timeout 10 "$cli" save --model "Example Phone A" --loader "$loader" --option "$key" "${extra[@]}" -o "$out" \
      >"$work/out" 2>"$work/err"; status=$?
    if [ "$loader" = tarvy ] && [ "$cg" = 0 ]; then
      expect_status 1 "$what: save refuses it"; continue
    fi
    expect_status 0 "$what: save"
    if [ "$loader" = kelmo ]; then entry=0 option=null; else entry=$cg option="\"$key\""; fi
    if [ "$key" = Custom ]; then models='[]'; else models="[{\"model\":\"Example Phone A\",\"option\":\"$key\"}]"; fi
    file_size=$(stat -c %s "$out")

    run show "$out" --json
    expect_status 0 "$what: show --json"
    expect_json '[.file, .loader, .size, .matches_image, .differing_bytes, .first_difference]' \
      "[\"$out\",\"$loader\",$file_size,true,0,null]" "$what: json header"
    expect_json '.entries | length' 1 "$what: one entry"
    expect_json '.entries[0] | [.entry, .option, .start, .end, .size]' \
      "[$entry,$option,$(hex "$start"),$(hex "$end"),$size]" "$what: json entry"
    # The Full range contains every other range of the model, but it is the only entry here.
    expect_json '.entries[0].models' "$models" "$what: json models"
    expect_json '.warnings' '[]' "$what: no warnings"

    run show "$out"
    expect_status 0 "$what: show"
    [ "$loader" = kelmo ] && name=Kelmo || name=Tarvy
    [ "$key" = Custom ] && m=- || m="Example Phone A ($key)"
    [ "$loader" = kelmo ] && o=- || o=$key
    expect_line "Loader:  $name, $file_size bytes" "$what: loader line"
    expect_line "Image:   matches this program's $name image outside the erase list (0xF8 to 0x19F)" "$what: image line"
    expect_line "$(printf '%5s  %-6s  %s  %s  %-10s  %s' "$entry" "$o" "$start" "$end" "$size" "$m")" "$what: entry row"
    grep -q '^Warnings:' "$work/out" && bad "$what: warnings shown" || ok
  done
done <<<"$options"

# ---- the README's example: Tarvy with Flash and Boot, the whole report ----
run save --loader tarvy --option Flash --option Boot \
  --range Flash=A0100000-A0FFFFFF --range Boot=A0000000-A001FFFF -o "$work/tarvy.bin"
expect_status 0 "tarvy flash and boot: save"
run show "$work/tarvy.bin"
expect_status 0 "tarvy flash and boot: show"
cat >"$work/want" <<EOF
File:    $work/tarvy.bin
Loader:  Tarvy, 131056 bytes
Image:   matches this program's Tarvy image outside the erase list (0xF8 to 0x19F)
Erases:  2 of 21 entries in use

Entry  Option  Start     End       Size        Models
    1  Flash   A0100000  A0FFFFFF  15728640    Example Phone A (Flash)
    5  Boot    A0000000  A001FFFF  131072      Example Phone A (Boot)
EOF
if cmp -s "$work/out" "$work/want"; then ok; else bad "tarvy flash and boot: report"; diff "$work/want" "$work/out"; fi
run show --json "$work/tarvy.bin" --catalogue "$work/none.ini"
expect_status 1 "a --catalogue that is missing"; expect_err "no catalogue \"$work/none.ini\"" "a --catalogue that is missing"
printf '[x]\nCaption=Other\nDSP=A0000000-A001FFFF\n' >"$work/other.ini"
run show --json "$work/tarvy.bin" --catalogue "$work/other.ini"
expect_status 0 "another catalogue"
expect_json '[.entries[] | [.entry, .option, .models]]' '[[1,"Flash",[]],[5,"Boot",[{"model":"Other","option":"DSP"}]]]' \
  "another catalogue's models"

# Without a catalogue beside the program, show names no models and is no failure.
mkdir "$work/prog"; cp "$cli" "$work/prog/pellum-cli"
timeout 10 "$work/prog/pellum-cli" show --json "$work/tarvy.bin" >"$work/out" 2>"$work/err"; status=$?
expect_status 0 "no catalogue beside the program"
expect_json '[.entries[].models]' '[[],[]]' "no catalogue beside the program: no models"

# ---- damaged copies ----
# Bytes outside the erase list: counted, the first named.
cp "$work/tarvy.bin" "$work/damaged.bin"
poke "$work/damaged.bin" 0x1A0 "$(printf '%02X' $(( $(od -An -tu1 -j $((0x1A0)) -N1 "$work/tarvy.bin") ^ 0xFF )))"
poke "$work/damaged.bin" 0x10 "$(printf '%02X' $(( $(od -An -tu1 -j $((0x10)) -N1 "$work/tarvy.bin") ^ 0xFF )))"
run show "$work/damaged.bin"
expect_status 0 "damaged outside the list"
expect_line "Image:   2 bytes differ, the first at offset 0x10 (outside the erase list, against this program's Tarvy image)" \
  "damaged outside the list"
run show "$work/damaged.bin" --json
expect_json '[.matches_image, .differing_bytes, .first_difference, (.entries | length)]' '[false,2,16,2]' "damaged, json"

# Inside the list: a start above its end, an entry overlapping Boot, a code group without an option.
cp "$work/tarvy.bin" "$work/list.bin"
poke "$work/list.bin" $((0xF8 + 8 * 3)) 20 00 00 00 1F FF FF FF    # entry 3 (DSP): start above end
poke "$work/list.bin" $((0xF8 + 8 * 8)) A0 01 00 00 A0 01 FF FF    # entry 8: inside Boot's range
run show "$work/list.bin" --json
expect_status 0 "list entries"
expect_json '[.matches_image, [.entries[] | [.entry, .option, .size]]]' \
  '[true,[[1,"Flash",15728640],[3,"DSP",0],[5,"Boot",131072],[8,null,65536]]]' "list entries"
expect_json '.warnings' \
  '["entry 3: the start 20000000 is above the end 1FFFFFFF, so it erases nothing","entries 5 and 8 overlap at A0010000-A001FFFF"]' \
  "list warnings"
run show "$work/list.bin"
expect_line "Warnings:" "list warnings, report"
expect_line "  entries 5 and 8 overlap at A0010000-A001FFFF" "list warnings, report"

# 00000000-00000000: an option whose catalogue key is missing (Example Platform B has no Flash
# and no Pds), or an option saved without --range. Shown with a warning that says so.
zero_warning='erases only the byte at address 0; it usually comes from an option whose catalogue key is missing, saved without a range'
while IFS='|' read -r what entry args; do
  eval "set -- $args"
  run save "$@" -o "$work/zero.bin"
  expect_status 0 "$what: save"
  run show "$work/zero.bin" --json
  expect_status 0 "$what: show --json"
  expect_json '[.entries[] | [.entry, .start, .end, .size, .models]]' "[[$entry,0,0,1,[]]]" "$what: entry"
  expect_json '.warnings' "[\"entry $entry: 00000000-00000000 $zero_warning\"]" "$what: warning"
  run show "$work/zero.bin"
  expect_line "  entry $entry: 00000000-00000000 $zero_warning" "$what: warning, report"
done <<'CASES'
tarvy, a code group the model has no key for|1|--model "Example Platform B" --loader tarvy --option Flash
kelmo, a code group the model has no key for|0|--model "Example Platform B" --option Pds
kelmo, Full Memory without --range|0|--option Full
CASES

# Kelmo: an entry after the one range is shown with a warning; an empty list erases nothing.
cp "$work/kelmo-Boot.bin" "$work/stray.bin"
poke "$work/stray.bin" $((0xF8 + 8 * 2)) 00 00 10 00 00 00 1F FF
run show "$work/stray.bin" --json
expect_json '[.entries[] | [.entry, .option]]' '[[0,null],[2,null]]' "kelmo stray entry"
expect_json '.warnings' '["entry 2: save never writes it for the Kelmo loader (its one range is entry 0)"]' "kelmo stray warning"
cp "$work/kelmo-Boot.bin" "$work/empty.bin"
poke "$work/empty.bin" 0xF8 FF FF FF FF 00 00 00 00
run show "$work/empty.bin"
expect_status 0 "empty list"; expect_line "Erases:  nothing (every entry of the erase list is empty)" "empty list"
run show "$work/empty.bin" --json
expect_json '.entries' '[]' "empty list, json"

# A file name that is not UTF-8 still gives valid JSON.
odd=$(printf "$work/\\xff\\xfe\"\\\\x.bin")
cp "$work/tarvy.bin" "$odd"
run show "$odd" --json
expect_status 0 "a name that is not UTF-8"
got=$(jq -r .file "$work/out" 2>&1)
[ "$got" = "$(printf "$work/\\xef\\xbf\\xbd\\xef\\xbf\\xbd\"\\\\x.bin")" ] && ok || bad "a name that is not UTF-8: the JSON gives $got"

# ---- what is no loader: exit 1, one line, nothing on stdout, never waited on ----
mkdir "$work/odd"
mkfifo "$work/odd/fifo.bin"
head -c 60367 "$kelmo" >"$work/odd/short.bin"
cat "$tarvy" /dev/null >"$work/odd/long.bin"; printf 'x' >>"$work/odd/long.bin"
truncate -s $((2 * 1024 * 1024)) "$work/odd/large.bin"
: >"$work/odd/zero.bin"
while IFS='|' read -r what message file; do
  run show "$file"
  if [ "$status" = 124 ]; then bad "$what: still running after 10 s"; continue; fi
  expect_status 1 "$what"; expect_err "$message" "$what"; expect_no_out "$what"
  run show "$file" --json
  expect_status 1 "$what, --json"; expect_no_out "$what, --json"
done <<CASES
a pipe|cannot open "$work/odd/fifo.bin": not a regular file|$work/odd/fifo.bin
a folder|cannot open "$work/odd": not a regular file|$work/odd
a missing file|cannot open "$work/odd/none.bin": |$work/odd/none.bin
one byte short of Kelmo|"$work/odd/short.bin" is not a loader: it has 60367 bytes, the Kelmo loader 60368 and the Tarvy loader 131056|$work/odd/short.bin
one byte over Tarvy|is not a loader: it has 131057 bytes|$work/odd/long.bin
2 MiB|is not a loader: it has 2097152 bytes|$work/odd/large.bin
an empty file|is not a loader: it has 0 bytes|$work/odd/zero.bin
a text file|is not a loader|$work/want
CASES
# Process substitution hands over a pipe as /dev/fd/N.
timeout 10 "$cli" show <(cat "$work/tarvy.bin") >"$work/out" 2>"$work/err"; status=$?
expect_status 1 "process substitution"; expect_err ": not a regular file" "process substitution"

# ---- usage errors: exit 2 ----
while IFS='|' read -r what message args; do
  eval "set -- $args"
  run "$@"
  expect_status 2 "$what"; expect_err "$message" "$what"; expect_no_out "$what"
done <<CASES
no file|show needs FILE.bin|show
no file, json|show needs FILE.bin|show --json
two files|show takes one FILE, not also "b.bin"|show a.bin b.bin
unknown flag|unexpected option "--loader"|show "$work/tarvy.bin" --loader tarvy
catalogue without a value|--catalogue needs a value|show "$work/tarvy.bin" --catalogue
CASES

# ---- stdout that cannot be written ----
if [ -w /dev/full ]; then
  for flag in "" --json; do
    timeout 10 "$cli" show "$work/tarvy.bin" $flag >/dev/full 2>"$work/err"; status=$?
    expect_status 1 "full stdout $flag"
  done
fi

run --help
expect_status 0 "--help"
grep -qF "pellum-cli show FILE.bin [--json] [--catalogue FILE]" "$work/out" && ok || bad "--help does not show the show command"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
