#!/usr/bin/env bash
# Runs every benchmark program and script found in the bench build.
set -uo pipefail
build=${1:-build-bench}
status=0
for b in "$build"/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"; "$b" || status=1
done
for s in "$(dirname "$0")"/*.sh; do
  [ "$(basename "$s")" = run_all.sh ] && continue
  echo "== $s"; bash "$s" "$build" || status=1
done
exit $status
