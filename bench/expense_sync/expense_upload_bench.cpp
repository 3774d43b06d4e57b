// One expense synchronisation posting N handheld transactions into the desktop data file, through
// the host's conduit runner and the plug-in as the sync manager loads it. Reported per sync: the
// time and the flushes (fsync) of every file, counted by an fsync of this program that every
// library's calls reach, in all and per posted transaction, and those of the data file and of its
// journal alone, those of folders (a name made durable) alone, and those of the list and the
// transaction passes alone. The handheld also brings 33 list items the desktop lacks (cities,
// merchants, reasons, purposes, expense types, guests), as a handheld used away from the desktop
// does.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_sync.h"
#include "conduit_prefs.h"
#include "conduit_runner.h"
#include "expense_app_info.h"
#include "pdb_format.h"
#include "registry_api.h"
#include "sample_records.h"
#include "sync_host.h"
#include "win_path.h"

namespace {

std::atomic<std::uint64_t> g_flushes{0};
std::atomic<std::uint64_t> g_dataFileFlushes{0};
std::atomic<std::uint64_t> g_journalFlushes{0};
std::atomic<std::uint64_t> g_folderFlushes{0};

// The file an open descriptor names.
std::string PathOf(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Every library of the process flushes through here.
extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    ++g_flushes;
    const std::string path = PathOf(fd);
    if (EndsWith(path, "/Tabrio/TBX.DAT")) ++g_dataFileFlushes;
    if (EndsWith(path, "/Tabrio/TBX.DAT.jnl")) ++g_journalFlushes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) ++g_folderFlushes;
    return real(fd);
}

namespace {

namespace fs = std::filesystem;
using namespace tbconduit::sample;

constexpr char kKey[] = "Software\\Teskavo\\Tabrio";
constexpr int kListItems = 33;

class Folders {
public:
    Folders() {
        char pattern[] = "/tmp/expbench-XXXXXX";
        root_ = mkdtemp(pattern) ? pattern : "/tmp/expbench";
        for (const char* sub : {"handheld", "sync/Demo", "config", "desktop", "c/Tabrio"})
            fs::create_directories(root_ / sub);
        setenv("HHS_CONFIG_DIR", (root_ / "config").c_str(), 1);
        setenv("HHS_DESKTOP_DIR", (root_ / "desktop").c_str(), 1);
        setenv("HHS_DRIVE_C", (root_ / "c").c_str(), 1);
        setenv("HHS_PRESENTER", "scripted", 1);
        unsetenv("DISPLAY");
        HKEY handle = nullptr;
        RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &handle, nullptr);
        RegCloseKey(handle);
        conduit::ConduitPrefs prefs{};
        conduit::CopyField(prefs.outputPath, sizeof prefs.outputPath, "C:\\Tabrio\\TBX.DAT");
        prefs.flags = conduit::kDefaultPrefsFlags;
        conduit::SaveConduitPrefs(prefs, kKey, conduit::PrefsKind::kExpense);
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path Handheld() const { return root_ / "handheld"; }
    fs::path User() const { return root_ / "sync" / "Demo"; }

    // Before each sync: the empty template as the data file, a handheld trip of `count`
    // transactions waiting to be posted and kListItems new list items.
    void Reset(int count) {
        std::error_code ec;
        fs::remove_all(Handheld(), ec);
        fs::remove_all(User(), ec);
        fs::remove_all(root_ / "c" / "Tabrio", ec);
        for (const fs::path& p : {Handheld(), User(), root_ / "c" / "Tabrio"}) fs::create_directories(p);
        fs::copy_file(TBX_TEMPLATE_PATH, root_ / "c" / "Tabrio" / "TBX.DAT");
        hhs::pdb::Database envelopes = NewDatabase(tbconduit::kEnvelopeDb);
        EnvelopeFields trip;
        trip.name = "Bench Trip";
        envelopes.records.push_back(RecordOf(Envelope(trip), 0x2001, 0x01, SYNC_REC_DIRTY));
        envelopes.uniqueIdSeed = 0x2002;
        hhs::pdb::Database transactions = NewDatabase(tbconduit::kTransactionDb);
        for (int n = 0; n < count; ++n) {
            TransactionFields t;
            t.envelopeId = 0x2001;
            t.amount = std::to_string(10 + n % 90) + ".50";
            t.texts = {{8398, "bench note " + std::to_string(n)}};
            transactions.records.push_back(
                RecordOf(Transaction(t), 0x3001 + static_cast<std::uint32_t>(n), 0x01, SYNC_REC_DIRTY));
        }
        transactions.uniqueIdSeed = 0x3001 + static_cast<std::uint32_t>(count);
        const auto info = tbconduit::NewExpenseAppInfo();
        transactions.appInfo.assign(info.begin(), info.end());
        transactions.appInfo[tbconduit::kAppInfoTransactionsPending] = 1;
        transactions.hasAppInfo = true;
        hhs::pdb::Database lists = NewDatabase(tbconduit::kListDb);
        for (int n = 0; n < kListItems; ++n) {
            // Cities, reasons, purposes, merchants of class 3, expense types and guests in turn.
            static const BYTE kinds[] = {106, 102, 105, 3, 100, 108};
            const BYTE kind = kinds[n % 6];
            lists.records.push_back(
                RecordOf(ListItem(kind, "bench item " + std::to_string(n), kind == 100 ? 7 : 0),
                         0x1001 + static_cast<std::uint32_t>(n), 0x01, SYNC_REC_DIRTY));
        }
        lists.uniqueIdSeed = 0x1001 + kListItems;
        for (const hhs::pdb::Database* db : {&envelopes, &transactions, &lists}) {
            const std::vector<std::uint8_t> image = hhs::pdb::Serialize(*db);
            std::ofstream(Handheld() / (hhs::ToSafeFileName(db->name) + ".pdb"), std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()),
                       static_cast<std::streamsize>(image.size()));
        }
    }

private:
    fs::path root_;
};

// Flushes from the transaction pass's first line to the sync's end line, and from the list pass's
// first line to the next pass's line.
struct PassFlushes {
    std::uint64_t atStart = 0, atEnd = 0;
    std::uint64_t listsAtStart = 0, listsAtEnd = 0;
};

void WatchPass(const char* text, int, void* context) {
    auto* pass = static_cast<PassFlushes*>(context);
    const std::string line = text;
    if (line == "Synchronizing Tabrio lists.") pass->listsAtStart = g_flushes;
    if (line == "Synchronizing Tabrio envelopes.") pass->listsAtEnd = g_flushes;
    if (line == "Synchronizing Tabrio transactions.") pass->atStart = g_flushes;
    if (line.find("Ending Tabrio Sync") != std::string::npos) pass->atEnd = g_flushes;
}

void BM_PostTransactions(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    Folders folders;
    synchost::LoadedConduit conduit;
    if (!benchsupport::LoadConduit(state, conduit, TB_CONDUIT_PATH)) return;
    PassFlushes pass;
    hhs::sync::SetLogObserver(WatchPass, &pass);
    std::uint64_t flushes = 0, dataFileFlushes = 0, journalFlushes = 0, folderFlushes = 0, passFlushes = 0,
                  listFlushes = 0, syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        folders.Reset(count);
        hhs::sync::ClearLogLines();
        const std::uint64_t before = g_flushes, dataBefore = g_dataFileFlushes,
                            journalBefore = g_journalFlushes, foldersBefore = g_folderFlushes;
        state.ResumeTiming();

        long result = 0;
        if (!benchsupport::SyncOnce(state, conduit, folders.Handheld().string(), folders.User().string(),
                                    kKey, result))
            break;

        state.PauseTiming();
        if (result != 0) {
            state.SkipWithError("the sync failed");
            break;
        }
        flushes += g_flushes - before;
        dataFileFlushes += g_dataFileFlushes - dataBefore;
        journalFlushes += g_journalFlushes - journalBefore;
        folderFlushes += g_folderFlushes - foldersBefore;
        passFlushes += pass.atEnd - pass.atStart;
        listFlushes += pass.listsAtEnd - pass.listsAtStart;
        ++syncs;
        state.ResumeTiming();
    }
    hhs::sync::SetLogObserver(nullptr, nullptr);
    const double perSync = static_cast<double>(syncs ? syncs : 1);
    state.counters["transactions"] = count;
    state.counters["flushes"] = static_cast<double>(flushes) / perSync;
    state.counters["flushes/txn"] = static_cast<double>(flushes) / perSync / count;
    state.counters["data file flushes/txn"] = static_cast<double>(dataFileFlushes) / perSync / count;
    state.counters["journal flushes/txn"] = static_cast<double>(journalFlushes) / perSync / count;
    state.counters["folder flushes"] = static_cast<double>(folderFlushes) / perSync;
    // The transaction pass alone (its last handheld close included).
    state.counters["upload flushes/txn"] = static_cast<double>(passFlushes) / perSync / count;
    state.counters["list pass flushes"] = static_cast<double>(listFlushes) / perSync;
}

BENCHMARK(BM_PostTransactions)->Arg(200)->Arg(600)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
