#!/usr/bin/env bash
# End to end: the hits of `orvel concord` patterns and queries on the books of
# ../shared/corpora/en (when present) start at the tokens that an independent matcher finds:
# Python's re over `orvel index export` (tests/index/query_oracle.py).
# Usage: bash query_oracle_e2e.sh ORVEL_BINARY PROJECT_DIR   (exit 77: skipped)
set -euo pipefail
orvel="$1"
project="$2"
py=/usr/bin/python3
[[ -x $py ]] || py=$(command -v python3 || true)
if [[ -z $py ]]; then echo "skipped: python3 is not installed"; exit 77; fi
corpus="$project/../shared/corpora/en"
if [[ ! -f $corpus/austen-persuasion.txt || ! -f $corpus/blake-poems.txt ]]; then
  echo "skipped: the books of ../shared/corpora/en are not there"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$orvel" index build "$corpus/austen-persuasion.txt" "$corpus/blake-poems.txt" -o "$work/ix" --progress none \
  >/dev/null 2>&1
"$orvel" index export "$work/ix" >"$work/export.tsv"

# NAME @ the query @ the options @ the same as a regular expression over the spelled tokens (a
# word is [^_.#]+ and its mark; the sentence marks "." and "#" stop a hit "within s").
W='[^_.#]+'
cat >"$work/table" <<TABLE
glob @ tend* @  @ TEND[^_.#]*[_.#]
qmark @ ?ould @  @ [^_.#]OULD[_.#]
alt @ anne|wentworth @  @ (ANNE|WENTWORTH)[_.#]
regex @ [a-z]+ness @ --regex @ [A-Z]+NESS[_.#]
gap @ "the" [] "of" @  @ THE[_.]${W}[_.]OF[_.#]
span @ "captain" []{0,2} "wentworth" @  @ CAPTAIN[_.](${W}[_.]){0,2}WENTWORTH[_.#]
within @ "she" []{0,3} "not" within s @  @ SHE_(${W}_){0,3}NOT[_.#]
choice @ ("a" | "the") "little"? "lamb" @  @ (A|THE)[_.](LITTLE[_.])?LAMB[_.#]
cond @ [word="wa.*" & word!="was"] "not" @  @ (?!WAS[_.])WA[^_.#]*[_.]NOT[_.#]
TABLE
oracle_args=()
while IFS= read -r line; do
  name="${line%% @ *}"; rest="${line#* @ }"
  query="${rest%% @ *}"; rest="${rest#* @ }"
  opts="${rest%% @ *}"; rx="${rest#* @ }"
  printf '%s\t%s\t%s\n' "$name" "$query" "$opts" >>"$work/cases"
  oracle_args+=("$name=$rx")
done <"$work/table"
"$py" "$project/tests/index/query_oracle.py" "$work/export.tsv" "${oracle_args[@]}" >"$work/expected"

failed=0
while IFS=$'\t' read -r name query opts; do
  # shellcheck disable=SC2086
  "$orvel" concord "$work/ix" "$query" $opts --format tsv 2>"$work/err" </dev/null | tail -n +2 | cut -f6 | tr '\n' ' ' |
    sed 's/ $//' >"$work/got"
  want=$(grep -P "^$name\t" "$work/expected" | cut -f2)
  got=$(cat "$work/got")
  n=$(wc -w <<<"$want")
  if [[ "$got" != "$want" ]]; then
    echo "FAIL $name ($query $opts): orvel gives $(wc -w <<<"$got") starts, the oracle $n"
    diff <(tr ' ' '\n' <<<"$want") <(tr ' ' '\n' <<<"$got") | head -5
    failed=1
  elif [[ $n -eq 0 ]]; then
    echo "FAIL $name: no hits at all (a case that tests nothing)"
    failed=1
  else
    echo "ok $name: $n hits"
  fi
done <"$work/cases"
exit $failed
