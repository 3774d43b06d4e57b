// One synchronisation of one large desktop document through the host's conduit runner and the
// document conduit: the document goes to the handheld (a database of 4 KB records, stored once
// when it is closed) and, since those records arrive marked changed, comes back into "Incoming"
// in the same sync. Reported per sync: the time, and the fsyncs of the sync library's files
// and the bytes written (counted by the file layer's double installed in the library), which must
// grow at most linearly with the document, not with its square.
//
// BM_UploadRecords: a handheld document of 4,096 or 65,535 short records (the most a database
// holds) brought to the desktop: the CPU time per record must not grow with the record count.
// BM_SynchostDocument: the whole synchost program (process start, loading, one sync of a 4 MB
// document to the handheld and back), wall time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench_sync.h"
#include "conduit_runner.h"
#include "faulty_file_system.h"
#include "hhs/byte_order.h"
#include "pdb_format.h"
#include "process_kill.h"
#include "sync_host.h"
#include "testing/english_text.h"

namespace {

namespace fs = std::filesystem;

// The state before each sync: an empty handheld and the document waiting on the desktop. The
// records of the copies saved into "Incoming" go with it (their folder stays, as it does between
// a user's syncs): a record of a copy no longer there keeps the same text from being saved again.
void Reset(const benchsupport::SyncFolders& folders, const std::string& document) {
    folders.EmptyHandheldAndDownload();
    std::error_code ec;
    for (fs::directory_iterator it(folders.User() / "ScribbetSaved", ec), end; !ec && it != end;
         it.increment(ec))
        fs::remove(it->path(), ec);
    if (!document.empty()) std::ofstream(folders.Download() / "Report.txt", std::ios::binary) << document;
}

// A PalmDOC database of `records` records (the header record and short uncompressed text
// records), marked changed, as a handheld tool would leave it.
std::string DocumentDatabase(const std::string& name, std::size_t records) {
    hhs::pdb::Database db;
    db.name = name;
    db.type = SyncFourCC("TEXt");
    db.creator = SyncFourCC("REAd");
    db.attributes = SYNC_DB_MODIFIED;
    std::vector<std::vector<std::uint8_t>> texts(1);
    std::uint32_t textLength = 0;
    for (std::size_t i = 1; i < records; ++i) {
        const std::string line = "Line " + std::to_string(i) + " of a long list kept on the handheld.\r\n";
        texts.emplace_back(line.begin(), line.end());
        textLength += static_cast<std::uint32_t>(line.size());
    }
    hhs::AppendBe16(texts[0], 1);  // uncompressed
    hhs::AppendBe16(texts[0], 0);
    hhs::AppendBe32(texts[0], textLength);
    hhs::AppendBe16(texts[0], static_cast<std::uint16_t>(records - 1));
    hhs::AppendBe16(texts[0], 4096);
    hhs::AppendBe32(texts[0], 0);
    std::uint32_t id = 1;
    for (auto& data : texts) db.records.push_back({SYNC_REC_DIRTY, 0, id++, std::move(data)});
    db.uniqueIdSeed = id;
    const std::vector<std::uint8_t> bytes = hhs::pdb::Serialize(db);
    return std::string(bytes.begin(), bytes.end());
}

void BM_SyncDocument(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 10;
    const std::string document = doc_testing::MakeEnglishText(size, 7, "\r\n");
    benchsupport::SyncFolders folders("syncbench");
    synchost::LoadedConduit conduit;
    if (!benchsupport::LoadConduit(state, conduit, SCRIBBET_CONDUIT_PATH)) return;
    hhs::FaultyFileSystem counting;
    hhs::sync::UseFileSystem(&counting);
    hhs::sync::SetLogObserver(nullptr, nullptr);
    std::uint64_t fsyncs = 0, syncs = 0, written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Reset(folders, document);
        counting.ResetCounters();
        counting.ClearLog();
        hhs::sync::ClearLogLines();
        state.ResumeTiming();

        long result = 0;
        if (!benchsupport::SyncOnce(state, conduit, folders.Handheld().string(), folders.User().string(),
                                    "Software\\Teskavo\\Scribbet", result))
            break;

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

BENCHMARK(BM_SyncDocument)->Arg(100)->Arg(1024)->Arg(4096)->Arg(16384)->Unit(benchmark::kMillisecond);

void BM_UploadRecords(benchmark::State& state) {
    const auto records = static_cast<std::size_t>(state.range(0));
    const std::string database = DocumentDatabase("List", records);
    benchsupport::SyncFolders folders("syncbench");
    synchost::LoadedConduit conduit;
    if (!benchsupport::LoadConduit(state, conduit, SCRIBBET_CONDUIT_PATH)) return;
    hhs::sync::SetLogObserver(nullptr, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        Reset(folders, {});
        std::ofstream(folders.Handheld() / "List.pdb", std::ios::binary) << database;
        hhs::sync::ClearLogLines();
        state.ResumeTiming();

        long result = 0;
        if (!benchsupport::SyncOnce(state, conduit, folders.Handheld().string(), folders.User().string(),
                                    "Software\\Teskavo\\Scribbet", result))
            break;
        if (result != 0 || !fs::exists(folders.Download() / "Incoming" / "List.txt")) {
            state.SkipWithError("the sync did not bring the document to the desktop");
            break;
        }
    }
    // CPU time per record.
    state.counters["per_record"] =
        benchmark::Counter(static_cast<double>(records),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_UploadRecords)->Arg(4096)->Arg(65535)->Unit(benchmark::kMillisecond);

void BM_SynchostDocument(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0)) << 10;
    const std::string document = doc_testing::MakeEnglishText(size, 7, "\r\n");
    benchsupport::SyncFolders folders("syncbench");
    std::ofstream(folders.Root() / "sync" / "users.txt") << "1\tDemo User\tDemo\n";
    const std::vector<std::string> environment = {"HHS_CONFIG_DIR=" + (folders.Root() / "config").string(),
                                                  "HHS_DESKTOP_DIR=" + (folders.Root() / "desktop").string(),
                                                  "HHS_ROOT=" + (folders.Root() / "hhs").string()};
    const std::vector<std::string> argv = {SYNCHOST_PATH, "--quiet",
                                           "--sync-root", (folders.Root() / "sync").string(),
                                           "--handheld",  folders.Handheld().string(),
                                           "--user",      "Demo User",
                                           "--conduit",   SCRIBBET_CONDUIT_PATH,
                                           "--key",       "Software\\Teskavo\\Scribbet"};
    for (auto _ : state) {
        state.PauseTiming();
        Reset(folders, document);
        state.ResumeTiming();
        const testsupport::ChildEnd end =
            testsupport::RunProgramKilledAfter(argv, std::chrono::microseconds(-1), environment);
        if (end.exitStatus != 0 || !fs::exists(folders.Download() / "Incoming" / "Report.txt")) {
            state.SkipWithError("synchost did not send and receive the document");
            break;
        }
    }
    state.counters["KB"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_SynchostDocument)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
