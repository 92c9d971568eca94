#!/usr/bin/env bash
# Queries of the large English corpus's index: a regular expression over the index's words with
# its first 100 lines ("whal.*", goal under 0.3 s), a second one that meets many words
# ("[a-z]+ness", first 100 lines), and a three-token sequence with a gap with every line printed
# ('"the" [] "of"', goal under 2 s). Beside them, in the same invocation, the baseline: grep -E
# of the same pattern over the texts (case ignored; the sequence as "the \w+ of" within a line).
# Prints wall time and peak memory (median of RUNS runs), the goals last.
# Usage: bench/query.sh [CORPUS_DIR] [RUNS]   (default: ../shared/corpora/bench-en-100MB, 3)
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

"$orvel" index build --progress none -o "$work/ix" "$corpus" --recursive > /dev/null 2>&1
hits() { "$orvel" concord "$work/ix" "$1" --limit 1 2>&1 >/dev/null | sed -n 's/.* of \([0-9]*\) contexts.*/\1/p'; }

read -r r_t r_m < <(measure regex "$orvel" concord "$work/ix" '"whal.*"' --limit 100)
read -r w_t w_m < <(measure wide "$orvel" concord "$work/ix" '"[a-z]+ness"' --limit 100)
read -r s_t s_m < <(measure sequence "$orvel" concord "$work/ix" '"the" [] "of"' --format tsv)
read -r g_t g_m < <(measure grep-regex bash -c 'grep -rhoiwE "whal[a-z]*" "$1" | wc -l' grep "$corpus")
read -r h_t h_m < <(measure grep-sequence bash -c 'grep -rhoiwE "the [a-z]+ of" "$1" | wc -l' grep "$corpus")

printf 'corpus: %s, median of %d runs\n' "$corpus" "$runs"
printf 'concord "whal.*" --limit 100 (%s hits):         %8.2f s  %8d KB peak\n' "$(hits '"whal.*"')" "$r_t" "$r_m"
printf 'concord "[a-z]+ness" --limit 100 (%s hits):    %8.2f s  %8d KB peak\n' "$(hits '"[a-z]+ness"')" "$w_t" "$w_m"
printf 'concord "the" [] "of", every line (%s hits):  %8.2f s  %8d KB peak\n' "$(hits '"the" [] "of"')" "$s_t" "$s_m"
printf 'grep -rhoiwE "whal[a-z]*" | wc -l (baseline):          %8.2f s  %8d KB peak\n' "$g_t" "$g_m"
printf 'grep -rhoiwE "the [a-z]+ of" | wc -l (baseline):       %8.2f s  %8d KB peak\n' "$h_t" "$h_m"
awk -v r="$r_t" -v s="$s_t" -v g="$g_t" -v h="$h_t" 'BEGIN {
  printf "regex, first 100: %.2f s (goal < 0.3; grep %.1fx slower); sequence, every line: %.2f s (goal < 2; grep %.1fx slower)\n",
         r, g / r, s, h / s }'
