#!/usr/bin/env bash
# Regenerates every literal table of the decoder from data/ (the standard's tables) and the
# formulas in the generators. Run from anywhere; needs python3 with mpmath
# (Debian: python3-mpmath) for the transform tables.
set -euo pipefail
cd "$(dirname "$0")"
for g in gen_*.py; do
  python3 "$g"
done
