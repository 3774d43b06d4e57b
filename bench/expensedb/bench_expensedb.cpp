// Storing and loading expense records through the object model: records per second for a store
// inside one write bracket (buffered, as a sync posts a batch), a store that ends its own bracket
// (each one reaches the disk), a load of every record of a class into a list, and the amount and
// date texts the exported functions make for every record they hand out.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "db_amount.h"
#include "db_data_file.h"
#include "db_date.h"
#include "db_object.h"
#include "db_object_list.h"
#include "indexfile.h"

namespace {

// A record shaped like a small transaction: texts, a date, an amount, numbers, a reference.
class BenchRecord : public CDbObject {
public:
    // The record is tied to the data file it is stored in and loaded from.
    explicit BenchRecord(CDbDataFile* file) : CDbObject(file) {}
    // Binds the six members to the first six entries of the static descriptor table, in the
    // table's order, passes mode to the text bindings, and returns the table; the order here must
    // match the table's rows.
    IdxFieldDesc* GetImage(int mode) override {
        BindText(image[0], merchant, mode);
        BindText(image[1], note, mode);
        BindValue(image[2], date.Slot());
        BindValue(image[3], amount.ValueSlot());
        BindValue(image[4], &count);
        BindRef(image[5], envelope);
        return image;
    }
    BYTE GetRecordType() const override { return 2; }
    WORD GetKeyNumber() const override { return 2; }
    // Reserves the two texts at the widths their descriptors give, 32 and 100; AfterLoad later
    // calls FinishText on the same two.
    void ReserveBuffers() override {
        ReserveText(merchant, 32);
        ReserveText(note, 100);
    }
    void AfterLoad() override {
        FinishText(merchant);
        FinishText(note);
    }

    CString merchant;
    CString note;
    CDbDate date;
    CDbAmount amount;
    LONG count = 0;
    CDbRef envelope;

private:
    // Static, so every BenchRecord shares one table, and GetImage binds it to the calling record
    // on each call.
    static IdxFieldDesc image[7];
};

// Seven entries: six for the bound members, then the 'E' entry, which GetImage leaves as it is.
IdxFieldDesc BenchRecord::image[7] = {{'S', 'N', 'N', 32, 0, nullptr}, {'S', 'N', 'N', 100, 0, nullptr},
                                      {'B', 'N', 'N', 4, 0, nullptr},  {'D', 'N', 'N', 8, 0, nullptr},
                                      {'L', 'N', 'N', 4, 0, nullptr},  {'L', 'N', 'N', 4, 0, nullptr},
                                      {'E', 0, 0, 0, 0, nullptr}};

class BenchList : public CDbObjectList {
public:
    explicit BenchList(CDbDataFile* file) : CDbObjectList(file, TRUE, "Bench List", 0) {}
    // The list calls this for each element it loads, and gets a new record on the list's own file.
    CDbObject* NewElement() override { return new BenchRecord(file()); }
    CDbDataFile* file() const { return m_dataFile; }
};

std::string FreshPath() {
    // The pid and a rising serial give each call a new name, such as bench-expensedb-<pid>-0.tbx
    // and then -1.tbx, so no pass reuses an old file.
    static int serial = 0;
    return (std::filesystem::temp_directory_path() /
            ("bench-expensedb-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".tbx"))
        .string();
}

// Merchant names repeat every 97 records and notes never repeat; amounts cycle every 1000, so i =
// 1005 gives 17.34; day and month cycle through 28 and 12, so i = 30 gives day 3, month 7.
void Fill(BenchRecord& record, long i) {
    record.merchant.Format("Merchant %ld", i % 97);
    record.note.Format("Client dinner number %ld with the team", i);
    record.date.Set(DbPackedDate{static_cast<BYTE>(1 + i % 28), static_cast<BYTE>(1 + i % 12), 105});
    record.amount.SetValue(RoundToCents(12.34 + static_cast<double>(i % 1000)));
    record.count = static_cast<LONG>(i);
}

// Stores `n` records into a new file; inside one write bracket when `buffered`.
void StoreRecords(CDbDataFile& file, long n, bool buffered) {
    if (buffered) file.BeginWrite();
    // One object is refilled and stored n times.
    BenchRecord record(&file);
    for (long i = 0; i < n; ++i) {
        Fill(record, i);
        record.Store();
    }
    if (buffered) file.EndWrite();
}

void BM_StoreBuffered(benchmark::State& state) {
    const long n = state.range(0);
    for (auto _ : state) {
        // Each iteration gets a new, empty file, so every pass starts from the same state;
        // creating, closing and removing the file are timed as well.
        const std::string path = FreshPath();
        CDbDataFile file;
        file.Open(nullptr, path.c_str(), DB_OPEN_CREATE);
        StoreRecords(file, n, true);
        file.Close();
        std::remove(path.c_str());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StoreBuffered)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Without the bracket, every store reaches the disk, so each pass stores only 100 records.
void BM_StoreEachDurable(benchmark::State& state) {
    const long n = state.range(0);
    for (auto _ : state) {
        const std::string path = FreshPath();
        CDbDataFile file;
        file.Open(nullptr, path.c_str(), DB_OPEN_CREATE);
        StoreRecords(file, n, false);
        file.Close();
        std::remove(path.c_str());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_StoreEachDurable)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_LoadAll(benchmark::State& state) {
    const long n = state.range(0);
    // The file is written once, outside timing; each pass then only opens it with flags 0 (no
    // create) and loads it.
    const std::string path = FreshPath();
    {
        CDbDataFile file;
        file.Open(nullptr, path.c_str(), DB_OPEN_CREATE);
        StoreRecords(file, n, true);
        file.Close();
    }
    for (auto _ : state) {
        CDbDataFile file;
        file.Open(nullptr, path.c_str(), 0);
        BenchList list(&file);
        list.LoadAll();
        benchmark::DoNotOptimize(list.GetCount());
        // Empties the list before the file closes, so the next pass starts with an empty list.
        list.RemoveAll();
        file.Close();
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LoadAll)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_AmountAndDateText(benchmark::State& state) {
    char amountText[kAmountTextSize];
    char dateText[kDateTextSize];
    long i = 0;
    for (auto _ : state) {
        // The amount changes with i % 1000, so the value differs from pass to pass.
        AmountToText(amountText, 1234567.89 + static_cast<double>(i % 1000), 2, TRUE);
        // Zeroed on each pass, so TextToDate fills it from nothing.
        DbPackedDate date{};
        TextToDate("03/15'05", &date);
        DateToText(dateText, date);
        benchmark::DoNotOptimize(amountText);
        benchmark::DoNotOptimize(dateText);
        ++i;
    }
    // One item is one amount text plus one date parsed and formatted.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AmountAndDateText);

}  // namespace

BENCHMARK_MAIN();
