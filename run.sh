#!/usr/bin/env bash
# Builds the decoder (Release) if needed and runs it on the bundled example.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target kvaacdec
echo "== kvaacdec info examples/example_lc_44100_s.aac"
build/release/tools/kvaacdec info examples/example_lc_44100_s.aac
