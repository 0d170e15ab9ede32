#!/usr/bin/env bash
# Executions per target in the logs of fuzz.sh runs (build/fuzz/logs, or
# the folders given): each log's count is the last '#N' line of a fork-mode
# run or the final stat::number_of_executed_units of a single process;
# logs named <target>.log, <target>-plain.log and <target>-<any>.log add up
# to the target's total. Prints a line per log, then the totals.
#
#   tests/fuzz/executions.sh [LOG_DIR...]
set -euo pipefail
cd "$(dirname "$0")/../.."
dirs=("$@")
[ ${#dirs[@]} -gt 0 ] || dirs=(build/fuzz/logs)
targets="parse_config parse_probe decode adts_stream track_feed filter c_api"
declare -A total=()
for d in "${dirs[@]}"; do
  for f in "$d"/*.log; do
    [ -e "$f" ] || continue
    name=$(basename "$f" .log)
    target=""
    for t in $targets; do
      if [ "$name" = "$t" ] || [[ $name == "$t"-* ]]; then target=$t; fi
    done
    [ -n "$target" ] || continue
    n=$(grep -aoE 'stat::number_of_executed_units: [0-9]+' "$f" | tail -1 | awk '{print $2}' || true)
    [ -n "$n" ] || n=$(grep -aoE '^#[0-9]+' "$f" | tail -1 | tr -d '#' || true)
    n=${n:-0}
    last=$(grep -aE '^#[0-9]+' "$f" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
    printf '  %-24s %12d  %s\n' "$name" "$n" "$last"
    total[$target]=$(( ${total[$target]:-0} + n ))
  done
done
echo "totals:"
for t in $targets; do
  [ -n "${total[$t]:-}" ] && printf '  %-24s %12d\n' "$t" "${total[$t]}"
done
exit 0
