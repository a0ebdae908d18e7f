#!/bin/sh
# Builds the Debian package quillrun_<version>_<arch>.deb from this source tree.
#   sh packaging/build-deb.sh [build-dir [extra cmake options...]]     (build-dir: build-pkg)
# A Release build without tests and benchmarks, compiled with Debian's own flags
# (dpkg-buildflags, all hardening on), installed into a staging tree and packed by CPack.
set -e
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-pkg}
[ $# -gt 0 ] && shift
mkdir -p "$build"
build=$(cd "$build" && pwd)

export DEB_BUILD_MAINT_OPTIONS="${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}"
# dpkg-buildflags maps the current directory out of the debug paths; make that the source.
cd "$src"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DQUILLRUN_TESTS=OFF -DQUILLRUN_BENCH=OFF -DQUILLRUN_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@"
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}"
rm -f "$build"/quillrun_*.deb
(cd "$build" && cpack -G DEB)
ls "$build"/quillrun_*.deb
