#!/usr/bin/env bash
# Runs a test program under an Xvfb display of its own (skip code 77 without Xvfb or xdotool).
# Other test runs on this machine start X servers at the same time and a display is now and then
# lost; a failed run is repeated on a new display, at most three times, so a real failure still
# fails.
# Usage: run_with_display.sh <program> [arguments...]
set -u
source "$(dirname "$0")/../../support/xvfb.sh"
for attempt in 1 2 3; do
    start_xvfb 1024x768x24
    "$@" && exit 0
    echo "note: attempt $attempt failed"
done
exit 1
