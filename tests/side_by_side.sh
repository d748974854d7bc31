#!/usr/bin/env bash
# Runs independent test suites at the same time, one per core, and prints
# each one's output whole when it ends (first-named first), with how long it
# took. Each command runs in a shell of its own; give suites that use Wine a
# prefix each (ZEMTAR_WINEPREFIX), or they would share one wineserver.
#
#   source tests/side_by_side.sh
#   side_by_side "LABEL" 'COMMAND' ["LABEL" 'COMMAND' ...]   0 when all pass
side_by_side() {
  local dir labels=() pids=() i=0 status=0
  dir=$(mktemp -d /tmp/zemtar-suites-XXXXXX)
  while (($# >= 2)); do
    labels+=("$1")
    (
      start=$SECONDS
      bash -c "$2"
      rc=$?
      echo "($((SECONDS - start)) s)" >"$dir/$i.time"
      exit $rc
    ) >"$dir/$i.log" 2>&1 &
    pids+=($!)
    i=$((i + 1))
    shift 2
  done
  for i in "${!pids[@]}"; do
    local result=passed
    wait "${pids[$i]}" || { result=FAILED; status=1; }
    echo "== ${labels[$i]}"
    cat "$dir/$i.log"
    echo "== ${labels[$i]}: $result $(cat "$dir/$i.time" 2>/dev/null)"
  done
  rm -rf "$dir"
  return $status
}
