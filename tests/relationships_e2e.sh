#!/usr/bin/env bash
# End to end: the joint frequencies of `orvel relationships` equal an independent count of the
# same pairs (tests/index/relationship_pairs.py, a Python Counter over `orvel index export`), for
# both sides and the right only, stopping at sentences and at nothing but the ends of texts.
# Every pair is listed (--any with the minimums at 0), so the two sets of pairs must be equal.
# Usage: bash relationships_e2e.sh ORVEL_BINARY PROJECT_DIR   (exit 77: skipped)
set -euo pipefail
orvel="$1"
project="$2"
corpus="${ORVEL_CORPORA:-$project/../shared/corpora}/en"
if [[ ! -d "$corpus" ]]; then echo "skipped: $corpus is not there"; exit 77; fi
if ! command -v python3 >/dev/null; then echo "skipped: python3 is not installed"; exit 77; fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$orvel" index build "$corpus" --progress none -o "$work/ix" 2>/dev/null
"$orvel" index export "$work/ix" --format tsv --progress none >"$work/tokens.tsv"
# The count below trusts the exported stream: each text's tokens follow one another. (An export
# whose two printing threads shared one read cache once mixed the tokens of two texts.)
changes=$(awk -F'\t' 'NR > 1 && $2 != last { n++ } { last = $2 } END { print n - 1 }' "$work/tokens.tsv")
texts=$(awk -F'\t' 'NR > 1 { seen[$2] = 1 } END { print length(seen) }' "$work/tokens.tsv")
if [[ $changes -ne $((texts - 1)) || $texts -lt 2 ]]; then
  echo "the exported token stream interleaves its $texts texts ($changes changes of text)"
  exit 1
fi

check() {  # check NAME ORVEL-OPTIONS -- SCRIPT-OPTIONS
  local name=$1; shift
  local ours=() theirs=()
  while [[ $1 != -- ]]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  "$orvel" relationships "$work/ix" -o "$work/$name.lst" --progress none --any --min-joint 3 "${ours[@]}" 2>/dev/null
  "$orvel" show "$work/$name.lst" --view relationships --format tsv |
    awk -F'\t' 'NR > 1 { print $2 "\t" $4 "\t" $8 }' | LC_ALL=C sort >"$work/$name.ours"
  python3 "$project/tests/index/relationship_pairs.py" "$work/tokens.tsv" --min-joint 3 "${theirs[@]}" 2>/dev/null |
    LC_ALL=C sort >"$work/$name.theirs"
  local n
  n=$(wc -l <"$work/$name.ours")
  if [[ $n -lt 1000 ]]; then echo "$name: only $n pairs: the corpus is not what the test expects"; exit 1; fi
  if ! diff -q "$work/$name.ours" "$work/$name.theirs" >/dev/null; then
    echo "$name: the pairs or joint frequencies differ from the independent count (ours < > theirs):"
    diff "$work/$name.ours" "$work/$name.theirs" | head -20
    exit 1
  fi
  echo "$name: $n pairs agree"
}

check both-sentence --span 5 -- --span 5 --stop-at 2
check right-none --span 4 --right-only --stop-at none -- --span 4 --right-only --stop-at 0
check both-any-boundary --span 3 --stop-at punctuation --omit-same-word -- --span 3 --stop-at 1 --omit-same-word
