#!/usr/bin/env bash
# The option grammar of ostrel-cli and pellum-cli, as one table run against both programs: every
# option in both forms ("--name value" and "--name=value"), each form in a run that succeeds and
# shows that the value was taken whole; "--" before a file named like an option; "-o -" for
# standard output; binary output refused on a terminal (under script); the same mistake in the
# same words in both programs; --cg as 5, CG5 and cg5; -q; the JSON outputs parsed with jq.
#
# usage: grammar_test.sh OSTREL_CLI PELLUM_CLI SAMPLES_DIR
set -u
O=$1 P=$2 samples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; [ -s "$work/err" ] && sed 's/^/  stderr: /' "$work/err"; }
# run PROGRAM ARGS...: stdout in $work/out, stderr in $work/err, the status in $status.
run() { local cli=$1; shift; timeout 20 "$cli" "$@" >"$work/out" 2>"$work/err"; status=$?; }
expect_status() { if [ "$status" = "$1" ]; then ok; else bad "$2: exit status $status, wanted $1"; fi; }
# expect_json JQ-FILTER WANTED WHAT: the filter applied to the JSON on stdout gives WANTED (compact).
expect_json() {
  local got
  if ! got=$(jq -c "$1" "$work/out" 2>&1); then bad "$3: not JSON ($got)"; return; fi
  if [ "$got" = "$2" ]; then ok; else bad "$3: $1 is $got, wanted $2"; fi
}

for tool in jq script; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is needed (tools/setup.sh installs it)"; exit 1; }
done

shx=$work/phone.shx cat=$work/cat.ini
cp "$samples/sample.shx" "$shx"
cp "$samples/CodeGroup.ini" "$cat"
# An image of CG0 as extract writes it, for put.
mkdir "$work/img"
"$O" extract "$shx" --cg 0 --out-dir "$work/img" >/dev/null || { echo "FAIL: cannot extract CG0"; exit 1; }
img=$(echo "$work"/img/*.smg)
# A loader with Example Phone A's Boot range, for show.
"$P" save --model "Example Phone A" --catalogue "$cat" --option Boot -o "$work/kelmo.bin" >/dev/null ||
  { echo "FAIL: cannot save a loader"; exit 1; }

# ---- every option in both forms, in a run that succeeds ----
# Each row: program|option|value|the other arguments|a shell test that the value was taken. $d is
# a new empty folder for each run; the row runs once with "OPTION VALUE" and once with
# "OPTION=VALUE" after the other arguments (a short name, and an option without a value, only in
# the first form).
# show_json FILE FILTER: pellum-cli show's JSON of FILE through a jq filter.
show_json() { "$P" show "$1" --json --catalogue "$cat" | jq -c "$2"; }
while IFS='|' read -r prog opt value rest check; do
  [ -z "$prog" ] && continue
  forms=(split joined)
  case $opt in --*) ;; *) forms=(split) ;; esac
  [ -z "$value" ] && forms=(split)
  for form in "${forms[@]}"; do
    d=$(mktemp -d "$work/run.XXXXXX")
    if [ "$form" = split ]; then eval "set -- $rest $opt $value"; else eval "set -- $rest $opt=$value"; fi
    what="${prog##*/} $rest $opt ($form)"
    run "${!prog}" "$@"
    expect_status 0 "$what"
    if (eval "$check") >/dev/null 2>&1; then ok; else bad "$what: the value was not taken: $check"; fi
  done
done <<'TABLE'
O|--cg|5|extract "$shx" --out-dir "$d"|[ "$(ls "$d")" = "phone_CG5(@10017200).smg" ]
O|--out-dir|"$d"|extract "$shx" --cg 7|[ "$(ls "$d")" = "phone_CG7(@10017600).smg" ]
O|--json||list "$shx"|jq -e '.rows | length == 20' "$work/out"
O|--json||check "$shx"|jq -e '.clean == true' "$work/out"
O|--json||diff "$shx" "$shx"|jq -e '.identical == true' "$work/out"
O|--json||extract "$shx" --cg 4 --out-dir "$d"|jq -e '.written[0].number == 4' "$work/out"
O|-o|"$d/m.svg"|map "$shx"|grep -q '<svg' "$d/m.svg"
O|--output|"$d/m.svg"|map "$shx"|grep -q '<svg' "$d/m.svg"
O|-o|"$d/new.shx"|put "$shx" --image "0=$img"|cmp "$shx" "$d/new.shx"
O|--output|"$d/new.shx"|put "$shx" --image "0=$img"|cmp "$shx" "$d/new.shx"
O|--image|"0=$img"|put "$shx" -o "$d/new.shx"|cmp "$shx" "$d/new.shx"
P|--catalogue|"$cat"|models|[ "$(head -1 "$work/out")" = "Example Platform B" ]
P|--json||models --catalogue "$cat"|jq -e '.models[0].name == "Example Platform B"' "$work/out"
P|--catalogue|"$cat"|ranges "Example Phone A"|grep -q '^Boot (CG5) *A0000000-A001FFFF' "$work/out"
P|--loader|tarvy|ranges "Example Phone A" --catalogue "$cat"|grep -q '^Full Memory .*disabled' "$work/out"
P|--json||ranges "Example Phone A" --catalogue "$cat"|jq -e '.options[0].start == 2684354560' "$work/out"
P|--loader|tarvy|save --option Boot --range Boot=10000000-1000FFFF -o "$d/l.bin"|[ "$(show_json "$d/l.bin" .loader)" = '"tarvy"' ]
P|--option|Boot|save --loader tarvy --range Boot=10000000-1000FFFF -o "$d/l.bin"|[ "$(show_json "$d/l.bin" .entries[0].option)" = '"Boot"' ]
P|--range|Boot=10000000-1000FFFF|save --option Boot -o "$d/l.bin"|[ "$(show_json "$d/l.bin" .entries[0].start)" = 268435456 ]
P|--model|"Example Phone A"|save --catalogue "$cat" --option Boot -o "$d/l.bin"|[ "$(show_json "$d/l.bin" .entries[0].start)" = 2684354560 ]
P|--catalogue|"$cat"|save --model "Example Phone A" --option Pds -o "$d/l.bin"|[ "$(show_json "$d/l.bin" .entries[0].start)" = 2684485632 ]
P|-o|"$d/l.bin"|save --option Boot --range Boot=10000000-1000FFFF|[ -s "$d/l.bin" ]
P|--output|"$d/l.bin"|save --option Boot --range Boot=10000000-1000FFFF|[ -s "$d/l.bin" ]
P|--catalogue|"$cat"|show "$work/kelmo.bin"|grep -q 'Example Phone A (Boot)' "$work/out"
P|--json||show "$work/kelmo.bin"|jq -e '.loader == "kelmo"' "$work/out"
O|-q||extract "$shx" --cg 5 --out-dir "$d"|[ ! -s "$work/out" ] && [ "$(ls "$d")" = "phone_CG5(@10017200).smg" ]
O|--quiet||map "$shx" -o "$d/m.svg"|[ ! -s "$work/out" ] && grep -q '<svg' "$d/m.svg"
O|--quiet||put "$shx" --image "0=$img" -o "$d/new.shx"|[ ! -s "$work/out" ] && cmp "$shx" "$d/new.shx"
O|-q||check "$shx"|[ ! -s "$work/out" ]
O|-q||diff "$shx" "$shx"|[ ! -s "$work/out" ]
P|-q||save --option Boot --range Boot=10000000-1000FFFF -o "$d/l.bin"|[ ! -s "$work/out" ] && [ -s "$d/l.bin" ]
TABLE

# ---- "--" ends the options: a file named like one ----
cp "$shx" "$work/-x.shx"
cp "$work/kelmo.bin" "$work/-x.bin"
while IFS='|' read -r prog args; do
  eval "set -- $args"
  (cd "$work" && timeout 20 "${!prog}" "$@" >"$work/out" 2>"$work/err"); status=$?
  expect_status 0 "${prog} $args"
  [ -s "$work/out" ] && ok || bad "${prog} $args: nothing on stdout"
done <<'TABLE'
O|list -- -x.shx
O|check --json -- -x.shx
O|diff -- -x.shx phone.shx
P|show --json -- -x.bin
TABLE
(cd "$work" && "$O" list -x.shx >"$work/out" 2>"$work/err"); status=$?
expect_status 2 "-x.shx without --"

# ---- -o -: standard output, the same bytes as the file ----
d=$(mktemp -d "$work/run.XXXXXX")
while IFS='|' read -r prog args; do
  eval "set -- $args"
  "${!prog}" "$@" -o "$d/file" >/dev/null 2>"$work/err" || bad "$prog $args -o FILE failed"
  run "${!prog}" "$@" -o -
  expect_status 0 "$prog $args -o -"
  if cmp -s "$work/out" "$d/file"; then ok; else bad "$prog $args -o -: stdout is not the file's bytes"; fi
  [ "$(ls "$d")" = file ] && ok || bad "$prog $args -o -: a file was written: $(ls "$d")"
  rm -f "$d/file"
done <<'TABLE'
P|save --loader tarvy --option Boot --range Boot=10000000-1000FFFF
P|save --model "Example Phone A" --catalogue "$cat" --option Flash
O|map "$shx"
O|put "$shx" --image "0=$img"
TABLE
# Never onto an input.
"$P" save --model "Example Phone A" --catalogue "$cat" --option Boot -o - >>"$cat" 2>"$work/err"; status=$?
expect_status 1 "save -o - onto its catalogue"
grep -qF 'it is the input' "$work/err" && ok || bad "save -o - onto its catalogue: no message"
cmp -s "$cat" "$samples/CodeGroup.ini" && ok || bad "save -o - changed the catalogue"
cp "$shx" "$work/copy.shx"
"$O" put "$work/copy.shx" --image "0=$img" -o - >>"$work/copy.shx" 2>"$work/err"; status=$?
expect_status 1 "put -o - onto its superfile"
cmp -s "$work/copy.shx" "$shx" && ok || bad "put -o - changed the superfile"

# ---- binary output to a terminal: refused with a hint; text is written ----
terminal() {  # COMMAND ARGS...: run under script, its terminal's text in $work/tty
  script -qec "$(printf '%q ' "$@"); echo status=\$?" /dev/null </dev/null >"$work/out" 2>&1
  tr -d '\r' <"$work/out" >"$work/tty"
}
for prog in P O; do
  if [ $prog = P ]; then set -- "$P" save --option Boot --range Boot=10000000-1000FFFF -o -
  else set -- "$O" put "$shx" --image "0=$img" -o -; fi
  terminal "$@"
  grep -q 'status=1' "$work/tty" && ok || bad "$prog -o - on a terminal: not refused ($(head -c 200 "$work/tty"))"
  grep -q 'binary data to a terminal; redirect' "$work/tty" && ok || bad "$prog -o - on a terminal: no hint"
  [ "$(wc -l <"$work/tty")" = 2 ] && ok || bad "$prog -o - on a terminal: more than the hint and the status"
done
terminal "$O" map "$shx" -o -
grep -q '<svg' "$work/tty" && grep -q 'status=0' "$work/tty" && ok || bad "map -o - on a terminal: no picture"

# ---- the same mistake in the same words in both programs ----
# Each row: what|the message after "PROGRAM: "|ostrel-cli's arguments|pellum-cli's arguments
while IFS='|' read -r what message oargs pargs; do
  eval "set -- $oargs"
  run "$O" "$@"; ostatus=$status; oerr=$(cat "$work/err"); oout=$(cat "$work/out")
  eval "set -- $pargs"
  run "$P" "$@"; perr=$(cat "$work/err"); pout=$(cat "$work/out")
  [ "$ostatus" = 2 ] && [ "$status" = 2 ] && ok || bad "$what: statuses $ostatus and $status, wanted 2"
  [ "$oerr" = "ostrel-cli: $message" ] && ok || bad "$what: ostrel-cli says '$oerr'"
  [ "$perr" = "pellum-cli: $message" ] && ok || bad "$what: pellum-cli says '$perr'"
  [ -z "$oout$pout" ] && ok || bad "$what: something on stdout"
done <<'TABLE'
unknown option|unexpected option "--frob"|list "$shx" --frob|models --frob
unknown option with a value|unexpected option "--frob"|list "$shx" --frob=1|models --frob=1
value for a flag|--json takes no value|list "$shx" --json=yes|show "$work/kelmo.bin" --json=yes
missing value|--output needs a value|map "$shx" --output|save --option Boot --output
missing value, short name|-o needs a value|map "$shx" -o|save --option Boot -o
TABLE

# ---- --cg as the listing shows it ----
for cg in 5 CG5 cg5 ' 5' 'Cg5'; do
  d=$(mktemp -d "$work/run.XXXXXX")
  run "$O" extract "$shx" --cg "$cg" --out-dir "$d"
  expect_status 0 "--cg '$cg'"
  [ "$(ls "$d")" = "phone_CG5(@10017200).smg" ] && ok || bad "--cg '$cg' wrote $(ls "$d")"
done
for cg in CG 'CG-1' CGX5 C5; do
  run "$O" extract "$shx" --cg "$cg" --out-dir "$work"
  expect_status 2 "--cg '$cg'"
done

# ---- help after a command; JSON numbers ----
for prog in O P; do
  run "${!prog}" "$([ $prog = O ] && echo list || echo save)" --help
  [ "$status" = 0 ] && grep -q '^Usage: ' "$work/out" && ok || bad "$prog COMMAND --help"
done
d=$(mktemp -d "$work/run.XXXXXX")
run "$O" extract "$shx" --cg=CG5,0 --out-dir="$d" --json
expect_json '[.written[] | [.number, .cg, .name, (.path | test("/phone_CG[05]"))]]' \
  '[[0,"CG0","Flash [part1]",true],[5,"CG5","Boot",true]]' "extract --json files"
expect_json '[.written[].size_bytes, .status, .problems, .file == "'"$shx"'"]' '[45312,512,0,[],true]' \
  "extract --json numbers"
run "$P" ranges "Example Phone A" --catalogue "$cat" --loader tarvy --json
expect_json '[.loader, (.options | length), (.options[] | select(.key == "Full") | [.enabled, .start, .end])]' \
  '["tarvy",11,[false,2684354560,2717908991]]' "ranges --json"
run "$P" models --catalogue "$cat" --json
expect_json '[.models[] | .index] | . == [range(0; length)]' 'true' "models --json indices"

echo "grammar: $passed passed, $failed failed"
[ "$failed" = 0 ]
