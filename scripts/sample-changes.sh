#!/usr/bin/env bash
# What one sync of the main job changed, per conduit, from the files of its work folder.
#   sample-changes.sh snapshot <work folder> <snapshot>  the files and their checksums into <snapshot>
#                                                        (and the posting journal as it was beside it)
#   sample-changes.sh report <work folder> <snapshot>    what changed since the snapshot
# Locks and the HotSync log are left out: every sync touches them.
set -euo pipefail

snapshot() {
  (cd "$1" && find handheld sync drive_c -type f ! -name .hhsync.lock ! -name HotSync.log -print0 |
    sort -z | xargs -0 -r md5sum)
}

# The files new or changed since the snapshot (paths relative to the work folder), one a line.
changed_files() {
  comm -23 <(snapshot "$1" | sort) <(sort "$2") | sed 's/^[0-9a-f]*  //'
}

# The names (without folder) of the changed files under `prefix`, joined by ", "; "nothing" for none.
names_under() {
  local prefix=$1 list
  list=$(grep -F -- "$prefix" <<<"$changed" | sed "s|^.*/||" | sort | paste -sd, - | sed 's/,/, /g' || true)
  echo "${list:-nothing}"
}

# The transactions of the posting journal written since the snapshot (its NumTx lines beyond the
# size the journal had then).
posted_since() {
  local journal=$1/drive_c/Mervane/posted.jnl before=0
  [ -f "$journal" ] || { echo 0; return; }
  [ -f "$2.posted" ] && before=$(stat -c %s "$2.posted")
  tail -c +$((before + 1)) "$journal" | tr -d '\r' | sed -n 's/^NumTx=\([0-9]*\).*/\1/p' |
    awk '{n += $1} END {print n + 0}'
}

# The changed files of the user folder that the finance program reads (QIF, text and comma-separated
# exports): not the document conduit's folders, nor the conduits' own records of what they did.
names_under_user_folder() {
  local list
  list=$(grep '^sync/Demo/' <<<"$changed" | grep -v -e '^sync/Demo/Scribbet!/' -e '^sync/Demo/ScribbetSaved/' |
    grep -v -e '/TBConduit\.[^/]*$' -e '/PMConduit\.[^/]*$' -e '/ScribbetPrefs\.txt$' | sed "s|^.*/||" | sort |
    paste -sd, - | sed 's/,/, /g' || true)
  echo "${list:-none}"
}

case ${1:-} in
  snapshot)
    snapshot "$2" >"$3"
    # The posting journal as it was, to count what the sync appends to it.
    rm -f "$3.posted"
    if [ -f "$2/drive_c/Mervane/posted.jnl" ]; then cp "$2/drive_c/Mervane/posted.jnl" "$3.posted"; fi
    ;;
  report)
    work=$2
    changed=$(changed_files "$work" "$3")
    docs='sync/Demo/Scribbet!'
    echo "documents (Scribbet!):"
    echo "  sent to the handheld: $(names_under "$docs/Sent Items/")"
    echo "  received from the handheld: $(names_under "$docs/Incoming/")"
    echo "finance (Pocket Mervane):"
    echo "  uploaded: $(posted_since "$work" "$3") transactions posted to the desktop finance program (drive_c/Mervane/posted.jnl)"
    echo "  files written for the finance program in the user folder: $(names_under_user_folder)"
    echo "  changed on the handheld: $(names_under handheld/Mervane)"
    echo "expense (Tabrio):"
    if grep -qx 'drive_c/Tabrio/TBX.DAT' <<<"$changed"; then
      echo "  received: drive_c/Tabrio/TBX.DAT, the desktop data file, changed"
    else
      echo "  received: nothing (drive_c/Tabrio/TBX.DAT unchanged)"
    fi
    echo "  changed on the handheld: $(names_under 'handheld/TB ')"
    ;;
  *)
    echo "usage: sample-changes.sh snapshot <work> | report <work> <snapshot>" >&2
    exit 2
    ;;
esac
