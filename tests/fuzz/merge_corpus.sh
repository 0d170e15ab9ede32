#!/usr/bin/env bash
# Merges what fuzz.sh runs found ($FUZZ_WORK/<target>, by default
# build/fuzz/work/<target>) into the committed corpora, within each folder's
# byte budget. The named seeds (make_*corpus.py) always stay; the inputs
# found by fuzzing (named by their SHA-1) are chosen again from the
# committed ones and the new finds together: libFuzzer's -merge=1 starts
# from the seeds and takes, smallest first, every input that adds coverage
# (the decoding targets in a second pass on the plain kernels,
# KVAAC_CPU_MASK=0, so that inputs reaching only those count too); those
# are kept, smallest first, while the folder stays within its budget. So a
# full folder still takes in new coverage, in place of inputs whose
# coverage the new ones bring as well.
#
#   tests/fuzz/merge_corpus.sh [TARGET...]     (after ./fuzz.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${FUZZ_WORK:-build/fuzz/work}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse_config parse_probe decode adts_stream track_feed filter c_api)
declare -A budget=([parse_config]=60000 [parse_probe]=200000 [decode]=600000 [adts_stream]=600000 [track_feed]=200000 [filter]=600000 [c_api]=200000)
declare -A maxlen=([parse_config]=512 [parse_probe]=4096 [decode]=16384 [adts_stream]=16384 [track_feed]=16384 [filter]=32768 [c_api]=16384)
declare -A plain=([decode]=1 [adts_stream]=1 [track_feed]=1 [filter]=1 [c_api]=1)
for t in "${targets[@]}"; do
  corpus=tests/fuzz/corpus/$t
  bin=build/fuzz/tests/fuzz/fuzz_$t
  merged=$(mktemp -d)
  found=$(mktemp -d)
  for f in "$corpus"/*; do
    if [[ $(basename "$f") =~ ^[0-9a-f]{40}$ ]]; then cp "$f" "$found"/; else cp "$f" "$merged"/; fi
  done
  ls "$merged" >"$found.seeds"
  dirs=("$found")
  [ -d "$work/$t" ] && dirs+=("$work/$t")
  "$bin" -merge=1 -close_fd_mask=1 -max_len="${maxlen[$t]}" "$merged" "${dirs[@]}" >/dev/null 2>&1
  if [ -n "${plain[$t]:-}" ]; then
    KVAAC_CPU_MASK=0 "$bin" -merge=1 -close_fd_mask=1 -max_len="${maxlen[$t]}" "$merged" "${dirs[@]}" >/dev/null 2>&1
  fi
  python3 - "$merged" "$corpus" "$found.seeds" "${budget[$t]}" <<'PY'
import os, re, shutil, sys
merged, corpus, seeds_file, budget = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
seeds = set(open(seeds_file).read().split())
size = lambda d, n: os.path.getsize(os.path.join(d, n))
before = {n for n in os.listdir(corpus) if n not in seeds}
total = sum(size(corpus, n) for n in seeds)
keep = []
for n in sorted((n for n in os.listdir(merged) if n not in seeds), key=lambda n: (size(merged, n), n)):
    if total + size(merged, n) > budget:
        break
    keep.append(n)
    total += size(merged, n)
for n in before - set(keep):
    os.unlink(os.path.join(corpus, n))
for n in set(keep) - before:
    shutil.copy(os.path.join(merged, n), os.path.join(corpus, n))
print(f"{os.path.basename(corpus)}: {len(seeds)} seeds, {len(keep)} found inputs "
      f"({len(set(keep) - before)} new, {len(before - set(keep))} dropped), {total} bytes")
PY
  rm -rf "$merged" "$found" "$found.seeds"
done
