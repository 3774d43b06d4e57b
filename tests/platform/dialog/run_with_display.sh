#!/usr/bin/env bash
# Runs a test program under an Xvfb display of its own (skip code 77 without Xvfb or xdotool).
# Usage: run_with_display.sh <program> [arguments...]
set -u
source "$(dirname "$0")/../../support/xvfb.sh"
start_xvfb 1024x768x24
"$@"
