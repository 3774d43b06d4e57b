// A power cut anywhere in a run of settings saves: the saves into a settings folder not made yet
// (nor the folder above it) are recorded once by the crash-state file system, then each sampled cut's crash
// state is written back and the settings are loaded again. Every key whose save had returned must load, with
// that save's values or those of a save still in flight, never older ones, a mix or a hive that does not
// read. SUITE_LONG_SWEEPS=1 sweeps many more cuts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "conduit_prefs.h"
#include "crash_file_system.h"
#include "registry_api.h"
#include "sync_host.h"

namespace {

struct Save {
    const char* key;
    conduit::PrefsKind kind;
    int version;        // the save's values are "path <version>" and flags <version>
    std::size_t acked;  // log position when SaveConduitPrefs had returned
};

constexpr const char* kExpenseKey = "Software\\Teskavo\\Tabrio";
constexpr const char* kFinanceKey = "Software\\Mervane\\Pocket Conduit";

std::string PathOf(int version) {
    return "C:\\Data\\path " + std::to_string(version) + "\\";
}

class PrefsCrashSweep : public ::testing::TestWithParam<hhs::CrashMode> {
protected:
    void SetUp() override {
        ASSERT_FALSE(config_.path().empty());
        const char* old = std::getenv("HHS_CONFIG_DIR");
        if (old) oldConfig_ = old;
        hadConfig_ = old != nullptr;
        // The settings folder is made by the first save, with the folder above it.
        setenv("HHS_CONFIG_DIR", (config_.path() + "/home/settings").c_str(), 1);
        hhs::sync::ConfigureSession({});
        hhs::sync::ClearLogLines();
    }
    void TearDown() override {
        if (hadConfig_)
            setenv("HHS_CONFIG_DIR", oldConfig_.c_str(), 1);
        else
            unsetenv("HHS_CONFIG_DIR");
    }

    static bool MakeKey(const char* path) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }

    static bool SaveVersion(const Save& save) {
        conduit::ConduitPrefs prefs{};
        conduit::CopyField(prefs.outputPath, sizeof prefs.outputPath, PathOf(save.version).c_str());
        conduit::CopyField(prefs.password, sizeof prefs.password,
                           ("pw" + std::to_string(save.version)).c_str());
        prefs.flags = static_cast<DWORD>(save.version);
        return conduit::SaveConduitPrefs(prefs, save.key, save.kind);
    }

    hhs::CrashSweepFolder config_;
    std::string oldConfig_;
    bool hadConfig_ = false;
};

TEST_P(PrefsCrashSweep, EverySavedKeyLoadsItsLastSaveOrALaterOne) {
    const hhs::CrashMode& mode = GetParam();
    hhs::CrashFileSystem crash(config_.path());
    ASSERT_TRUE(crash.Start());
    std::vector<Save> saves;
    {
        hhs::ScopedFileSystem use(crash);
        ASSERT_TRUE(MakeKey(kExpenseKey));
        ASSERT_TRUE(MakeKey(kFinanceKey));
        for (int version = 1; version <= 8; ++version) {
            const bool expense = version % 3 != 0;
            Save save{expense ? kExpenseKey : kFinanceKey,
                      expense ? conduit::PrefsKind::kExpense : conduit::PrefsKind::kFinance, version, 0};
            ASSERT_TRUE(SaveVersion(save));
            save.acked = crash.Now();
            saves.push_back(save);
        }
    }

    const int draws = mode.data == hhs::CrashData::kTorn ? 3 : 1;
    const std::vector<std::size_t> cuts = crash.Cuts(hhs::SweepCutCount(60, 1000), 0x9F);
    for (std::size_t cut : cuts)
        for (int draw = 0; draw < draws; ++draw) {
            const std::uint64_t seed = 0x9F00u + static_cast<std::uint64_t>(draw);
            SCOPED_TRACE("cut " + std::to_string(cut) + " of " + std::to_string(crash.Now()) + ", " +
                         mode.label + ", seed " + std::to_string(seed));
            std::string error;
            ASSERT_TRUE(crash.Materialise(cut, mode, seed, config_.path(), &error)) << error;
            for (const char* key : {kExpenseKey, kFinanceKey}) {
                SCOPED_TRACE(key);
                // The oldest version this key may show: its last save that had returned.
                int oldest = 0;
                conduit::PrefsKind kind = conduit::PrefsKind::kExpense;
                for (const Save& save : saves)
                    if (std::strcmp(save.key, key) == 0) {
                        kind = save.kind;
                        if (save.acked <= cut) oldest = save.version;
                    }
                conduit::ConduitPrefs prefs{};
                hhs::sync::ClearLogLines();
                const BOOL loaded =
                    conduit::LoadConduitPrefs(prefs, conduit::kStandardPrefsDefaults, key, kind);
                if (oldest == 0) continue;  // nothing of it was promised yet
                ASSERT_TRUE(loaded) << "a key whose save had returned does not load";
                const int version = static_cast<int>(prefs.flags);
                EXPECT_GE(version, oldest) << "an acknowledged save is lost";
                EXPECT_STREQ(prefs.outputPath, PathOf(version).c_str()) << "values of two saves mixed";
                EXPECT_STREQ(prefs.password, ("pw" + std::to_string(version)).c_str());
            }
        }
    std::printf("[ sweep    ] %zu crash states (%s)\n", cuts.size() * draws, mode.label);
}

INSTANTIATE_TEST_SUITE_P(Modes, PrefsCrashSweep, ::testing::ValuesIn(hhs::kCrashModes),
                         [](const auto& info) { return hhs::CrashModeName(info.param); });

}  // namespace
