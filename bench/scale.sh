#!/usr/bin/env bash
# Time and peak memory of each long run as a corpus grows: synthetic corpora of the sizes asked
# (in MB, sampled from the English books by ../shared/tools/make-corpus and kept between runs in
# the corpus folder), and on each: the word list, the word list with its index, clusters of 2 to 5
# words (minimum frequency 3), relationships (span 5, minimum joint frequency 3, any statistic),
# moving windows, and a concordance of the corpus's most frequent word (every line). Prints one
# table row per run and size: seconds, peak resident memory in MB, and the time's growth over the
# size before it.
# Usage: bench/scale.sh [SIZE_MB...]   (default: 100 1000)
#   CORPORA=DIR   where the synthetic corpora are kept (default: ../bench-corpora beside the project)
#   MEMORY=SIZE   passed as --memory to every run that takes it (when the program has the option)
#   ORVEL=BIN     the program to time (default: build/orvel)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
orvel=${ORVEL:-$top/build/orvel}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100 1000)
source "$top/bench/synthetic.sh"
[ -x "$orvel" ] || "$top/scripts/setup" >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT

memory=()
if [ -n "${MEMORY:-}" ]; then memory=(--memory "$MEMORY"); fi

# timed NAME COMMAND...: one run; prints "seconds megabytes", or "failed" with its message.
timed() {
  local name=$1; shift
  if /usr/bin/time -f '%e %M' -o "$work/t" "$@" > "$work/out" 2> "$work/err"; then
    read -r t kb < "$work/t"
    echo "$t $((kb / 1024))"
  else
    echo "bench: $name failed: $(tail -n 3 "$work/err" | tr '\n' ' ')" >&2
    echo "failed -"
  fi
}

printf '%-14s %8s %10s %8s %8s\n' run size_MB seconds peak_MB growth
declare -A before
for size in "${sizes[@]}"; do
  corpus=$(synthetic_corpus "$size")
  rm -rf "$work/r"; mkdir -p "$work/r"
  declare -A row=()
  row[wordlist]=$(timed wordlist "$orvel" wordlist "$corpus" --recursive --progress none -o "$work/r/w.lst" "${memory[@]}")
  row[wordlist+index]=$(timed index "$orvel" wordlist "$corpus" --recursive --progress none -o "$work/r/wi.lst" \
    --index "$work/r/ix" "${memory[@]}")
  row[clusters]=$(timed clusters "$orvel" clusters "$work/r/ix" -o "$work/r/c.lst" --min-size 2 --max-size 5 \
    --min-freq 3 "${memory[@]}")
  row[relationships]=$(timed relationships "$orvel" relationships "$work/r/ix" -o "$work/r/p.lst" --span 5 \
    --min-joint 3 --any "${memory[@]}")
  row[moving-window]=$(timed moving-window "$orvel" moving-window "$work/r/ix" --window 1000 --runs 2 \
    -o "$work/r/mw" "${memory[@]}")
  top_word=$("$orvel" show "$work/r/w.lst" --top 1 --format tsv | awk -F'\t' 'NR == 2 { print $2 }')
  row[concordance]=$(timed concordance "$orvel" concord "$work/r/ix" "$top_word" --limit 0 --format tsv \
    "${memory[@]}")
  for run in wordlist wordlist+index clusters relationships moving-window concordance; do
    read -r t m <<< "${row[$run]}"
    growth=-
    if [ -n "${before[$run]:-}" ] && [ "$t" != failed ]; then
      read -r bt bsize <<< "${before[$run]}"
      growth=$(awk -v a="$t" -v b="$bt" -v s="$size" -v bs="$bsize" \
        'BEGIN { if (b > 0) printf "%.1fx/%.0fx", a / b, s / bs; else print "-" }')
    fi
    printf '%-14s %8s %10s %8s %8s\n' "$run" "$size" "$t" "$m" "$growth"
    [ "$t" = failed ] || before[$run]="$t $size"
  done
done
