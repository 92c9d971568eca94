#!/usr/bin/env bash
# Clusters of 2 to 5 words (minimum frequency 3, the other cluster settings at their defaults:
# phrase frames and dispersion on) from the index of the large English corpus, beside an
# independent n-gram count of the same tokens with Python's collections.Counter (2- to 5-grams,
# kept from 3 occurrences up) in the same invocation. Prints wall time and peak memory of both
# (median of RUNS runs) and, last, the ratio Python/orvel (goal: at least 5) and orvel's peak
# memory (goal: under 1 GB).
# Usage: bench/clusters.sh [CORPUS_DIR] [RUNS]   (default: ../shared/corpora/bench-en-100MB, 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$top/../shared/corpora/bench-en-100MB}
runs=${2:-3}
orvel=${ORVEL:-$top/build/orvel}
py=$(command -v python3 || true)
if [ ! -d "$corpus" ]; then
  echo "bench: corpus $corpus not found; skipping" >&2
  exit 0
fi
[ -n "$py" ] || { echo "bench: python3 is needed for the baseline" >&2; exit 1; }
[ -x "$orvel" ] || "$top/scripts/setup" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$top/bench/measure.sh"

"$orvel" index build --progress none -o "$work/ix" "$corpus" --recursive > /dev/null 2>&1
# The same token stream for the baseline, one word a line.
"$orvel" index export "$work/ix" --format tsv | cut -f4 | tail -n +2 > "$work/words.txt"
tokens=$(wc -l < "$work/words.txt")

cat > "$work/ngrams.py" <<'PY'
import collections, sys
with open(sys.argv[1], encoding="utf-8") as f:
    words = list(map(sys.intern, f.read().split("\n")[:-1]))
kept = 0
for n in range(2, 6):
    c = collections.Counter(zip(*(words[i:] for i in range(n))))
    kept += sum(1 for v in c.values() if v >= 3)
    del c
print(kept)
PY

read -r o_t o_m < <(measure clusters "$orvel" clusters "$work/ix" -o "$work/c.lst" --progress none \
                      --min-size 2 --max-size 5 --min-freq 3)
read -r p_t p_m < <(measure python "$py" "$work/ngrams.py" "$work/words.txt")
entries=$("$orvel" show "$work/c.lst" --format tsv --progress none | tail -n +2 | wc -l)

printf 'corpus: %s (%d tokens), median of %d runs\n' "$corpus" "$tokens" "$runs"
printf 'orvel clusters 2-5, min freq 3:  %8.2f s  %8d KB peak  (%d top entries)\n' "$o_t" "$o_m" "$entries"
printf 'python Counter 2-5-grams:        %8.2f s  %8d KB peak\n' "$p_t" "$p_m"
awk -v o="$o_t" -v p="$p_t" -v m="$o_m" 'BEGIN {
  printf "ratio python/orvel: %.1fx (goal >= 5); orvel peak memory: %.0f MB (goal < 1024)\n", p / o, m / 1024 }'
