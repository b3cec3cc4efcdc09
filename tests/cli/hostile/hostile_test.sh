#!/usr/bin/env bash
# pellum-cli and ostrel-cli against hostile input and surroundings: cut and damaged superfiles, a
# tiny superfile whose table promises gigabytes, pipes and devices as inputs and as targets,
# outputs that are the command's own input (by name, symbolic link or hard link), another user's
# link in a shared folder, names with dots and control characters, full and closed standard
# output, names at the file system's limit, and signals during a run.
# Each case runs in a folder of its own and says its exit status, a text its stderr must hold
# (or that stderr stays empty) and which entries of the folder may change; every other entry
# must be exactly as before (type, mode, bytes), and no temporary file may be left.
#
# Device nodes are made in the case's folder (mknod, as root); no case touches /dev itself.
#
# usage: hostile_test.sh PELLUM_CLI OSTREL_CLI GEN_SUPERFILE HOSTILE_SHIM SAMPLES_DIR
# HOSTILE_CASE=TEXT runs only the cases whose names hold TEXT (e.g. HOSTILE_CASE=sticky, or
# "signals", "progress line"), for working on one of them. HOSTILE_SHARD=K/N runs every Nth case
# from the Kth (K from 0), so that N runs side by side share the table (ctest runs two).
set -u
P=$(realpath "$1") O=$(realpath "$2") gen=$(realpath "$3") shim=$(realpath "$4") samples=$(realpath "$5")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
ok() { passed=$((passed + 1)); }
# Whether the case NAME is to run (see HOSTILE_CASE).
shard=${HOSTILE_SHARD:-0/1} case_index=-1
wanted() {
  case_index=$((case_index + 1))
  [ $((case_index % ${shard#*/})) = "${shard%/*}" ] || return 1
  [ -z "${HOSTILE_CASE:-}" ] || [[ "$1" == *"$HOSTILE_CASE"* ]]
}
skipped=no  # the last check() was not run
bad() { failed=$((failed + 1)); echo "FAIL: $*"; }

# Every entry of a folder with its type and mode, and the checksum of each file.
snapshot() {
  (cd "$1" && { find . -mindepth 1 -printf '%p %y %m\n'; find . -type f -exec md5sum {} + | awk '{ print $2 " md5 " $1 }'; } |
     sort)
}

# le32 FILE OFFSET VALUE: a little-endian word into FILE.
le32() {
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($3 & 255)) $(($3 >> 8 & 255)) $(($3 >> 16 & 255)) $(($3 >> 24 & 255)))" |
    dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# The folder every case starts from.
base=$work/base
mkdir "$base"
cp "$samples/sample.shx" "$base/phone.shx"
cp "$samples/CodeGroup.ini" "$base/CodeGroup.ini"
(cd "$base" && "$O" extract phone.shx >/dev/null) || bad "setup: extracting the sample"
for f in "$base"/phone_*.smg; do echo old >"$f"; done
chmod 0640 "$base/phone_CG18(@10018B00).smg"
head -c 262000 "$base/phone.shx" >"$base/cut.shx"
cp "$base/phone.shx" "$base/ffcount.shx"   # the count of the last S3 record changed to FF
last=$(grep -abo S3 "$base/ffcount.shx" | tail -n1 | cut -d: -f1)
printf FF | dd of="$base/ffcount.shx" bs=1 seek=$((last + 2)) conv=notrunc status=none
# 8 KB whose table gives CG0 to CG27 each 00000001-FFFFFFFF, and one record at FFFFFFFF.
truncate -s 8172 "$base/huge.shx"
printf 'P2K Superfile' | dd of="$base/huge.shx" conv=notrunc status=none
for e in $(seq 2 29); do le32 "$base/huge.shx" $((948 + 28 * e)) 1; le32 "$base/huge.shx" $((952 + 28 * e)) 0xFFFFFFFF; done
printf 'S306FFFFFFFF00FD\r\n' >>"$base/huge.shx"
mkdir "$base/folder.shx" "$base/out"
mkfifo "$base/fifo" "$base/fifo.shx"
devices=yes
mknod "$base/null" c 1 3 2>/dev/null && mknod "$base/zero" c 1 5 && mknod "$base/full" c 1 7 || devices=no
ln -s phone.shx "$base/link.shx"
touch "$base/real.bin"; ln -s real.bin "$base/link.bin"
# As root: a sticky folder that everyone may write to, with a superfile and, at the name of one of
# its outputs, another user's link to a file outside (cp -a keeps the link's owner).
sticky=no
if [ "$(id -u)" = 0 ]; then
  mkdir "$base/shared" && chmod 1777 "$base/shared" && cp "$base/phone.shx" "$base/shared/" &&
    ln -s ../real.bin "$base/shared/phone_CG18(@10018B00).smg" && ln -s ../real.bin "$base/shared/ldr.bin" &&
    chown -h 12345:12345 "$base/shared/phone_CG18(@10018B00).smg" "$base/shared/ldr.bin" && sticky=yes
fi
long=$(printf 'n%.0s' $(seq 251)).bin   # 255 bytes

# check NAME STATUS STDERR CHANGED COMMAND
#   COMMAND runs under bash in a copy of the base folder, with $P and $O the programs, at most
#   20 s (a run that hangs fails with status 124). STDERR: a text stderr must hold, or "" for an
#   empty stderr. CHANGED: an extended regex of the entries that may change ("" for none).
check() {
  local name=$1 want=$2 text=$3 changed=$4 command=$5
  skipped=yes
  wanted "$name" || return 0
  skipped=no
  local dir=$work/case
  rm -rf "$dir"; cp -a "$base" "$dir"
  local before; before=$(snapshot "$dir")
  (cd "$dir" && P=$P O=$O timeout 20 bash -c "$command" >"$work/out" 2>"$work/err" </dev/null)
  local status=$?
  [ "$status" = "$want" ] && ok || bad "$name: exit status $status, wanted $want ($(head -c 300 "$work/err"))"
  if [ -z "$text" ]; then
    [ -s "$work/err" ] && bad "$name: stderr not empty: $(head -c 300 "$work/err")" || ok
  else
    grep -qF -- "$text" "$work/err" && ok || bad "$name: stderr lacks '$text': $(head -c 300 "$work/err")"
  fi
  local after; after=$(snapshot "$dir")
  local diff; diff=$(diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | grep '^[<>]' | cut -c3- |
                     cut -d' ' -f1 | sort -u | { if [ -n "$changed" ]; then grep -Ev -- "$changed"; else cat; fi; })
  [ -z "$diff" ] && ok || bad "$name: entries changed that must not: $(echo $diff)"
  if find "$dir" -name '.~po-*' | grep -q .; then bad "$name: a temporary file was left"; else ok; fi
}

# A case whose stdout must hold a text as well.
stdout_has() { [ "$skipped" = yes ] || grep -qF -- "$1" "$work/out" && ok || bad "$2: stdout lacks '$1': $(head -c 300 "$work/out")"; }
stderr_has() { [ "$skipped" = yes ] || grep -qF -- "$1" "$work/err" && ok || bad "$2: stderr lacks '$1': $(head -c 300 "$work/err")"; }

# ---- ostrel-cli: damaged and hostile superfiles ----
check "superfile cut short" 3 "no end record (S7)" '^\./cut_.*\.smg$' '$O extract cut.shx --cg 18'
stderr_has "1 damaged record (" "superfile cut short"
check "a count near the end changed to FF" 3 "no end record (S7)" '^\./ffcount_.*\.smg$' '$O extract ffcount.shx'
stderr_has "1 damaged record (" "count changed to FF"
check "a clean superfile" 0 "" '^\./phone_.*\.smg$' '$O extract phone.shx'
check "a pipe as superfile (list)" 1 "not a regular file" "" '$O list fifo.shx'
check "a pipe as superfile (extract)" 1 "not a regular file" "" '$O extract fifo.shx'
for command in 'list folder.shx' 'extract folder.shx' 'check folder.shx' 'map folder.shx -o m.svg'; do
  check "a folder as superfile ($command)" 1 'ostrel-cli: "folder.shx" is a folder, not a superfile' "" "\$O $command"
done
check "a link to the superfile" 0 "" '^\./link_CG' '$O extract link.shx --cg 5'
check "8 KB promising 112 GiB on a 2 GiB volume" 1 "would grow to 4294967295 bytes" "" \
  'PO_FAKE_FREE=2147483648 LD_PRELOAD='"$shim"' $O extract huge.shx'
check "a refused run tells no time" 1 "not in use" "" '$O extract phone.shx --cg 27'
[ "$skipped" = yes ] || { [ -s "$work/out" ] && bad "a refused run tells no time: stdout: $(cat "$work/out")" || ok; }
check "blanks around --cg numbers" 0 "" '^\./phone_CG(5|7)\(' '$O extract phone.shx --cg " 5 , 7 "'
check "--cg with a letter" 2 "--cg takes code-group numbers" "" '$O extract phone.shx --cg "5a"'
if [ "$devices" = yes ]; then
  check "a device as superfile" 1 "not a regular file" "" '$O extract zero'
  check "list --json to a full disk" 1 "cannot write to standard output: No space left on device" "" \
    '$O list phone.shx --json >full'
  check "extract's report to a full disk" 1 "cannot write to standard output: No space left on device" \
    '^\./phone_.*\.smg$' '$O extract phone.shx >full'
fi

# ---- where the outputs go: beside the superfile, whatever dots its folder's name holds ----
check "a superfile in a dotted folder" 0 "" '^\./fw\.v2' \
  'mkdir fw.v2 && cp phone.shx fw.v2/firmware && $O extract fw.v2/firmware --cg 18 >/dev/null &&
   [ "$(ls -A fw.v2)" = "$(printf "firmware\nfirmware_CG18(@10018B00).smg")" ]'
check "a superfile named .shx, with and without --out-dir" 0 "" '^\./(\.shx|out/\.shx)' \
  'cp phone.shx .shx && $O extract .shx --cg 18 >/dev/null && $O extract .shx --cg 18 --out-dir out >/dev/null &&
   cmp ".shx_CG18(@10018B00).smg" "out/.shx_CG18(@10018B00).smg" && [ "$(ls -A out)" = ".shx_CG18(@10018B00).smg" ]'

# ---- outputs that are the command's own input: refused before anything is written ----
# NAME|STDERR|CHANGED|COMMAND: exit status 1 each; the input must stay as it was. The links are
# made by the command itself where other cases must not meet them.
model='--model "Example Phone A" --catalogue CodeGroup.ini --option Boot'
while IFS='|' read -r name text changed command; do
  check "$name" 1 "$text" "$changed" "$command"
done <<CASES
map over its superfile|cannot write "phone.shx": it is the input "phone.shx"||\$O map phone.shx -o phone.shx
map over a link to its superfile|cannot write "link.shx": it is the input "phone.shx"||\$O map phone.shx -o link.shx
map over a hard link to its superfile|cannot write "hard.shx": it is the input "phone.shx"|^\./hard\.shx\$|ln phone.shx hard.shx && \$O map phone.shx -o hard.shx
map of a link over the superfile|cannot write "phone.shx": it is the input "link.shx"||\$O map link.shx -o phone.shx
map to standard output appended to its superfile|cannot write standard output: it is the input "phone.shx"||\$O map phone.shx -o - >>phone.shx
extract over a link to its superfile|phone_CG18(@10018B00).smg": it is the input "|^\./phone_CG18\(|ln -sf phone.shx "phone_CG18(@10018B00).smg" && \$O extract phone.shx
extract over a hard link to its superfile|phone_CG18(@10018B00).smg": it is the input "|^\./phone_CG18\(|ln -f phone.shx "phone_CG18(@10018B00).smg" && \$O extract phone.shx
extract --out-dir over a link to the superfile|/out/phone_CG5(@10017200).smg": it is the input "|^\./out/phone_CG5\(|ln -s ../phone.shx "out/phone_CG5(@10017200).smg" && \$O extract phone.shx --cg 5,18 --out-dir out
save over its catalogue|cannot write "CodeGroup.ini": it is the input "CodeGroup.ini"||\$P save $model -o CodeGroup.ini
save over a link to its catalogue|cannot write "cat.lnk": it is the input "CodeGroup.ini"|^\./cat\.lnk\$|ln -s CodeGroup.ini cat.lnk && \$P save $model -o cat.lnk
save over a hard link to its catalogue|cannot write "cat.ini": it is the input "CodeGroup.ini"|^\./cat\.ini\$|ln CodeGroup.ini cat.ini && \$P save $model -o cat.ini
CASES

# ---- another user's link in a sticky folder that everyone may write to: not followed ----
if [ "$sticky" = yes ]; then
  check "extract over another user's link in a sticky folder" 1 \
    'smg": it is another user'"'"'s symbolic link in a sticky folder that everyone may write to' "" \
    '$O extract shared/phone.shx --cg 18'
  check "save over another user's link in a sticky folder" 1 \
    'cannot replace "shared/ldr.bin": it is another user'"'"'s symbolic link in a sticky folder' "" \
    '$P save --option Boot -o shared/ldr.bin'
  check "save over the caller's own link there" 0 "" '^\./(real\.bin|shared/mine\.bin)$' \
    'ln -s ../real.bin shared/mine.bin && $P save --option Boot -o shared/mine.bin >/dev/null && [ -s real.bin ]'
else
  echo "note: not root; the sticky-folder cases were not run (planting another user's link needs root)"
fi

# ---- names with control characters: shown escaped, each message one line ----
# The files are made in a folder outside the case's folder (a line feed would break its listing).
check "a line feed in a superfile's name" 1 'ostrel-cli: no such file: "new\nline.shx"' "" \
  '$O list "$(printf "new\nline.shx")"'
check "an escape character in a target's folder" 1 'cannot create "gone\x1b[31m/x.bin": No such file or directory' "" \
  '$P save --option Boot -o "$(printf "gone\033[31m/x.bin")"'
check "a line feed in an output's name" 1 'a\nb_CG18(@10018B00).smg": a folder stands there' "" \
  'd=$(mktemp -d) && trap "rm -rf \"\$d\"" EXIT && f=$d/$(printf "a\nb") && cp phone.shx "$f.shx" &&
   mkdir "${f}_CG18(@10018B00).smg" && $O extract "$f.shx" --cg 18'
check "a tab in an unknown command" 2 'pellum-cli: unknown command "sa\tve"' "" '$P "$(printf "sa\tve")"'

# A reader that is gone before anything is written: the program ends quietly (SIGPIPE, 141),
# also when its parent ignores that signal.
check "list to a closed pipe" 141 "" "" 'perl -e "pipe(R, W); close R; open STDOUT, \">&W\"; exec @ARGV" $O list phone.shx'
check "list to a closed pipe, SIGPIPE ignored" 141 "" "" \
  'perl -e "\$SIG{PIPE} = q(IGNORE); pipe(R, W); close R; open STDOUT, \">&W\"; exec @ARGV" $O list phone.shx'

# ---- pellum-cli: targets and catalogues that are no plain files ----
check "save over a pipe" 1 "it is not a regular file" "" '$P save --option Boot -o fifo'
check "save over a folder" 1 "a folder stands there" "" '$P save --option Boot -o out'
check "save through a link" 0 "" '^\./real\.bin$' '$P save --option Boot -o link.bin && [ -L link.bin ]'
check "save to a 255-byte name" 0 "" "^\\./$long\$" '$P save --option Boot -o '"$long"
check "a pipe as catalogue" 1 "not a regular file" "" '$P models --catalogue fifo'
check "a process substitution as catalogue" 1 "not a regular file" "" '$P models --catalogue <(cat CodeGroup.ini)'
check "a folder as catalogue" 1 "it is a folder" "" '$P models --catalogue out'
check "models to a closed pipe" 141 "" "" 'perl -e "pipe(R, W); close R; open STDOUT, \">&W\"; exec @ARGV" $P models'
if [ "$devices" = yes ]; then
  check "save over a device" 1 "it is not a regular file" "" '$P save --option Boot -o null'
  check "a device as catalogue" 1 "not a regular file" "" '$P models --catalogue zero'
  check "models to a full disk" 1 "cannot write to standard output: No space left on device" "" '$P models >full'
  check "save's message to a full disk" 1 "cannot write to standard output: No space left on device" '^\./x\.bin$' \
    '$P save --option Boot -o x.bin >full'
else
  echo "note: mknod failed here; the device cases were not run"
fi

# big.shx, 8 MB, and old files where its code groups go, for the cases that need a long run.
make_big() {
  [ -f "$base/big.shx" ] && return
  "$gen" -o "$base/big.shx" --seed 5 --size 8000000 >/dev/null || bad "setup: generating big.shx"
  (cd "$base" && "$O" extract big.shx >/dev/null) || bad "setup: extracting big.shx"
  for f in "$base"/big_*.smg; do echo old >"$f"; done
}

# ---- signals during a run of ostrel-cli ----
if wanted "signals"; then
# Writing is slowed by the shim so that the signal comes while the code groups are written: the
# run stops, removes its temporaries and leaves every old file as it was.
set -m  # background jobs with the default handling of SIGINT
make_big
for signal in INT TERM HUP; do
  dir=$work/sig-$signal
  rm -rf "$dir"; cp -a "$base" "$dir"
  before=$(snapshot "$dir")
  (cd "$dir" && PO_SLOW_WRITE_MS=50 LD_PRELOAD=$shim exec "$O" extract big.shx >"$work/out" 2>"$work/err") &
  pid=$!
  for _ in $(seq 200); do find "$dir" -name '.~po-*' | grep -q . && break; sleep 0.05; done
  sleep 0.2
  kill -"$signal" "$pid"
  wait "$pid"; status=$?
  [ "$status" = 1 ] && ok || bad "SIG$signal during the run: exit status $status, wanted 1"
  grep -qF "existing files are unchanged" "$work/err" && ok || bad "SIG$signal: stderr: $(cat "$work/err")"
  [ "$(snapshot "$dir")" = "$before" ] && ok || bad "SIG$signal: the folder changed"
done
# SIGKILL cannot be held off: it leaves the old files whole and its temporaries behind, and the
# next run for the same files removes them.
dir=$work/sig-KILL
rm -rf "$dir"; cp -a "$base" "$dir"
before=$(snapshot "$dir")
(cd "$dir" && PO_SLOW_WRITE_MS=50 LD_PRELOAD=$shim exec "$O" extract big.shx >/dev/null 2>&1) &
pid=$!
for _ in $(seq 200); do find "$dir" -name '.~po-*' | grep -q . && break; sleep 0.05; done
kill -KILL "$pid"; wait "$pid" 2>/dev/null
[ "$(snapshot "$dir" | grep -v '/\.~po-')" = "$before" ] && ok || bad "SIGKILL: an old file changed"
find "$dir" -name '.~po-*' | grep -q . && ok || bad "SIGKILL: no temporaries to clean up (the kill came too late)"
(cd "$dir" && "$O" extract big.shx >/dev/null 2>&1) && ok || bad "SIGKILL: the next run failed"
find "$dir" -name '.~po-*' | grep -q . && bad "SIGKILL: the next run left the killed run's temporaries" || ok

# A signal while the files are moved into place is held off: all files end new.
dir=$work/sig-rename
rm -rf "$dir"; cp -a "$base" "$dir"
(cd "$dir" && PO_SLOW_RENAME_MS=150 LD_PRELOAD=$shim exec "$O" extract big.shx >"$work/out" 2>"$work/err") &
pid=$!
for _ in $(seq 200); do grep -q rename "$work/err" 2>/dev/null && break; sleep 0.05; done
kill -TERM "$pid"
wait "$pid"; status=$?
[ "$status" = 0 ] && ok || bad "SIGTERM during the renames: exit status $status, wanted 0"
if grep -lx old "$dir"/big_*.smg >/dev/null 2>&1; then bad "SIGTERM during the renames: some files are old"; else ok; fi
find "$dir" -name '.~po-*' | grep -q . && bad "SIGTERM during the renames: temporaries left" || ok
set +m
fi

# ---- the progress line on a terminal ----
if wanted "progress line"; then
make_big
dir=$work/tty
rm -rf "$dir"; cp -a "$base" "$dir"
(cd "$dir" && PO_SLOW_WRITE_MS=2 LD_PRELOAD=$shim script -qec "$O extract big.shx" "$work/typescript.raw" >"$work/typescript" 2>&1)
percents=$(tr '\r' '\n' <"$work/typescript" | grep -oE '^[0-9]+%' | tr -d '%' | sort -un)
if [ -n "$percents" ] && [ "$(echo "$percents" | head -n1)" -ge 0 ] && [ "$(echo "$percents" | tail -n1)" -le 100 ] &&
   [ "$(echo "$percents" | wc -l)" -ge 2 ]; then ok; else bad "progress line on a terminal: '$(echo $percents)'"; fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
