#!/usr/bin/env bash
# Every test name must be the same on every run, so `ctest -R` and rerunning one failed case work:
# no printed parameter bytes and no bare case index (a parameterised test without a name generator).
# Usage: check_test_names.sh <build dir>
set -uo pipefail
names=$(ctest --test-dir "$1" -N | sed -n 's/^ *Test *#[0-9]*: //p')
bad=$(printf '%s\n' "$names" | grep -E 'byte object|GetParam|/[0-9]+$' || true)
if [ -n "$bad" ]; then
    echo "test names that change between runs or only count cases (give the suite a name generator):"
    printf '%s\n' "$bad"
    exit 1
fi
echo "$(printf '%s\n' "$names" | grep -c .) test names, all stable"
