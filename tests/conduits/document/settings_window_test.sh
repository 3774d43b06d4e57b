#!/usr/bin/env bash
# The document conduit's settings dialog and its folder error box in real windows, through the
# sync manager host, under an Xvfb display of the test's own at the given screen size. The error
# box carries the longest text the conduit shows (a folder of about 230 characters): it must be
# wrapped into a box that lies whole on the screen, and Enter must close it. Screenshots of the
# dialog and of the box are kept in the artifacts folder. Skips (exit 77) without Xvfb or xdotool.
# Usage: settings_window_test.sh <synchost> <conduit library> <WxH> <artifacts folder>
set -u
host=$1 conduit=$2 screen=$3 artifacts=$4
screen_w=${screen%x*} screen_h=${screen#*x}

source "$(dirname "$0")/../../support/xvfb.sh"
start_xvfb "${screen}x24"

# A user folder of some 230 characters whose default download folder "Scribbet!" is a file, so
# the folder the dialog shows cannot be made and OK brings the error box with the longest text.
user="$work/user"
while [ ${#user} -lt 220 ]; do user="$user/Documents"; done
mkdir -p "$user" "$work/handheld" "$work/config"
: >"$user/Scribbet!"
# The settings dialog's shortcuts carry the user's name, so the folder is a user's in users.txt.
printf '1\tWindow User\t%s\n' "${user#"$work"/}" >"$work/users.txt"

start_host() {
    HHS_CONFIG_DIR="$work/config" HHS_PRESENTER=window "$host" --configure --sync-root "$work" \
        --handheld "$work/handheld" --conduit "$conduit" --user-folder "$user" --key 'Software\Test\Scribbet' \
        >"$work/host.log" 2>&1 &
    app_pid=$!
}

visible() { timeout 5 xdotool search --onlyvisible --name "$1" | head -1; }
on_screen() {
    [ "$X" -ge 0 ] && [ "$Y" -ge 0 ] && [ $((X + WIDTH)) -le "$screen_w" ] && [ $((Y + HEIGHT)) -le "$screen_h" ]
}
key() {
    timeout 5 xdotool key "$1" || fail "key $1"
    sleep 0.3
}

dialog_shown() { xdotool search --onlyvisible --name '^Change HotSync Action$' | grep -q .; }
launch "$work/host.log" dialog_shown start_host || fail "the settings dialog did not appear: $(cat "$work/host.log")"
dialog=$(visible '^Change HotSync Action$')
window_geometry "$dialog"
on_screen || fail "the settings dialog lies off the ${screen} screen: ${WIDTH}x${HEIGHT}+${X}+${Y}"
sleep 0.5
screenshot "$dialog" "$artifacts/settings_dialog.png"

# Keys go to the window under the pointer (the display has no window manager); Enter is OK.
timeout 5 xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) || fail "mousemove into the dialog"
sleep 0.3
error_box() { xdotool search --onlyvisible --name '^ERROR$' | grep -q .; }
ok_taken() { error_box || ! xdotool search --onlyvisible --name '^Change HotSync Action$' | grep -q .; }
key Return
# A loaded machine may drop the first key before the window has taken the pointer's focus; the
# key is sent again only while the dialog is still up.
wait_for 50 ok_taken || key Return
wait_for 100 error_box || fail "no error box after OK with a folder that cannot be made: $(cat "$work/host.log")"
box=$(visible '^ERROR$')
window_geometry "$box"
on_screen || fail "the error box lies off the ${screen} screen: ${WIDTH}x${HEIGHT}+${X}+${Y}"
# Wrapped to about 60 characters of the 8-point font (some 360 pixels) beside its icon.
[ "$WIDTH" -le 520 ] || fail "the error box is ${WIDTH} pixels wide: its text is not wrapped"
[ "$HEIGHT" -ge 100 ] || fail "the error box is only ${HEIGHT} pixels high for its long text"
sleep 0.5
screenshot "$box" "$artifacts/error_box.png"

timeout 5 xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) || fail "mousemove into the box"
sleep 0.2
key Return
wait_for 50 bash -c "! xdotool search --onlyvisible --name '^ERROR$' | grep -q ." || fail "Enter did not close the error box"
# The dialog comes back for another try; Esc cancels it and nothing is stored.
wait_for 100 bash -c "xdotool search --onlyvisible --name '^Change HotSync Action$' | grep -q ." ||
    fail "the settings dialog did not come back after the error box"
dialog=$(visible '^Change HotSync Action$')
window_geometry "$dialog"
timeout 5 xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) || fail "mousemove into the dialog"
sleep 0.2
key Escape
wait_for 100 bash -c "! kill -0 $app_pid" || fail "Esc did not end the settings dialog"
wait "$app_pid"
app_pid=""
grep -q "configure: result -1, confirmed 0" "$work/host.log" || fail "unexpected result: $(cat "$work/host.log")"
[ ! -e "$user/ScribbetPrefs.txt" ] || fail "a cancelled dialog stored settings"
echo "PASS: settings dialog and error box in windows at $screen"
