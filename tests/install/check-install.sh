#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs a build tree into a temporary DESTDIR under /usr, as a package does, and
# checks what lands there: exactly the three programs, the desktop entry, the icons,
# the AppStream metainfo and the three manual pages; that the desktop tools accept the
# entry and the metainfo; and that the installed programs run. The source tree's
# debian/ package is checked against the build as well (its version).
#   check-install.sh BUILD_DIR VERSION
#   check-install.sh --deb PACKAGE.deb VERSION
# The second form runs the same checks on the files of a built Debian package
# (tests/install/check-package.sh), which holds its documentation folder as well.
set -euo pipefail
deb=""
if [ "${1:-}" = --deb ]; then
  deb=$2
  shift 2
else
  build=$1
  shift
fi
version=$1
id=io.github.zinplio.ZinPlio
source=$(cd "$(dirname "$0")/../.." && pwd)

dest=$(mktemp -d "${TMPDIR:-/tmp}/zin-install-XXXXXX")
trap 'rm -rf "$dest"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

if [ -n "$deb" ]; then
  dpkg-deb -x "$deb" "$dest"
else
  DESTDIR="$dest" "${CMAKE:-cmake}" --install "$build" --prefix /usr >/dev/null
fi
usr=$dest/usr

# The installed files, nothing more and nothing less.
expected=(
  bin/zinplio bin/zinplio-export bin/zinplio-record
  "share/applications/$id.desktop"
  share/icons/hicolor/scalable/apps/zinplio.svg
  "share/metainfo/$id.metainfo.xml"
  share/man/man1/zinplio.1.gz share/man/man1/zinplio-export.1.gz share/man/man1/zinplio-record.1.gz
)
sizes=(16 24 32 48 64 128 256)
for n in "${sizes[@]}"; do expected+=("share/icons/hicolor/${n}x${n}/apps/zinplio.png"); done
if [ -n "$deb" ]; then
  expected+=(share/doc/zinplio/copyright share/doc/zinplio/changelog.Debian.gz share/lintian/overrides/zinplio)
fi
want=$(printf 'usr/%s\n' "${expected[@]}" | sort)
got=$(cd "$dest" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
if [ "$got" != "$want" ]; then
  fail "installed files differ from the expected list:"
  diff <(echo "$want") <(echo "$got") >&2 || true
fi

# Each PNG is the size its folder says (width and height from the IHDR chunk).
for n in "${sizes[@]}"; do
  png=$usr/share/icons/hicolor/${n}x${n}/apps/zinplio.png
  [ -f "$png" ] || continue
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$dims" = "${n}x${n}" ] || fail "$png is $dims, not ${n}x${n}"
done
grep -q '<svg' "$usr/share/icons/hicolor/scalable/apps/zinplio.svg" || fail "the scalable icon is no SVG"

# The desktop entry and the metainfo pass their validators and point at what is installed.
entry=$usr/share/applications/$id.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$metainfo" >&2 || fail "appstreamcli rejects the metainfo"
key() { sed -n "s/^$1=//p" "$entry" | head -n1; }
[ "$(key Name)" = ZinPlio ] || fail "Name is '$(key Name)'"
[ "$(key Type)" = Application ] || fail "Type is '$(key Type)'"
[ "$(key Terminal)" = false ] || fail "Terminal is '$(key Terminal)'"
[ -x "$usr/bin/$(key Exec)" ] || fail "Exec '$(key Exec)' is no installed program"
[ -f "$usr/share/icons/hicolor/scalable/apps/$(key Icon).svg" ] || fail "Icon '$(key Icon)' is not installed"
# X11 window managers match the windows to the entry by their WM_CLASS class, which Qt
# takes from the application name (the bundle's CFBundleName).
[ "$(key StartupWMClass)" = ZinPlio ] || fail "StartupWMClass is '$(key StartupWMClass)', not ZinPlio"
case "$(key Categories)" in *AudioVideo\;*Recorder\;*) ;; *) fail "Categories is '$(key Categories)'" ;; esac
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch the installed desktop entry $id.desktop"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" ||
  fail "the metainfo's project_license is not GPL-3.0-or-later"
newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n1)
[ "$newest" = "$version" ] || fail "the newest release in the metainfo is '$newest', the build is $version"
released=$(sed -n 's/.*<release version="[^"]*" date="\([0-9-]*\)".*/\1/p' "$metainfo" | head -n1)

# The launcher's "Start or Stop Recording" action runs the installed program with an
# option its usage offers.
actions=$(key Actions)
case "$actions" in *ToggleRecording\;*) ;; *) fail "Actions is '$actions', without ToggleRecording" ;; esac
action=$(sed -n '/^\[Desktop Action ToggleRecording\]/,/^\[/s/^Exec=//p' "$entry")
[ "$action" = "zinplio --toggle-recording" ] || fail "the ToggleRecording action runs '$action'"
grep -q -- '--toggle-recording' <<<"$(QT_QPA_PLATFORM=offscreen "$usr/bin/zinplio" --help 2>&1)" ||
  fail "zinplio --help does not offer the action's --toggle-recording"

# The manual pages: compressed without a time stamp, of this version and dated as its
# release, well-formed, and naming every option the program's own usage lists.
for tool in zinplio zinplio-record zinplio-export; do
  page=$usr/share/man/man1/$tool.1.gz
  [ -f "$page" ] || continue
  text=$(gzip -dc "$page") || { fail "$page is no gzip file"; continue; }
  plain=$(sed 's/\\-/-/g' <<<"$text")
  grep -q "^\.TH ${tool^^} 1 \"$released\" \"ZinPlio $version\"" <<<"$plain" ||
    fail "$page: no .TH line for version $version of $released: $(grep '^\.TH' <<<"$plain")"
  [ "$(od -An -tu1 -j4 -N4 "$page" | tr -s ' ')" = " 0 0 0 0" ] || fail "$page carries a time stamp (gzip -n)"
  warnings=$(groff -man -Tutf8 -ww -z <<<"$text" 2>&1)
  [ -z "$warnings" ] || fail "$page: groff warns: $warnings"

  status=0
  usage=$(QT_QPA_PLATFORM=offscreen "$usr/bin/$tool" --help 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$tool --help exits $status"
  grep -q "^[Uu]sage: $tool " <<<"$usage" || fail "$tool --help prints no usage: $usage"
  options=$(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | sort -u)
  [ -n "$options" ] || fail "$tool --help names no option"
  for option in $options; do
    grep -q -- "$option\b" <<<"$plain" || fail "$page does not describe $option"
  done

  # --version prints the version; a tool whose usage does not offer it yet may still
  # refuse it like any unknown option.
  status=0
  out=$(QT_QPA_PLATFORM=offscreen "$usr/bin/$tool" --version 2>&1) || status=$?
  if [ "$status" -eq 0 ]; then
    grep -q -F "$version" <<<"$out" || fail "$tool --version prints '$out', not $version"
  elif [ "$status" -ne 2 ] || grep -q -- '--version' <<<"$usage"; then
    fail "$tool --version exits $status: $out"
  fi
done

# Missing operands: the export tool's usage on stderr, status 2.
status=0
err=$("$usr/bin/zinplio-export" 2>&1 >/dev/null) || status=$?
[ "$status" -eq 2 ] || fail "zinplio-export without arguments exits $status, not 2"
grep -q '^usage: zinplio-export FOLDER OUT.mp4' <<<"$err" || fail "zinplio-export without arguments: $err"

# Every installed program finds all its libraries.
for program in zinplio zinplio-export zinplio-record; do
  missing=$(ldd "$usr/bin/$program" | grep 'not found' || true)
  [ -z "$missing" ] || fail "$program misses libraries: $missing"
done

# `make uninstall` (scripts/uninstall.sh) takes away every file CMake installed, by the
# paths of the install manifest, and nothing of anything else.
if [ -z "$deb" ]; then
  touch "$usr/share/not-ours"
  DESTDIR="$dest" "$source/scripts/uninstall.sh" "$build/install_manifest.txt" >/dev/null ||
    fail "uninstall.sh fails on $build/install_manifest.txt"
  left=$(cd "$dest" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
  [ "$left" = usr/share/not-ours ] || fail "uninstall.sh leaves or removes other files than it should: $left"
fi

# The Debian package's version is this build's, with a Debian revision.
if [ -f "$source/debian/changelog" ] && command -v dpkg-parsechangelog >/dev/null; then
  debian=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
  [ "${debian%-*}" = "$version" ] || fail "debian/changelog is at $debian, the build is $version"
  [ "$debian" != "${debian%-*}" ] || fail "debian/changelog's version $debian has no Debian revision"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed layout OK (${#expected[@]} files)"
