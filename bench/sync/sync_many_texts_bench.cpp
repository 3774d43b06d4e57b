// One synchronisation of the document conduit sending N short desktop texts to a handheld that
// holds 300 other databases (each text becomes a database, then comes back to "Incoming" as it
// arrives marked changed). Reported per text: the wall time, the process's CPU time and the files
// the sync library opened (counted by the file layer's double installed in it), which must stay
// flat as N grows from 100 to 1,600: the handheld folder is read once per sync, not once per
// database opened or created. (The wall time is mostly the fsyncs of each stored database.)
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_sync.h"
#include "conduit_runner.h"
#include "faulty_file_system.h"
#include "pdb_format.h"
#include "sync_host.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOtherDatabases = 300;

// Before each sync: the other databases on the handheld, `texts` texts waiting on the desktop.
void Reset(const benchsupport::SyncFolders& folders, int texts) {
    folders.EmptyHandheldAndDownload();
    for (int i = 0; i < kOtherDatabases; ++i) {
        hhs::pdb::Database db;
        db.name = "Other " + std::to_string(i);
        db.type = SyncFourCC("DATA");
        db.creator = SyncFourCC("OTHR");
        for (std::uint32_t id = 1; id <= 20; ++id)
            db.records.push_back({0, 0, id, std::vector<std::uint8_t>(64, 'o')});
        db.uniqueIdSeed = 21;
        const std::vector<std::uint8_t> bytes = hhs::pdb::Serialize(db);
        std::ofstream(folders.Handheld() / (db.name + ".pdb"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    for (int i = 0; i < texts; ++i)
        std::ofstream(folders.Download() / ("Note " + std::to_string(i) + ".txt"), std::ios::binary)
            << "Note " << i << " written on the desktop.\r\nA second line of the note.\r\n";
}

int TextsOnTheHandheld(const benchsupport::SyncFolders& folders) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folders.Handheld()))
        n += e.path().filename().string().rfind("Note ", 0) == 0;
    return n;
}

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_SendTexts(benchmark::State& state) {
    const int texts = static_cast<int>(state.range(0));
    benchsupport::SyncFolders folders("synctexts");
    synchost::LoadedConduit conduit;
    if (!benchsupport::LoadConduit(state, conduit, SCRIBBET_CONDUIT_PATH)) return;
    hhs::FaultyFileSystem counting;
    hhs::sync::UseFileSystem(&counting);
    hhs::sync::SetLogObserver(nullptr, nullptr);
    double seconds = 0, cpuSeconds = 0;
    std::uint64_t opens = 0;
    std::int64_t syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Reset(folders, texts);
        hhs::sync::ClearLogLines();
        counting.ResetCounters();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ProcessCpuSeconds();
        long result = 0;
        if (!benchsupport::SyncOnce(state, conduit, folders.Handheld().string(), folders.User().string(),
                                    "Software\\Teskavo\\Scribbet", result))
            break;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpuSeconds += ProcessCpuSeconds() - cpuStart;
        opens += counting.Calls(hhs::FaultOp::kOpen);
        ++syncs;
        state.PauseTiming();
        if (result != 0 || TextsOnTheHandheld(folders) != texts) {
            state.SkipWithError("the sync did not send every text");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["texts"] = texts;
    const double perText = 1000.0 / static_cast<double>((syncs ? syncs : 1) * texts);
    state.counters["ms_per_text"] = seconds * perText;
    state.counters["cpu_ms_per_text"] = cpuSeconds * perText;
    state.counters["opens_per_text"] = static_cast<double>(opens) * perText / 1000.0;
    hhs::sync::UseFileSystem(nullptr);
}

BENCHMARK(BM_SendTexts)
    ->Arg(100)
    ->Arg(400)
    ->Arg(1600)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
