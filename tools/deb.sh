#!/usr/bin/env bash
# Makes the Debian package of the two command-line programs from a native build:
#   dist/pellum-ostrel_VERSION_ARCH.deb
# VERSION is the project's (project() in CMakeLists.txt, CMAKE_PROJECT_VERSION of the build), ARCH
# the machine's (dpkg --print-architecture). The package holds what `cmake --install` installs
# (cmake/Install.cmake), the programs stripped and the manual pages gzipped, with the copyright
# file and changelog Debian asks for; its Depends come from dpkg-shlibdeps. The package is built
# beside its place and moved there only once complete.
#
# usage: bash tools/deb.sh [BUILD_DIR]
#   BUILD_DIR  a native build (default build/native; configured and built when absent)
# The maintainer named in the package: DEB_MAINTAINER ("Name <address>"), else git's user.name and
# user.email, else the author of the last commit.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
case ${1:-} in
  -*) echo "deb.sh: unknown option '$1' (usage: bash tools/deb.sh [BUILD_DIR])" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  echo "deb.sh: one build folder at most (usage: bash tools/deb.sh [BUILD_DIR])" >&2
  exit 2
fi
build=${1:-build/native}
package=pellum-ostrel

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if grep -q '^CMAKE_TOOLCHAIN_FILE:' "$build/CMakeCache.txt"; then
  echo "deb.sh: $build is a cross-build; the package is made from a native build" >&2
  exit 2
fi
cmake --build "$build" -j "$(nproc)" --target pellum-cli ostrel-cli
build=$(cd "$build" && pwd)

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
if [ -z "$version" ]; then
  echo "deb.sh: no CMAKE_PROJECT_VERSION in $build/CMakeCache.txt" >&2
  exit 1
fi
maintainer=${DEB_MAINTAINER:-}
if [ -z "$maintainer" ] && git config user.name >/dev/null && git config user.email >/dev/null; then
  maintainer="$(git config user.name) <$(git config user.email)>"
fi
[ -n "$maintainer" ] || maintainer=$(git log -1 --format='%an <%ae>')
# The package's dates (changelog, file times in the archive) are the last commit's, so that the
# same source makes the same package.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

work=$build/deb
stage=$work/$package
rm -rf "$work"
mkdir -p "$stage/DEBIAN"
DESTDIR=$stage cmake --install "$build" --prefix /usr --strip >/dev/null
strip --remove-section=.comment "$stage"/usr/bin/*  # the compiler's version, which nothing reads
gzip -9n "$stage"/usr/share/man/man1/*.1

doc=$stage/usr/share/doc/$package
# The years of the source's history.
first=$(git log --format=%ad --date=format:%Y | tail -n1)
last=$(git log -1 --format=%ad --date=format:%Y)
years=$first
[ "$first" = "$last" ] || years="$first-$last"
cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: $package
Comment: Pellum (the loader patcher) and Ostrel (the superfile extractor) for the firmware files
 of Motorola P2K phones; this package holds their command-line programs.

Files: *
Copyright: Copyright (C) $years the Pellum team
           Copyright (C) $years the Ostrel team
License: other
 The source of this package carries no licence statement of its own; ask its authors before
 passing it on.
EOF
{
  echo "$package ($version) unstable; urgency=medium"
  echo
  echo "  * Version $version of pellum-cli and ostrel-cli (see README.md)."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"

# Depends: the shared libraries the programs use, as dpkg-shlibdeps finds them (it reads a
# debian/control, which a folder of its own gives it).
shlibs=$work/shlibs
mkdir -p "$shlibs/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$shlibs/debian/control"
depends=$(cd "$shlibs" && dpkg-shlibdeps -O "$stage/usr/bin/pellum-cli" "$stage/usr/bin/ostrel-cli" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
if [ -z "$depends" ]; then
  echo "deb.sh: dpkg-shlibdeps found no libraries for the programs" >&2
  exit 1
fi

# Owners come from dpkg-deb (--root-owner-group); modes as Debian wants them, whatever the umask.
find "$stage" -type d -exec chmod 0755 {} +
find "$stage" -type f -exec chmod 0644 {} +
chmod 0755 "$stage"/usr/bin/*
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"

cat >"$stage/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: utils
Priority: optional
Description: loader patcher and superfile extractor for Motorola P2K phones
 Two command-line programs for service work on the firmware files of Motorola
 P2K phones; neither talks to a phone.
 .
 pellum-cli writes a copy of the Kelmo or the Tarvy RAM loader in which the
 erase range, or the table of erase ranges, is replaced by ranges picked from
 the catalogue CodeGroup.ini, and reads such a loader back.
 .
 ostrel-cli lists the code groups of a flash superfile (.shx), extracts them as
 memory images (.smg), checks that a superfile is whole, draws its memory map,
 puts an edited image back and compares two superfiles.
 .
 With manual pages, bash completion and a sample catalogue.
EOF

mkdir -p "$root/dist"
deb=$root/dist/${package}_${version}_${arch}.deb
tmp=$root/dist/.${package}_${version}_${arch}.deb.tmp
rm -f "$tmp"
trap 'rm -f "$tmp"' EXIT
dpkg-deb --root-owner-group -Zxz --build "$stage" "$tmp" >/dev/null
mv -f "$tmp" "$deb"
trap - EXIT
echo "$deb"
