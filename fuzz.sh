#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) into build/fuzz and runs each for
# SECONDS (default 60), all targets at once, starting from its corpus in
# tests/fuzz/corpus/<target> and its regression inputs.
#
#   ./fuzz.sh [SECONDS]
#
# Environment:
#   FUZZ_TARGETS  targets to run (default: all seven)
#   FUZZ_WORKERS  libFuzzer worker processes per target (default: cores / targets)
#   FUZZ_WORK     scratch folder for the corpora the runs grow (default build/fuzz/work)
#
# New corpus entries go to $FUZZ_WORK/<target>, never into the repository;
# crash, timeout and out-of-memory inputs to build/fuzz/crashes/; the log of
# each run to build/fuzz/logs/<target>.log (the decoding targets' runs on the
# plain kernels to <target>-plain.log). Exits non-zero when a run left a
# crash file.
set -euo pipefail
cd "$(dirname "$0")"
seconds=${1:-60}
targets=(${FUZZ_TARGETS:-parse_config parse_probe decode adts_stream track_feed filter c_api})
work=${FUZZ_WORK:-build/fuzz/work}
out=build/fuzz

./scripts/install-deps.sh
# clang with the libFuzzer runtime.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/t.cpp"
if ! clang++ --version >/dev/null 2>&1 || ! clang++ -fsanitize=fuzzer,address "$probe/t.cpp" -o "$probe/t" 2>/dev/null; then
  echo "installing: clang libclang-rt-14-dev"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi

san="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $san" \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $san" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" -DKVAAC_LIBFUZZER=ON -DKVAAC_SIGNAL_OPTIONS=-fno-sanitize-coverage=trace-cmp -DKVAAC_BENCH=OFF -DKVAAC_SANITIZE=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

workers=${FUZZ_WORKERS:-$(( $(nproc) / ${#targets[@]} ))}
[ "$workers" -ge 1 ] || workers=1
mkdir -p "$out/crashes" "$out/logs"
declare -A maxlen=([parse_config]=512 [parse_probe]=4096 [decode]=16384 [adts_stream]=16384 [track_feed]=16384 [filter]=32768 [c_api]=16384)
# The decoding targets run twice over: one process with the processor's
# kernels and one with the plain ones (KVAAC_CPU_MASK=0, what a processor
# without the vector extensions runs), the workers shared between them; both
# grow the same work folder. The log of the plain run is <target>-plain.log.
declare -A plain=([decode]=1 [adts_stream]=1 [track_feed]=1 [filter]=1 [c_api]=1)
runs=()
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  dirs=("$work/$t")
  for d in "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t"; do [ -d "$d" ] && dirs+=("$d"); done
  kinds=(vector)
  [ -n "${plain[$t]:-}" ] && [ "$workers" -ge 2 ] && kinds+=(plain)
  for kind in "${kinds[@]}"; do
    n=$workers mask=()
    if [ ${#kinds[@]} -eq 2 ]; then
      if [ "$kind" = vector ]; then n=$(( (workers + 1) / 2 )); else n=$(( workers / 2 )); fi
    fi
    [ "$kind" = plain ] && mask=(KVAAC_CPU_MASK=0)
    name=$t
    [ "$kind" = plain ] && name=$t-plain
    opts=(-max_total_time="$seconds" -max_len="${maxlen[$t]:-16384}" -timeout=25 -rss_limit_mb=2048 -close_fd_mask=1
          -artifact_prefix="$out/crashes/$name-" -print_final_stats=1)
    [ "$n" -gt 1 ] && opts+=(-fork="$n" -ignore_crashes=1)
    echo "== fuzz $name: ${seconds}s, $n worker(s)"
    env "${mask[@]}" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$out/tests/fuzz/fuzz_$t" "${opts[@]}" "${dirs[@]}" >"$out/logs/$name.log" 2>&1 &
    pids+=($!)
    runs+=("$name")
  done
done
status=0
for i in "${!runs[@]}"; do
  wait "${pids[$i]}" || true
  name=${runs[$i]}
  line=$(grep -E '^#[0-9]+' "$out/logs/$name.log" | tail -1 || true)
  echo "-- $name: ${line:-no progress line (see $out/logs/$name.log)}"
done
shopt -s nullglob
crashes=("$out"/crashes/*)
if [ ${#crashes[@]} -gt 0 ]; then
  echo "crash/timeout/oom inputs in $out/crashes:"
  printf '  %s\n' "${crashes[@]}"
  status=1
fi
exit $status
