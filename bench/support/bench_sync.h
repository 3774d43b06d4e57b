// One synchronisation of a conduit as the host runs it, for the benchmarks that time whole syncs:
// the session on the handheld and user folders, the locks, the conduit, the locks released.
#pragma once
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "conduit_runner.h"
#include "sync_host.h"

namespace benchsupport {

// Fresh folders for the syncs of one benchmark (the handheld, the user "Demo" below "sync", the
// settings and the desktop) under /tmp, with the settings and the desktop found there; removed at
// the end.
class SyncFolders {
public:
    explicit SyncFolders(const std::string& prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        root_ = mkdtemp(pattern.data()) ? pattern : "/tmp/" + prefix;
        for (const char* sub : {"handheld", "sync/Demo", "config", "desktop"})
            std::filesystem::create_directories(root_ / sub);
        setenv("HHS_CONFIG_DIR", (root_ / "config").c_str(), 1);
        setenv("HHS_DESKTOP_DIR", (root_ / "desktop").c_str(), 1);
        setenv("HHS_ROOT", (root_ / "hhs").c_str(), 1);
    }
    ~SyncFolders() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    SyncFolders(const SyncFolders&) = delete;
    SyncFolders& operator=(const SyncFolders&) = delete;

    std::filesystem::path Root() const { return root_; }
    std::filesystem::path Handheld() const { return root_ / "handheld"; }
    std::filesystem::path User() const { return root_ / "sync" / "Demo"; }
    // The document conduit's folder of texts to send.
    std::filesystem::path Download() const { return User() / "Scribbet!"; }

    // An empty handheld and an empty download folder, as before a first sync.
    void EmptyHandheldAndDownload() const {
        std::error_code ec;
        std::filesystem::remove_all(Handheld(), ec);
        std::filesystem::remove_all(Download(), ec);
        std::filesystem::create_directories(Handheld());
        std::filesystem::create_directories(Download());
    }

private:
    std::filesystem::path root_;
};

// Loads the conduit at `path`; false (the benchmark skipped with the reason) when it cannot.
inline bool LoadConduit(benchmark::State& state, synchost::LoadedConduit& conduit, const std::string& path) {
    std::string error;
    if (conduit.Load(path, error)) return true;
    state.SkipWithError(error.c_str());
    return false;
}

// Runs `conduit` once over the handheld and user folders under `registryKey`. False (the benchmark
// skipped with the reason) when the sync's locks cannot be taken; otherwise `result` is the
// conduit's own answer.
inline bool SyncOnce(benchmark::State& state, const synchost::LoadedConduit& conduit,
                     const std::string& handheld, const std::string& user, const std::string& registryKey,
                     long& result) {
    hhs::sync::ConfigureSession({handheld, "", user});
    std::string busy;
    if (hhs::sync::BeginSync(0, busy) != 0) {
        state.SkipWithError(busy.c_str());
        return false;
    }
    result = conduit.Open(0, user, registryKey, [](const char*) -> long { return 0; });
    hhs::sync::EndSync();
    return true;
}

}  // namespace benchsupport
