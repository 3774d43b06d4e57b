// One synchronisation of one large desktop document through the host's conduit runner and the
// document conduit: the document goes to the handheld (a database of 4 KB records, stored once
// when it is closed) and, since those records arrive marked changed, comes back into "Incoming"
// in the same sync. Reported per sync: the time, and the fsyncs of the sync library's files
// and the bytes written (counted by the file layer's double installed in the library), which must
// grow at most linearly with the document, not with its square.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "conduit_runner.h"
#include "faulty_file_system.h"
#include "sync_host.h"
#include "testing/english_text.h"

namespace {

namespace fs = std::filesystem;

class Folders {
public:
    Folders() {
        char pattern[] = "/tmp/syncbench-XXXXXX";
        root_ = mkdtemp(pattern) ? pattern : "/tmp/syncbench";
        for (const char* sub : {"handheld", "sync/Demo", "config", "desktop"})
            fs::create_directories(root_ / sub);
        setenv("HHS_CONFIG_DIR", (root_ / "config").c_str(), 1);
        setenv("HHS_DESKTOP_DIR", (root_ / "desktop").c_str(), 1);
        setenv("HHS_ROOT", (root_ / "hhs").c_str(), 1);
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path Handheld() const { return root_ / "handheld"; }
    fs::path User() const { return root_ / "sync" / "Demo"; }
    fs::path Download() const { return User() / "Scribbet!"; }

    // The state before each sync: an empty handheld and the document waiting on the desktop.
    void Reset(const std::string& document) {
        std::error_code ec;
        fs::remove_all(Handheld(), ec);
        fs::remove_all(Download(), ec);
        fs::create_directories(Handheld());
        fs::create_directories(Download());
        std::ofstream(Download() / "Report.txt", std::ios::binary) << document;
    }

private:
    fs::path root_;
};

long Progress(const char*) {
    return 0;
}

void BM_SyncDocument(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 10;
    const std::string document = doc_testing::MakeEnglishText(size, 7, "\r\n");
    Folders folders;
    synchost::LoadedConduit conduit;
    std::string error;
    if (!conduit.Load(SCRIBBET_CONDUIT_PATH, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    hhs::FaultyFileSystem counting;
    hhs::sync::UseFileSystem(&counting);
    hhs::sync::SetLogObserver(nullptr, nullptr);
    std::uint64_t fsyncs = 0, syncs = 0, written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        folders.Reset(document);
        counting.ResetCounters();
        counting.ClearLog();
        hhs::sync::ClearLogLines();
        state.ResumeTiming();

        hhs::sync::ConfigureSession({folders.Handheld().string(), "", folders.User().string()});
        std::string busy;
        if (hhs::sync::BeginSync(0, busy) != 0) {
            state.SkipWithError(busy.c_str());
            break;
        }
        const long result = conduit.Open(0, folders.User().string(), "Software\\Teskavo\\Scribbet", Progress);
        hhs::sync::EndSync();

        state.PauseTiming();
        if (result != 0 || !fs::exists(folders.Download() / "Incoming" / "Report.txt")) {
            state.SkipWithError("the sync did not send and receive the document");
            break;
        }
        fsyncs += counting.Calls(hhs::FaultOp::kFlush);
        for (const hhs::FileEvent& event : counting.Log()) written += event.bytes.size();
        ++syncs;
        state.ResumeTiming();
    }
    hhs::sync::UseFileSystem(nullptr);
    state.counters["fsyncs"] =
        benchmark::Counter(static_cast<double>(fsyncs) / static_cast<double>(syncs ? syncs : 1));
    state.counters["KB"] = static_cast<double>(state.range(0));
    // Bytes the sync library wrote per byte of the document (its database files and the log).
    state.counters["written/size"] =
        static_cast<double>(written) / static_cast<double>(size) / static_cast<double>(syncs ? syncs : 1);
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * static_cast<std::int64_t>(syncs));
}

BENCHMARK(BM_SyncDocument)->Arg(100)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
