#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a short time on a copy of its seed corpus.
# Usage: tests/fuzz/run-all.sh <builddir>   (fails when a target crashes or finds a fault)
set -euo pipefail
build=${1:?usage: run-all.sh <builddir>}
here=$(cd "$(dirname "$0")" && pwd)
seconds=${FUZZ_SECONDS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
found=0
for corpus in "$here"/corpus/*/; do
  name=$(basename "$corpus")
  exe="$build/bin/$name"
  if [ ! -x "$exe" ]; then
    echo "fuzz: $name not built" >&2
    status=1
    continue
  fi
  found=$((found + 1))
  mkdir -p "$work/$name" "$work/$name-artifacts"
  cp -r "$corpus". "$work/$name/"
  echo "== $name (${seconds}s) =="
  if ! "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/$name-artifacts/" \
      "$work/$name" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log" >&2
    echo "fuzz: $name FAILED" >&2
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/$name.log" | tail -n 2 || true
  fi
done
[ "$found" -gt 0 ] || { echo "fuzz: no targets found" >&2; exit 1; }
exit $status
