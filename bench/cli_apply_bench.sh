#!/usr/bin/env bash
# Wall time of `tessik-cli apply` with a plan of N add_track actions on an empty
# project: the whole run (load, plan, one publish, save), as a user would time it.
# Usage: bench/cli_apply_bench.sh [tessik-cli] [N...]   (default: build/tessik-cli, 2000 20000)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CLI="${1:-$ROOT/build/tessik-cli}"
shift || true
COUNTS=("$@")
[ ${#COUNTS[@]} -eq 0 ] && COUNTS=(2000 20000)
WORK="$(mktemp -d -t tessik_apply_bench.XXXXXX)"
trap 'rm -rf "$WORK"' EXIT

"$CLI" new "$WORK/empty.tessik" --lanes 0 >/dev/null 2>&1

for n in "${COUNTS[@]}"; do
  {
    printf '['
    for ((i = 1; i <= n; ++i)); do
      [ "$i" -gt 1 ] && printf ','
      printf '{"cmd":"add_track","args":{"name":"Lane %d"}}' "$i"
    done
    printf ']\n'
  } > "$WORK/plan$n.json"

  start=$(date +%s.%N)
  "$CLI" apply "$WORK/empty.tessik" "$WORK/plan$n.json" -o "$WORK/out$n.tessik" >"$WORK/out$n.log" 2>&1
  end=$(date +%s.%N)
  applied=$(grep -o "applied [0-9]* of [0-9]*" "$WORK/out$n.log" || true)
  printf 'apply %6d add_track: %7.3f s  (%s)\n' "$n" "$(echo "$end - $start" | bc -l)" "$applied"
done
