#!/usr/bin/env bash
# Cross-builds the library, kvaacdec and the unit tests for 64-bit ARM
# (aarch64), 32-bit ARM (armhf) and big-endian s390x with Debian's cross
# compilers, runs the unit tests under qemu-user, and decodes the whole
# conformance corpus (with its loud set, every ASC variant and output option)
# with each build, comparing every output byte for byte with the native
# build's. Prints one line per target and, last, "N passed, M failed".
#
#   ./test-cross.sh            (CROSS_TARGETS="aarch64 armhf s390x" selects)
#
# Installs the cross compilers, qemu-user and GoogleTest's sources when
# missing; exits 0 with a "skipped" line when they cannot be installed.
# The corpus comparison is skipped (and said so) when the corpus is absent.
set -euo pipefail
cd "$(dirname "$0")"
targets=(${CROSS_TARGETS:-aarch64 armhf s390x})
jobs=$(nproc)

declare -A triple=([aarch64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf [s390x]=s390x-linux-gnu)
declare -A qemu=([aarch64]=qemu-aarch64 [armhf]=qemu-arm [s390x]=qemu-s390x)

need=()
for t in "${targets[@]}"; do
  [ -n "${triple[$t]:-}" ] || { echo "test-cross: unknown target $t" >&2; exit 2; }
  command -v "${triple[$t]}-g++" >/dev/null || need+=("g++-${triple[$t]}")
  command -v "${qemu[$t]}" >/dev/null || need+=(qemu-user)
done
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
if [ ${#need[@]} -gt 0 ]; then
  echo "test-cross: installing ${need[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo -n"
  if ! { $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"; } >/dev/null 2>&1; then
    echo "test-cross: skipped: cannot install ${need[*]}"
    exit 0
  fi
fi

./scripts/install-deps.sh
echo "== native build (build/release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target kvaacdec
native=$PWD/build/release/tools/kvaacdec

corpus=${KVAAC_CONFORMANCE_DIR:-$PWD/../shared/conformance}
[ -d "$corpus" ] || echo "test-cross: no conformance corpus at $corpus: the byte comparison is skipped"

passed=0 failed=0 lines=()
for t in "${targets[@]}"; do
  start=$(date +%s)
  dir=build/cross/$t
  echo "== $t: build ($dir)"
  ok=1
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$t.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DKVAAC_BENCH=OFF -DKVAAC_GTEST_SOURCE=/usr/src/googletest >/dev/null || ok=0
  [ $ok = 1 ] && { cmake --build "$dir" -j "$jobs" || ok=0; }

  # Unit tests (and the fuzz corpora replays) under the emulator; the
  # conformance decodes are checked below against the native build instead.
  tests="not run"
  if [ $ok = 1 ]; then
    echo "== $t: unit tests under ${qemu[$t]}"
    if (cd "$dir" && ctest -j "$jobs" -E '^test_conformance' --output-on-failure) >"$dir/ctest.log" 2>&1; then
      tests="$(grep -cE 'Test +#[0-9]+: .* Passed' "$dir/ctest.log") tests passed"
    else
      ok=0
      tests="tests FAILED (see $dir/ctest.log)"
      grep -E 'Failed|\*\*\*' "$dir/ctest.log" | head -20 || true
    fi
  fi

  streams="corpus not compared"
  if [ $ok = 1 ] && [ -d "$corpus" ]; then
    echo "== $t: conformance corpus against the native build"
    wrapper=$PWD/$dir/kvaacdec-emulated
    printf '#!/bin/sh\nexec %s -L /usr/%s %s "$@"\n' "${qemu[$t]}" "${triple[$t]}" "$PWD/$dir/tools/kvaacdec" >"$wrapper"
    chmod +x "$wrapper"
    if KVAAC_CONFORMANCE_DIR="$corpus" scripts/compare_builds.sh "$native" "$wrapper" --variants >"$dir/compare.log" 2>&1; then
      streams=$(tail -1 "$dir/compare.log" | sed 's/^compare_builds: //')
    else
      ok=0
      streams="outputs DIFFER: $(tail -1 "$dir/compare.log" | sed 's/^compare_builds: //') (see $dir/compare.log)"
      grep '^DIFF' "$dir/compare.log" | head -10 || true
    fi
  fi

  seconds=$(( $(date +%s) - start ))
  if [ $ok = 1 ]; then passed=$((passed + 1)); verdict=passed; else failed=$((failed + 1)); verdict=FAILED; fi
  lines+=("$t: $verdict: $tests; $streams; ${seconds} s")
done

echo
for l in "${lines[@]}"; do echo "$l"; done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
