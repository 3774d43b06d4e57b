/*
 * Drives the exported conduit entry points: RunConduitFrame walks one sync from registration to
 * the end line, calling the profile-selected log texts and the caller's prepare, work and cleanup
 * hooks in a fixed order. The settings are loaded before the work and saved after the cleanup, so
 * the work and the cleanup can change what is stored. EndSync is the one place that pairs the end
 * line with the unregistering, in the order each profile asks. FillConduitName and
 * RunConfigureConduit back the name and settings-dialog exports with the same settings loader and
 * saver.
 */
#include "conduit_frame.h"

#include <cstring>
#include <string>

#include "conduit_log.h"
#include "hhs/bounded_text.h"
#include "sync_api.h"

namespace conduit {

const ConduitFrameProfile kExpenseFrameProfile = {"Tabrio doing nothing", "Beginning Tabrio Sync",
                                                  "Ending Tabrio Sync",   true,
                                                  PrefsKind::kExpense,    kStandardPrefsDefaults};
const ConduitFrameProfile kFinanceFrameProfile = {
    "PocketMervane doing nothing", "Beginning PocketMervane Sync", "Ending PocketMervane Sync", false,
    PrefsKind::kFinance,           kStandardPrefsDefaults};
// The begin line is empty. This is the only profile that sets the two trailing fields, turning off
// registry settings and moving the end line before the unregistering.
const ConduitFrameProfile kDocumentFrameProfile = {"Scribbet! doing nothing",
                                                   "",
                                                   "ScribbetConduit",
                                                   true,
                                                   PrefsKind::kExpense,
                                                   kStandardPrefsDefaults,
                                                   false,
                                                   true};

namespace {

// The end line (20 for a result of 0, else 21) and the unregistering, in the conduit's order.
void EndSync(const ConduitFrameProfile& profile, DWORD registration, long result) {
    const int code = result == 0 ? kLogSyncEndOk : kLogSyncEndFailed;
    if (profile.endLineBeforeUnregister) LogLine(code, profile.endLine);
    SyncUnregisterConduit(registration);
    if (!profile.endLineBeforeUnregister) LogLine(code, profile.endLine);
}

}  // namespace

long RunConduitFrame(const ConduitFrameProfile& profile, const SyncProperties* properties,
                     const ConduitFrameHooks& hooks) {
    if (!properties) return -1;
    DWORD registration = 0;
    // A nonzero registration result is passed back unchanged, with nothing logged and nothing to
    // unregister.
    if (long r = SyncRegisterConduit(&registration)) return r;

    if (properties->syncType == kSyncTypeDoNothing) {
        LogLine(kLogPlain, profile.doingNothingLine);
        if (profile.endLineWhenDoingNothing) {
            EndSync(profile, registration, 0);
        } else {
            SyncUnregisterConduit(registration);
        }
        return 0;
    }

    LogLine(kLogSyncStart, profile.beginLine);
    if (hooks.prepare) hooks.prepare();

    const std::string registryKey = hhs::BoundedText(properties->registryKey, sizeof properties->registryKey);
    ConduitPrefs prefs{};
    long result = 0;
    // Without registry settings the load counts as done, so the work still runs, on
    // zero-initialised prefs.
    const PrefsLoad load =
        profile.registrySettings
            ? TryLoadConduitPrefs(prefs, profile.defaults, registryKey.c_str(), profile.prefsKind)
            : PrefsLoad::kLoaded;
    const bool loaded = load == PrefsLoad::kLoaded;
    // Settings that could not be read are never taken for defaults: the run fails with nothing done.
    if (load == PrefsLoad::kUnreadable) result = -1;
    if (loaded) {
        // An exception must not cross the library boundary into the sync manager, nor skip the
        // clean-up and the unregistering below: it ends the work as a failure.
        try {
            if (hooks.work) result = hooks.work(*properties, prefs);
        } catch (...) {
            result = -1;
        }
        // Only a finance run that returned 0 clears the bits here, and only when the work does not
        // clear them itself.
        if (profile.registrySettings && profile.prefsKind == PrefsKind::kFinance && result == 0 &&
            !hooks.workClearsOneShotBits)
            prefs.flags &= ~(kFlagDownloadAccounts | kFlagDownloadCategories);
    }
    if (hooks.cleanup) hooks.cleanup(prefs, loaded);
    // Expense saves even after a failed work; finance saves only on 0. For example, a finance
    // result of -1 stores nothing, so the one-shot bits stay set as they were loaded.
    const bool save =
        profile.registrySettings && loaded && (profile.prefsKind == PrefsKind::kExpense || result == 0);
    if (save) SaveConduitPrefs(prefs, registryKey.c_str(), profile.prefsKind);
    // The password stays in memory no longer than needed.
    std::memset(prefs.password, 0, sizeof prefs.password);

    EndSync(profile, registration, result);
    return result;
}

long FillConduitName(char* buffer, WORD size, const char* name) {
    // The size is tested before the buffer, so a null buffer with size 0 still gives 0.
    if (size == 0) return 0;
    if (!buffer) return -1;
    std::memset(buffer, 0, size);
    // The copy stops at size - 1, so the last byte stays zero. For example, size 8 with
    // "ScribbetConduit" copies "Scribbe".
    if (name) std::memcpy(buffer, name, strnlen(name, size - 1u));
    return 0;
}

long RunConfigureConduit(ConduitConfig* config, const ConduitFrameProfile& profile,
                         const SettingsDialog& dialog) {
    if (!config) return -1;
    // This is cleared before the settings load, so a -1 return always leaves it 0.
    config->confirmed = 0;
    const std::string registryKey = hhs::BoundedText(config->registryKey, sizeof config->registryKey);
    ConduitPrefs prefs{};
    if (TryLoadConduitPrefs(prefs, profile.defaults, registryKey.c_str(), profile.prefsKind) !=
        PrefsLoad::kLoaded)
        return -1;
    // The dialog edits a copy, so a cancel leaves the stored sync type untouched.
    std::int32_t syncType = config->syncType;
    if (dialog && dialog(prefs, syncType)) {
        config->confirmed = 1;
        config->syncType = syncType;
        SaveConduitPrefs(prefs, registryKey.c_str(), profile.prefsKind);
    }
    std::memset(prefs.password, 0, sizeof prefs.password);
    return 0;
}

}  // namespace conduit
