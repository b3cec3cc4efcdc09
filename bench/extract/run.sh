#!/usr/bin/env bash
# Times the extraction of a generated superfile of about 256 MB against other tools, warm cache:
#   cat FILE > /dev/null                      reading the file, the floor
#   ostrel-cli extract FILE                   every code group, into a folder without them
#   ostrel-cli extract FILE (replacing)       the same, replacing the files of the run before
#   objcopy -I srec -O binary --gap-fill 0xFF the record area, as one image
#   srec_cat ... -crop -offset -binary        the record area, one code group (the biggest)
# and prints the ratios and the peak memory of ostrel-cli. Goals: ostrel-cli at most 3 times
# cat, at least 8 times faster than objcopy, under 32 MiB.
#
# Then, for the benchmark superfile and generated shapes, one hyperfine run each (side by side),
# the median time and the peak memory of every ostrel-cli command beside `cat` reading the file
# and `dd` writing as many bytes as extraction writes (4 MiB blocks):
#   benchmark   the superfile above, records in address order (extract, extract --cg 0, check, map)
#   shuffled    the same size, records out of order (gen_superfile --shuffle); its run also
#               extracts the benchmark superfile ("extract in order"), so that the two are
#               compared within one run
#   ascending   1.25M one-byte records in rising address order (about 22 MB)
#   descending  the same records in falling address order
#   sparse      one-byte records 4096 addresses apart (about 17 MB; check and map only: its
#               images would be 3.7 GB)
# and a table of the goals: check and map within 32 MiB + 1.2 x the file (32 MiB on the
# benchmark and shuffled), descending within 3 x ascending, shuffled within 1.5 x benchmark,
# check within 1.1 x extract --cg 0, extract within 0.8 x cat + dd (with BEFORE, the same
# ratios for that program too). Pin it to the processors to measure on: taskset -c 4,5 bash
# bench/extract/run.sh gives the figures of a 2-core machine.
# BEFORE=path/to/another/ostrel-cli adds that program's runs of the same commands to each
# hyperfine run ("before: ..."), to compare two builds side by side.
# SHAPES_ONLY=1 skips the comparison with objcopy and srec_cat.
#
# Usage: bench/extract/run.sh [BUILD_DIR] [WORK_DIR] [SIZE_BYTES]
#   BUILD_DIR  a Release build (made if it has no ostrel-cli yet; default build/bench-release)
#   WORK_DIR   where the superfile and the outputs go (default: a new folder under /tmp, removed
#              at the end); it needs about 3.5 times SIZE of free space
#   SIZE_BYTES default 268435456
# Also runs bench_scan (the scan alone, in memory, once per hex kernel) when it is built
# (-DPO_BUILD_BENCH=ON).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench-release}
work=${2:-}
size=${3:-268435456}
for tool in hyperfine srec_cat objcopy python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPO_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target ostrel-cli gen_superfile >/dev/null
cmake --build "$build" --target bench_scan >/dev/null 2>&1 || true  # only with -DPO_BUILD_BENCH=ON
cli=$build/apps/ostrel-cli/ostrel-cli
gen=$build/tools/gen_superfile

if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/ostrel-bench.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
shx=$work/bench.shx
area=$work/area.srec
"$gen" --seed 1 --size "$size" -o "$shx"
tail -c +8173 "$shx" >"$area"  # the record area: what objcopy and srec_cat can read

# The biggest code group's range, for srec_cat.
read -r start end < <("$cli" list "$shx" --json | python3 -c '
import json, sys
rows = json.load(sys.stdin)["rows"]
r = max(rows, key=lambda r: int(r["size"]))
print(r["start"], r["end"])')
after=$(printf '0x%08X' $(( 0x$end + 1 )))

echo "superfile: $(stat -c %s "$shx") bytes, $(nproc) CPUs; srec_cat takes $start-$end"
cat "$shx" "$area" >/dev/null  # warm the cache

if [ -z "${SHAPES_ONLY:-}" ]; then
# One --prepare per command, in order: the first ostrel-cli run starts each time in a folder
# without outputs; the second replaces the outputs of the run before it.
hyperfine --warmup 1 --min-runs 5 --export-json "$work/times.json" \
  --prepare true --prepare "rm -f '$work'/bench_*.smg" --prepare true --prepare true --prepare true \
  -n cat "cat '$shx' > /dev/null" \
  -n ostrel-cli "'$cli' extract '$shx' > /dev/null" \
  -n ostrel-cli-replacing "'$cli' extract '$shx' > /dev/null" \
  -n objcopy "objcopy -I srec -O binary --gap-fill 0xFF '$area' '$work/objcopy.bin'" \
  -n srec_cat "srec_cat -disable-sequence-warnings '$area' -crop 0x$start $after -offset - 0x$start -o '$work/srec_cat.bin' -binary"

python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
m = {k: v["mean"] for k, v in r.items()}
for k, v in r.items():
    print(f"{k:>20}: {v['mean']*1000:9.1f} ms  (± {v['stddev']*1000:.1f})")
print(f"ostrel-cli / cat           = {m['ostrel-cli']/m['cat']:6.2f}   (goal <= 3)")
print(f"ostrel-cli-replacing / cat = {m['ostrel-cli-replacing']/m['cat']:6.2f}   (goal <= 3)")
print(f"objcopy / ostrel-cli       = {m['objcopy']/m['ostrel-cli']:6.2f}   (goal >= 8)")
print(f"objcopy / ostrel-cli-repl. = {m['objcopy']/m['ostrel-cli-replacing']:6.2f}   (goal >= 8)")
print(f"srec_cat / ostrel-cli      = {m['srec_cat']/m['ostrel-cli']:6.2f}   (srec_cat writes one code group)")
PY

peak=$(/usr/bin/time -v "$cli" extract "$shx" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}')
echo "ostrel-cli peak memory: $peak KiB ($(( peak / 1024 )) MiB; goal < 32 MiB)"

if [ -x "$build/bench/extract/bench_scan" ]; then
  "$build/bench/extract/bench_scan" "$shx"
fi
fi  # SHAPES_ONLY

# ---- the shapes
"$gen" --seed 1 --size "$size" --shuffle -o "$work/shuffled.shx"
"$gen" --seed 1 --size 22500000 --record-bytes 1 -o "$work/ascending.shx"
"$gen" --seed 1 --size 22500000 --record-bytes 1 --descending -o "$work/descending.shx"
"$gen" --seed 1 --size 17000000 --record-bytes 1 --stride 4096 -o "$work/sparse.shx"
before=${BEFORE:-}
out=$work/out
results=$work/shapes.tsv
: >"$results"

# peak NAME COMMAND...: the peak resident memory of one run, in KiB, into the results.
peak() {
  local name=$1; shift
  rm -rf "$out" && mkdir -p "$out"
  local kib
  kib=$(/usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n1)
  printf 'peak\t%s\t%s\t%s\n' "$shape" "$name" "$kib" >>"$results"
}

for shape in benchmark shuffled ascending descending sparse; do
  file=$work/$shape.shx
  [ "$shape" = benchmark ] && file=$shx
  cat "$file" >/dev/null
  # The bytes extraction writes, for dd.
  rm -rf "$out" && mkdir -p "$out"
  written=0
  if [ "$shape" != sparse ]; then
    "$cli" extract "$file" --out-dir "$out" >/dev/null
    written=$(du -cb "$out"/*.smg | tail -n1 | cut -f1)
  fi
  printf 'size\t%s\t%s\t%s\n' "$shape" "$(stat -c %s "$file")" "$written" >>"$results"
  names=(cat) cmds=("cat '$file' > /dev/null")
  if [ "$written" != 0 ]; then
    names+=(dd) cmds+=("dd if=/dev/zero of='$out/dd.bin' bs=4M count=$written iflag=count_bytes status=none")
  fi
  for prog in "$cli" $before; do
    tag=""
    [ "$prog" = "$cli" ] || tag="before: "
    if [ "$shape" != sparse ]; then
      names+=("${tag}extract") cmds+=("'$prog' extract '$file' --out-dir '$out' > /dev/null")
    fi
    if [ "$shape" = benchmark ]; then
      names+=("${tag}extract --cg 0") cmds+=("'$prog' extract '$file' --cg 0 --out-dir '$out' > /dev/null")
    fi
    if [ "$shape" = shuffled ]; then
      names+=("${tag}extract in order") cmds+=("'$prog' extract '$shx' --out-dir '$out' > /dev/null")
    fi
    names+=("${tag}check") cmds+=("'$prog' check '$file' > /dev/null")
    names+=("${tag}map") cmds+=("'$prog' map '$file' -o '$out/map.svg' > /dev/null")
  done
  args=()
  for i in "${!names[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
  echo "---- $shape"
  hyperfine --warmup 2 --min-runs 10 --style basic --prepare "rm -rf '$out' && mkdir -p '$out'" \
    --export-json "$work/$shape.json" "${args[@]}" >/dev/null
  for i in "${!names[@]}"; do
    [ "${names[$i]}" = cat ] || [ "${names[$i]}" = dd ] && continue
    peak "${names[$i]}" bash -c "${cmds[$i]}"
  done
done

python3 - "$work" "$results" <<'PY'
import json, sys
work, results = sys.argv[1], sys.argv[2]
size, written, peak = {}, {}, {}
for line in open(results):
    kind, shape, name, *rest = line.rstrip("\n").split("\t")
    if kind == "size":
        size[shape], written[shape] = int(name), int(rest[0])
    else:
        peak[(shape, name)] = int(rest[0]) / 1024
med = {}
for shape in size:
    for r in json.load(open(f"{work}/{shape}.json"))["results"]:
        med[(shape, r["command"])] = r["median"] * 1000
print()
print("| shape | file | command | median | peak memory |")
print("|---|---|---|---|---|")
for shape in size:
    for (s, name), ms in med.items():
        if s != shape:
            continue
        what = name
        if name == "dd":
            what = f"dd (writes {written[shape] / 2**20:.0f} MiB)"
        mem = f"{peak[(s, name)]:.1f} MiB" if (s, name) in peak else ""
        print(f"| {shape} | {size[shape] / 1e6:.0f} MB | {what} | {ms:.0f} ms | {mem} |")
print()
def ratio(a, b, goal, what):
    if a is None or b is None:
        return
    r = a / b
    print(f"{what:<58} {r:6.2f}  (goal <= {goal}) {'ok' if r <= goal else 'MISSED'}")
g = lambda s, n: med.get((s, n))
ratio(g("descending", "extract"), g("ascending", "extract"), 3, "extract descending / ascending")
ratio(g("shuffled", "extract"), g("shuffled", "extract in order"), 1.5, "extract shuffled / in order (one run)")
ratio(g("shuffled", "before: extract"), g("shuffled", "before: extract in order"), 1.5,
      "before: extract shuffled / in order (one run)")
ratio(g("benchmark", "check"), g("benchmark", "extract --cg 0"), 1.1, "check / extract --cg 0 (benchmark)")
ratio(g("benchmark", "before: check"), g("benchmark", "before: extract --cg 0"), 1.1,
      "before: check / extract --cg 0 (benchmark)")
cd = g("benchmark", "cat") + g("benchmark", "dd")
ratio(g("benchmark", "extract"), cd, 0.8, "extract / (cat + dd) (benchmark)")
ratio(g("benchmark", "before: extract"), cd, 0.8, "before: extract / (cat + dd) (benchmark)")
ratio(g("descending", "before: extract"), g("ascending", "before: extract"), 3, "before: extract descending / ascending")
for shape in size:
    for name in ("check", "map"):
        if (shape, name) not in peak:
            continue
        limit = 32 if shape in ("benchmark", "shuffled") else 32 + 1.2 * size[shape] / 2**20
        ratio(peak[(shape, name)], limit, 1, f"{name} peak / its limit ({limit:.0f} MiB), {shape}")
PY
