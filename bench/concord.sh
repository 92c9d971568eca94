#!/usr/bin/env bash
# Concordances of the commonest word of the large English corpus (THE: about a million hits):
# sorted by the word to the right, the first 100 lines; a reproducible sample of 1,000 lines; and
# every line as TSV, printed as it is made. Beside them, in the same invocation, the baseline: a
# grep of the word over the same texts (case ignored, whole words, one line each). Prints wall time
# and peak memory (median of RUNS runs); the goals: the limited sorted listing under 2 s and every
# listing under 300 MB.
# Usage: bench/concord.sh [CORPUS_DIR] [RUNS]   (default: ../shared/corpora/bench-en-100MB, 3)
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
hits=$("$orvel" concord "$work/ix" the --limit 1 2>&1 >/dev/null | sed -n 's/.* of \([0-9]*\) contexts.*/\1/p')

read -r l_t l_m < <(measure limited "$orvel" concord "$work/ix" the --sort R1 --limit 100)
read -r s_t s_m < <(measure sample "$orvel" concord "$work/ix" the --sample 1000 --seed 7 --sort R1)
read -r a_t a_m < <(measure all "$orvel" concord "$work/ix" the --format tsv)
# grep stops at its first match when its output is /dev/null: count the lines through a pipe.
read -r g_t g_m < <(measure grep bash -c 'grep -rwio the "$1" | wc -l' grep "$corpus")

printf 'corpus: %s, THE: %s hits, median of %d runs\n' "$corpus" "$hits" "$runs"
printf 'concord the --sort R1 --limit 100:        %8.2f s  %8d KB peak\n' "$l_t" "$l_m"
printf 'concord the --sample 1000 --sort R1:      %8.2f s  %8d KB peak\n' "$s_t" "$s_m"
printf 'concord the --format tsv (every line):    %8.2f s  %8d KB peak\n' "$a_t" "$a_m"
printf 'grep -rwio the | wc -l (baseline):                %8.2f s  %8d KB peak\n' "$g_t" "$g_m"
awk -v l="$l_t" -v a="$a_t" -v g="$g_t" -v m1="$l_m" -v m2="$s_m" -v m3="$a_m" 'BEGIN {
  m = m1; if (m2 > m) m = m2; if (m3 > m) m = m3;
  printf "every line / grep: %.1fx; limited sorted listing: %.2f s (goal < 2); peak memory: %.0f MB (goal < 300)\n",
         a / g, l, m / 1024 }'
