#!/bin/sh
# Quick start:  ./build.sh run   installs what is missing, builds, opens the example window
#               ./build.sh test  installs what is missing, builds with sanitizers, runs every
#                                test, then the Windows build's tests under wine
#               ./build.sh windows  only the Windows part: cross-builds quillrun.exe, its
#                                   installer and its tests, runs them under wine, packs the
#                                   release archive (all in build-windows/)
set -e
cd "$(dirname "$0")"
JOBS=$(nproc 2>/dev/null || echo 2)
sh scripts/install-deps.sh "${1:-run}"

windows() {
  cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-windows -j "$JOBS"
  sh tests/win32/run-under-wine.sh build-windows
  cmake --build build-windows --target release-zip
}

case "${1:-run}" in
  run)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLRUN_TESTS=OFF >/dev/null
    cmake --build build -j "$JOBS" --target quillrun quillrun-wrap
    shift || true
    [ $# -eq 0 ] && set -- examples/Quillrun.ini
    exec ./build/quillrun "$@"
    ;;
  test)
    # The benchmarks are run by hand, never by the tests: a plain configure builds them.
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQUILLRUN_SANITIZE=ON \
      -DQUILLRUN_BENCH=OFF >/dev/null
    cmake --build build-test -j "$JOBS"
    (cd build-test && ctest --output-on-failure -j "$JOBS")
    windows
    ;;
  windows)
    windows
    ;;
  *)
    echo "usage: $0 run [config.ini] | test | windows" >&2
    exit 2
    ;;
esac
