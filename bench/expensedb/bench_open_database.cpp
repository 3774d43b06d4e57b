// Opening an expense data file: the whole open of a database (header, every list loaded, every
// reference resolved, every child linked, then closed again) for files of 1k, 10k and 100k
// lookup records that refer to each other. Time per record must stay flat as files grow.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "db_bill_to.h"
#include "db_cat.h"
#include "db_city.h"
#include "db_curr.h"
#include "db_database.h"
#include "db_export_label.h"
#include "db_guest.h"
#include "db_merchant.h"
#include "db_status.h"
#include "db_tag_data.h"

namespace {

constexpr int kRecordsPerUnit = 10;

// Stores a record without putting it into a list (the benchmark owns the objects it makes).
template <class T>
std::unique_ptr<T> Stored(std::unique_ptr<T> record) {
    record->CDbObject::Store();
    return record;
}

// A data file of `records` lookup records: per unit an expense type under a label, a merchant of
// that type, a class of city and a city of it, a guest and its quick-fill entry, a bill-to party
// and one below it, a currency and a user preference.
// The folders of the files made, removed when the benchmark ends.
struct MadeFiles {
    std::map<int, std::string> paths;
    ~MadeFiles() {
        for (const auto& [records, path] : paths) {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(path).parent_path(), ignored);
        }
    }
};

std::string MakeFile(int records) {
    static MadeFiles files;
    std::map<int, std::string>& made = files.paths;
    auto found = made.find(records);
    if (found != made.end()) return found->second;

    std::string folder = (std::filesystem::temp_directory_path() /
                          ("expense-open-bench-" + std::to_string(getpid()) + "-" + std::to_string(records)))
                             .string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string path = folder + "/open.tbx";

    CDbDatabase db;
    SetCurrentDatabase(&db);
    db.Open(path.c_str(), TRUE, DB_OPEN_CREATE);
    db.BuildLists(path.c_str(), TRUE);
    CDbDataFile* file = db.GetDataFile();
    db.BeginBuffering();
    std::unique_ptr<CDbExportLabel> label;
    for (int unit = 0; unit < records / kRecordsPerUnit; ++unit) {
        char name[32];
        std::snprintf(name, sizeof name, "N%08d", unit);
        if (unit % 100 == 0) {
            label = std::make_unique<CDbExportLabel>(file);
            label->SetName(name);
            label->SetLabelOrder(static_cast<WORD>(unit / 100));
            label = Stored(std::move(label));
        }
        auto type = std::make_unique<CDbCat>(file);
        type->SetName(name);
        type->SetExportLabel(label.get());
        label->GetExpenseTypes()->RemoveAll();  // the benchmark keeps no lists while it writes
        type = Stored(std::move(type));
        auto merchant = std::make_unique<CDbMerchant>(file);
        merchant->SetName(name);
        merchant->SetExpenseType(type.get());
        merchant->SetMerchantClass(static_cast<BYTE>(unit % kDbMerchantClasses));
        Stored(std::move(merchant));
        auto cls = std::make_unique<CDbCtClas>(file);
        cls->SetName(name);
        cls = Stored(std::move(cls));
        auto city = std::make_unique<CDbCityCl>(file);
        city->SetName(name);
        city->SetClassOfCity(cls.get());
        Stored(std::move(city));
        auto guest = std::make_unique<CDbGuest>(file);
        guest->SetName(name);
        guest = Stored(std::move(guest));
        auto quickGuest = std::make_unique<CDbQuickFillGuest>(file);
        quickGuest->SetGuest(guest.get());
        Stored(std::move(quickGuest));
        auto party = std::make_unique<CDbBillTo>(file);
        party->SetName(name);
        party = Stored(std::move(party));
        auto sub = std::make_unique<CDbBillTo>(file);
        sub->SetName(name);
        sub->SetParent(party.get());
        Stored(std::move(sub));
        auto currency = std::make_unique<CDbCurr>(file);
        currency->SetName(name);
        Stored(std::move(currency));
        auto preference = std::make_unique<CDbTagData>(file);
        preference->SetTag(static_cast<WORD>(unit));
        preference->SetText(name);
        Stored(std::move(preference));
    }
    db.EndBuffering();
    db.Close();
    SetCurrentDatabase(nullptr);
    made[records] = path;
    return path;
}

void BM_OpenDatabase(benchmark::State& state) {
    const int records = static_cast<int>(state.range(0));
    const std::string path = MakeFile(records);
    for (auto _ : state) {
        CDbDatabase db;
        SetCurrentDatabase(&db);
        if (!db.Open(path.c_str(), TRUE, 0)) state.SkipWithError("open refused");
        db.BuildLists(path.c_str(), FALSE);
        if (db.GetCurrencyList()->GetCount() != records / kRecordsPerUnit)
            state.SkipWithError("records missing");
        db.Close();
        SetCurrentDatabase(nullptr);
    }
    state.SetItemsProcessed(state.iterations() * records);
}

BENCHMARK(BM_OpenDatabase)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
