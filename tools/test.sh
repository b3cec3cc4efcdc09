#!/usr/bin/env bash
# Sets up what is missing, builds, and runs every test:
#   1. natively (g++): unit tests, command-line tests, the oracle tests; then (not with --quick)
#      the programs as installed: cmake --install, manual pages, completions, the Debian package;
#   2. natively with sanitizers (clang): the unit and command-line tests again with
#      AddressSanitizer and UndefinedBehaviorSanitizer, and the extractor's tests, among them
#      those of the segmented scan on several threads, with ThreadSanitizer; any report fails them;
#   3. the fuzz targets, briefly (clang, libFuzzer with AddressSanitizer), when there are any,
#      built in the AddressSanitizer build from its own libraries;
#   4. the Windows builds under Wine on headless X servers that this script starts and stops:
#      the 32-bit build that we ship (its tests are built and run where this machine can execute
#      32-bit code), then the unit suites and the GUI tests of the 64-bit build; each build's GUI
#      tests run in the background on a display of their own while the script goes on;
#   5. the release zip (tools/release.sh) made from the tested 64-bit build, whose programs,
#      unzipped, run the GUI tests at 144 DPI and those that open files as Explorer does
#      (argument, drop, long paths) on a third display, and the same zip made from the tested
#      32-bit build; both checked (tests/release/check_release.sh). The Windows builds are
#      configured as the release needs them (Release, linked stripped), so the programs shipped
#      are those tested.
# Build folders: build/native, build/asan, build/tsan, build/win64, build/win32; the
# zips and the Debian package go to dist/. Each step's time is shown in the summary.
#
# usage: bash tools/test.sh [--quick]
#   --quick   the native build and its tests only: the contributors' loop after a change
#             (e.g. ctest --test-dir build/native -R 'extractor_tests\.Slots' for one behaviour)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
quick=0
case ${1:-} in
  --quick) quick=1 ;;
  '') ;;
  *) echo "test.sh: unknown argument '$1' (usage: bash tools/test.sh [--quick])" >&2; exit 2 ;;
esac

started=$(date +%s)
step_name="" step_start=$started times=()
end_step() {
  if [ -n "$step_name" ]; then
    times+=("$(printf '%5ds  %s' $(($(date +%s) - step_start)) "$step_name")")
  fi
}
step() {
  end_step
  step_name=$* step_start=$(date +%s)
  printf '\n==== [%s, %ds in] %s\n' "$(date -u +%H:%M:%S)" $((step_start - started)) "$*"
}

step "setup (tools/setup.sh)"
bash tools/setup.sh

summary=()
run_ctest() {  # folder, label, ctest arguments...
  local dir=$1 what=$2; shift 2
  local log; log=$(mktemp)
  local status=0
  ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log" || status=1
  count_ctest "$what" "$log" "$status"
}
# count_ctest label, log, status: the summary line and the counts of a ctest run from its log.
count_ctest() {
  local what=$1 log=$2 status=$3
  if [ "$status" = 0 ]; then
    summary+=("$what: $(grep -E 'tests passed' "$log" | tail -n1 || true)")
  else
    summary+=("$what: FAILED ($(grep -E 'tests passed' "$log" | tail -n1 || true))")
    failed=1
  fi
  # "N% tests passed, F tests failed out of T"
  local line; line=$(grep -E 'tests failed out of' "$log" | tail -n1 || true)
  if [ -n "$line" ]; then
    local f t; f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    total_failed=$((total_failed + f)); total_passed=$((total_passed + t - f))
  fi
  # Tests that failed and then passed when run again (the GUI runs give each test a second try).
  local again
  again=$(comm -23 <(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) \.*\*\*\*.*/\1/p' "$log" | sort -u) \
                   <(sed -nE 's/^[[:space:]]+[0-9]+ - ([^ ]+) \(.*/\1/p' "$log" | sort -u) | tr '\n' ' ')
  if [ -n "$again" ]; then
    summary+=("$what: passed on a second try: $again(their first output is above)")
  fi
  rm -f "$log"
}
# start_ctest name, display, folder, label, ctest arguments...: a ctest run in the background, on
# its own X display, while the script goes on (the GUI tests mostly wait for windows, so they
# overlap well with a build or with unit tests); finish_ctest name waits for it, shows its output
# and counts it. Each display has one such run at a time, and each build folder's Wine prefix is
# used by one GUI run at a time. A GUI test that fails is run once more (Wine's X11 driver now and
# then loses a window under load, "BadWindow"); one that passes then is named in the summary.
declare -A bg_pid bg_log bg_what bg_started
start_ctest() {
  local name=$1 display=$2 dir=$3 what=$4; shift 4
  bg_log[$name]=$(mktemp) bg_what[$name]=$what bg_started[$name]=$(date +%s)
  printf '\n==== [%s] in the background on %s: %s\n' "$(date -u +%H:%M:%S)" "$display" "$what"
  (
    status=0
    DISPLAY=$display ctest --test-dir "$dir" --output-on-failure --no-tests=error --repeat until-pass:2 "$@" \
      >"${bg_log[$name]}" 2>&1 ||
      status=$?
    date +%s >"${bg_log[$name]}.end"
    exit "$status"
  ) &
  bg_pid[$name]=$!
}
finish_ctest() {
  local name=$1 status=0
  [ -n "${bg_pid[$name]:-}" ] || return 0
  wait "${bg_pid[$name]}" || status=$?
  local took=$(($(cat "${bg_log[$name]}.end" 2>/dev/null || date +%s) - ${bg_started[$name]}))
  rm -f "${bg_log[$name]}.end"
  printf '\n==== [%s] %s (background, %ds)\n' "$(date -u +%H:%M:%S)" "${bg_what[$name]}" "$took"
  cat "${bg_log[$name]}"
  times+=("$(printf '%5ds  %s (in the background, from %ds in)' "$took" "${bg_what[$name]}" \
    $((${bg_started[$name]} - started)))")
  count_ctest "${bg_what[$name]}" "${bg_log[$name]}" "$status"
  unset "bg_pid[$name]"
}
failed=0 total_passed=0 total_failed=0

# run_sanitized folder, label, ctest arguments...: run_ctest with the sanitizers' reports written
# to folder/sanitizer-logs, so that a report in a program that a test starts and expects to fail
# (a CLI run with exit status 1, say) is not lost: any report there fails the step and is shown.
run_sanitized() {
  local dir=$1 what=$2; shift 2
  local logs="$root/$dir/sanitizer-logs"
  rm -rf "$logs"; mkdir -p "$logs"
  local common="log_path=$logs/report:print_summary=1"
  ASAN_OPTIONS="$common:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1" \
  UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=1" \
  TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1" \
    run_ctest "$dir" "$what" "$@"
  if compgen -G "$logs/report*" >/dev/null; then
    echo "---- sanitizer reports ($logs)"
    cat "$logs"/report*
    summary+=("$what: FAILED, sanitizer reports in $dir/sanitizer-logs")
    failed=1
  fi
}
# A native build with PO_SANITIZE (see cmake/Sanitize.cmake), lean: no benchmarks; the fuzz
# targets where fuzz is ON (with AddressSanitizer: they link the build's own libraries).
sanitizer_build() {  # folder, sanitizers, fuzz ON/OFF, cmake --build arguments...
  local dir=$1 what=$2 fuzz=$3; shift 3
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPO_SANITIZE="$what" -DPO_BUILD_BENCH=OFF -DPO_BUILD_FUZZ="$fuzz" >/dev/null
  cmake --build "$dir" -j "$jobs" "$@"
}

# Every C and C++ source as .clang-format lays it out (clang-format -i FILE mends one).
step "format (clang-format --dry-run)"
format_log=$(mktemp)
if git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror >"$format_log" 2>&1; then
  summary+=("format: every source as .clang-format lays it out")
  total_passed=$((total_passed + 1))
else
  head -n 40 "$format_log"
  summary+=("format: FAILED (clang-format -i the files named above)")
  total_failed=$((total_failed + 1))
  failed=1
fi
rm -f "$format_log"

step "native build"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/native -j "$jobs"
step "native tests"
run_ctest build/native "native" -j "$jobs"

finish() {
  [ -z "${bg_pid[*]:-}" ] || step "waiting for the GUI tests in the background"
  for name in "${!bg_pid[@]}"; do finish_ctest "$name"; done
  end_step
  step_name=""
  printf '\n==== summary\n'
  printf '%s\n' "${summary[@]}"
  echo "$total_passed passed, $total_failed failed"
  echo "time per step:"
  printf '%s\n' "${times[@]}"
  printf '%5ds  in all\n' $(($(date +%s) - started))
  exit "$failed"
}
[ "$quick" = 0 ] || finish

# The command-line programs as installed: cmake --install into a temporary prefix, the manual
# pages, the bash completions, and the Debian package (tools/deb.sh, into dist/) checked by
# lintian and unpacked (tests/install/install_test.sh; one test here, its checks counted in its
# last line).
step "install tree, manual pages, completions, Debian package (tests/install)"
install_log=$(mktemp)
if bash tests/install/install_test.sh build/native 2>&1 | tee "$install_log"; then
  summary+=("$(tail -n1 "$install_log")")
  total_passed=$((total_passed + 1))
else
  summary+=("install: FAILED ($(tail -n1 "$install_log"))")
  total_failed=$((total_failed + 1))
  failed=1
fi
rm -f "$install_log"

fuzz=OFF
[ -f fuzz/CMakeLists.txt ] && fuzz=ON
step "sanitizer build: AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz targets (clang)"
sanitizer_build build/asan address,undefined "$fuzz"
step "unit and command-line tests with ASan and UBSan"
run_sanitized build/asan "asan+ubsan" -LE 'bench|fuzz' -j "$jobs"

step "sanitizer build: ThreadSanitizer, the extractor's tests (clang)"
sanitizer_build build/tsan thread OFF --target extractor_tests
step "extractor tests (segmented scan on several threads) with TSan"
run_sanitized build/tsan "tsan extractor" -R '^extractor_tests\.' -j "$jobs"

if [ "$fuzz" = ON ]; then
  step "fuzz targets (brief runs)"
  run_ctest build/asan "fuzz" -L fuzz -j "$jobs"
fi

# Three headless X servers for the Windows programs, on the first free displays from :90: the
# GUI tests of the 64-bit build use the first, those of the 32-bit build the second, and those
# that run on the programs of the 64-bit release zip the third, so that the runs (each with a
# Wine prefix of its own) can overlap without taking each other's focus.
xvfbs=()
start_display() {  # prints the display's number
  local n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfbs+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  display=$n
}
stop_x() {
  for pid in "${bg_pid[@]}"; do kill "$pid" 2>/dev/null || true; done
  for prefix in build/win64/wineprefix* build/win32/wineprefix*; do
    [ -d "$prefix" ] || continue
    WINEPREFIX="$root/$prefix" wineserver -k 2>/dev/null || true
  done
  for pid in "${xvfbs[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_x EXIT
start_display; display64=":$display"
start_display; display32=":$display"
start_display; display_release=":$display"
export DISPLAY=$display64

# The Wine prefixes: the first tested build's (tools/wine-run makes it on first use) is made once
# while nothing else runs in it and kept as a template; every other prefix is a copy of it: the
# other build's, one for each GUI run (each build's, the release programs'), each build's prefix
# at another DPI (tests/gui/support/dpi_prefix.sh then only sets the DPI). A copy takes about a second
# where making a prefix takes 12 to 20. (Wine makes 64-bit prefixes, which run 32-bit programs.)
template=build/wineprefix-template
make_prefix_template() {  # the build folder whose prefix becomes the template
  tools/wine-run "$1/apps/ostrel-cli/ostrel-cli.exe" --version >/dev/null
  WINEPREFIX="$root/$1/wineprefix" wineserver -w
  rm -rf "$template" && cp -a "$1/wineprefix" "$template"
}
place_prefixes() {  # prefix...: copies of the template, each replacing what was there
  local prefix
  for prefix in "$@"; do
    [ -d "$prefix" ] && WINEPREFIX="$root/$prefix" wineserver -k 2>/dev/null || true
    rm -rf "$prefix" && cp -a "$template" "$prefix"
  done
}
rm -rf "$template"

# The Windows builds are configured as tools/release.sh configures a release (Release, linked
# stripped, the loader images of the environment if any), which packages them below.
release_settings=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s
                  -DPELLUM_LOADER_IMAGE="${PELLUM_LOADER_IMAGE:-}" -DPELLUM_LOADER2_IMAGE="${PELLUM_LOADER2_IMAGE:-}")

# The 32-bit build first: its GUI tests, the longest run of all, then go on in the background
# while the 64-bit build compiles. Its tests are built only where they can run.
run32=OFF
/usr/lib/wine/wine --version >/dev/null 2>&1 && run32=ON
step "Windows build, 32-bit (the programs we ship; tests built: $run32)"
cmake -S . -B build/win32 -G Ninja "${release_settings[@]}" -DPO_BUILD_TESTS=$run32 \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build build/win32 -j "$jobs"
gui_dpi=$(sed -n 's/^PO_GUI_DPI:[A-Z]*=//p' build/win32/CMakeCache.txt)
if [ "$run32" = ON ]; then
  step "Windows tests under Wine, 32-bit (the GUI tests in the background, one at a time)"
  make_prefix_template build/win32
  # The GUI tests in a prefix of their own: the programs of one prefix share one wineserver and
  # Wine's desktop window, which lives on the display of the first of them ("BadWindow" for the
  # others, and unit tests that waited a minute to start).
  place_prefixes build/win32/wineprefix-gui "build/win32/wineprefix-${gui_dpi}dpi"
  WINEPREFIX=$root/build/win32/wineprefix-gui start_ctest win32_gui "$display32" build/win32 "win32 gui" -L gui
  run_ctest build/win32 "win32 unit" -LE gui -j "$jobs"
else
  summary+=("win32: built; its tests not run, this machine cannot execute 32-bit code")
fi

step "Windows build, 64-bit"
cmake -S . -B build/win64 -G Ninja "${release_settings[@]}" \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake >/dev/null
cmake --build build/win64 -j "$jobs"
if [ -d "$template" ]; then
  place_prefixes build/win64/wineprefix
else
  make_prefix_template build/win64
fi
place_prefixes build/win64/wineprefix-gui "build/win64/wineprefix-${gui_dpi}dpi"
# The template's last use: moved, not copied (each prefix takes 1.3 GB of disk).
[ -d build/win64/wineprefix-release ] && WINEPREFIX="$root/build/win64/wineprefix-release" wineserver -k 2>/dev/null || true
rm -rf build/win64/wineprefix-release && mv "$template" build/win64/wineprefix-release

# The GUI tests at another DPI and those that open files as Explorer does (argument, drop, long
# paths) run on the programs of the release zip made from this build, unzipped; the others on
# the build's. The machine may not execute 32-bit code, so the GUI tests that the release must
# pass run on the programs of the zip made from the 64-bit build by the same script.
release_gui='^(gui_dpi_prefix|gui_dpi_prefix_done|pellum_gui_dpi|ostrel_gui_dpi|ostrel_gui_explorer|ostrel_gui_long_path)$'
step "the release zip from the 64-bit build, made by tools/release.sh and checked"
have_gui=0
ctest --test-dir build/win64 -N -L gui | grep -q 'Total Tests: [1-9]' && have_gui=1
if bash tests/release/check_release.sh --arch win64 --build-dir build/win64 --manifests; then
  summary+=("release win64: dist/ zip checked")
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/win64/CMakeCache.txt)
  unzipped=$root/build/win64/release-unzipped
  rm -rf "$unzipped" && mkdir -p "$unzipped"
  unzip -q "dist/pellum-ostrel-$version-win64.zip" -d "$unzipped"
  if [ "$have_gui" = 1 ]; then
    # The zip holds one folder, pellum-ostrel-VERSION-win64, with the programs in it.
    PO_PROGRAM_DIR=$unzipped/pellum-ostrel-$version-win64 WINEPREFIX=$root/build/win64/wineprefix-release \
      start_ctest release_gui "$display_release" build/win64 "win64 gui, the release's programs" -R "$release_gui"
  fi
else
  summary+=("release win64: FAILED")
  failed=1
fi

step "Windows tests under Wine, 64-bit (the GUI tests in the background, one at a time)"
if [ "$have_gui" = 1 ]; then
  WINEPREFIX=$root/build/win64/wineprefix-gui \
    start_ctest win64_gui "$display64" build/win64 "win64 gui" -L gui -E "$release_gui"
fi
run_ctest build/win64 "win64 unit" -LE gui -j "$jobs"

step "the release zip (32-bit) of the tested build/win32, made by tools/release.sh and checked"
# Its programs' version information and manifests are read back by the 64-bit build's
# release_tests.exe under Wine.
if bash tests/release/check_release.sh --arch win32 --build-dir build/win32 --manifests; then
  summary+=("release win32: dist/ zip checked")
else
  summary+=("release win32: FAILED")
  failed=1
fi
finish
