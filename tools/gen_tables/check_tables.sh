#!/usr/bin/env bash
# Regenerates every table into a temporary folder and compares it with the
# committed files: exit 0 when all are identical, 1 (with the differences)
# otherwise. Needs python3 with mpmath (Debian: python3-mpmath).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
decoder=$here/../../filters/audio_dec/aac/decoder
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
for g in "$here"/gen_*.py; do
  KVAAC_TABLES_OUT=$out python3 "$g" >/dev/null
done
status=0 count=0
while IFS= read -r f; do
  rel=${f#"$out"/}
  count=$((count + 1))
  if ! diff -u "$decoder/$rel" "$f" >/dev/null; then
    echo "differs from a fresh generation: $rel"
    diff -u "$decoder/$rel" "$f" | head -20
    status=1
  fi
done < <(find "$out" -type f | sort)
echo "check_tables: $count generated files compared"
exit $status
