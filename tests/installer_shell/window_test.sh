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
SKIP=77

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIP: $tool is not installed"
        exit $SKIP
    fi
done

work=$(mktemp -d /tmp/hhs_window_XXXXXX)
xvfb_pid="" app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP  # a timeout's signal still stops Xvfb and the sampler
# The whole run stays well inside the test's time limit, so it ends (and cleans up) on its own.
deadline=$((SECONDS + 90))
fail() {
    echo "FAIL: $*"
    exit 1
}
# wait_for <tenths of a second> <command...>: true once the command succeeds; false when the
# time is up or the run's deadline has passed.
wait_for() {
    local tries=$1
    shift
    for ((i = 0; i < tries && SECONDS < deadline; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# A display of its own: Xvfb picks a free number and tells it through descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for 100 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -1 "$work/display")"
wait_for 50 timeout 5 xdotool getdisplaygeometry || fail "display $DISPLAY does not answer"

cp "$sampler" "$work/CorvanaInstallerShell"
cp -r "$(dirname "$sampler")/installers" "$work/installers"
marker="$work/marker"
HHS_PRESENTER=window HHS_DEMO_MARKER="$marker" "$work/CorvanaInstallerShell" >"$work/sampler.log" 2>&1 &
app_pid=$!

# Mapped, not merely created: clicks only reach a window that is on the screen.
find_window() { timeout 5 xdotool search --onlyvisible --name '^Corvana Palm Solutions Sampler$' | head -1 | grep -q .; }
wait_for 150 find_window || fail "the sampler window did not appear: $(cat "$work/sampler.log")"
wid=$(timeout 5 xdotool search --onlyvisible --name '^Corvana Palm Solutions Sampler$' | head -1)
geometry=$(timeout 5 xdotool getwindowgeometry --shell "$wid") || fail "no geometry for window $wid"
X="" Y="" WIDTH="" HEIGHT=""
eval "$(grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$' <<<"$geometry")"
[ -n "$X" ] && [ -n "$Y" ] && [ -n "$WIDTH" ] && [ -n "$HEIGHT" ] || fail "unreadable geometry: $geometry"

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
mkdir -p "$artifacts"
if command -v import >/dev/null 2>&1; then
    timeout 10 import -window "$wid" "$artifacts/sampler.png" || echo "note: screenshot failed"
elif command -v xwd >/dev/null 2>&1; then
    timeout 10 xwd -id "$wid" -silent -out "$artifacts/sampler.xwd" || echo "note: screenshot failed"
fi
[ -f "$artifacts/sampler.png" ] && echo "screenshot: $artifacts/sampler.png"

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
