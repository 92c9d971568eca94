#!/usr/bin/env bash
# The word list against the two plain ways of counting words, on synthetic corpora of the sizes
# asked (in MB, made by ../shared/tools/make-corpus and kept between runs in the corpus folder):
# the saved list (`orvel wordlist DIR --recursive -o w.lst`), a coreutils pipeline
# (tr | sort | uniq -c) and Python's collections.Counter over a regex split, both on the same
# bytes joined into one file. The three take turns, run after run, so that a machine whose load
# changes during the benchmark slows each of them alike; each one's median wall time, its median
# CPU time (user + system) and median peak memory are printed, with orvel's lead over each
# baseline and the growth of orvel's time over the size before.
# Usage: bench/wordlist_baselines.sh [SIZE_MB...]   (default: 100)
#   RUNS=N        turns of each (default 5)
#   CORPORA=DIR   where the synthetic corpora are kept (default: ../bench-corpora beside the project)
#   ORVEL=BIN     the program to time (default: build/orvel)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
orvel=${ORVEL:-$top/build/orvel}
runs=${RUNS:-5}
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100)
source "$top/bench/synthetic.sh"
[ -x "$orvel" ] || "$top/scripts/setup" >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvel-baselines.XXXXXX")
trap 'rm -rf "$work"' EXIT


# once NAME COMMAND...: one run; appends "wall cpu kilobytes" to $work/NAME.
once() {
  local name=$1; shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/t" "$@" > /dev/null 2> "$work/err" || {
    echo "bench: $name failed: $(tail -n 3 "$work/err" | tr '\n' ' ')" >&2; exit 1; }
  read -r wall user sys kb < "$work/t"
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f", u + s}') $kb" >> "$work/$name"
}

# median NAME COLUMN: the median of one column of NAME's runs.
median() {
  awk -v c="$2" '{print $c}' "$work/$1" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"
}

printf '%-10s %8s %9s %9s %8s %9s\n' run size_MB wall_s cpu_s peak_MB vs_orvel
prev_size='' prev_time=''
for size in "${sizes[@]}"; do
  corpus=$(synthetic_corpus "$size")
  # The baselines read the texts as one stream: the same bytes orvel reads, in the same order.
  find "$corpus" -type f ! -name '.*' -print0 | sort -z | xargs -0 cat > "$work/all.txt"
  rm -f "$work/orvel" "$work/coreutils" "$work/python"
  for _ in $(seq "$runs"); do
    once orvel "$orvel" wordlist "$corpus" --recursive --progress none -o "$work/w.lst"
    once coreutils bash -c "LC_ALL=C tr -cs 'A-Za-z' '\n' < '$work/all.txt' | LC_ALL=C sort | uniq -c > '$work/c.out'"
    once python python3 "$top/bench/counter.py" "$work/all.txt" "$work/p.out"
  done
  rm -f "$work/all.txt"
  o=$(median orvel 1)
  for name in orvel coreutils python; do
    t=$(median "$name" 1)
    lead=$(awk -v t="$t" -v o="$o" 'BEGIN{printf "%.1fx", t / o}')
    [ "$name" != orvel ] || lead=-
    printf '%-10s %8s %9s %9s %8d %9s\n' "$name" "$size" "$t" "$(median "$name" 2)" \
      $(( $(median "$name" 3) / 1024 )) "$lead"
  done
  if [ -n "$prev_time" ]; then
    awk -v a="$prev_time" -v b="$o" -v sa="$prev_size" -v sb="$size" \
      'BEGIN{printf "orvel time grew %.2fx from %s MB to %s MB (size grew %.2fx)\n", b / a, sa, sb, sb / sa}'
  fi
  prev_size=$size prev_time=$o
done
echo "median of $runs alternating runs; goal: orvel at least 10x faster than each baseline"
