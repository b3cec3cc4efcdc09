#!/usr/bin/env bash
# pellum-cli on catalogues: the model list and the option states compared with expected output,
# save --model compared byte for byte with the loader images patched by dd, and every refusal and
# usage error with its exit status, its one line on stderr, and nothing written.
#
# usage: catalogue_test.sh PELLUM_CLI LOADER_IMAGE LOADER2_IMAGE EXPECTED_DIR
set -u
cli=$1 kelmo=$2 tarvy=$3 expected=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; [ -s "$work/err" ] && sed 's/^/  stderr: /' "$work/err"; }
run() { "$cli" "$@" >"$work/out" 2>"$work/err"; status=$?; }
expect_status() { if [ "$status" = "$1" ]; then ok; else bad "$2: exit status $status, wanted $1"; fi; }
expect_err() {
  if grep -qF -- "$1" "$work/err" && [ "$(wc -l <"$work/err")" = 1 ]; then ok; else bad "$2: stderr is not one line with '$1'"; fi
}
expect_out() {  # expected file, what
  if cmp -s "$work/out" "$1"; then ok; else bad "$2: output differs from $(basename "$1")"; diff "$1" "$work/out" | head -20; fi
}
expect_same() { if cmp -s "$1" "$2"; then ok; else bad "$3: $1 differs from $2"; fi; }

# patched IMAGE OUT OFFSET HEXBYTES...: a copy of IMAGE with the bytes put at OFFSET.
patched() {
  [ "$1" = "$2" ] || cp "$1" "$2"
  local to=$2 at=$3; shift 3
  printf "$(printf '\\x%s' "$@")" | dd of="$to" bs=1 seek=$((at)) conv=notrunc status=none
}
ff() { head -c "$1" /dev/zero | tr '\0' '\377'; }

sample=$(dirname "$cli")/CodeGroup.ini
cat >"$work/xyz.ini" <<'INI'
[1]
Caption=X
Boot=10000000-1000FFFF
[2]
Caption=Y
[3]
Caption=Z
Boot=30000000-3000FFFF
INI
printf '[a]\r\nBoot=1\r\n[b]\r\nCaption=\r\n' >"$work/nameless.ini"

# ---- models: the box's order, the first line selected at start-up ----
[ -f "$sample" ] && ok || bad "the sample catalogue is not beside pellum-cli"
run models
expect_status 0 "models beside the program"; expect_out "$expected/models-sample.txt" "models beside the program"
run models --catalogue "$work/xyz.ini"
expect_status 0 "models xyz"; printf 'Z\nY\nX\n' >"$work/want"; expect_out "$work/want" "models in reverse file order"
run models --catalogue "$work/nameless.ini"
expect_status 0 "models without display names"; expect_out /dev/null "models without display names"

# The catalogue beside the program counts, never the one in the current folder.
mkdir -p "$work/prog" "$work/cwd"
cp "$cli" "$work/prog/pellum-cli"
cp "$work/xyz.ini" "$work/prog/CodeGroup.ini"
cp "$sample" "$work/cwd/CodeGroup.ini"
(cd "$work/cwd" && "$work/prog/pellum-cli" models >"$work/out" 2>"$work/err"); status=$?
expect_status 0 "models of the program's folder"; printf 'Z\nY\nX\n' >"$work/want"; expect_out "$work/want" "not the current folder's catalogue"
rm "$work/prog/CodeGroup.ini"
(cd "$work/cwd" && "$work/prog/pellum-cli" models >"$work/out" 2>"$work/err"); status=$?
expect_status 1 "no catalogue beside the program"; expect_err "$work/prog/CodeGroup.ini" "no catalogue beside the program"

# ---- ranges: what the window shows after the pick ----
while IFS='|' read -r file args; do
  eval "set -- $args"
  run ranges "$@"
  expect_status 0 "ranges $args"; expect_out "$expected/$file" "ranges $args"
done <<'CASES'
ranges-b-kelmo.txt|"Example Platform B"
ranges-b-tarvy.txt|"Example Platform B" --loader TARVY
ranges-a-kelmo.txt|--loader kelmo "Example Phone A" --catalogue "$sample"
ranges-a-tarvy.txt|"Example Phone A" --loader tarvy
CASES

# ---- save --model: bytes as the window would write them ----
patched "$kelmo" "$work/a-full.exp" 0xF8 A0 00 00 00 A1 FF FF FF
patched "$kelmo" "$work/a-boot.exp" 0xF8 A0 00 00 00 A0 01 FF FF
patched "$kelmo" "$work/a-pds.exp" 0xF8 A0 02 00 00 A0 03 FF FF
patched "$kelmo" "$work/b-custom.exp" 0xF8 12 34 56 78 9A BC DE F0
patched "$kelmo" "$work/z-boot.exp" 0xF8 30 00 00 00 30 00 FF FF
cp "$tarvy" "$work/b-tarvy.exp"
ff 160 | dd of="$work/b-tarvy.exp" bs=1 seek=$((0x100)) conv=notrunc status=none
patched "$work/b-tarvy.exp" "$work/b-tarvy.exp" 0x100 00 00 00 00 00 00 00 00   # Flash (CG1), slot 0
patched "$work/b-tarvy.exp" "$work/b-tarvy.exp" 0x120 B0 00 00 00 B0 01 FF FF   # Boot (CG5), slot 4
while IFS='|' read -r exp args; do
  eval "set -- $args"
  rm -f "$work/out.bin"
  run save "$@" -o "$work/out.bin"
  expect_status 0 "save $args"; expect_same "$work/out.bin" "$work/$exp" "save $args"
done <<'CASES'
a-full.exp|--model "Example Phone A"
a-boot.exp|--model "Example Phone A" --option boot
a-pds.exp|--model "Example Phone A" --option Boot --option Pds
a-full.exp|--model "Example Phone A" --option Full --option Full
b-custom.exp|--model "Example Platform B" --option Custom --range Custom=12345678-9abcdef0
b-tarvy.exp|--model "Example Platform B" --loader tarvy --option Boot --option Flash --option Boot
z-boot.exp|--catalogue "$work/xyz.ini" --model Z --option Boot
CASES

# ---- refusals: exit 1, one line, an existing file untouched, nothing else written ----
mkdir "$work/refuse"; printf 'keep' >"$work/refuse/old.bin"
while IFS='|' read -r what message args; do
  eval "set -- $args"
  run save "$@" -o "$work/refuse/old.bin"
  expect_status 1 "$what"; expect_err "$message" "$what"
done <<'CASES'
empty range|"DRM (CG15)" is disabled for "Example Platform B"|--model "Example Platform B" --option DRM
tarvy full memory|"Full Memory" is disabled|--model "Example Phone A" --loader tarvy --option Full
tarvy custom memory|"Custom Memory" is disabled|--model "Example Phone A" --loader tarvy --option Custom
unknown model|no model or platform "Example Phone C"|--model "Example Phone C"
model in other case|no model or platform "example phone a"|--model "example phone a"
no display name|no model or platform "Y2"|--model Y2 --catalogue "$work/xyz.ini"
missing catalogue|no catalogue|--model X --catalogue "$work/none.ini"
folder as catalogue|it is a folder|--model X --catalogue "$work/refuse"
no option ticked under tarvy|Mistake of Code groups|--model "Example Phone A" --loader tarvy
custom not a range|Mistake of Code groups|--model "Example Phone A" --option Custom --range Custom=12345678
CASES
[ "$(ls -A "$work/refuse")" = old.bin ] && ok || bad "refusals wrote something: $(ls -A "$work/refuse")"
[ "$(cat "$work/refuse/old.bin")" = keep ] && ok || bad "refusals changed the old file"

while IFS='|' read -r what message args; do
  eval "set -- $args"
  run "$@"
  expect_status 1 "$what"; expect_err "$message" "$what"
done <<'CASES'
ranges of an unknown model|no model or platform "nobody"|ranges nobody
ranges, missing catalogue|no such file|ranges X --catalogue "$work/none.ini"
models, missing catalogue|no such file|models --catalogue "$work/none.ini"
models, folder|it is a folder|models --catalogue "$work"
CASES

# ---- what is no regular file, or too large: refused at once with exit 1, never waited on ----
# Each command runs under `timeout`: a pipe opened for reading would wait for a writer for ever.
limit=$((64 * 1024 * 1024))
mkdir "$work/odd" "$work/odd/folder.ini"
mkfifo "$work/odd/fifo.ini"
truncate -s $((limit + 1)) "$work/odd/over.ini"
truncate -s "$limit" "$work/odd/limit.ini"
if mknod "$work/odd/zero" c 1 5 2>/dev/null; then
  device_row="a character device|cannot read catalogue \"$work/odd/zero\": not a regular file|$work/odd/zero"
else
  device_row=""
  echo "NOTE: mknod failed (not root?): the character-device case is skipped"
fi
run_timed() { timeout 10 "$cli" "$@" >"$work/out" 2>"$work/err"; status=$?; }
while IFS='|' read -r what message file; do
  [ -n "$what" ] || continue
  for command in models ranges save; do
    case $command in
      models) run_timed models --catalogue "$file" ;;
      ranges) run_timed ranges X --catalogue "$file" ;;
      save) run_timed save --model X --catalogue "$file" -o "$work/refuse/old.bin" ;;
    esac
    if [ "$status" = 124 ]; then bad "$command, $what: still running after 10 s"; continue; fi
    expect_status 1 "$command, $what"; expect_err "$message" "$command, $what"
  done
done <<CASES
a pipe|cannot read catalogue "$work/odd/fifo.ini": not a regular file|$work/odd/fifo.ini
$device_row
one byte over 64 MiB|cannot read catalogue "$work/odd/over.ini": larger than 64 MiB|$work/odd/over.ini
a folder|no catalogue "$work/odd/folder.ini": it is a folder, not a file|$work/odd/folder.ini
CASES
# Process substitution hands over a pipe as /dev/fd/N; the fd must be open while the command runs,
# so these are not in the table above.
run_timed models --catalogue <(cat "$work/xyz.ini")
expect_status 1 "models, process substitution"; expect_err ": not a regular file" "models, process substitution"
grep -qF 'cannot read catalogue "/dev/fd/' "$work/err" && ok || bad "models, process substitution: the message does not name the pipe"
run_timed ranges X --catalogue <(cat "$work/xyz.ini")
expect_status 1 "ranges, process substitution"; expect_err ": not a regular file" "ranges, process substitution"
run_timed save --model X --catalogue <(cat "$work/xyz.ini") -o "$work/refuse/old.bin"
expect_status 1 "save, process substitution"; expect_err ": not a regular file" "save, process substitution"
[ "$(ls -A "$work/refuse")" = old.bin ] && ok || bad "refused catalogues wrote something: $(ls -A "$work/refuse")"
[ "$(cat "$work/refuse/old.bin")" = keep ] && ok || bad "refused catalogues changed the old file"
# Exactly 64 MiB is read: NULs only, so no display names.
run_timed models --catalogue "$work/odd/limit.ini"
expect_status 0 "models, exactly 64 MiB"; expect_out /dev/null "models, exactly 64 MiB"
rm -f "$work/odd/over.ini" "$work/odd/limit.ini"

# ---- usage errors: exit 2 ----
while IFS='|' read -r what message args; do
  eval "set -- $args"
  run "$@"
  expect_status 2 "$what"; expect_err "$message" "$what"
done <<'CASES'
ranges without a model|ranges needs a MODEL|ranges
ranges with two models|ranges takes one MODEL, not also "B"|ranges A B
ranges, bad loader|--loader takes kelmo or tarvy|ranges A --loader other
models, stray argument|unexpected argument "x"|models x
models, catalogue without value|--catalogue needs a value|models --catalogue
other range with a model|only the Custom range|save --model "Example Phone A" --range Boot=10000000-1000FFFF -o "$work/refuse/u.bin"
catalogue without a model|--catalogue is used only with --model|save --catalogue "$sample" --option Full -o "$work/refuse/u.bin"
model without a value|--model needs a value|save -o "$work/refuse/u.bin" --model
CASES
[ "$(ls -A "$work/refuse")" = old.bin ] && ok || bad "usage errors wrote something"

run --help
expect_status 0 "--help"
for word in "pellum-cli models" "pellum-cli ranges MODEL" "--model NAME" "--catalogue FILE"; do
  grep -qF -- "$word" "$work/out" && ok || bad "--help does not mention $word"
done

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
