#!/usr/bin/env bash
# Decodes the whole conformance corpus (and its loud set) with two kvaacdec
# binaries and compares every output byte for byte.
#
#   scripts/compare_builds.sh OLD_KVAACDEC NEW_KVAACDEC [--variants]
#
# Every stream is decoded as the conformance test does (raw units with their
# first ASC); --variants adds every other ASC of the raw streams and the
# output options (--channels 1|2, --rate 16000|8000, --single-rate).
# Prints one line per output that differs and a summary; exit 1 when any does.
set -euo pipefail
old=$(realpath "$1"); new=$(realpath "$2"); variants=${3:-}
corpus=${KVAAC_CONFORMANCE_DIR:-$(dirname "$0")/../../shared/conformance}
[ -d "$corpus" ] || { echo "compare_builds: no corpus at $corpus" >&2; exit 2; }
corpus=$(realpath "$corpus")
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

jobs_file=$work/jobs
for dir in "$corpus" "$corpus/loud"; do
  [ -f "$dir/manifest.tsv" ] || continue
  tail -n +2 "$dir/manifest.tsv" | while IFS=$'\t' read -r id file transport ascs rest; do
    in="$dir/$file"
    base=()
    if [ "$transport" = raw ]; then
      first=${ascs%%,*}
      echo "$id|$in|--asc $dir/streams/$(basename "$first")" >> "$jobs_file"
      if [ -n "$variants" ]; then
        for a in ${ascs//,/ }; do
          [ "$a" = "$first" ] || echo "$id:$(basename "$a")|$in|--asc $dir/streams/$(basename "$a")" >> "$jobs_file"
        done
      fi
      base=(--asc "$dir/streams/$(basename "$first")")
    else
      echo "$id|$in|" >> "$jobs_file"
    fi
    if [ -n "$variants" ]; then
      for opt in "--channels 1" "--channels 2" "--rate 16000" "--rate 8000" "--single-rate"; do
        echo "$id:${opt// /}|$in|${base[*]} $opt" >> "$jobs_file"
      done
    fi
  done
done

compare_one() {
  local line=$1 old=$2 new=$3 work=$4
  local name=${line%%|*} rest=${line#*|}
  local in=${rest%%|*} opts=${rest#*|}
  local tag=${name//[:\/]/_}
  # shellcheck disable=SC2086
  "$old" decode "$in" -o "$work/$tag.old" $opts >/dev/null 2>"$work/$tag.olderr" || true
  # shellcheck disable=SC2086
  "$new" decode "$in" -o "$work/$tag.new" $opts >/dev/null 2>"$work/$tag.newerr" || true
  if cmp -s "$work/$tag.old" "$work/$tag.new"; then
    echo "same $name"
  else
    echo "DIFF $name $(cmp "$work/$tag.old" "$work/$tag.new" 2>&1 | head -1)"
  fi
  rm -f "$work/$tag.old" "$work/$tag.new" "$work/$tag.olderr" "$work/$tag.newerr"
}
export -f compare_one
results=$(xargs -d '\n' -P "$(nproc)" -I{} bash -c 'compare_one "$@"' _ {} "$old" "$new" "$work" < "$jobs_file" | sort)
grep '^DIFF' <<<"$results" || true
total=$(wc -l <<<"$results"); diff=$(grep -c '^DIFF' <<<"$results" || true)
echo "compare_builds: $total outputs, $((total - diff)) identical, $diff differ"
[ "$diff" -eq 0 ]
