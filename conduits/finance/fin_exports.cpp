// The exports of the finance conduit library PMConduit (the two transfer exports are in
// fin_target.cpp).
//
// The library has no application object: its instance handle for the posting session is the
// library's load address (fin_target.cpp), and the category tables are a static layer linked in
// (platform/categories) that needs no initialisation when the library loads.
#include "conduit_frame.h"
#include "conduit_interface.h"
#include "fin_settings_dlg.h"
#include "fin_sync.h"
#include "fin_target.h"

namespace {
char g_cookie[finance::kCookiePathSize] = {};
}

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn, SyncProperties* properties) {
    conduit::ConduitFrameHooks hooks;
    hooks.prepare = [] { finance::BuildCookiePath(g_cookie); };
    hooks.work = [](const SyncProperties& props, conduit::ConduitPrefs& prefs) {
        return finance::RunFinanceSync(props, prefs, g_cookie);
    };
    hooks.workClearsOneShotBits = true;
    return conduit::RunConduitFrame(conduit::kFinanceFrameProfile, properties, hooks);
}

CONDUIT_EXPORT long GetConduitName(char* buffer, WORD size) {
    return conduit::FillConduitName(buffer, size, "Pocket Mervane");
}

CONDUIT_EXPORT DWORD GetConduitVersion() {
    return kConduitVersion;
}

CONDUIT_EXPORT long ConfigureConduit(ConduitConfig* config) {
    return conduit::RunConfigureConduit(config, conduit::kFinanceFrameProfile, RunFinanceSettingsDialog);
}
