#!/usr/bin/env bash
# Relationships of the large English corpus: span 5 on both sides, minimum joint frequency 3,
# every pair listed (--any with the minimums at 0), on the index of the corpus. In the same
# invocation, the pairs are counted by a Python collections.Counter of word pairs within the span
# over `orvel index export` (tests/index/relationship_pairs.py --every-pair: every near pair
# counted, the speed baseline; the joint frequencies orvel gives, one occurrence in one pair, are
# checked by tests/relationships_e2e.sh; the export itself is made beforehand and not timed). Prints wall time and peak memory (median of RUNS runs), the
# number of pairs of each, and last the ratio Python / orvel (goal: at least 5) and whether orvel
# stayed under 1 GB.
# Usage: bench/relationships.sh [CORPUS_DIR] [RUNS]   (default: ../shared/corpora/bench-en-100MB, 3)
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

# measure NAME COMMAND...: runs it $runs times; prints "seconds kilobytes" medians.
measure() {
  local name=$1; shift
  local times=() rss=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" > "$work/out" 2>"$work/err" || {
      echo "bench: $name failed:" >&2; cat "$work/err" >&2; exit 1; }
    read -r t m < "$work/t"
    times+=("$t"); rss+=("$m")
  done
  local mt mr
  mt=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  mr=$(printf '%s\n' "${rss[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  echo "$mt $mr"
}

"$orvel" index build --progress none -o "$work/ix" "$corpus" --recursive 2>/dev/null
"$orvel" index export "$work/ix" --format tsv --progress none > "$work/tokens.tsv"
tokens=$(( $(wc -l < "$work/tokens.tsv") - 1 ))

read -r o_t o_m < <(measure orvel "$orvel" relationships "$work/ix" -o "$work/r.lst" --progress none \
                      --span 5 --left-and-right --min-joint 3 --any)
pairs=$("$orvel" show "$work/r.lst" --view relationships --format tsv | awk 'END { print NR - 1 }')
read -r p_t p_m < <(measure python python3 "$top/tests/index/relationship_pairs.py" "$work/tokens.tsv" \
                      --span 5 --min-joint 3 --every-pair)
python_pairs=$(wc -l < "$work/out")

printf 'corpus: %s (%d tokens), median of %d runs\n' "$corpus" "$tokens" "$runs"
printf 'orvel relationships: %8.2f s %8d MB  %d pairs\n' "$o_t" $((o_m / 1024)) "$pairs"
printf 'python Counter:      %8.2f s %8d MB  %d pairs\n' "$p_t" $((p_m / 1024)) "$python_pairs"
awk -v a="$p_t" -v b="$o_t" -v m="$o_m" 'BEGIN {
  printf "ratio python/orvel: %.1fx (goal >= 5); orvel peak memory %s 1 GB\n", a / b, (m < 1048576 ? "under" : "OVER") }'
