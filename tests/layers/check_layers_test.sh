#!/usr/bin/env bash
# The layer check on copies of the tree with faults planted in them: each fault must fail the
# check and be named with its file and its include; the faultless copy must pass.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
check="$root/script/check-layers"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
fresh_copy() {
  rm -rf "$work/src"
  cp -R "$root/src" "$work/src"
}
# expect NAME STATUS TEXT...: the check on the copy exits with STATUS and prints every TEXT.
expect() {
  local name=$1 want=$2
  shift 2
  local out status
  out=$("$check" "$work/src" 2>&1)
  status=$?
  if [ "$status" -ne "$want" ]; then
    echo "FAIL $name: exit $status, expected $want"
    echo "$out"
    failures=$((failures + 1))
    return
  fi
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$out"; then
      echo "FAIL $name: no line with: $text"
      echo "$out"
      failures=$((failures + 1))
      return
    fi
  done
  echo "ok   $name"
}

fresh_copy
expect "the tree as it is" 0 "keep to util model protocol"

fresh_copy
echo '#include "commands/driver.hpp"' >>"$work/src/util/base64.hpp"
expect "a backward include" 1 \
  "$work/src/util/base64.hpp:" 'includes "commands/driver.hpp", but util/ may include only folders below it'

fresh_copy
echo '#include <store/project_store.hpp>' >>"$work/src/model/run.cpp"
expect "a backward include in angle brackets" 1 \
  "$work/src/model/run.cpp:" 'includes <store/project_store.hpp>, but model/'

fresh_copy
echo '#include "store/ids.hpp"' >>"$work/src/settings/resolve.cpp"
expect "two folders that include each other" 1 \
  "$work/src/settings/resolve.cpp:" "settings/ and store/ include each other"

fresh_copy
echo '#include <gtk/gtk.h>' >>"$work/src/app/state.cpp"
echo '  #  include <webkit2/webkit2.h>' >>"$work/src/commands/driver.cpp"
expect "the toolkit outside the shell" 1 \
  "$work/src/app/state.cpp:" "includes <gtk/gtk.h>, but only shell/ may include" \
  "$work/src/commands/driver.cpp:" "includes <webkit2/webkit2.h>"

fresh_copy
mkdir -p "$work/src/shell"
printf '#include <gtk/gtk.h>\n#include <glib-object.h>\n#include "commands/router.hpp"\n' >"$work/src/shell/window.cpp"
expect "the toolkit and the router in the shell" 0

fresh_copy
mkdir -p "$work/src/cdp"
echo '#include "util/result.hpp"' >"$work/src/cdp/connection.hpp"
expect "a folder outside the order" 1 "cdp/: the folder cdp is not one of the floors"

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
