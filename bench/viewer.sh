#!/usr/bin/env bash
# The web viewer on the large English corpus: makes its word list and index (one reading), serves
# them with `orvel serve`, and times over HTTP (median of RUNS runs, each on a fresh server):
#   first rows   the first page of the word list, the list read from disk (goal: under 1 s);
#                beside it, `orvel show --top 200` on the same list (the baseline: the same read);
#   sort         a page after a sort by each column, the library's sort kinds (goal: under 0.5 s);
#   concordance  the first page of a word with about 10,000 hits, the index open (goal: under
#                0.3 s), and again sorted by R1; beside them the first concordance of the fresh
#                server, which opens the index.
# Usage: bench/viewer.sh [CORPUS_DIR] [RUNS]   (default: ../shared/corpora/bench-en-100MB, 3)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$top/../shared/corpora/bench-en-100MB}
runs=${2:-3}
orvel=${ORVEL:-$top/build/orvel}
if [ ! -d "$corpus" ]; then
  echo "bench: corpus $corpus not found; skipping" >&2
  exit 0
fi
command -v curl >/dev/null || { echo "bench: curl is needed" >&2; exit 1; }
[ -x "$orvel" ] || "$top/scripts/setup" >&2
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

echo "bench: making the word list and index of $corpus ..." >&2
"$orvel" wordlist --progress none -o "$work/corpus.lst" --index "$work/corpus" "$corpus" --recursive >/dev/null 2>&1

# A word with about 10,000 hits: the one whose frequency is nearest 10,000.
word=$("$orvel" index words "$work/corpus" --format tsv --view freq |
       awk -F'\t' 'NR > 1 { d = $3 - 10000; if (d < 0) d = -d; if (best == "" || d < bd) { best = $2; bd = d; f = $3 } }
                   END { print best "\t" f }')
hits=${word#*	}
word=${word%%	*}

start_server() {
  "$orvel" serve "$work" --port 0 --progress none > "$work/serve.out" 2>"$work/serve.err" &
  server=$!
  for _ in $(seq 100); do
    grep -q 'http://' "$work/serve.out" 2>/dev/null && break
    sleep 0.05
  done
  url=$(sed -n 's/.* at \(http:[^ ]*\)$/\1/p' "$work/serve.out")
  base=${url%%/\?*}
  token=${url##*token=}
}
stop_server() { kill -INT "$server"; wait "$server" 2>/dev/null || true; server=; }
# get PATH_AND_QUERY: prints the seconds the answer took; fails on an error status.
get() { curl -sf -o /dev/null -w '%{time_total}\n' "$base$1&token=$token"; }
median() { sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }
max() { sort -n | tail -1; }

: > "$work/first"; : > "$work/show"; : > "$work/sort"; : > "$work/sort_median"; : > "$work/conc"; : > "$work/conc_r1"
: > "$work/conc_open"
for _ in $(seq "$runs"); do
  /usr/bin/time -f '%e' -o "$work/t" "$orvel" show "$work/corpus.lst" --top 200 > /dev/null
  cat "$work/t" >> "$work/show"
  start_server
  get "/api/rows?path=corpus.lst&view=freq&limit=200" >> "$work/first"
  s=()
  for col in 1 2 4 5 6 2; do
    for desc in 1 0; do s+=("$(get "/api/rows?path=corpus.lst&view=alpha&sort=$col&desc=$desc&limit=200")"); done
  done
  printf '%s\n' "${s[@]}" | max >> "$work/sort"
  printf '%s\n' "${s[@]}" | sort -n | sed -n 6p >> "$work/sort_median"
  get "/api/concord?index=corpus&q=house&limit=100" >> "$work/conc_open"
  get "/api/concord?index=corpus&q=$word&limit=100" >> "$work/conc"
  get "/api/concord?index=corpus&q=$word&limit=100&sort=R1" >> "$work/conc_r1"
  stop_server
done

rows=$("$orvel" show "$work/corpus.lst" --format tsv | wc -l)
printf 'corpus: %s (word list of %d entries), median of %d runs, each on a fresh server\n' "$corpus" $((rows - 1)) "$runs"
printf '%-40s %8s s\n' "first rows (list read from disk)" "$(median < "$work/first")"
printf '%-40s %8s s\n' "baseline: orvel show --top 200" "$(median < "$work/show")"
printf '%-40s %8s s\n' "sort, middle of 12 (6 columns, 2 senses)" "$(median < "$work/sort_median")"
printf '%-40s %8s s\n' "sort, slowest of 12" "$(median < "$work/sort")"
printf '%-40s %8s s\n' "first concordance (opens the index)" "$(median < "$work/conc_open")"
printf '%-40s %8s s   (%s, %s hits)\n' "concordance, first page" "$(median < "$work/conc")" "$word" "$hits"
printf '%-40s %8s s\n' "concordance sorted by R1" "$(median < "$work/conc_r1")"
awk -v f="$(median < "$work/first")" -v b="$(median < "$work/show")" -v s="$(median < "$work/sort")" \
    -v c="$(median < "$work/conc")" 'BEGIN{
  printf "first rows %.2f s (goal < 1 s, %.2fx orvel show); slowest sort %.2f s (goal < 0.5 s); concordance %.2f s (goal < 0.3 s)\n",
         f, f / b, s, c }'
