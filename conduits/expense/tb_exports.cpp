// The exports of the expense conduit TBConduit.
#include "conduit_frame.h"
#include "conduit_interface.h"
#include "expense_settings_dlg.h"
#include "expense_sync.h"

// The progress callback is unused; the whole sync runs in RunConduitFrame with the expense profile
// and hooks.
CONDUIT_EXPORT long OpenConduit(ConduitProgressFn, SyncProperties* properties) {
    return conduit::RunConduitFrame(conduit::kExpenseFrameProfile, properties, tbconduit::ExpenseSyncHooks());
}

// Passes the display name and the caller's buffer size to FillConduitName.
CONDUIT_EXPORT long GetConduitName(char* buffer, WORD size) {
    return conduit::FillConduitName(buffer, size, "Mervane Tabrio");
}

CONDUIT_EXPORT DWORD GetConduitVersion() {
    return kConduitVersion;
}

// Configuration uses the same expense profile as the sync, with RunExpenseSettingsDialog as its
// dialog.
CONDUIT_EXPORT long ConfigureConduit(ConduitConfig* config) {
    return conduit::RunConfigureConduit(config, conduit::kExpenseFrameProfile, RunExpenseSettingsDialog);
}
