#!/usr/bin/env bash
# The sampler in a real window: starts its own Xvfb on a free display, clicks the controls at the
# positions computed from the dialog template, and checks that Enter, Esc, Tab and the arrows do
# nothing while the space bar presses the focused "Install...", that a radio button plus
# "Install..." starts that demo's setup program and that "Exit" ends the program with code 0.
# A screenshot of the window is kept in the artifacts folder. Skips (exit 77) only when Xvfb or
# xdotool is missing; every step has a time limit.
# Usage: window_test.sh <CorvanaInstallerShell> <sampler_layout> <artifacts folder>
set -u
sampler=$1 layout=$2 artifacts=$3

source "$(dirname "$0")/../support/xvfb.sh"
start_xvfb 1024x768x24

cp "$sampler" "$work/CorvanaInstallerShell"
cp -r "$(dirname "$sampler")/installers" "$work/installers"
marker="$work/marker"
start_sampler() {
    HHS_PRESENTER=window HHS_DEMO_MARKER="$marker" "$work/CorvanaInstallerShell" >"$work/sampler.log" 2>&1 &
    app_pid=$!
}

# Mapped, not merely created: clicks only reach a window that is on the screen.
find_window() { timeout 5 xdotool search --onlyvisible --name '^Corvana Palm Solutions Sampler$' | head -1 | grep -q .; }
launch "$work/sampler.log" find_window start_sampler ||
    fail "the sampler window did not appear: $(cat "$work/sampler.log")"
wid=$(timeout 5 xdotool search --onlyvisible --name '^Corvana Palm Solutions Sampler$' | head -1)
window_geometry "$wid"

timeout 10 "$layout" >"$work/layout" || fail "the layout helper failed"
read -r _ want_w want_h < <(grep '^size ' "$work/layout")
[ "$WIDTH" = "$want_w" ] && [ "$HEIGHT" = "$want_h" ] ||
    fail "window is ${WIDTH}x${HEIGHT}, the template gives ${want_w}x${want_h}"

click() {
    local id=$1 cx cy
    read -r _ cx cy < <(grep "^$id " "$work/layout") || fail "no position for control $id"
    timeout 5 xdotool mousemove $((X + cx)) $((Y + cy)) || fail "mousemove to $id"
    sleep 0.2
    timeout 5 xdotool click 1 || fail "click on $id"
}

alive() { kill -0 "$app_pid" 2>/dev/null; }
key() {
    timeout 5 xdotool key "$1" || fail "key $1"
    sleep 0.2
}

# The keyboard: keys go to the window under the pointer (the display has no window manager).
sleep 0.5
timeout 5 xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) || fail "mousemove into the window"
sleep 0.2
for k in Return Escape Tab Down Right Return; do key "$k"; done
sleep 1.5
alive || fail "a key ended the sampler: $(cat "$work/sampler.log")"
[ ! -s "$marker" ] || fail "a key started a setup program: $(cat "$marker")"
# Tab and the arrows moved nothing: the space bar presses "Install..." with "Orbit Pinball" selected.
key space
wait_for 100 grep -qx "Orbit setup ran" "$marker" || fail "space on the focused Install... did not start the Orbit setup"
sleep 1.5  # the sampler pauses one second after each install

click 1001  # "Budget Pilot"
sleep 0.5
screenshot "$wid" "$artifacts/sampler.png"

click 1  # "Install..."
wait_for 100 grep -qx "Budget Pilot setup ran" "$marker" || fail "Install did not start the Budget Pilot setup"
alive || fail "Install ended the sampler"
sleep 1.5  # the sampler pauses one second after each install

click 2  # "Exit"
wait_for 100 bash -c "! kill -0 $app_pid" || fail "Exit did not end the sampler"
wait "$app_pid"
rc=$?
app_pid=""
[ "$rc" -eq 0 ] || fail "the sampler ended with code $rc"
[ "$(cat "$marker")" = $'Orbit setup ran\nBudget Pilot setup ran' ] || fail "unexpected setup runs: $(cat "$marker")"
echo "PASS: window test"
