#!/bin/sh
# Quick start:  ./build.sh run   installs what is missing, builds, opens the example window
#               ./build.sh test  installs what is missing, builds with sanitizers, runs every test
set -e
cd "$(dirname "$0")"
JOBS=$(nproc 2>/dev/null || echo 2)
sh scripts/install-deps.sh
case "${1:-run}" in
  run)
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLRUN_TESTS=OFF >/dev/null
    cmake --build build -j "$JOBS" --target quillrun quillrun-wrap
    shift || true
    [ $# -eq 0 ] && set -- examples/Quillrun.ini
    exec ./build/quillrun "$@"
    ;;
  test)
    cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DQUILLRUN_SANITIZE=ON >/dev/null
    cmake --build build-test -j "$JOBS"
    cd build-test && ctest --output-on-failure -j "$JOBS"
    ;;
  *)
    echo "usage: $0 run [config.ini] | test" >&2
    exit 2
    ;;
esac
