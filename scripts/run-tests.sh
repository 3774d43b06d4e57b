#!/usr/bin/env bash
# Builds everything from scratch and runs every test twice: a normal build and an
# address+undefined sanitizer build. Fuzz targets run briefly from their seed corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== format =="
bash scripts/check-format.sh

build_and_test() {
  local dir=$1; shift
  rm -rf "$dir"
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

echo "== normal build =="
build_and_test build/ci -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== sanitizer build (address, undefined) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build/ci-san -DCMAKE_BUILD_TYPE=Debug -DSUITE_SANITIZE=ON -DSUITE_BUILD_BENCH=OFF

if [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== fuzz targets (short runs) =="
  rm -rf build/ci-fuzz
  CC=clang CXX=clang++ cmake -S . -B build/ci-fuzz -DSUITE_BUILD_FUZZ=ON -DSUITE_BUILD_TESTS=OFF \
    -DSUITE_BUILD_BENCH=OFF >/dev/null
  cmake --build build/ci-fuzz -j "$jobs" --target fuzz_all
  bash tests/fuzz/run-all.sh build/ci-fuzz
fi
echo "all tests passed"
