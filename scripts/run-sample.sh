#!/usr/bin/env bash
# The main job on bundled sample data: builds the sync manager host and the conduits, copies the
# sample handheld folder and desktop data into a fresh work folder, and runs one synchronisation
# of every conduit for the sample user, printing the HotSync log as it goes.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
bash scripts/install-deps.sh

build=build/sample
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_BUILD_TESTS=OFF -DSUITE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target synchost ScribbetConduit PMConduit make_finance_sample

work=$repo/build/sample-run
rm -rf "$work"
mkdir -p "$work"
cp -r samples/document/. "$work"/
# The finance sample: the desktop finance program's data and the posting cookie on drive C, and
# the handheld finance databases, made by the project's own code.
cp -r samples/finance/drive_c "$work"/
"$build/bin/make_finance_sample" "$work/handheld"
# The sample's conduit list names the libraries relative to the repository; point it at this build.
{
  printf '%s "%s"\n' "$repo/$build/bin/libScribbetConduit.so" 'Software\Teskavo\Scribbet'
  printf '%s "%s"\n' "$repo/$build/bin/libPMConduit.so" 'Software\Teskavo\PocketMervane'
} > "$work/sync/conduits.txt"

export HHS_CONFIG_DIR=$work/config   # registry files and the Send To folder
export HHS_DESKTOP_DIR=$work/desktop
export HHS_DRIVE_C=$work/drive_c     # where "c:\..." paths of the settings land
export HHS_PRESENTER=scripted        # no dialogs are shown during a synchronisation

echo "== sync of the sample handheld ($work/handheld) with the sample desktop data ($work/sync) =="
status=0
"$build/bin/synchost" --sync-root "$work/sync" --handheld "$work/handheld" || status=$?

echo
echo "== after the sync =="
(cd "$work" && find handheld sync drive_c -type f | sort)
echo
echo "== transactions posted to the desktop finance program (drive_c/Mervane/posted.jnl) =="
if [ -f "$work/drive_c/Mervane/posted.jnl" ]; then tr -d '\r' < "$work/drive_c/Mervane/posted.jnl"; fi
echo "synchost exit status: $status"
exit $status
