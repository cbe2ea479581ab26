#!/usr/bin/env bash
# The headless demo of `make run` on a machine without a display: runs inside a
# private virtual desktop and shows what the build can do so far.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/virtual-desktop.sh run -- bash -c '
  echo "ZinPlio headless demo on virtual display $DISPLAY"
  echo "Built programs:"
  ls -1 build/bin | sed "s/^/  /"
  if [ -x build/bin/zinplio ]; then
    build/bin/zinplio --version 2>/dev/null || true
  fi
'
