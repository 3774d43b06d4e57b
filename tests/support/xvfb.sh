# Shared by the tests that drive real windows: sourced, it checks for Xvfb and xdotool (exit 77,
# the tests' skip code, when one is missing), makes a work folder, and offers:
#   start_xvfb <WxHxD>     a display of the test's own (Xvfb picks a free number); sets DISPLAY
#   launch <log> <ready> <start>  starts a program and waits until it is ready, on a new display
#                          when the program found none
#   wait_for <tenths> cmd  true once the command succeeds within the time or the run's deadline
#   fail <text>            prints FAIL and ends the test
#   window_geometry <wid>  sets X Y WIDTH HEIGHT of a window
#   screenshot <wid> <png> keeps a picture of a window (a note when no tool can take it)
# On exit it stops the program in $app_pid (when set) and Xvfb, and removes the work folder.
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
trap 'exit 1' TERM INT HUP  # a timeout's signal still stops Xvfb and the program
# The whole run stays well inside the test's time limit, so it ends (and cleans up) on its own.
deadline=$((SECONDS + 90))
fail() {
    echo "FAIL: $*"
    exit 1
}
wait_for() {
    local tries=$1
    shift
    for ((i = 0; i < tries && SECONDS < deadline; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}
start_xvfb() {
    xvfb_screen=$1
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 100 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(head -1 "$work/display")"
    wait_for 50 timeout 5 xdotool getdisplaygeometry || fail "display $DISPLAY does not answer"
}
# launch <log> <ready check> <start command>: runs the start command (which sets app_pid) and
# waits until the ready check succeeds. Other test runs on this machine start their own X servers
# at the same time, and now and then the program finds no display; it is then started again on a
# new display, at most three times.
launch() {
    local log=$1 ready=$2 start=$3
    for attempt in 1 2 3; do
        $start
        wait_for 150 "$ready" && return 0
        grep -q "display cannot be opened" "$log" 2>/dev/null || return 1
        echo "note: no display for the program (attempt $attempt); starting a new one"
        kill "$app_pid" 2>/dev/null
        wait "$app_pid" 2>/dev/null
        app_pid=""
        start_xvfb "$xvfb_screen"
    done
    return 1
}
window_geometry() {
    local geometry
    geometry=$(timeout 5 xdotool getwindowgeometry --shell "$1") || fail "no geometry for window $1"
    X="" Y="" WIDTH="" HEIGHT=""
    eval "$(grep -E '^(X|Y|WIDTH|HEIGHT)=[0-9]+$' <<<"$geometry")"
    [ -n "$X" ] && [ -n "$Y" ] && [ -n "$WIDTH" ] && [ -n "$HEIGHT" ] || fail "unreadable geometry: $geometry"
}
screenshot() {
    mkdir -p "$(dirname "$2")"
    if command -v import >/dev/null 2>&1; then
        timeout 10 import -window "$1" "$2" || echo "note: screenshot failed"
    elif command -v xwd >/dev/null 2>&1; then
        timeout 10 xwd -id "$1" -silent -out "${2%.png}.xwd" || echo "note: screenshot failed"
    fi
    [ -f "$2" ] && echo "screenshot: $2"
}
