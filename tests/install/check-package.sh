#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks what dpkg-buildpackage made of debian/ (scripts/package.sh runs this after each
# build), without installing it: the package's files as check-install.sh checks an
# installed tree; the fields dpkg-shlibdeps and debian/control fill in; programs built
# with Debian's flags (-O2, PIE, full RELRO, stack protector, fortify) and stripped of
# their debug information and .comment section, which the -dbgsym package holds by
# build id; file times no later than the changelog's date; and a .buildinfo that names
# both packages by their checksums.
#   check-package.sh PACKAGE.deb DBGSYM.deb BUILDINFO
set -euo pipefail
deb=$1
dbgsym=$2
buildinfo=$3
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
programs=(zinplio zinplio-record zinplio-export)

work=$(mktemp -d "${TMPDIR:-/tmp}/zin-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for f in "$deb" "$dbgsym" "$buildinfo"; do
  [ -f "$f" ] || { echo "FAIL: $f was not built" >&2; exit 1; }
done

field() { dpkg-deb -f "$1" "$2"; }
version=$(field "$deb" Version)
[ "$version" = "$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)" ] ||
  fail "the package is version $version, debian/changelog another"

# The installed layout, the desktop entry, the metainfo and the manual pages.
"$here/check-install.sh" --deb "$deb" "${version%-*}" || fail "check-install.sh rejects the package's files"

# Depends: what dpkg-shlibdeps read from the programs, nothing of the test desktop.
depends=$(field "$deb" Depends)
for lib in libqt6core6 libqt6widgets6 libqt6dbus6 libqt6multimedia6 libavcodec59 libavformat59 \
  libpulse0 libpipewire-0.3-0 libsodium23 libsimdjson14 libpixman-1-0 libxcb1; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
for pkg in xvfb openbox pulseaudio pipewire-pulse xdg-desktop-portal; do
  grep -q "\b$pkg\b" <<<"$depends" && fail "Depends names $pkg, which only Recommends should"
done
# Recommends: each of these groups of alternatives, as debian/control states them.
recommends=$(field "$deb" Recommends)
for group in "pipewire-pulse | pulseaudio" "xdg-desktop-portal," \
  "xdg-desktop-portal-gnome | xdg-desktop-portal-kde | xdg-desktop-portal-backend" \
  "dbus-user-session | dbus-x11" "xdg-utils" "qt6-translations-l10n" "qt6-wayland"; do
  grep -q -F "$group" <<<"$recommends, " || fail "Recommends lacks '$group': $recommends"
done

# The -dbgsym package belongs to exactly this package.
[ "$(field "$dbgsym" Package)" = zinplio-dbgsym ] || fail "$dbgsym is no zinplio-dbgsym"
[ "$(field "$dbgsym" Depends)" = "zinplio (= $version)" ] ||
  fail "zinplio-dbgsym depends on '$(field "$dbgsym" Depends)'"

mkdir "$work/deb" "$work/dbgsym"
dpkg-deb -x "$deb" "$work/deb"
dpkg-deb -x "$dbgsym" "$work/dbgsym"
for program in "${programs[@]}"; do
  binary=$work/deb/usr/bin/$program
  [ -f "$binary" ] || continue
  sections=$(readelf -S -W "$binary")
  grep -q ' \.comment ' <<<"$sections" && fail "$program keeps a .comment section"
  grep -q ' \.debug_' <<<"$sections" && fail "$program keeps debug information"
  [ "$(readelf -h "$binary" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')" = DYN ] || fail "$program is no PIE"
  readelf -l -W "$binary" | grep -q GNU_RELRO || fail "$program has no RELRO segment"
  readelf -d -W "$binary" | grep -q -E 'BIND_NOW|FLAGS_1.* NOW' || fail "$program is not bound now (no full RELRO)"
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q __stack_chk_fail <<<"$symbols" || fail "$program has no stack protector"
  grep -q -E '__[a-z0-9_]+_chk@' <<<"$symbols" || fail "$program calls no fortified function"

  # The debug information sits in the -dbgsym package under the program's build id,
  # and was compiled with Debian's optimisation and hardening flags.
  id=$(readelf -n "$binary" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p')
  [ -n "$id" ] || { fail "$program has no build id"; continue; }
  debug=$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -f "$debug" ] || { fail "zinplio-dbgsym has no debug file for $program (build id $id)"; continue; }
  # Its compile units name their compiler and flags (DW_AT_producer) in its string
  # table or, after dwz, in the common file its .gnu_debugaltlink names.
  files=("$debug")
  alt=$(readelf -p .gnu_debugaltlink "$debug" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')
  if [ -n "$alt" ]; then
    [ -f "$work/dbgsym$alt" ] || fail "zinplio-dbgsym lacks $alt, the dwz file of $program"
    files+=("$work/dbgsym$alt")
  fi
  producers=$(for f in "${files[@]}"; do readelf -z -p .debug_str "$f" 2>/dev/null; done |
    sed -n 's/^ *\[ *[0-9a-f]*\] *\(GNU C.*\)$/\1/p' | sort -u)
  [ -n "$producers" ] || fail "the debug information of $program names no compiler"
  while IFS= read -r producer; do
    [ -n "$producer" ] || continue
    for flag in -O2 -fstack-protector-strong; do
      grep -q -F -e " $flag " <<<"$producer " || fail "$program was compiled without $flag: $producer"
    done
  done <<<"$producers"
done

# The documentation folder holds debian/copyright as it is.
cmp -s "$work/deb/usr/share/doc/zinplio/copyright" "$source/debian/copyright" ||
  fail "the package's copyright file is not debian/copyright"

# Reproducible file times: nothing in either package is later than SOURCE_DATE_EPOCH,
# the changelog entry's date that dpkg-buildpackage exported and the .buildinfo records,
# and what the build made (the programs) is dated exactly then; a changelog dated after
# the build would leave the build's own times in the package.
epoch=$(sed -n 's/^ SOURCE_DATE_EPOCH="\([0-9]*\)"$/\1/p' "$buildinfo")
[ "$epoch" = "$(dpkg-parsechangelog -l "$source/debian/changelog" -S Timestamp)" ] ||
  fail "the .buildinfo records SOURCE_DATE_EPOCH '$epoch', not the changelog's date"
for package in "$deb" "$dbgsym"; do
  late=$(dpkg-deb --fsys-tarfile "$package" | tar -tvf - --full-time --utc |
    awk -v epoch="${epoch:-0}" '{ cmd = "date -u -d \"" $4 " " $5 "\" +%s"; cmd | getline t; close(cmd);
                                  if (t > epoch) print $6 }')
  [ -z "$late" ] || fail "$(basename "$package") holds files later than SOURCE_DATE_EPOCH: $late"
done
for program in "${programs[@]}"; do
  [ "$(stat -c %Y "$work/deb/usr/bin/$program")" = "$epoch" ] ||
    fail "$program is dated $(date -u -d "@$(stat -c %Y "$work/deb/usr/bin/$program")"), not SOURCE_DATE_EPOCH $epoch"
done

# The .buildinfo names the source, both packages and their checksums.
grep -q '^Source: zinplio$' "$buildinfo" || fail "the .buildinfo names no source zinplio"
grep -q '^Binary: zinplio zinplio-dbgsym$' "$buildinfo" || fail "the .buildinfo's Binary is not 'zinplio zinplio-dbgsym'"
for package in "$deb" "$dbgsym"; do
  sum=$(sha256sum "$package" | cut -d' ' -f1)
  grep -q "^ $sum [0-9]* $(basename "$package")$" "$buildinfo" ||
    fail "the .buildinfo has no SHA-256 checksum of $(basename "$package")"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "package OK: $(basename "$deb"), $(basename "$dbgsym"), $(basename "$buildinfo")"
