# Sourced by the benchmarks that grow a corpus: where the synthetic corpora are kept and how one
# is made (sampled from the English books by ../shared/tools/make-corpus). Needs $top; sets
# $corpora. Without the tool or the books beside the project it says so and ends the benchmark.
make_corpus=$top/../shared/tools/make-corpus
corpora=${CORPORA:-$top/../bench-corpora}
if [ ! -x "$make_corpus" ] || [ ! -d "$top/../shared/corpora/bench-en-100MB" ]; then
  echo "bench: make-corpus or the English books are not beside the project; skipping" >&2
  exit 0
fi
mkdir -p "$corpora"

# synthetic_corpus SIZE_MB: the folder of a corpus of that size, made the first time it is asked.
synthetic_corpus() {
  local corpus=$corpora/en-$1MB
  if [ ! -f "$corpus/.complete" ]; then
    rm -rf "$corpus"
    "$make_corpus" "$corpus" "$1" > /dev/null
    touch "$corpus/.complete"
  fi
  echo "$corpus"
}
