#!/usr/bin/env bash
# Times ostrel-cli put and diff on the generated superfile of about 256 MB (the one run.sh uses),
# warm cache, beside extracting every code group of it:
#   ostrel-cli extract A                      every code group, into an empty folder: the yardstick
#   ostrel-cli put A --image N=IMG -o B       one code group (the one whose size is nearest 24 MB),
#                                             every 64th byte of its image changed, to a new file
#   ostrel-cli diff A B                       two superfiles that differ in that code group only
#   ostrel-cli diff A C                       C: A with one byte of that code group changed
# and prints the ratios and the peak memory of each. Goals: put within 2 times extract and under
# 64 MiB beside the image; diff within 2.5 times extract and under 64 MiB.
# Then checks diff against the extracted images on a smaller pair of files whose records are out
# of address order (gen_superfile --shuffle against the same seed in order): the differing bytes
# per code group must be those cmp counts.
#
# Times are hyperfine's medians. BEFORE=other/ostrel-cli adds that build's runs of the same four
# commands to the same hyperfine run (and its peak memory), for a comparison side by side.
#
# Usage: [BEFORE=CLI] bench/extract/put_diff.sh [BUILD_DIR] [WORK_DIR] [SIZE_BYTES]
#   BUILD_DIR  a Release build (made if it has no ostrel-cli yet; default build/bench-release)
#   WORK_DIR   where the files go (default: a new folder under /tmp, removed at the end); it needs
#              about 4 times SIZE of free space
#   SIZE_BYTES default 268435456
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench-release}
work=${2:-}
size=${3:-268435456}
for tool in hyperfine python3 cmp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "put_diff.sh: $tool is needed" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target ostrel-cli gen_superfile >/dev/null
cli=$build/apps/ostrel-cli/ostrel-cli
gen=$build/tools/gen_superfile

if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/ostrel-put-diff.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/images"
a=$work/a.shx
"$gen" --seed 1 --size "$size" -o "$a"
"$cli" extract "$a" --out-dir "$work/images" >/dev/null

# The code group nearest 24 MB, and its image changed: every 64th byte, and one byte only.
read -r number cg start bytes < <("$cli" list "$a" --json | python3 -c '
import json, sys
rows = json.load(sys.stdin)["rows"]
r = min(rows, key=lambda r: abs(r["size_bytes"] - 24000000))
print(r["number"], r["cg"], r["start"], r["size_bytes"])')
image="$work/images/a_${cg}(@${start}).smg"
python3 - "$image" "$work/every64.smg" "$work/one.smg" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
one = bytearray(d)
one[len(one) // 2] ^= 0x5A
open(sys.argv[3], "wb").write(one)
d[::64] = bytes(x ^ 0x5A for x in d[::64])
open(sys.argv[2], "wb").write(d)
PY
"$cli" put "$a" --image "$number=$work/every64.smg" -o "$work/b.shx" >/dev/null
"$cli" put "$a" --image "$number=$work/one.smg" -o "$work/c.shx" >/dev/null
echo "superfile: $(stat -c %s "$a") bytes, $(nproc) CPUs; put and diff in $cg ($bytes bytes)"
cat "$a" "$work/b.shx" "$work/c.shx" >/dev/null  # warm the cache
sync  # the files made above written out, so that no run waits for them

runs=()
add_runs() {  # CLI SUFFIX
  # Each run starts with nothing waiting to be written out (the runs before it wrote much).
  runs+=(--prepare "rm -f '$work'/out/*.smg; mkdir -p '$work/out'; sync" -n "extract$2"
    "'$1' extract '$a' --out-dir '$work/out' > /dev/null")
  runs+=(--prepare "rm -f '$work/put.shx'; sync" -n "put$2"
    "'$1' put '$a' --image '$number=$work/every64.smg' -o '$work/put.shx' > /dev/null")
  runs+=(--prepare sync -n "diff-cg$2" "'$1' diff '$a' '$work/b.shx' > /dev/null || [ \$? = 3 ]")
  runs+=(--prepare sync -n "diff-byte$2" "'$1' diff '$a' '$work/c.shx' > /dev/null || [ \$? = 3 ]")
}
add_runs "$cli" ""
if [ -n "${BEFORE:-}" ]; then add_runs "$BEFORE" " (before)"; fi
hyperfine --warmup 3 --min-runs 10 --export-json "$work/times.json" "${runs[@]}"

peak() {  # KiB of the command's peak memory
  { /usr/bin/time -v "$@" 2>&1 >/dev/null || true; } | awk -F': ' '/Maximum resident set size/ {print $2}'
}
peaks() {  # CLI: the peak memory of extract, put, diff-cg and diff-byte
  rm -rf "$work/out" && mkdir -p "$work/out"
  local e p d b
  e=$(peak "$1" extract "$a" --out-dir "$work/out")
  rm -f "$work/put.shx"
  p=$(peak "$1" put "$a" --image "$number=$work/every64.smg" -o "$work/put.shx")
  d=$(peak "$1" diff "$a" "$work/b.shx")
  b=$(peak "$1" diff "$a" "$work/c.shx")
  echo "$e $p $d $b"
}
read -r -a now < <(peaks "$cli")
before=()
if [ -n "${BEFORE:-}" ]; then read -r -a before < <(peaks "$BEFORE"); fi
python3 - "$work/times.json" "$bytes" "${now[@]}" "${before[@]}" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
image = int(sys.argv[2])
mem = [int(x) / 1024 for x in sys.argv[3:]]
for k, v in r.items():
    print(f"{k:>20}: median {v['median']*1000:7.1f} ms  (mean {v['mean']*1000:.1f} ± {v['stddev']*1000:.1f})")
for suffix, m in (("", mem[:4]), (" (before)", mem[4:8])):
    if f"extract{suffix}" not in r:
        continue
    med = {k: r[k + suffix]["median"] for k in ("extract", "put", "diff-cg", "diff-byte")}
    print(f"--{suffix or ' this build'}:")
    print(f"put / extract       = {med['put']/med['extract']:5.2f}   (goal <= 2)")
    print(f"diff-cg / extract   = {med['diff-cg']/med['extract']:5.2f}   (goal <= 2.5)")
    print(f"diff-byte / extract = {med['diff-byte']/med['extract']:5.2f}   (goal <= 2.5)")
    print(f"peak memory: extract {m[0]:.1f} MiB; put {m[1]:.1f} MiB, {m[1] - image / 2**20:.1f} MiB beside the "
          f"image (goal < 64); diff-cg {m[2]:.1f} MiB, diff-byte {m[3]:.1f} MiB (goal < 64)")
PY

# diff against cmp, on records out of address order.
small=$((size / 16))
"$gen" --seed 5 --size "$small" -o "$work/p.shx"
"$gen" --seed 5 --size "$small" --shuffle -o "$work/q.shx"
mkdir -p "$work/p" "$work/q"
"$cli" extract "$work/p.shx" --out-dir "$work/p" >/dev/null
"$cli" extract "$work/q.shx" --out-dir "$work/q" >/dev/null || [ $? = 3 ]
status=0
"$cli" diff "$work/p.shx" "$work/q.shx" --json >"$work/pq.json" 2>/dev/null || status=$?
[ "$status" = 3 ] || { echo "put_diff.sh: diff of the shuffled pair gave exit status $status" >&2; exit 1; }
python3 - "$work" <<'PY'
import json, os, subprocess, sys
work = sys.argv[1]
d = json.load(open(f"{work}/pq.json"))
wrong = 0
for c in d["code_groups"]:
    a = f"{work}/p/p_{c['cg']}(@{c['start_a']:08X}).smg"
    b = f"{work}/q/q_{c['cg']}(@{c['start_b']:08X}).smg"
    out = subprocess.run(["cmp", "-l", a, b], capture_output=True).stdout
    n = out.count(b"\n") + abs(os.path.getsize(a) - os.path.getsize(b))
    if n != c["differing_bytes"]:
        wrong += 1
        print(f"{c['cg']}: diff says {c['differing_bytes']}, cmp {n}")
print(f"diff against cmp, records out of order: {len(d['code_groups']) - wrong} of {len(d['code_groups'])} code groups agree")
sys.exit(1 if wrong else 0)
PY
