#!/usr/bin/env bash
# Reading many small texts from one zip archive against the same texts as files of a folder, in
# the same invocation: a word list of N tiny texts (default 10,000) made both ways, each RUNS
# times (default 3). Prints the median wall time and peak memory of each and, last, the ratio
# zip / folder (about 1 when the archive is opened once for all its entries).
# Usage: bench/zip_entries.sh [N] [RUNS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
n=${1:-10000}
runs=${2:-3}
orvel=${ORVEL:-$top/build/orvel}
[ -x "$orvel" ] || "$top/scripts/setup" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" "$n" <<'PY'
import os, sys, zipfile
work, n = sys.argv[1], int(sys.argv[2])
os.makedirs(f"{work}/folder")
with zipfile.ZipFile(f"{work}/texts.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(n):
        text = f"text {i} of the set: the quick brown fox jumps over the lazy dog number {i % 97}\n"
        z.writestr(f"t{i:06d}.txt", text)
        with open(f"{work}/folder/t{i:06d}.txt", "w") as f:
            f.write(text)
PY

# measure NAME PATH: prints "seconds cpu-seconds kilobytes", the medians of $runs runs (wall
# time, user + system time, peak memory). On a busy machine the CPU time is the steadier figure.
median() { sort -g | sed -n "$(( (runs + 1) / 2 ))p"; }
measure() {
  local times=() cpus=() rss=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %U %S %M' -o "$work/t" "$orvel" wordlist "$2" -o "$work/$1.lst" --progress none \
      2>"$work/err" >/dev/null || { echo "bench: $1 failed:" >&2; cat "$work/err" >&2; exit 1; }
    read -r t u s m < "$work/t"
    times+=("$t"); cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')"); rss+=("$m")
  done
  echo "$(printf '%s\n' "${times[@]}" | median) $(printf '%s\n' "${cpus[@]}" | median) $(printf '%s\n' "${rss[@]}" | median)"
}

# Alternated, so that a burst of load on the machine falls on both.
zts=() zcs=() zms=() fts=() fcs=() fms=()
for _ in $(seq "$runs"); do
  read -r t c m < <(runs=1 measure zip "$work/texts.zip"); zts+=("$t"); zcs+=("$c"); zms+=("$m")
  read -r t c m < <(runs=1 measure folder "$work/folder"); fts+=("$t"); fcs+=("$c"); fms+=("$m")
done
zt=$(printf '%s\n' "${zts[@]}" | median); zc=$(printf '%s\n' "${zcs[@]}" | median); zm=$(printf '%s\n' "${zms[@]}" | median)
ft=$(printf '%s\n' "${fts[@]}" | median); fc=$(printf '%s\n' "${fcs[@]}" | median); fm=$(printf '%s\n' "${fms[@]}" | median)
"$orvel" show "$work/zip.lst" --format tsv > "$work/zip.tsv"
"$orvel" show "$work/folder.lst" --format tsv > "$work/folder.tsv"
cmp -s "$work/zip.tsv" "$work/folder.tsv" || { echo "bench: the two word lists differ" >&2; exit 1; }
echo "texts: $n tiny texts, word list made $runs times each way (medians)"
printf 'zip archive: %8.2f s wall %8.2f s CPU %8d KB\n' "$zt" "$zc" "$zm"
printf 'folder:      %8.2f s wall %8.2f s CPU %8d KB\n' "$ft" "$fc" "$fm"
awk -v z="$zt" -v f="$ft" 'BEGIN { printf "zip / folder wall-time ratio: %.2f\n", (f > 0 ? z / f : 0) }'
awk -v z="$zc" -v f="$fc" 'BEGIN { printf "zip / folder CPU-time ratio: %.2f\n", (f > 0 ? z / f : 0) }'
