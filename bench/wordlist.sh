#!/usr/bin/env bash
# Times a word list of the large English corpus against two baselines run on the same bytes in
# the same invocation: a coreutils pipeline and a Python Counter. Prints wall time and peak
# memory of each (median of RUNS runs) and the ratios.
# Usage: bench/wordlist.sh [CORPUS_DIR] [RUNS]   (default: ../shared/corpora/bench-en-100MB, 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$top/../shared/corpora/bench-en-100MB}
runs=${2:-3}
orvel=${ORVEL:-$top/build/orvel}
if [ ! -d "$corpus" ]; then
  echo "bench: corpus $corpus not found; skipping" >&2
  exit 0
fi
[ -x "$orvel" ] || "$top/scripts/setup" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# All texts in one stream for the baselines (the same bytes orvel reads).
find "$corpus" -type f -print0 | sort -z > "$work/files"
xargs -0 cat < "$work/files" > "$work/all.txt"
bytes=$(stat -c %s "$work/all.txt")


. "$top/bench/measure.sh"

read -r o_t o_m < <(measure orvel "$orvel" wordlist --progress none --format tsv --top 0 "$corpus" --recursive)
read -r c_t c_m < <(measure coreutils bash -c "LC_ALL=C tr -cs 'A-Za-z' '\n' < '$work/all.txt' | LC_ALL=C sort | uniq -c")
read -r p_t p_m < <(measure python python3 "$top/bench/counter.py" "$work/all.txt" "$work/py.out")

mb=$(awk -v b="$bytes" 'BEGIN{printf "%.1f", b/1048576}')
printf 'corpus: %s (%s MiB, %d texts), median of %d runs\n' "$corpus" "$mb" "$(tr -cd '\0' < "$work/files" | wc -c)" "$runs"
printf '%-10s %8s s %8d MB peak\n' orvel "$o_t" $((o_m / 1024))
printf '%-10s %8s s %8d MB peak\n' coreutils "$c_t" $((c_m / 1024))
printf '%-10s %8s s %8d MB peak\n' python "$p_t" $((p_m / 1024))
awk -v o="$o_t" -v c="$c_t" -v p="$p_t" 'BEGIN{
  printf "orvel is %.1fx faster than the coreutils pipeline (goal 10x)\n", c/o;
  printf "orvel is %.1fx faster than the Python Counter (goal 10x)\n", p/o }'
