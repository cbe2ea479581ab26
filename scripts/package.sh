#!/usr/bin/env bash
# Builds the Debian package in its own tree, build-package/: a Release build with the
# distribution's compiler and linker flags (dpkg-buildflags: fortify, stack protector,
# relro), without tests, benchmarks or warnings-as-errors, then CPack's DEB generator.
# The build holds the machine-wide build lock, as scripts/build.sh does.
#   scripts/package.sh    -> build-package/zinplio_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-package
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
cflags="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
exec 9>/tmp/zinplio-build.lock
flock 9
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZIN_TESTS=OFF -DZIN_BENCH=OFF -DZIN_SANITIZE=OFF -DZIN_WERROR=OFF -DZIN_SYSTEM_UPDATES=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_C_FLAGS="$cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}"
(cd "$dir" && cpack -G DEB)
flock -u 9

# A look at the result: the dependencies dpkg-shlibdeps found and the files inside.
deb=$(ls -t "$dir"/zinplio_*.deb | head -n1)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$deb"
echo "Depends: $depends"
case "$depends" in *libqt6core6*libqt6widgets6*) ;; *) echo "package.sh: Qt is missing from Depends" >&2; exit 1 ;; esac
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/zinplio usr/bin/zinplio-record usr/bin/zinplio-export \
  usr/share/applications/zinplio.desktop usr/share/metainfo/io.github.zinplio.ZinPlio.metainfo.xml \
  usr/share/icons/hicolor/scalable/apps/zinplio.svg usr/share/man/man1/zinplio-export.1.gz; do
  grep -q " \./$f\$" <<<"$contents" || { echo "package.sh: $f is not in $deb" >&2; exit 1; }
done
