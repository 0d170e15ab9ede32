#!/usr/bin/env bash
# Merges what fuzz.sh runs found ($FUZZ_WORK/<target>, by default
# build/fuzz/work/<target>) into the
# committed corpora without disturbing them: libFuzzer's -merge=1 keeps every
# file already in tests/fuzz/corpus/<target> and picks, smallest first, the
# found inputs that add coverage to it; those are added while the folder
# stays within its budget (bytes).
#
#   tests/fuzz/merge_corpus.sh [TARGET...]     (after ./fuzz.sh)
set -euo pipefail
cd "$(dirname "$0")/../.."
work=${FUZZ_WORK:-build/fuzz/work}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse_config parse_probe decode adts_stream track_feed filter c_api)
declare -A budget=([parse_config]=60000 [parse_probe]=200000 [decode]=600000 [adts_stream]=600000 [track_feed]=200000 [filter]=600000 [c_api]=200000)
declare -A maxlen=([parse_config]=512 [parse_probe]=4096 [decode]=16384 [adts_stream]=16384 [track_feed]=16384 [filter]=32768 [c_api]=16384)
for t in "${targets[@]}"; do
  corpus=tests/fuzz/corpus/$t
  tmp=$(mktemp -d)
  cp "$corpus"/* "$tmp"/
  build/fuzz/tests/fuzz/fuzz_"$t" -merge=1 -close_fd_mask=1 -max_len="${maxlen[$t]}" "$tmp" "$work/$t" >/dev/null 2>&1
  python3 - "$tmp" "$corpus" "${budget[$t]}" <<'PY'
import os, shutil, sys
merged, corpus, budget = sys.argv[1], sys.argv[2], int(sys.argv[3])
have = set(os.listdir(corpus))
total = sum(os.path.getsize(os.path.join(corpus, n)) for n in have)
new = sorted((n for n in os.listdir(merged) if n not in have), key=lambda n: os.path.getsize(os.path.join(merged, n)))
added = 0
for n in new:
    s = os.path.getsize(os.path.join(merged, n))
    if total + s > budget:
        break
    shutil.copy(os.path.join(merged, n), os.path.join(corpus, n))
    total += s
    added += 1
print(f"{os.path.basename(corpus)}: {len(have)} kept, {added} of {len(new)} new inputs added, {total} bytes")
PY
  rm -rf "$tmp"
done
