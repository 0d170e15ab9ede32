#!/usr/bin/env bash
# Builds and runs every test twice: a Release build, and a Debug build with
# AddressSanitizer and UndefinedBehaviorSanitizer; the threads test under
# ThreadSanitizer; kvaacdec's tests once more in a build without libavformat;
# then the cross builds for
# aarch64, armhf and s390x under qemu (./test-cross.sh, which says when it
# skips them because the tools cannot be installed).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  echo "== configure $dir ($*)"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== test $dir"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
  if ls "$dir"/reports/*.txt >/dev/null 2>&1; then
    for r in "$dir"/reports/*.txt; do echo "-- $r"; cat "$r"; done
  fi
}

run_suite build/release -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DKVAAC_SANITIZE=ON -DKVAAC_BENCH=OFF

echo "== ThreadSanitizer: eight instances in eight threads"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVAAC_SANITIZE_THREAD=ON -DKVAAC_BENCH=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target test_conformance
TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/test_conformance --gtest_filter='Threads.*'

# kvaacdec without libavformat (ADTS, ADIF and raw units only) builds and
# passes its tests; the container tests check what it says instead.
echo "== configure build/nolavf (-DKVAAC_LIBAVFORMAT=OFF)"
cmake -S . -B build/nolavf -G Ninja -DCMAKE_BUILD_TYPE=Release -DKVAAC_LIBAVFORMAT=OFF -DKVAAC_BENCH=OFF >/dev/null
cmake --build build/nolavf -j "$jobs" --target test_tools
(cd build/nolavf && ctest --output-on-failure -R '^test_tools$')

echo "== cross builds (./test-cross.sh)"
./test-cross.sh

# The filter DLL in real DirectShow graphs under Wine (says when it skips).
echo "== Windows filter DLL under Wine (./test-windows.sh)"
./test-windows.sh
