#!/usr/bin/env bash
# Builds the decoder (Release) if needed and decodes the bundled example.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target kvaacdec
mkdir -p out
echo "== kvaacdec info examples/example_lc_44100_s.aac"
build/release/tools/kvaacdec info examples/example_lc_44100_s.aac
build/release/tools/kvaacdec decode examples/example_lc_44100_s.aac -o out/example_lc_44100_s.wav -y
echo "== decoded examples/example_lc_44100_s.aac to $(pwd)/out/example_lc_44100_s.wav"
