// The frame every OpenConduit of the three conduits runs, and the shared parts of the expense and
// finance conduits' other exports.
//
// OpenConduit:
//   1. register with the sync manager; a failure is returned at once, nothing logged;
//   2. sync type 6: log the do-nothing line (-1), unregister, and (expense only) log the end line
//      (20); return 0 - no settings are read or stored;
//   3. log the start line (19);
//   4. prepare (finance: the posting cookie path);
//   5. load the settings; when the key cannot be opened the loader logs its line (8) and the frame
//      goes to step 8 with the result 0; when the hive cannot be read (anything but a missing key
//      or value) the loader logs which and why (8) and the frame goes to step 8 with the result -1;
//   6. do the work, which gives 0, -1 or a sync manager error and logs its own lines (an
//      exception thrown by the work counts as -1);
//   7. finance: on success clear the one-shot bits 0x10 and 0x20 (the expense work clears them
//      itself once its passes have run);
//   8. clean up; when the settings were loaded save them (finance: only after a success);
//   9. unregister, then log the end line with 20 when the result is 0, else 21; return it.
// The document conduit keeps its settings in a file of its own, so the frame reads and stores no
// registry settings for it (steps 5, 7 and the saving in 8 fall away), and it logs its end line
// before it unregisters, on the do-nothing path as well.
#pragma once
#include <functional>

#include "conduit_interface.h"
#include "conduit_prefs.h"

namespace conduit {

struct ConduitFrameProfile {
    const char* doingNothingLine;  // "Tabrio doing nothing"
    const char* beginLine;         // "Beginning Tabrio Sync"
    const char* endLine;           // "Ending Tabrio Sync"
    bool endLineWhenDoingNothing;  // expense: true
    PrefsKind prefsKind;           // expense: with "_MODTIME"; finance: saves only after a success
    PrefsDefaults defaults;
    bool registrySettings = true;          // document: false
    bool endLineBeforeUnregister = false;  // document: true
};

// Frame profiles of the three conduits.
extern const ConduitFrameProfile kExpenseFrameProfile;
extern const ConduitFrameProfile kFinanceFrameProfile;
extern const ConduitFrameProfile kDocumentFrameProfile;

struct ConduitFrameHooks {
    std::function<void()> prepare;                                   // step 4 (may be empty)
    std::function<long(const SyncProperties&, ConduitPrefs&)> work;  // step 6
    std::function<void(ConduitPrefs&, bool prefsLoaded)> cleanup;    // step 8, before the save
    // Finance: the work clears the one-shot bits itself at the steps that finished their
    // downloads, so a run that returns 0 without them (nothing asked, or a step skipped) keeps
    // the user's request; step 7 is then left out.
    bool workClearsOneShotBits = false;
};

// Runs the frame. A null `properties` gives -1 before anything else.
long RunConduitFrame(const ConduitFrameProfile& profile, const SyncProperties* properties,
                     const ConduitFrameHooks& hooks);

// GetConduitName: zero-fills the first `size` bytes and copies at most size - 1 characters of
// `name`; a size of 0 writes nothing. Returns 0 (-1 for a null buffer with a size).
long FillConduitName(char* buffer, WORD size, const char* name);

// The settings dialog of ConfigureConduit: shows the settings and the sync type, returns TRUE
// when the user confirmed, with the new values in `prefs` and `syncType` (0 run, 6 do nothing).
using SettingsDialog = std::function<bool(ConduitPrefs& prefs, std::int32_t& syncType)>;

// ConfigureConduit: sets +516 to 0; loads the settings from the key at +256 (failure: -1); shows
// the dialog; on confirmation sets +516 to 1 and +520 to the new sync type and saves the settings.
// Returns 0 after confirmation and after cancel alike.
long RunConfigureConduit(ConduitConfig* config, const ConduitFrameProfile& profile,
                         const SettingsDialog& dialog);

}  // namespace conduit
