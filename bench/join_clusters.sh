#!/usr/bin/env bash
# Join Clusters on the cluster list (2 to 5 words, minimum frequency 2, no phrase frames) of the
# index of an English corpus, beside `orvel show` of the same list as TSV (reading and printing
# every entry, the least any command over the whole list costs) in the same invocation. Prints wall time and peak
# memory of both (median of RUNS runs) and, last, the ratio join/show: it stays a small number
# however many entries the list has (a comparison of every pair grew with their square:
# 39,776 entries took 29 s).
# Usage: bench/join_clusters.sh [CORPUS_DIR] [RUNS]   (default: ../shared/corpora/en, 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$top/../shared/corpora/en}
runs=${2:-3}
orvel=${ORVEL:-$top/build/orvel}
if [ ! -d "$corpus" ]; then
  echo "bench: corpus $corpus not found; skipping" >&2
  exit 0
fi
[ -x "$orvel" ] || "$top/scripts/setup" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$top/bench/measure.sh"

"$orvel" index build --progress none -o "$work/ix" "$corpus" --recursive > /dev/null 2>&1
"$orvel" clusters "$work/ix" -o "$work/c.lst" --min-size 2 --max-size 5 --min-freq 2 --max-percent 100 \
  --no-phrase-frames --progress none > /dev/null 2>&1
entries=$("$orvel" show "$work/c.lst" --format tsv --progress none | tail -n +2 | wc -l)

read -r j_t j_m < <(measure join "$orvel" join-clusters "$work/c.lst" -o "$work/j.lst" --progress none)
read -r m_t m_m < <(measure show "$orvel" show "$work/c.lst" --format tsv --progress none)

printf 'corpus: %s (%d cluster entries), median of %d runs\n' "$corpus" "$entries" "$runs"
printf 'orvel join-clusters:  %8.2f s  %8d KB peak\n' "$j_t" "$j_m"
printf 'orvel show --format tsv: %5.2f s  %8d KB peak\n' "$m_t" "$m_m"
awk -v j="$j_t" -v m="$m_t" 'BEGIN { printf "ratio join/show: %.1fx\n", j / (m > 0 ? m : 0.01) }'
