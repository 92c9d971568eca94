# Sourced by the benchmark scripts. Needs $runs (how many runs) and $work (a scratch folder).
# measure NAME COMMAND...: runs it $runs times; prints "seconds kilobytes" medians.
measure() {
  local name=$1; shift
  local times=() rss=()
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$work/t" "$@" > /dev/null 2>"$work/err" || {
      echo "bench: $name failed:" >&2; cat "$work/err" >&2; exit 1; }
    read -r t m < "$work/t"
    times+=("$t"); rss+=("$m")
  done
  local mt mr
  mt=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  mr=$(printf '%s\n' "${rss[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")
  echo "$mt $mr"
}
