#!/usr/bin/env bash
# Merges what fuzz.sh runs found (build/fuzz/work/<target>) into the
# committed corpora: libFuzzer's -merge=1 picks the inputs that add coverage,
# smallest first; the seed files (named by make_corpus.py) stay, and the new
# inputs are added smallest first while the folder stays within its budget.
#
#   tests/fuzz/merge_corpus.sh [TARGET...]     (after ./fuzz.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse_config parse_probe decode adts_stream filter)
declare -A budget=([parse_config]=60000 [parse_probe]=200000 [decode]=400000 [adts_stream]=400000 [filter]=400000)
declare -A maxlen=([parse_config]=512 [parse_probe]=4096 [decode]=16384 [adts_stream]=16384 [filter]=32768)
for t in "${targets[@]}"; do
  bin=build/fuzz/tests/fuzz/fuzz_$t
  tmp=$(mktemp -d)
  "$bin" -merge=1 -close_fd_mask=1 -max_len="${maxlen[$t]}" "$tmp" "tests/fuzz/corpus/$t" "build/fuzz/work/$t" >/dev/null 2>&1
  python3 - "$tmp" "tests/fuzz/corpus/$t" "${budget[$t]}" <<'PY'
import hashlib, os, shutil, sys
merged, corpus, budget = sys.argv[1], sys.argv[2], int(sys.argv[3])
def size(d, names): return sum(os.path.getsize(os.path.join(d, n)) for n in names)
# Seeds carry a name and a dash; inputs libFuzzer found are named by their hash.
seeds = [n for n in os.listdir(corpus) if "-" in n]
for n in os.listdir(corpus):
    if n not in seeds:
        os.remove(os.path.join(corpus, n))
seed_hashes = {hashlib.sha1(open(os.path.join(corpus, n), "rb").read()).hexdigest() for n in seeds}
total = size(corpus, seeds)
added = 0
for n in sorted(os.listdir(merged), key=lambda n: os.path.getsize(os.path.join(merged, n))):
    s = os.path.getsize(os.path.join(merged, n))
    if total + s > budget:
        break
    if n in seed_hashes:  # libFuzzer names its copies by their SHA-1
        continue
    shutil.copy(os.path.join(merged, n), os.path.join(corpus, n))
    total += s
    added += 1
print(f"{os.path.basename(corpus)}: {len(seeds)} seeds + {added} found inputs (of {len(os.listdir(merged))} merged), {total} bytes")
PY
  rm -rf "$tmp"
done
