#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test, in three builds:
#   build/       the program as shipped (RelWithDebInfo), warnings as errors
#   build-asan/  the same suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-fuzz/  the libFuzzer targets (clang), each run over its corpus and on for 20 s
# STAGES=quick runs the first only (a quick check while developing).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
start=$SECONDS
stage() { echo "=== $1 (at $((SECONDS - start)) s)"; }

stage "install"
bash scripts/install-deps.sh
stage "build"
bash scripts/build.sh -DWERROR=ON

if [ "${STAGES:-all}" != quick ]; then
  stage "sanitizer build"
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DASAN=ON -DWERROR=ON \
    -DPANNOTAR_BUILD_BENCH=OFF >/dev/null
  cmake --build build-asan -j"$jobs"

  stage "fuzz build"
  CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPANNOTAR_FUZZ=ON -DPANNOTAR_BUILD_TESTS=OFF -DPANNOTAR_BUILD_BENCH=OFF >/dev/null
  fuzzers=$(cmake --build build-fuzz --target help | sed -n 's/^\(fuzz_[a-z_]*\): .*/\1/p' | grep -v autogen)
  # shellcheck disable=SC2086
  cmake --build build-fuzz -j"$jobs" --target $fuzzers

  stage "fuzz runs"
  ctest --test-dir build-fuzz -L fuzz --output-on-failure -j"$jobs"

  stage "sanitizer tests"
  ctest --test-dir build-asan --output-on-failure --timeout 900 -j"$jobs"
fi

stage "tests"
cd build
ctest --output-on-failure --timeout 600 -j"$jobs"
echo "=== done in $((SECONDS - start)) s"
