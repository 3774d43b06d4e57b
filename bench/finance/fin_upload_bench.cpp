// One finance sync uploading handheld transactions (two accounts; 1,000 or 3,000, or none in a
// new-file sync with nothing to send) into a QIF file or through the posting session, the conduit
// linked in. Reported per uploaded transaction: the flushes
// (fsync of a file or a folder) of the conduit's files and of the sync library's files, counted
// by a counting file system installed in both, and for the posting session the journal flushes
// of the posting library (one per post: a post is in the journal, flushed, when it returns), which
// runs its own file layer and is counted from the records it holds. Reported per sync: the folder
// flushes among them (the export file made, the intents replaced and removed, the handheld marks'
// logs), and the posting library's one for the journal it makes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "conduit_interface.h"
#include "counting_file_system.h"
#include "fin_appinfo.h"
#include "fin_handheld_image.h"
#include "fin_record.h"
#include "pdb_format.h"
#include "registry_api.h"
#include "sync_api.h"
#include "sync_host.h"
#include "win_path.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "Software\\Teskavo\\PocketMervane";

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Folders {
public:
    Folders() {
        char pattern[] = "/tmp/finbench-XXXXXX";
        root_ = mkdtemp(pattern) ? pattern : "/tmp/finbench";
        for (const char* sub : {"handheld", "sync/Demo", "config", "drive_c/WINDOWS/SYSTEM"})
            fs::create_directories(root_ / sub);
        setenv("HHS_CONFIG_DIR", (root_ / "config").c_str(), 1);
        setenv("HHS_HANDHELD_DIR", Handheld().c_str(), 1);
        setenv("HHS_SYNC_ROOT", (root_ / "sync").c_str(), 1);
        setenv("HHS_USER_DIR", User().c_str(), 1);
        setenv("HHS_DRIVE_C", (root_ / "drive_c").c_str(), 1);
        WriteText(root_ / "sync/users.txt", "1\tDemo User\tDemo\n");
        WriteText(root_ / "drive_c/WINDOWS/SYSTEM/PMcookie.dat", "DataFolder=C:\\Mervane\r\n");
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path Handheld() const { return root_ / "handheld"; }
    fs::path User() const { return root_ / "sync/Demo"; }
    fs::path Export() const { return root_ / "drive_c/PktMervane"; }
    fs::path Desktop() const { return root_ / "drive_c/Mervane"; }

    // Before each sync: `count` transactions pending on the handheld, empty desktop files; with
    // `newFile` a new export file each sync.
    void Reset(int format, int count, bool newFile) {
        std::error_code ec;
        fs::remove_all(Export(), ec);
        fs::remove_all(Desktop(), ec);
        fs::create_directories(Export());
        fs::create_directories(Desktop());
        WriteText(Desktop() / "mervane.ini", "Version=99\n");
        WriteText(Desktop() / "accounts.txt",
                  "Checking\tBank\t100.00\t12/01/2026\t\nVisa\tCCard\t0.00\t\t\n");
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        const DWORD flags = 0x400u | (static_cast<DWORD>(format) << 6) | (newFile ? 0x001u : 0u);
        RegSetValueExA(key, "_FLAGS", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4);
        RegCloseKey(key);
        WriteHandheld(count);
    }
    int ExportFiles() const {
        int files = 0;
        for (const auto& entry : fs::directory_iterator(Export())) files += entry.is_regular_file() ? 1 : 0;
        return files;
    }

private:
    void WriteHandheld(int count) {
        hhs::pdb::Database db =
            fintest::TransactionDatabase(std::vector<std::uint8_t>(finance::kAppInfoSize, 0));
        finance::InitFinanceAppInfo(db.appInfo.data());
        const char* names[] = {"Checking", "Visa"};
        for (int index = 1; index <= 2; ++index) {
            std::strcpy(reinterpret_cast<char*>(db.appInfo.data() + finance::kCategoryNamesAt +
                                                index * kCategoryNameSize),
                        names[index - 1]);
            db.appInfo[finance::kCategoryIdsAt + index] = static_cast<BYTE>(index);
            finance::SetEntryText(finance::AccountEntry(db.appInfo.data(), index), finance::kEntryName,
                                  names[index - 1]);
        }
        for (int i = 0; i < count; ++i) {
            finance::FinanceRecord t;
            t.date[0] = 0x2B;
            t.date[1] = 0x81;
            t.flags = finance::kFlagNotUploaded;
            t.amount = std::to_string(1 + i % 90) + ".25";
            t.payee = "Payee " + std::to_string(i % 17);
            t.memo = "bench memo " + std::to_string(i);
            t.category = "Food";
            hhs::pdb::Record r;
            r.category = static_cast<std::uint8_t>(1 + i % 2);
            r.attributes = SYNC_REC_DIRTY;
            r.uniqueId = 0x1000 + static_cast<std::uint32_t>(i);
            r.data = finance::PackFinanceRecord(t);
            db.records.push_back(r);
        }
        db.uniqueIdSeed = 0x1000 + static_cast<std::uint32_t>(count);
        const auto image = hhs::pdb::Serialize(db);
        WriteText(Handheld() / "MervaneTransactions.pdb", std::string(image.begin(), image.end()));
    }

    fs::path root_;
};

void BM_FinanceUpload(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    const int count = static_cast<int>(state.range(1));
    const bool newFile = state.range(2) != 0;
    Folders folders;
    CountingFileSystem counting;
    hhs::ScopedFileSystem conduitFiles(counting);
    hhs::sync::UseFileSystem(&counting);
    hhs::sync::SetLogObserver(nullptr, nullptr);
    double flushes = 0, postFlushes = 0, folderFlushes = 0, uploaded = 0, syncs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        folders.Reset(format, count, newFile);
        hhs::sync::ConfigureSession({folders.Handheld().string(), "", folders.User().string()});
        hhs::sync::ClearLogLines();
        counting.Reset();
        state.ResumeTiming();

        SyncProperties properties{};
        std::strcpy(properties.registryKey, kKey);
        std::strncpy(properties.userFolder, folders.User().c_str(), sizeof properties.userFolder - 1);
        const long result = OpenConduit(nullptr, &properties);

        state.PauseTiming();
        const std::string output = format == 3 ? ReadText(folders.Desktop() / "posted.jnl")
                                               : ReadText(folders.Export() / "transactions.QIF");
        const std::size_t items = Count(output, format == 3 ? "MainMemo=bench memo " : "Mbench memo ");
        if (result != 0 || items != static_cast<std::size_t>(count)) {
            state.SkipWithError("the sync did not upload every transaction once");
            break;
        }
        if (format != 3 && folders.ExportFiles() != (count == 0 ? 0 : 1)) {
            state.SkipWithError("the sync left another number of export files than it wrote");
            break;
        }
        flushes += static_cast<double>(counting.flushes);
        folderFlushes += static_cast<double>(counting.folderFlushes);
        // The posting library flushes each post, and the journal's folder once when a post makes it
        // (each sync here starts without one).
        if (format == 3) postFlushes += static_cast<double>(items) + 1;
        if (format == 3) folderFlushes += 1;
        uploaded += static_cast<double>(items);
        syncs += 1;
        state.ResumeTiming();
    }
    hhs::sync::UseFileSystem(nullptr);
    state.counters["flushes/sync"] = (flushes + postFlushes) / syncs;
    state.counters["folder flushes/sync"] = folderFlushes / syncs;
    if (uploaded == 0) return;
    state.counters["flushes/tx"] = (flushes + postFlushes) / uploaded;
    state.counters["conduit+sync flushes/tx"] = flushes / uploaded;
    state.counters["posting flushes/tx"] = postFlushes / uploaded;
    state.counters["flushes/1000tx"] = (flushes + postFlushes) / uploaded * 1000.0;
}

BENCHMARK(BM_FinanceUpload)
    ->ArgNames({"format", "transactions", "newfile"})
    ->Args({0, 1000, 0})
    ->Args({0, 3000, 0})
    ->Args({3, 1000, 0})
    ->Args({0, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
