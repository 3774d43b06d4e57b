#!/usr/bin/env bash
# The long kill runs of the expense side, with their figures:
#   - the expense sync through synchost (200 transactions, then 600, each with a description of its
#     own) killed with SIGKILL at moments spread over a clean run, then clean syncs: every
#     transaction must be in TBX.DAT exactly once and marked posted on the handheld;
#   - a TBXDB2 populate through the exports, unbuffered and in buffering brackets, killed the same
#     way: each reopen must give the state of the completed calls (or brackets);
#   - the flushes an expense sync makes per posted transaction.
# Usage: bench/sync_kills/expense_kills.sh <build dir> [kills per run, default 100]
set -euo pipefail
build=${1:?usage: expense_kills.sh <build dir> [kills]}
kills=${2:-100}
bin="$build/bin"
TB_SYNC_KILL_TRIALS=$kills "$bin/tb_sync_kill_test" | grep -E "kills|PASSED|FAILED|Failure" || true
# 600 transactions: three upload batches, so kills also land between batches.
TB_SYNC_KILL_TRIALS=$kills TB_SYNC_KILL_TRANSACTIONS=600 "$bin/tb_sync_kill_test" |
  grep -E "kills|PASSED|FAILED|Failure" || true
TBX_KILL_TRIALS=$kills "$bin/tbxdb2_heal_test" --gtest_filter='Plans/PopulateKillTest.*' |
  grep -E "kills|PASSED|FAILED|Failure" || true
if [ -x "$bin/expense_upload_bench" ]; then
  "$bin/expense_upload_bench" --benchmark_counters_tabular=true
fi
