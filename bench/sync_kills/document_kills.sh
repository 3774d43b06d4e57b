#!/usr/bin/env bash
# The document sync kill run at length: synchost with the document conduit, one large document
# and many small ones, killed with SIGKILL at moments spread over a whole synchronisation, each
# kill followed by a clean synchronisation and a check that every document is on the handheld
# once under its own name, moved to "Sent Items", received once, and that no temporary file or
# change log is left. Prints "document sync kills: trials T, killed K, harmed H".
#
# usage: bench/sync_kills/document_kills.sh [build dir] [trials] [large document KB] [small documents]
# defaults: build/dev 120 4096 40
#
# Figures (a 4 MB and 40 small documents, a machine loaded by other builds): 120 trials, 99 killed
# mid-sync, 0 harmed; 120 trials, 113 killed, 0 harmed.
set -euo pipefail
build=${1:-build/dev}
test_binary="$build/bin/doc_kill_test"
[ -x "$test_binary" ] || { echo "no $test_binary: build the doc_kill_test target first" >&2; exit 2; }
DOC_KILL_TRIALS=${2:-120} DOC_KILL_LARGE_KB=${3:-4096} DOC_KILL_SMALL=${4:-40} \
  "$test_binary" --gtest_brief=1 | grep -E "document sync kills|Failure|FAILED|^  " || true
