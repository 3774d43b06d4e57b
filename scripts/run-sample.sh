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
cmake --build "$build" -j "$(nproc)" --target synchost ScribbetConduit

work=$repo/build/sample-run
rm -rf "$work"
mkdir -p "$work"
cp -r samples/document/. "$work"/
# The sample's conduit list names the libraries relative to the repository; point it at this build.
printf '%s "%s"\n' "$repo/$build/bin/libScribbetConduit.so" 'Software\Teskavo\Scribbet' > "$work/sync/conduits.txt"

export HHS_CONFIG_DIR=$work/config   # registry files and the Send To folder
export HHS_DESKTOP_DIR=$work/desktop
export HHS_DRIVE_C=$work/drive_c     # where "c:\..." paths of the settings land
export HHS_PRESENTER=scripted        # no dialogs are shown during a synchronisation

echo "== sync of the sample handheld ($work/handheld) with the sample desktop data ($work/sync) =="
status=0
"$build/bin/synchost" --sync-root "$work/sync" --handheld "$work/handheld" || status=$?

echo
echo "== after the sync =="
(cd "$work" && find handheld sync -type f | sort)
echo "synchost exit status: $status"
exit $status
