// One synchronisation of a conduit as the host runs it, for the benchmarks that time whole syncs:
// the session on the handheld and user folders, the locks, the conduit, the locks released.
#pragma once
#include <benchmark/benchmark.h>

#include <string>

#include "conduit_runner.h"
#include "sync_host.h"

namespace benchsupport {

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
