#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Removes what `make install` installed: every file CMake's install manifest lists (by
# its path under the prefix; the manifest leaves DESTDIR out, so the same DESTDIR as
# the install's is given here), and nothing else. The folders stay, since the
# prefix's own (bin/, share/man/man1/ ...) were there before.
#   [DESTDIR=DIR] scripts/uninstall.sh [MANIFEST]   (default build-install/install_manifest.txt)
set -euo pipefail
manifest=${1:-build-install/install_manifest.txt}
if [ ! -f "$manifest" ]; then
  echo "uninstall: $manifest is missing: nothing was installed from this tree (make install writes it)" >&2
  exit 1
fi
removed=0
while IFS= read -r path || [ -n "$path" ]; do
  [ -n "$path" ] || continue
  path=${DESTDIR:-}$path
  if [ -e "$path" ] || [ -L "$path" ]; then
    rm -f -- "$path"
    removed=$((removed + 1))
  fi
done <"$manifest"
echo "uninstall: removed $removed file(s) listed in $manifest"
