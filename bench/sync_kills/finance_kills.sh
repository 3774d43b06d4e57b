#!/usr/bin/env bash
# Long kill run of the finance upload: the CI kill test (tests/conduits/finance/fin_kill_test.cpp)
# with many trials per mode (QIF file appended to, a new QIF file each sync, and posting session;
# 300 transactions each with its own memo, SIGKILL at moments spread over a whole sync through the sync manager host, clean syncs
# after), then the flushes per uploaded transaction of 1,000 transactions (fin_upload_bench),
# counted by the file layer's double and cross-checked with strace over the whole process.
#
#   bench/sync_kills/finance_kills.sh [build folder] [trials per mode]
# (defaults: build/dev, 100). Prints one line of figures per mode.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/dev}"
trials="${2:-100}"
bin="$build/bin"
for program in fin_kill_test fin_upload_bench synchost; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program: build it first" >&2; exit 2; }
done

echo "== kill trials: $trials per mode"
FIN_KILL_TRIALS="$trials" "$bin/fin_kill_test" --gtest_brief=1 2>&1 | grep -E "^finance kill trials|FAILED|PASSED" || true

echo "== flushes per uploaded transaction (1,000 transactions, 3 syncs each)"
"$bin/fin_upload_bench" --benchmark_counters_tabular=true 2>/dev/null | grep -E "BM_|Benchmark"

if command -v strace >/dev/null; then
  echo "== cross-check: fsync and fdatasync calls of the whole process (strace -f -c)"
  counts=$(mktemp)
  trap 'rm -f "$counts"' EXIT
  for format in 0 3; do
    strace -f -c -e trace=fsync,fdatasync -o "$counts" \
      "$bin/fin_upload_bench" --benchmark_filter="format:$format/transactions:1000/" >/dev/null 2>&1
    # The calls column of each traced call (the errors column before the name may be empty).
    calls=$(awk '$NF=="fsync" || $NF=="fdatasync" {c += $4} END {print c + 0}' "$counts")
    echo "format $format: ${calls:-0} calls for 3 syncs of 1,000 transactions" \
      "($(awk -v c="${calls:-0}" 'BEGIN {printf "%.3f", c / 3000}') per transaction, setup included)"
  done
fi
