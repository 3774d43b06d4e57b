#!/usr/bin/env bash
# The main job on bundled sample data: builds the sync manager host and the conduits, copies the
# sample handheld folder and desktop data into a fresh work folder, and runs one synchronisation
# of every conduit for the sample user, printing the HotSync log as it goes.
#
# One line per step; the output of the build and of the set-up goes to build/sample.log, which is
# printed when a step fails. JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) sets the build's parallelism,
# default: every core.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=build/sample
work=$repo/build/sample-run
log=$repo/build/sample.log
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}
mkdir -p build
: > "$log"

# Runs a command with its output in the log; on failure prints the log and stops.
quietly() {
  if ! "$@" >>"$log" 2>&1; then
    cat "$log"
    echo "failed: $* (output above, kept in $log)"
    exit 1
  fi
}

echo "== building the host and the conduits ($build, $jobs jobs; output in $log) =="
quietly bash scripts/install-deps.sh
quietly cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSUITE_BUILD_TESTS=OFF -DSUITE_BUILD_BENCH=OFF
quietly cmake --build "$build" -j "$jobs" --target synchost ScribbetConduit PMConduit make_finance_sample \
  TBConduit TBXDB2 tbx_template tbxinstall make_expense_sample

echo "== setting up the sample desktop data and handheld in $work =="
rm -rf "$work"
mkdir -p "$work"
cp -r samples/document/. "$work"/
# The finance sample: the desktop finance program's data and the posting cookie on drive C, and
# the handheld finance databases, made by the project's own code.
cp -r samples/finance/drive_c "$work"/
quietly "$build/bin/make_finance_sample" "$work/handheld"

export HHS_CONFIG_DIR=$work/config   # registry files and the Send To folder
export HHS_DESKTOP_DIR=$work/desktop
export HHS_DRIVE_C=$work/drive_c     # where "c:\..." paths of the settings land
export HHS_PRESENTER=scripted        # no dialogs are shown during a synchronisation

# The expense sample: the expense library's install folder registered (it holds the empty
# template TBX.DAT), a copy of that template on drive C as the desktop data file, and the
# handheld expense databases with the conduit's settings, made by the project's own code.
expense_key='Software\Teskavo\Tabrio'
expense_data='C:\Tabrio\TBX.DAT'
quietly "$build/bin/tbxinstall" --dir "$repo/$build/bin"
mkdir -p "$work/drive_c/Tabrio"
cp "$build/bin/TBX.DAT" "$work/drive_c/Tabrio/TBX.DAT"
quietly "$build/bin/make_expense_sample" "$work/handheld" "$expense_key" "$expense_data"
# The sample's conduit list names the libraries relative to the repository; point it at this build.
{
  printf '%s "%s"\n' "$repo/$build/bin/libScribbetConduit.so" 'Software\Teskavo\Scribbet'
  printf '%s "%s"\n' "$repo/$build/bin/libPMConduit.so" 'Software\Teskavo\PocketMervane'
  printf '%s "%s"\n' "$repo/$build/bin/libTBConduit.so" "$expense_key"
} > "$work/sync/conduits.txt"

echo "== syncing the sample handheld ($work/handheld) with the sample desktop data ($work/sync) =="
bash scripts/sample-changes.sh snapshot "$work" "$repo/build/sample-before.txt"
status=0
"$build/bin/synchost" --sync-root "$work/sync" --handheld "$work/handheld" || status=$?

echo
echo "== results =="
echo "-- transactions posted to the desktop finance program (drive_c/Mervane/posted.jnl) --"
if [ -f "$work/drive_c/Mervane/posted.jnl" ]; then tr -d '\r' < "$work/drive_c/Mervane/posted.jnl"; fi
echo
echo "-- the expense conduit's lines of the HotSync log --"
sed -n '/^.*Tabrio/p' "$work/sync/Demo/HotSync.log" | tr -d '\r' || true
echo
echo "-- what the sync changed --"
bash scripts/sample-changes.sh report "$work" "$repo/build/sample-before.txt"
echo "synchost exit status: $status"
exit $status
