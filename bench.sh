#!/usr/bin/env bash
# Decoding speed and memory against FFmpeg and FAAD2, one thread, whole
# process (tools/bench/bench.py), with the vector kernels and with the scalar
# code only (KVAAC_CPU_MASK=0); then the per-frame kernel benchmarks.
#
#   ./bench.sh [--runs N] [--copies N] [--streams id,id]
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
for tool in ffmpeg faad /usr/bin/time; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ -n "${missing[*]:-}" ]; then
  pkgs=()
  for t in "${missing[@]}"; do case $t in ffmpeg) pkgs+=(ffmpeg);; faad) pkgs+=(faad);; */time) pkgs+=(time);; esac; done
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${pkgs[@]}" >/dev/null || true
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
echo "== whole process, vector kernels where the CPU has them (times real time; ratio = our time / peer's time)"
python3 tools/bench/bench.py build/release/tools/kvaacdec "$@"
echo "== whole process, scalar kernels only (KVAAC_CPU_MASK=0)"
python3 tools/bench/bench.py build/release/tools/kvaacdec --env KVAAC_CPU_MASK=0 "$@"
if [ -x build/release/tests/kvaac_bench ]; then
  echo "== per-frame kernels (Google Benchmark)"
  build/release/tests/kvaac_bench --benchmark_min_time=0.2
fi
