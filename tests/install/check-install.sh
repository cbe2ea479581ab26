#!/usr/bin/env bash
# Installs a build tree into a temporary DESTDIR under /usr, as a package does, and
# checks what lands there: exactly the three programs, the desktop entry, the icons,
# the AppStream metainfo and the two manual pages; that the desktop tools accept the
# entry and the metainfo; and that the installed programs run.
#   check-install.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
id=io.github.zinplio.ZinPlio

dest=$(mktemp -d "${TMPDIR:-/tmp}/zin-install-XXXXXX")
trap 'rm -rf "$dest"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR="$dest" "${CMAKE:-cmake}" --install "$build" --prefix /usr >/dev/null
usr=$dest/usr

# The installed files, nothing more and nothing less.
expected=(
  bin/zinplio bin/zinplio-export bin/zinplio-record
  share/applications/zinplio.desktop
  share/icons/hicolor/scalable/apps/zinplio.svg
  "share/metainfo/$id.metainfo.xml"
  share/man/man1/zinplio-export.1.gz share/man/man1/zinplio-record.1.gz
)
sizes=(16 24 32 48 64 128 256)
for n in "${sizes[@]}"; do expected+=("share/icons/hicolor/${n}x${n}/apps/zinplio.png"); done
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
entry=$usr/share/applications/zinplio.desktop
metainfo=$usr/share/metainfo/$id.metainfo.xml
desktop-file-validate "$entry" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$metainfo" >&2 || fail "appstreamcli rejects the metainfo"
key() { sed -n "s/^$1=//p" "$entry" | head -n1; }
[ "$(key Name)" = ZinPlio ] || fail "Name is '$(key Name)'"
[ "$(key Type)" = Application ] || fail "Type is '$(key Type)'"
[ "$(key Terminal)" = false ] || fail "Terminal is '$(key Terminal)'"
[ -x "$usr/bin/$(key Exec)" ] || fail "Exec '$(key Exec)' is no installed program"
[ -f "$usr/share/icons/hicolor/scalable/apps/$(key Icon).svg" ] || fail "Icon '$(key Icon)' is not installed"
case "$(key Categories)" in *AudioVideo\;*Recorder\;*) ;; *) fail "Categories is '$(key Categories)'" ;; esac
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q '<launchable type="desktop-id">zinplio.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch the installed desktop entry"
newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n1)
[ "$newest" = "$version" ] || fail "the newest release in the metainfo is '$newest', the build is $version"

# The manual pages: compressed, of this version, well-formed, and naming every option
# the program's own usage lists.
for tool in zinplio-record zinplio-export; do
  page=$usr/share/man/man1/$tool.1.gz
  [ -f "$page" ] || continue
  text=$(gzip -dc "$page") || { fail "$page is no gzip file"; continue; }
  plain=$(sed 's/\\-/-/g' <<<"$text")
  grep -q "^\.TH ${tool^^} 1 .*\"ZinPlio $version\"" <<<"$plain" || fail "$page: no .TH line for version $version"
  warnings=$(groff -man -Tutf8 -ww -z <<<"$text" 2>&1)
  [ -z "$warnings" ] || fail "$page: groff warns: $warnings"

  status=0
  usage=$(QT_QPA_PLATFORM=offscreen "$usr/bin/$tool" --help 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$tool --help exits $status"
  grep -q "^usage: $tool" <<<"$usage" || fail "$tool --help prints no usage: $usage"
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

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed layout OK (${#expected[@]} files)"
