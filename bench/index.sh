#!/usr/bin/env bash
# Indexes the large English corpus and, in the same invocation, makes its word list over the same
# texts (the baseline); then asks for the concordance of a word with about 10,000 hits. Prints wall
# time and peak memory (median of RUNS runs), the ratio index/word list (goal: at most 2) and the
# concordance time (goal: under 0.5 s). Peak memory of a half-sized corpus is printed beside the
# whole one: it should follow the number of types, not the number of tokens.
# Usage: bench/index.sh [CORPUS_DIR] [RUNS]   (default: ../shared/corpora/bench-en-100MB, 3)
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

. "$top/bench/measure.sh"

# Half the texts, for the memory comparison (links in a folder: some names hold line breaks).
mkdir "$work/half-texts"
n=0
while IFS= read -r -d '' f; do
  n=$((n + 1))
  (( n % 2 )) && ln -s "$f" "$work/half-texts/$n.txt"
done < <(find "$corpus" -type f -print0 | sort -z)
texts=$n

read -r w_t w_m < <(measure wordlist "$orvel" wordlist --progress none -o "$work/w.lst" "$corpus" --recursive)
read -r i_t i_m < <(measure index "$orvel" index build --progress none -o "$work/ix" "$corpus" --recursive)
read -r h_t h_m < <(measure half "$orvel" index build --progress none -o "$work/half" "$work/half-texts")
read -r b_t b_m < <(measure both "$orvel" wordlist --progress none -o "$work/b.lst" --index "$work/both" "$corpus" --recursive)

# A word with about 10,000 hits: the one whose frequency is nearest 10,000.
word=$("$orvel" index words "$work/ix" --format tsv --view freq |
       awk -F'\t' 'NR > 1 { d = $3 - 10000; if (d < 0) d = -d; if (best == "" || d < bd) { best = $2; bd = d; f = $3 } }
                   END { print best "\t" f }')
hits=${word#*	}
word=${word%%	*}
read -r c_t c_m < <(measure concord "$orvel" concord "$work/ix" "$word" --format tsv)

tokens=$(( ($(stat -c %s "$work/ix.tokens") - 61 - 3352) / 16 ))
printf 'corpus: %s (%d texts, %d tokens), median of %d runs\n' "$corpus" "$texts" "$tokens" "$runs"
printf '%-22s %8s s %8d MB peak\n' "word list" "$w_t" $((w_m / 1024))
printf '%-22s %8s s %8d MB peak\n' "index build" "$i_t" $((i_m / 1024))
printf '%-22s %8s s %8d MB peak\n' "index, half the texts" "$h_t" $((h_m / 1024))
printf '%-22s %8s s %8d MB peak\n' "word list + index" "$b_t" $((b_m / 1024))
printf '%-22s %8s s %8d MB peak   (%s, %s hits)\n' "concord" "$c_t" $((c_m / 1024)) "$word" "$hits"
awk -v i="$i_t" -v w="$w_t" -v c="$c_t" 'BEGIN{
  printf "index build takes %.2fx the word-list time (goal at most 2x); concord %.2f s (goal under 0.5 s)\n", i/w, c }'
