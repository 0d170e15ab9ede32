#!/usr/bin/env bash
# Line coverage of the committed fuzz corpora over filters/ (the decoder
# library and the media filter): builds the replaying form of every fuzz
# target with clang's source-based coverage into build/fuzz-cov, replays
# tests/fuzz/corpus/<target> and tests/fuzz/regressions/<target>, and prints
# per target and for all targets together the line, function and region
# coverage, then the files below 90 % of lines in the union.
#
#   tests/fuzz/coverage.sh [TARGET...]
#
# The full per-file report of the union is left in build/fuzz-cov/report.txt,
# the annotated sources (llvm-cov show) in build/fuzz-cov/html/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse_config parse_probe decode adts_stream track_feed filter c_api)
out=build/fuzz-cov
llvm_cov=$(command -v llvm-cov || command -v llvm-cov-14)
profdata=$(command -v llvm-profdata || command -v llvm-profdata-14)

cov="-fprofile-instr-generate -fcoverage-mapping"
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_CXX_FLAGS="$cov" -DCMAKE_C_FLAGS="$cov" -DCMAKE_EXE_LINKER_FLAGS="$cov" \
  -DKVAAC_LIBFUZZER=OFF -DKVAAC_BENCH=OFF -DKVAAC_SANITIZE=OFF -DKVAAC_SHARED=OFF >/dev/null
cmake --build "$out" -j "$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

mkdir -p "$out/profiles"
objects=()
profiles=()
summary() {  # the TOTAL line of a report: regions, functions, lines as percentages
  awk '/^TOTAL/{printf "lines %6s  functions %6s  regions %6s\n", $10, $7, $4}'
}
for t in "${targets[@]}"; do
  bin=$out/tests/fuzz/fuzz_$t
  rm -f "$out/profiles/$t".*
  LLVM_PROFILE_FILE="$root/$out/profiles/$t.vector.profraw" "$bin" "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t" >/dev/null 2>&1
  LLVM_PROFILE_FILE="$root/$out/profiles/$t.plain.profraw" KVAAC_CPU_MASK=0 \
    "$bin" "tests/fuzz/corpus/$t" "tests/fuzz/regressions/$t" >/dev/null 2>&1
  "$profdata" merge -sparse "$out/profiles/$t".*.profraw -o "$out/profiles/$t.profdata"
  printf '%-13s %s\n' "$t" "$("$llvm_cov" report "$bin" -instr-profile="$out/profiles/$t.profdata" "$root/filters" | summary)"
  if [ ${#objects[@]} -eq 0 ]; then objects+=("$bin"); else objects+=(-object "$bin"); fi
  profiles+=("$out/profiles/$t.profdata")
done
# (Every target defines its own LLVMFuzzerTestOneInput: the merged profile
# warns that those functions' data differ; they are outside filters/.)
"$profdata" merge -sparse "${profiles[@]}" -o "$out/profiles/all.profdata" 2>/dev/null
"$llvm_cov" report "${objects[@]}" -instr-profile="$out/profiles/all.profdata" "$root/filters" >"$out/report.txt" 2>/dev/null
printf '%-13s %s\n' "all" "$(summary <"$out/report.txt")"
echo "files below 90% of lines (all targets):"
awk -v root="$root/" '$1 ~ /\.(cpp|h|c)$/ { p = $10; sub(/%/, "", p); if (p + 0 < 90) { f = $1; sub(root, "", f); printf "  %-70s %s\n", f, $10 } }' "$out/report.txt"
rm -rf "$out/html"
"$llvm_cov" show "${objects[@]}" -instr-profile="$out/profiles/all.profdata" -format=html -output-dir="$out/html" "$root/filters" >/dev/null 2>&1
