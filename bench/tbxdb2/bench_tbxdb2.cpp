// The exported expense library as its callers use it: 10k lookup adds, a data file of 100
// envelopes x 1,000 transactions x 2 itemized lines populated with and without a buffering
// bracket, and opening that file and walking every family.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "tbxdb2.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLookups = 10000;
constexpr int kEnvelopes = 100;
constexpr int kTransactionsPerEnvelope = 1000;
constexpr int kSplitsPerTransaction = 2;
constexpr char kFolder[] = "Bench";

template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// A scratch folder for the data files, removed at exit.
const std::string& Scratch() {
    static const std::string folder = [] {
        std::string pattern = (fs::temp_directory_path() / "tbxdb2-bench-XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        return std::string(made ? made : ".");
    }();
    static const struct Remover {
        ~Remover() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } remover;
    return folder;
}

// A fresh copy of the empty template, opened as the current database.
bool OpenFreshCopy(const std::string& path) {
    CloseTBX();
    std::error_code ec;
    fs::copy_file(std::string(TBXDB2_DIR) + "/TBX.DAT", path, fs::copy_options::overwrite_existing, ec);
    return !ec && OpenTBX(path.c_str()) == 1;
}

// The same with the clock stopped; false (the run marked failed) when the copy does not open.
bool StartFresh(benchmark::State& state, const std::string& path) {
    state.PauseTiming();
    const bool opened = OpenFreshCopy(path);
    if (!opened) state.SkipWithError("template could not be opened");
    state.ResumeTiming();
    return opened;
}

std::string FirstExpenseType() {
    TBXBeginExpTypeIter();
    char name[16] = {};
    std::int32_t id = 0;
    for (std::int32_t type; (type = TBXGetNextExpType(name, &id)) != 255 && type >= 0;)
        if (std::string(name) != "Split") return name;
    return {};
}

void BM_LookupAdds(benchmark::State& state) {
    const bool buffered = state.range(0) != 0;
    const std::string path = Scratch() + "/lookups.tbx";
    for (auto _ : state) {
        if (!StartFresh(state, path)) return;
        if (buffered) TBXBeginBuffering();
        for (int i = 0; i < kLookups; ++i) {
            if (TBXAddCity(("City " + std::to_string(i)).c_str()) <= 0) {
                state.SkipWithError("add failed");
                return;
            }
        }
        if (buffered) TBXEndBuffering();
        state.PauseTiming();
        CloseTBX();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}
BENCHMARK(BM_LookupAdds)->ArgName("buffered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Fills the open database with the large graph; false when any add fails.
bool Populate(bool buffered) {
    const std::string type = FirstExpenseType();
    if (type.empty() || TBXAddFolder(kFolder, 1) <= 0) return false;
    if (buffered) TBXBeginBuffering();
    for (int e = 0; e < kEnvelopes; ++e) {
        const std::string envelopeName = "Envelope " + std::to_string(e);
        TBXEnvelopeRecord envelope{};
        Put(envelope.name, envelopeName);
        Put(envelope.firstDate, "3/14'26");
        if (TBXAddEnvelope(kFolder, &envelope) <= 0) return false;
        for (int t = 0; t < kTransactionsPerEnvelope; ++t) {
            TBXTransRecord trans{};
            Put(trans.merchant, "Merchant " + std::to_string(t % 50));
            Put(trans.city, "City " + std::to_string(t % 20));
            Put(trans.currency, "Euro");
            Put(trans.date, "3/15'26");
            Put(trans.expenseType, type);
            Put(trans.amount, std::to_string(10 + t % 90) + ".25");
            Put(trans.billTo, "Client " + std::to_string(e % 10));
            const std::int32_t id = TBXAddTrans(kFolder, envelopeName.c_str(), &trans);
            if (id <= 0) return false;
            for (int s = 0; s < kSplitsPerTransaction; ++s) {
                TBXSplitRecord split{};
                Put(split.date, "3/15'26");
                Put(split.expenseType, type);
                Put(split.amount, "5.00");
                if (TBXAddSplit(id, &split) <= 0) return false;
            }
        }
    }
    if (buffered) TBXEndBuffering();
    return true;
}

void BM_Populate(benchmark::State& state) {
    const bool buffered = state.range(0) != 0;
    const std::string path = Scratch() + "/populate.tbx";
    for (auto _ : state) {
        if (!StartFresh(state, path)) return;
        if (!Populate(buffered)) {
            state.SkipWithError("populate failed");
            return;
        }
        CloseTBX();
    }
    state.counters["transactions"] = kEnvelopes * kTransactionsPerEnvelope;
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
}
BENCHMARK(BM_Populate)->ArgName("buffered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// Walks every family of the open database; the number of entries seen.
long WalkEverything() {
    long seen = 0;
    char a[300], b[300], c[300];
    std::int32_t i1 = 0, i2 = 0;
    unsigned char t = 0, f = 0;
    std::uint32_t u1 = 0, u2 = 0;
    TBXBeginFolderListIteration();
    while (TBXGetNextFolder(a, &i1, &i2) > 0) ++seen;
    TBXBeginCityListIteration();
    while (TBXGetNextCity(a) > 0) ++seen;
    TBXBeginMerchantIter();
    while (TBXGetNextMerchant(a, &i1) != -1) ++seen;
    TBXBeginCurrencyIter();
    while (TBXGetNextCurrency(a, b, c) > 0) ++seen;
    TBXBeginReasonIter();
    while (TBXGetNextReason(a) > 0) ++seen;
    TBXBeginPurposeIter();
    while (TBXGetNextPurpose(a) > 0) ++seen;
    TBXBeginVehicIdListIter();
    while (TBXGetNextVehicId(a) > 0) ++seen;
    TBXBeginGuestIter();
    while (TBXGetNextGuest(a, b, c) > 0) ++seen;
    TBXBeginBillToIter();
    while (TBXGetNextBillTo(a) > 0) ++seen;
    TBXBeginPayMethodIter();
    while (TBXGetNextPayMethod(a, &t, &f) > 0) ++seen;
    TBXBeginExpTypeIter();
    while (TBXGetNextExpTypeComplete(a, &u1, &u2) != 255) ++seen;
    TBXEnvelopeRecord envelope;
    TBXTransRecord trans;
    TBXSplitRecord split;
    for (int e = 0; e < kEnvelopes; ++e) {
        const std::string name = "Envelope " + std::to_string(e);
        if (TBXBeginEnvIter(kFolder) != 1) break;
        if (TBXBeginTransIter(kFolder, name.c_str()) != 1) continue;
        for (std::int32_t id; (id = TBXGetNextTrans(&trans)) > 0;) {
            ++seen;
            if (TBXBeginSplitIter(id) != 1) continue;
            while (TBXGetNextSplit(&split) > 0) ++seen;
        }
    }
    TBXBeginEnvIter(kFolder);
    while (TBXGetNextEnvelope(&envelope) > 0) ++seen;
    return seen;
}

void BM_OpenAndWalk(benchmark::State& state) {
    const std::string path = Scratch() + "/walk.tbx";
    if (!OpenFreshCopy(path) || !Populate(true)) {
        state.SkipWithError("populate failed");
        return;
    }
    CloseTBX();
    long seen = 0;
    for (auto _ : state) {
        if (OpenTBX(path.c_str()) != 1) {
            state.SkipWithError("open failed");
            return;
        }
        seen = WalkEverything();
        CloseTBX();
    }
    state.counters["entries"] = static_cast<double>(seen);
}
BENCHMARK(BM_OpenAndWalk)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
