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
# each run to build/fuzz/logs/<target>.log. Exits non-zero when a run left a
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
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  dirs=("$work/$t")
  for d in "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t"; do [ -d "$d" ] && dirs+=("$d"); done
  opts=(-max_total_time="$seconds" -max_len="${maxlen[$t]:-16384}" -timeout=25 -rss_limit_mb=2048 -close_fd_mask=1
        -artifact_prefix="$out/crashes/$t-" -print_final_stats=1)
  [ "$workers" -gt 1 ] && opts+=(-fork="$workers" -ignore_crashes=1)
  echo "== fuzz $t: ${seconds}s, $workers worker(s)"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/tests/fuzz/fuzz_$t" "${opts[@]}" "${dirs[@]}" >"$out/logs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || true
  t=${targets[$i]}
  line=$(grep -E '^#[0-9]+' "$out/logs/$t.log" | tail -1 || true)
  echo "-- $t: ${line:-no progress line (see $out/logs/$t.log)}"
done
shopt -s nullglob
crashes=("$out"/crashes/*)
if [ ${#crashes[@]} -gt 0 ]; then
  echo "crash/timeout/oom inputs in $out/crashes:"
  printf '  %s\n' "${crashes[@]}"
  status=1
fi
exit $status
