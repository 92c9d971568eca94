#!/usr/bin/env bash
# scripts/check-layers on copies of the sources: the tree as it is passes; an include that runs
# upward (a lower folder naming a higher one's header, the library naming the program's, a path
# through "..") fails naming the file, the line and the header; includes downward or within a
# folder pass; a folder missing from the library order fails.
# Usage: bash layers_check.sh ORVEL_BINARY PROJECT_DIR   (the program is not used)
set -euo pipefail
project="$2"
check="$project/scripts/check-layers"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# fresh: a copy of the tree's CMakeLists.txt and src/ in $work/tree.
fresh() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  cp "$project/CMakeLists.txt" "$work/tree/"
  cp -r "$project/src" "$work/tree/"
}
# plant FILE LINE: LINE added at the end of src/FILE.
plant() { printf '%s\n' "$2" >> "$work/tree/src/$1"; }
# expect_fail WHAT MESSAGE: the check fails and says MESSAGE.
expect_fail() {
  local out
  if out=$("$check" "$work/tree" 2>&1); then fail "$1: passed"; fi
  grep -qF -- "$2" <<<"$out" || fail "$1: no \"$2\" in: $out"
  echo "ok: $1 fails"
}
expect_pass() {
  local out
  out=$("$check" "$work/tree" 2>&1) || fail "$1: failed: $out"
  echo "ok: $1 passes"
}

fresh
expect_pass "the tree as it is"

fresh
plant platform/errors.h '#include "viewer/viewer_server.h"'
expect_fail "platform including the viewer" 'src/platform/errors.h:'
expect_fail "platform including the viewer, named" 'platform/ includes "viewer/viewer_server.h"'

fresh
line=$(( $(wc -l < "$work/tree/src/text/chosen_files.h") + 1 ))
plant text/chosen_files.h '  #  include "wordlist/holder.h"  // spaced'
expect_fail "text including word lists" "src/text/chosen_files.h:$line: text/ includes \"wordlist/holder.h\""

fresh
plant wordlist/holder.h '#include "cli/cli_common.h"'
expect_fail "the library including the program" 'wordlist/ includes "cli/cli_common.h"'

fresh
plant index/index_handler.h '#include "../viewer/x.h"'
expect_fail "a path through .." '"../viewer/x.h"'

fresh
plant viewer/viewer_server.h '#include "platform/errors.h"'
plant viewer/viewer_server.h '#include "viewer/confine.h"'
plant viewer/viewer_server.h '#include <string>'
plant cli/main.cpp '#include "viewer/viewer_server.h"'
expect_pass "downward and same-folder includes"

fresh
mkdir "$work/tree/src/extra"
expect_fail "a folder not in the library order" 'src/extra/ is not in the library order'
