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
