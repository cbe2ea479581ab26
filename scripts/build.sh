#!/usr/bin/env bash
# Configures (once) and builds one of the two build trees:
#   scripts/build.sh release [targets...]   -> build/       optimised, for `make run` and benchmarks
#   scripts/build.sh test    [targets...]   -> build-test/  ASan + UBSan, for `make test`
# Builds are serialised machine-wide with a lock, so two callers never compete for the cores.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
shift || true
case "$kind" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIN_SANITIZE=OFF -DZIN_TESTS=OFF -DZIN_WERROR=ON) ;;
  test) dir=build-test; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIN_SANITIZE=ON -DZIN_BENCH=OFF -DZIN_WERROR=ON) ;;
  *) echo "usage: $0 release|test [targets...]" >&2; exit 2 ;;
esac
targets=()
for t in "$@"; do targets+=(--target "$t"); done
# Let clones in other folders (CI's fresh clone) share compiled objects through ccache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
exec 9>/tmp/zinplio-build.lock
flock 9
# Configuring again is cheap and keeps an existing tree on the flags above.
cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}" "${targets[@]}"
