#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Configures (once) and builds one of the build trees:
#   scripts/build.sh release [targets...]   -> build/       optimised, for `make run` and benchmarks
#   scripts/build.sh test    [targets...]   -> build-test/  ASan + UBSan, for `make test`
#   scripts/build.sh install [targets...]   -> build-install/  for `make install`: the
#       distribution's compiler and linker flags (dpkg-buildflags: -O2, hardening) where
#       dpkg-dev is installed, otherwise CMake's Release; no tests, benchmarks or -Werror
# Builds are serialised machine-wide with a lock, so two callers never compete for the cores.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}
shift || true
case "$kind" in
  release) dir=build; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIN_SANITIZE=OFF -DZIN_TESTS=OFF -DZIN_WERROR=ON) ;;
  test) dir=build-test; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIN_SANITIZE=ON -DZIN_BENCH=OFF -DZIN_WERROR=ON) ;;
  install)
    dir=build-install
    flags=(-DZIN_SANITIZE=OFF -DZIN_TESTS=OFF -DZIN_BENCH=OFF -DZIN_WERROR=OFF)
    if command -v dpkg-buildflags >/dev/null; then
      # Build type None, as debhelper builds: only these flags, so -O2 stays -O2.
      export DEB_BUILD_MAINT_OPTIONS=hardening=+all
      flags+=(-DCMAKE_BUILD_TYPE=None
        "-DCMAKE_C_FLAGS=$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
        "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
        "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"
        "-DCMAKE_SHARED_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
    else
      flags+=(-DCMAKE_BUILD_TYPE=Release)
    fi
    ;;
  *) echo "usage: $0 release|test|install [targets...]" >&2; exit 2 ;;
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
