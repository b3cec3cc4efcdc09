#!/usr/bin/env bash
# The command-line programs as Linux users install them, from a native build:
#   0. cmake/HelpGen.cmake on a source that holds every special of roff and of CMake's lists: its
#      help text, compiled, is the source's byte for byte; its page renders without a warning and
#      shows each text as typed; mistakes in a source are refused with their line;
#   1. `cmake --install` into a new prefix: every file in its place; the installed pellum-cli, with
#      no catalogue beside it, reads the installed one (and still prefers one beside it), also
#      after the whole tree is moved;
#   2. the manual pages: rendered by man and groff without a warning; each has the sections NAME,
#      SYNOPSIS, DESCRIPTION, EXIT STATUS, FILES, EXAMPLES and names every option and command that
#      --help names; --help is the help text of the source the page is made from (NAME.help);
#   3. the bash completions, loaded as bash-completion loads them (no interactive shell): a table
#      of command lines and what completing the last word must and must not offer;
#   4. the Debian package (tools/deb.sh): lintian finds no error; its contents; its Depends; the
#      programs stripped; unpacked, the programs run and the pages render.
#
# usage: bash tests/install/install_test.sh [BUILD_DIR]   (default build/native, which must be
#        built; tools/deb.sh writes dist/pellum-ostrel_VERSION_ARCH.deb)
set -u
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(cd "${1:-build/native}" && pwd) || exit 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

ok() { passed=$((passed + 1)); }
bad() { failed=$((failed + 1)); echo "FAIL: $*"; }
check() { local what=$1; shift; if "$@"; then ok; else bad "$what"; fi; }

for tool in man groff lintian dpkg-deb dpkg-shlibdeps readelf jq; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is needed (tools/setup.sh installs it)"; exit 1; }
done
completion_lib=/usr/share/bash-completion/bash_completion
[ -f $completion_lib ] || { echo "FAIL: bash-completion is needed (tools/setup.sh installs it)"; exit 1; }

programs=(ostrel-cli pellum-cli)
# The installed tree, relative to the prefix.
files=(bin/ostrel-cli bin/pellum-cli
       share/man/man1/ostrel-cli.1 share/man/man1/pellum-cli.1
       share/bash-completion/completions/ostrel-cli share/bash-completion/completions/pellum-cli
       share/pellum-ostrel/CodeGroup.ini share/doc/pellum-ostrel/README.md)
sections=(NAME SYNOPSIS DESCRIPTION "EXIT STATUS" FILES EXAMPLES)

# The help text a source gives: every line but the directives and the manual's own blocks.
help_of_source() {
  awk '/^@man-/ { man = 1; next } /^@(usage|text|items)/ { man = 0; next } /^@/ { next } !man' "$1"
}

# ---- 0. the generator of help texts and manual pages, on a source with every special ----
gen=$work/gen
mkdir -p "$gen"
if cmake -DSOURCE="$root/tests/install/tricky.help" -DHEADER="$gen/help.h" -DMAN="$gen/tricky.1" -DVERSION=0.1 \
     -P "$root/cmake/HelpGen.cmake" >"$gen/log" 2>&1; then ok; else bad "HelpGen on tricky.help: $(cat "$gen/log")"; fi
# The header's text, compiled and printed, is the source's help text byte for byte.
printf '#include <cstdio>\n#include "help.h"\nint main() { return std::fputs(po_help::kText, stdout) < 0; }\n' >"$gen/print.cpp"
if ${CXX:-g++} -std=c++20 -I"$gen" "$gen/print.cpp" -o "$gen/print" 2>"$gen/log" &&
   cmp -s <("$gen/print") <(help_of_source "$root/tests/install/tricky.help"); then ok
else bad "tricky.help: the compiled help text differs from the source: $(cat "$gen/log")"; fi
if LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$gen/tricky.1" >"$gen/page.txt" 2>"$gen/page.err" &&
   [ ! -s "$gen/page.err" ] && groff -man -ww -z "$gen/tricky.1" 2>>"$gen/page.err" && [ ! -s "$gen/page.err" ]; then ok
else bad "tricky.1 renders with warnings: $(cat "$gen/page.err")"; fi
# Each text as typed in the source shows on the rendered page (blanks as man sets them).
while IFS= read -r text; do
  if tr -s ' \n' ' ' <"$gen/page.txt" | grep -qF -- "$text"; then ok; else bad "tricky.1 does not show: $text"; fi
done <<'EOF'
holds [brackets]; semicolons and \backslashes
tricky-cli run [--flag] [--list A;B] FILE [-q]
.starts with a dot and goes on; a backslash \n and \fB stay as typed, [a bracket that closes ] on the next line; -2 and --flag=x.
'starts with a quote
--flag a flag\
--list L a list, e.g. A;B;C [more
EXIT STATUS 0 fine.
tricky-cli run --flag "a\b" [x .x
EOF
# Mistakes in a source stop the build with the line they are on.
while IFS='|' read -r line message; do
  { printf '@name bad\n@summary bad\n@items 8 OPTIONS\n'; printf '%s\n' "$line"; } >"$gen/bad.help"
  if cmake -DSOURCE="$gen/bad.help" -DHEADER="$gen/bad.h" -P "$root/cmake/HelpGen.cmake" >"$gen/log" 2>&1; then
    bad "HelpGen took \"$line\""
  elif grep -qF "bad.help:4: $message" "$gen/log"; then ok
  else bad "HelpGen on \"$line\": $(cat "$gen/log")"; fi
done <<'EOF'
  --long-term text|the term runs into column 8
@frob|unknown directive "@frob"
EOF

# ---- 1. cmake --install ----
prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  bad "cmake --install $build failed"
  echo "install: $passed passed, $failed failed"
  exit 1
fi
for f in "${files[@]}"; do check "installed: $f is missing" test -f "$prefix/$f"; done
for p in "${programs[@]}"; do check "installed: bin/$p is not executable" test -x "$prefix/bin/$p"; done
check "the installed README is the project's" cmp -s "$root/README.md" "$prefix/share/doc/pellum-ostrel/README.md"
check "the installed catalogue is the sample" cmp -s "$root/samples/CodeGroup.ini" "$prefix/share/pellum-ostrel/CodeGroup.ini"
check "cmake --install put a catalogue beside the program" test ! -e "$prefix/bin/CodeGroup.ini"

# models_from PREFIX WANTED_CATALOGUE WANTED_MODELS WHAT: the installed pellum-cli, run from
# another folder, reads WANTED_CATALOGUE and lists WANTED_MODELS.
models_from() {
  local out
  if ! out=$(cd "$work" && "$1/bin/pellum-cli" models --json 2>&1); then bad "$4: pellum-cli models failed: $out"; return; fi
  local cat models
  cat=$(jq -r .catalogue <<<"$out") models=$(jq -r '.models[].name' <<<"$out")
  if [ "$cat" = "$2" ] && [ "$models" = "$3" ]; then ok; else bad "$4: read \"$cat\" ($models), wanted \"$2\" ($3)"; fi
}
sample_models=$("$build/apps/pellum-cli/pellum-cli" models --catalogue "$root/samples/CodeGroup.ini")
models_from "$prefix" "$prefix/share/pellum-ostrel/CodeGroup.ini" "$sample_models" "installed pellum-cli"
# One beside the program comes first, as for Pellum.
printf '[x]\r\nCaption=Beside The Program\r\nBoot=10000000-1001FFFF\r\n' >"$prefix/bin/CodeGroup.ini"
models_from "$prefix" "$prefix/bin/CodeGroup.ini" "Beside The Program" "a catalogue beside the installed pellum-cli"
rm "$prefix/bin/CodeGroup.ini"
moved=$work/moved/elsewhere
mkdir -p "$work/moved" && mv "$prefix" "$moved"
models_from "$moved" "$moved/share/pellum-ostrel/CodeGroup.ini" "$sample_models" "the installed tree moved"
mv "$moved" "$prefix"
# Without either, the message names the one beside the program.
mv "$prefix/share/pellum-ostrel/CodeGroup.ini" "$work/saved.ini"
(cd "$work" && "$prefix/bin/pellum-cli" models >/dev/null 2>"$work/err")
check "no catalogue at all: exit status 1 naming the one beside the program" \
  grep -qF "\"$prefix/bin/CodeGroup.ini\"" "$work/err"
mv "$work/saved.ini" "$prefix/share/pellum-ostrel/CodeGroup.ini"

# ---- 2. the manual pages ----
# check_page PAGE PROGRAM WHERE: PAGE renders without a warning and has every section, option and
# command that PROGRAM's --help names; WHERE names the place in the messages.
check_page() {
  local page=$1 program=$2 where=$3
  if LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err" &&
     [ ! -s "$work/page.err" ]; then ok; else bad "$where: man --warnings: $(head -c 600 "$work/page.err")"; fi
  if [[ $page != *.gz ]]; then
    if groff -man -ww -z "$page" 2>"$work/groff.err" && [ ! -s "$work/groff.err" ]; then ok
    else bad "$where: groff -ww: $(head -c 600 "$work/groff.err")"; fi
  fi
  local s missing=()
  for s in "${sections[@]}"; do grep -qx "$s" "$work/page.txt" || missing+=("$s"); done
  # The options (long and short) and the commands (the word after the program's name in a usage
  # line) of --help, each as a word of the page.
  local help names name
  help=$("$program" --help)
  names=$( (grep -oE -- '(^|[^A-Za-z0-9-])--?[a-z][a-z-]*' <<<"$help" | sed -E 's/^[^-]*//';
            sed -nE 's/^(Usage:)? *[a-z-]+-cli ([a-z]+).*/\2/p' <<<"$help") | sort -u)
  [ -n "$names" ] || missing+=("(no option found in --help)")
  for name in $names; do
    grep -qE -- "(^|[^A-Za-z0-9-])$name([^A-Za-z0-9-]|\$)" "$work/page.txt" || missing+=("$name")
  done
  if [ ${#missing[@]} = 0 ]; then ok; else bad "$where lacks: ${missing[*]}"; fi
}
for p in "${programs[@]}"; do
  check_page "$prefix/share/man/man1/$p.1" "$prefix/bin/$p" "installed $p.1"
  help_of_source "$root/apps/$p/$p.help" >"$work/help.want"
  "$prefix/bin/$p" --help >"$work/help.got"
  if cmp -s "$work/help.want" "$work/help.got"; then ok
  else bad "$p --help is not the help text of apps/$p/$p.help:"; diff "$work/help.want" "$work/help.got" | head -n 10; fi
done
# A page that has lost a section or an option fails the check above (so the check can fail).
sed '/^\.SH FILES/,/^\.SH EXAMPLES/{/^\.SH EXAMPLES/!d}; s/\\-\\-json/\\-\\-jsn/g' \
  "$prefix/share/man/man1/ostrel-cli.1" >"$work/broken.1"
before=$failed
check_page "$work/broken.1" "$prefix/bin/ostrel-cli" "broken page" >"$work/broken.out"
if [ "$failed" = $((before + 1)) ] && grep -q 'FILES' "$work/broken.out" && grep -q -- '--json' "$work/broken.out"; then
  failed=$before; ok
else
  failed=$before; bad "a page without FILES and --json passed the page check: $(cat "$work/broken.out")"
fi

# ---- 3. the bash completions ----
# Files to complete in a folder of their own, and a catalogue of another model for --model.
files_dir=$work/files
mkdir -p "$files_dir/sub"
touch "$files_dir"/{a.shx,b.txt,c.smg,d.bin,f.svg}
printf '[x]\r\nCaption=Only Model\r\nBoot=10000000-1001FFFF\r\n' >"$files_dir/e.ini"
# complete LINE: the completions bash offers for the last word of LINE (one a line), with the
# programs' completions loaded as bash-completion loads them. LINE is split into words as readline
# splits it: at blanks that no backslash quotes, and '=' a word of its own.
complete_line() {
  (cd "$files_dir" && PATH="$prefix/bin:$PATH" bash --norc --noprofile -c '
    source "$1" || exit 1
    source "$2/share/bash-completion/completions/ostrel-cli" || exit 1
    source "$2/share/bash-completion/completions/pellum-cli" || exit 1
    line=$3
    words=()
    read -ra blank_words <<<"${line//\\ /$'"'"'\x01'"'"'}"
    for w in "${blank_words[@]}"; do
      w=${w//$'"'"'\x01'"'"'/\\ }
      while [[ $w == *=* ]]; do words+=("${w%%=*}" "="); w=${w#*=}; done
      words+=("$w")
    done
    [[ $line == *" " ]] && words+=("")
    COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1)) COMP_LINE=$line COMP_POINT=${#line}
    COMPREPLY=()
    fn=$(complete -p "${words[0]}" | sed -E "s/.*-F ([^ ]+) .*/\\1/")
    "$fn" "${words[0]}" "${words[COMP_CWORD]}" "${words[COMP_CWORD-1]}" 2>/dev/null
    printf "%s\n" "${COMPREPLY[@]}"' complete_line "$completion_lib" "$prefix" "$1")
}
# Each row: the line typed | what must be offered | what must not be (comma-separated).
while IFS='|' read -r line want unwanted; do
  [ -z "$line" ] && continue
  got=$(complete_line "$line")
  missing=() extra=()
  IFS=, read -ra w <<<"$want"
  for x in "${w[@]}"; do grep -qxF -- "$x" <<<"$got" || missing+=("$x"); done
  IFS=, read -ra u <<<"$unwanted"
  for x in "${u[@]}"; do grep -qxF -- "$x" <<<"$got" && extra+=("$x"); done
  if [ ${#missing[@]} = 0 ] && [ ${#extra[@]} = 0 ]; then ok
  else bad "completing \"$line\": missing [${missing[*]}], not wanted [${extra[*]}], got [$(echo $got)]"; fi
done <<'EOF'
ostrel-cli ex|extract|list,check
ostrel-cli |list,extract,check,map,put,diff,--help,--version|a.shx
ostrel-cli check |a.shx,sub|b.txt,c.smg
ostrel-cli diff a.shx |a.shx|b.txt
ostrel-cli extract a.shx --|--cg,--out-dir,--json,--quiet,--help|--image,--output
ostrel-cli put a.shx --|--image,--output,--quiet|--cg,--json
ostrel-cli extract a.shx --out-dir |sub|a.shx
ostrel-cli extract a.shx --out-dir=|sub|a.shx
ostrel-cli put a.shx --image 5=|c.smg,sub|a.shx,b.txt
ostrel-cli map a.shx -o |f.svg|a.shx,b.txt
ostrel-cli put a.shx -o |a.shx|f.svg,c.smg
pellum-cli |models,ranges,save,show,--version|d.bin
pellum-cli save --loader |kelmo,tarvy|d.bin
pellum-cli save --loader=t|tarvy|kelmo
pellum-cli save --option F|Flash,Flex,Full|Boot
pellum-cli save --range B|Boot=|Flash=,Boot
pellum-cli save --model |Example\ Phone\ A,Example\ Platform\ B|d.bin
pellum-cli save --catalogue e.ini --model |Only\ Model|Example\ Phone\ A
pellum-cli ranges Example\ Pl|Example\ Platform\ B|Example\ Phone\ A
pellum-cli show |d.bin,sub|b.txt,e.ini
pellum-cli show d.bin --|--json,--catalogue|--loader,--model
pellum-cli models --catalogue |e.ini|d.bin
pellum-cli save -o |d.bin|e.ini,a.shx
EOF

# The completions' lists against the programs: every option --help names is offered for some
# command, and every option offered for a command is one that command takes (the program does not
# call it unexpected); the option keys are those --help names, and pellum-cli takes each key and
# each loader offered.
mkdir "$work/options" && cd "$work/options"
for p in "${programs[@]}"; do
  offered=""
  for c in $(complete_line "$p " | grep -v '^-'); do
    for o in $(complete_line "$p $c -"); do
      offered+="$o"$'\n'
      "$prefix/bin/$p" "$c" "$o" x >/dev/null 2>"$work/err" </dev/null
      if grep -q 'unexpected option' "$work/err"; then bad "$p $c: the completion offers $o: $(cat "$work/err")"; else ok; fi
    done
  done
  named=$("$prefix/bin/$p" --help | grep -oE -- '(^|[^A-Za-z0-9-])--?[a-z][a-z-]*' | sed -E 's/^[^-]*//' |
    grep -vxE -- '--version|--name|-x' | sort -u)
  unoffered=$(comm -23 <(echo "$named") <(sort -u <<<"$offered"))
  if [ -n "$named" ] && [ -z "$unoffered" ]; then ok; else bad "$p: --help names [$(echo $unoffered)], no completion offers it"; fi
done
cd "$root"
keys=$(complete_line "pellum-cli save --option " | sort)
help_keys=$("$prefix/bin/pellum-cli" --help | tr -s ' \n' ' ' | sed -nE 's/.*KEY is one of ([A-Za-z, ]+) \(any case\).*/\1/p' |
  tr -d ' ' | tr ',' '\n' | sort)
if [ -n "$keys" ] && [ "$keys" = "$help_keys" ]; then ok; else bad "option keys: completion [$(echo $keys)], --help [$(echo $help_keys)]"; fi
for loader in $(complete_line "pellum-cli save --loader "); do
  for key in $keys; do
    [ "$loader" = tarvy ] && case $key in Full | Custom) continue ;; esac
    if "$prefix/bin/pellum-cli" save --loader "$loader" --option "$key" --range "$key=10000000-1000FFFF" -q \
         -o "$work/offered.bin" 2>"$work/err"; then ok
    else bad "pellum-cli save --loader $loader --option $key (as completed): $(cat "$work/err")"; fi
  done
done

# ---- 4. the Debian package ----
if ! deb=$(bash tools/deb.sh "$build" 2>"$work/deb.err" | tail -n1) || [ ! -f "$deb" ]; then
  cat "$work/deb.err"
  bad "tools/deb.sh failed"
else
  ok
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
  check "the package's name: $deb" test "$(basename "$deb")" = "pellum-ostrel_${version}_$(dpkg --print-architecture).deb"
  if lintian --fail-on error "$deb" >"$work/lintian.out" 2>&1; then ok; else bad "lintian: $(cat "$work/lintian.out")"; fi
  grep -E '^[WE]:' "$work/lintian.out" | sed 's/^/  lintian: /'
  dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./||' >"$work/contents"
  for f in "${files[@]}" share/doc/pellum-ostrel/copyright share/doc/pellum-ostrel/changelog.gz; do
    case $f in share/man/*) f=$f.gz ;; esac
    check "the package lacks usr/$f" grep -qxF "usr/$f" "$work/contents"
  done
  # Depends: the C and C++ runtimes, nothing else.
  depends=$(dpkg-deb -f "$deb" Depends)
  others=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ ]+).*/\1/' | grep -vxE 'libc6|libstdc\+\+6|libgcc-s1')
  if [ -n "$depends" ] && [ -z "$others" ]; then ok; else bad "Depends: \"$depends\""; fi
  unpacked=$work/unpacked
  dpkg-deb -x "$deb" "$unpacked"
  for p in "${programs[@]}"; do
    exe=$unpacked/usr/bin/$p
    if readelf -S "$exe" | grep -qE '\.(symtab|debug_info)'; then bad "usr/bin/$p is not stripped"; else ok; fi
    check "unpacked $p --version" "$exe" --version >/dev/null
    if help_of_source "apps/$p/$p.help" | cmp -s - <("$exe" --help); then ok
    else bad "unpacked $p --help differs from its source"; fi
    check_page "$unpacked/usr/share/man/man1/$p.1.gz" "$exe" "the package's $p.1.gz"
  done
  models_from "$unpacked/usr" "$unpacked/usr/share/pellum-ostrel/CodeGroup.ini" "$sample_models" "the unpacked package's pellum-cli"
fi

echo "install: $passed passed, $failed failed"
[ "$failed" = 0 ]
