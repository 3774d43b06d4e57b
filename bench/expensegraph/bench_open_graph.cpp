// Opening an expense data file (the data file, every list loaded, references resolved, children
// linked) as it grows: 1k, 10k and 100k transactions spread over 100 envelopes in 10 folders, each
// transaction with two itemized lines. Opening must stay linear in the number of records.
//
//   bench_expense_graph_open [--benchmark_filter=...]
//
// The files are written once per size into a temporary folder (not timed) and removed at exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cl_exception.h"
#include "db_cat.h"
#include "db_data_file.h"
#include "db_database.h"
#include "db_env_link.h"
#include "db_envelope.h"
#include "db_file_prefs.h"
#include "db_folder.h"
#include "db_itemized_trans.h"
#include "db_status.h"
#include "db_trans.h"

namespace {

constexpr int kEnvelopes = 100;
constexpr int kFolders = 10;
constexpr int kLinesPerTransaction = 2;

// The folder of the benchmark's files, made on first use and removed by main.
std::filesystem::path& Folder() {
    static std::filesystem::path folder;
    if (folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "expgraph-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        folder = pattern;
    }
    return folder;
}

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "bench_expense_graph_open: %s\n", what);
        std::abort();
    }
}

// Writes a file of `transactions` transactions; every record goes through the record classes.
void WriteFile(const std::string& path, int transactions) {
    CDbDatabase db;
    SetCurrentDatabase(&db);
    try {
        Require(db.Open(path.c_str(), TRUE, DB_OPEN_CREATE) && db.BuildLists(path.c_str(), FALSE), "create");
        CDbDataFile* file = db.GetDataFile();
        db.BeginBuffering();  // one update: the pages reach the disk once
        auto* type = new CDbCat(file);
        type->SetName("Meals");
        type->SetTypeCode(101);
        type->Store();
        std::vector<CDbFolder*> folders;
        for (int f = 0; f < kFolders; ++f) {
            auto* folder = new CDbFolder(file);
            folder->SetName(("Folder " + std::to_string(f)).c_str());
            static_cast<CDbFolderList*>(db.GetFolderList())->Add(folder);
            folders.push_back(folder);
        }
        static_cast<CDbFilePrefs*>(db.GetFilePrefs())->SetCurrentFolder(folders[0]);
        db.GetFilePrefs()->Store();
        std::vector<CDbBaseEnv*> envelopes;
        for (int e = 0; e < kEnvelopes; ++e) {
            auto* envelope = new CDbBaseEnv(file);
            envelope->SetName(("Envelope " + std::to_string(e)).c_str());
            auto* link = new CDbEnv(file);
            link->SetEnvelope(envelope);
            link->SetFolder(folders[e % kFolders]);
            link->Store();
            folders[e % kFolders]->GetEnvelopeList()->AddSorted(link);
            envelopes.push_back(envelope);
        }
        for (int t = 0; t < transactions; ++t) {
            CDbBaseEnv* envelope = envelopes[t % kEnvelopes];
            auto* trans = new CDbTrans(file);
            trans->SetEnvelope(envelope);
            trans->SetExpenseType(type);
            // Dates rise with t, as entries are made over a year: every list takes the new one at
            // its tail, so writing the file stays linear too.
            const int dayOfYear = static_cast<int>(static_cast<long long>(t) * 336 / transactions);
            trans->SetDate(DbPackedDate{static_cast<BYTE>(1 + dayOfYear % 28),
                                        static_cast<BYTE>(1 + dayOfYear / 28), 124});
            trans->SetAmount(1.0 + t % 1000);
            trans->SetMerchant("Corner cafe");
            trans->SetFreeText99("Lunch with the team");
            trans->SetItemized(TRUE);
            envelope->GetTransactions()->AddTransaction(trans);
            for (int n = 0; n < kLinesPerTransaction; ++n) {
                auto* line = new CDbItemizedTrans(file);
                line->SetParent(trans);
                line->SetExpenseType(type);
                line->SetAmount(0.5 + n);
                trans->GetItemizedLines(FALSE)->AddLine(line);
            }
        }
        db.EndBuffering();
    } catch (CException* e) {
        e->Delete();
        Require(false, "writing the file failed");
    }
    db.Close();
    SetCurrentDatabase(nullptr);
}

const std::string& FileWith(int transactions) {
    static std::map<int, std::string> files;
    auto found = files.find(transactions);
    if (found != files.end()) return found->second;
    std::string path = (Folder() / ("open-" + std::to_string(transactions) + ".tbx")).string();
    WriteFile(path, transactions);
    return files[transactions] = path;
}

void BM_OpenGraph(benchmark::State& state) {
    const int transactions = static_cast<int>(state.range(0));
    const std::string& path = FileWith(transactions);
    for (auto _ : state) {
        auto* db = new CDbDatabase;
        SetCurrentDatabase(db);
        try {
            Require(db->Open(path.c_str(), TRUE, 0) && db->BuildLists(path.c_str(), FALSE), "open");
        } catch (CException* e) {
            e->Delete();
            Require(false, "open raised");
        }
        Require(db->GetTransList()->GetCount() == transactions, "transactions loaded");
        state.PauseTiming();
        SetCurrentDatabase(nullptr);
        delete db;
        state.ResumeTiming();
    }
    const int records = transactions * (1 + kLinesPerTransaction) + 2 * kEnvelopes + kFolders + 2;
    state.counters["records"] = records;
    state.counters["time_per_record"] = benchmark::Counter(
        records, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(transactions);
}

BENCHMARK(BM_OpenGraph)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    if (!Folder().empty()) std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
