#!/usr/bin/env bash
# The viewer's concordance of a very frequent word on the large English corpus: the answer must
# carry one page of lines and a few numbers a text for the dispersion plot, never every hit.
# Builds the corpus's index once (kept in INDEX_DIR for later runs), serves it with `orvel serve`
# and times over HTTP with curl (median of RUNS runs, each on a fresh server):
#   open         the first concordance of the fresh server (opens the index), a rare word;
#   first page   `the` (about a million hits), the index open: the goal is under 0.3 s;
#   later page   lines 500,001 to 500,100 of it;
#   sorted R1    its first page sorted by the word to the right.
# Beside each, the bytes of the answer.
# Usage: bench/viewer_concord.sh [CORPUS_DIR] [RUNS] [INDEX_DIR]
#        (defaults: ../shared/corpora/bench-en-100MB, 3, /tmp/orvel-bench-en100)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$top/../shared/corpora/bench-en-100MB}
runs=${2:-3}
index_dir=${3:-/tmp/orvel-bench-en100}
orvel=${ORVEL:-$top/build/orvel}
word=${WORD:-the}
if [ ! -d "$corpus" ]; then
  echo "bench: corpus $corpus not found; skipping" >&2
  exit 0
fi
command -v curl >/dev/null || { echo "bench: curl is needed" >&2; exit 1; }
[ -x "$orvel" ] || "$top/scripts/setup" >&2
work=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

# The index lies inside the served folder (the viewer reads nothing through links out of it).
mkdir -p "$index_dir"
if [ ! -f "$index_dir/en100.tokens" ]; then
  echo "bench: building the index of $corpus in $index_dir (once) ..." >&2
  "$orvel" index build "$corpus" --recursive -o "$index_dir/en100" --progress none >/dev/null
fi

start_server() {
  "$orvel" serve "$index_dir" --port 0 --progress none > "$work/serve.out" 2>"$work/serve.err" &
  server=$!
  for _ in $(seq 200); do
    grep -q 'http://' "$work/serve.out" 2>/dev/null && break
    sleep 0.05
  done
  url=$(sed -n 's/.* at \(http:[^ ]*\)$/\1/p' "$work/serve.out")
  base=${url%%/\?*}
  token=${url##*token=}
}
stop_server() { kill -INT "$server"; wait "$server" 2>/dev/null || true; server=; }
# get PATH_AND_QUERY FILE: appends "seconds bytes" of the answer to FILE; fails on an error status.
get() { curl -sf -o /dev/null -w '%{time_total} %{size_download}\n' "$base$1&token=$token" >> "$2"; }
median() { cut -d' ' -f"$1" | sort -n | sed -n "$(( (runs + 1) / 2 ))p"; }

for f in open first later r1; do : > "$work/$f"; done
for _ in $(seq "$runs"); do
  start_server
  get "/api/concord?index=en100&q=zebra&limit=100" "$work/open"
  get "/api/concord?index=en100&q=$word&limit=100" "$work/first"
  get "/api/concord?index=en100&q=$word&offset=500000&limit=100" "$work/later"
  get "/api/concord?index=en100&q=$word&sort=R1&limit=100" "$work/r1"
  stop_server
done

hits=$(start_server; curl -sf "$base/api/concord?index=en100&q=$word&limit=1&token=$token" |
       python3 -c 'import json, sys; d = json.load(sys.stdin); print(d["total"], d["texts_with_hits"])'; stop_server)
printf 'corpus: %s; "%s": %s hits in %s texts; median of %d runs, each on a fresh server\n' \
       "$corpus" "$word" "${hits% *}" "${hits#* }" "$runs"
printf '%-44s %8s s %10s bytes\n' "open (first concordance, opens the index)" "$(median 1 < "$work/open")" "$(median 2 < "$work/open")"
printf '%-44s %8s s %10s bytes\n' "first page of \"$word\" (goal < 0.3 s)" "$(median 1 < "$work/first")" "$(median 2 < "$work/first")"
printf '%-44s %8s s %10s bytes\n' "a later page (offset 500,000)" "$(median 1 < "$work/later")" "$(median 2 < "$work/later")"
printf '%-44s %8s s %10s bytes\n' "first page sorted by R1" "$(median 1 < "$work/r1")" "$(median 2 < "$work/r1")"
