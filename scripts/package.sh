#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from debian/ with dpkg-buildpackage, in build-package/:
#   1. installs what debian/control's Build-Depends lists and this machine lacks
#      (apt-get build-dep; none of the test desktop scripts/setup.sh installs);
#   2. copies the source (the files git knows, tracked or new, without build trees)
#      to build-package/zinplio-<version>/, so the build starts from a clean tree and
#      leaves the checkout alone;
#   3. dpkg-buildpackage -us -uc -b there, under the machine-wide build lock that
#      scripts/build.sh takes: Debian's compiler flags, the -dbgsym package, file
#      times clamped to the changelog's date (SOURCE_DATE_EPOCH), a .buildinfo;
#   4. checks the result (tests/install/check-package.sh) and runs lintian where it is
#      installed, failing on an error or a warning.
#   scripts/package.sh -> build-package/zinplio_<version>_<arch>.deb,
#                         build-package/zinplio-dbgsym_<version>_<arch>.deb,
#                         build-package/zinplio_<version>_<arch>.buildinfo (and .changes)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-package

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
updated=false
apt_install() {
  if [ "$updated" = false ]; then
    $SUDO apt-get update -qq
    updated=true
  fi
  "$@"
}
# dpkg-dev reads the control file; apt then installs exactly the missing build
# dependencies (with build-essential and debhelper), without recommends.
if ! command -v dpkg-checkbuilddeps >/dev/null; then
  apt_install $SUDO apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
fi
if ! dpkg-checkbuilddeps debian/control 2>/dev/null; then
  echo "package: installing the build dependencies of debian/control"
  apt_install $SUDO apt-get build-dep -y -qq --no-install-recommends ./ >/dev/null
fi

version=$(dpkg-parsechangelog -S Version)
upstream=${version%-*}
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
src=$out/zinplio-$upstream

mkdir -p "$out"
rm -rf "$src"
rm -f "$out"/zinplio_"$version"_* "$out"/zinplio-dbgsym_"$version"_*
mkdir -p "$src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # A tracked file deleted in the working tree is simply not copied.
  git ls-files -z --cached --others --exclude-standard |
    tar --null --no-recursion --ignore-failed-read --warning=no-failed-read -T - -cf - |
    tar -xf - -C "$src"
else
  tar --exclude=./build --exclude='./build-*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

# Every source file dated the changelog's date: the package's files then carry the
# same times whichever clone, checkout or edit they came from (dpkg-deb clamps only
# the later ones down to it).
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -S Timestamp)
export SOURCE_DATE_EPOCH
find "$src" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# Compiled as a distribution's builder compiles it, without ccache (which CMake would
# pick up): ccache's path rewriting changes the debug information, so the package
# would differ from the one a plain dpkg-buildpackage makes of the same source.
export CCACHE_DISABLE=1

exec 9>/tmp/zinplio-build.lock
flock 9
(cd "$src" && dpkg-buildpackage -us -uc -b -j"${JOBS:-$(nproc)}")
flock -u 9
rm -rf "$src"

deb=$out/zinplio_${version}_$arch.deb
dbgsym=$out/zinplio-dbgsym_${version}_$arch.deb
buildinfo=$out/zinplio_${version}_$arch.buildinfo
tests/install/check-package.sh "$deb" "$dbgsym" "$buildinfo"
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$out/zinplio_${version}_$arch.changes"
else
  echo "package: lintian is not installed; the package was not linted"
fi
echo "$deb"
echo "$dbgsym"
echo "$buildinfo"
