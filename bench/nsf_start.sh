#!/usr/bin/env bash
# Start-up cost of the nsf tool: `nsf --help` against `sqlite3 --version` (a small program on the same
# libraries' loader), each run RUNS times (default 50) as a whole process; prints both medians in
# milliseconds and their ratio. Run on a quiet machine; the aim is a ratio within 3.
#   bench/nsf_start.sh [BUILD_DIR]      (default build/dev)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
nsf=$build/tools/nsf
runs=${RUNS:-50}
[ -x "$nsf" ] || { echo "nsf_start: $nsf is not built" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "nsf_start: sqlite3 is missing (scripts/install-deps)" >&2; exit 1; }

median_ms() {  # COMMAND...: the median wall time of RUNS runs, in milliseconds
  local times=() start end
  for _ in $(seq "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f\n", m / 1000 }'
}

"$nsf" --help >/dev/null  # warm the page cache for both
sqlite3 --version >/dev/null
nsf_ms=$(median_ms "$nsf" --help)
sqlite_ms=$(median_ms sqlite3 --version)
echo "nsf --help: ${nsf_ms} ms (median of $runs)"
echo "sqlite3 --version: ${sqlite_ms} ms (median of $runs)"
awk -v a="$nsf_ms" -v b="$sqlite_ms" 'BEGIN { printf "ratio: %.2f (aim: within 3)\n", a / b }'
if command -v ldd >/dev/null; then
  echo "shared libraries of nsf: $(ldd "$nsf" | grep -c '=>')"
fi
