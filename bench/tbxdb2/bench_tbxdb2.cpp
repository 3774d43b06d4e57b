// The exported expense library as its callers use it, on data files of real shape: 1k, 10k and
// 100k transactions in random date order over 100 envelopes, referencing 20 cities and 200
// merchants, a quarter with one guest, an eighth with an attendee list of three, a fifth with two
// itemized lines, bill-to parties; populated inside one buffering bracket, then opened and walked
// family by family. Lookup adds (cities by name) alone at 1k to 100k entries.
//
// The populate also counts the file calls it costs (writes, reads, flushes), through a counting file
// system: the library's objects are linked in so that its file layer is the one installed here.
//
// TBXDB2_BENCH_DIR names a folder that keeps the populated files between runs (a build of another
// version can then open the same files); without it a scratch folder is used and removed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "counting_file_system.h"
#include "tbxdb2.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEnvelopes = 100;
constexpr int kCities = 20;
constexpr int kMerchants = 200;
constexpr int kKnownGuests = 100;
constexpr int kClients = 10;
constexpr int kDateSpanDays = 3 * 365;
constexpr char kFolder[] = "Bench";

template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// The folder of the data files: TBXDB2_BENCH_DIR, or a scratch folder removed at exit.
const std::string& Folder() {
    static const std::string folder = [] {
        if (const char* kept = std::getenv("TBXDB2_BENCH_DIR")) {
            fs::create_directories(kept);
            return std::string(kept);
        }
        std::string pattern = (fs::temp_directory_path() / "tbxdb2-bench-XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        return std::string(made ? made : ".");
    }();
    static const struct Remover {
        ~Remover() {
            if (std::getenv("TBXDB2_BENCH_DIR")) return;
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

std::string FirstExpenseType() {
    TBXBeginExpTypeIter();
    char name[16] = {};
    std::int32_t id = 0;
    for (std::int32_t type; (type = TBXGetNextExpType(name, &id)) != 255 && type >= 0;)
        if (std::string(name) != "Split") return name;
    return {};
}

std::string EnvelopeName(int e) {
    return "Envelope " + std::to_string(e);
}

// Month-first date text of day `offset` counted from 1 January 2024.
std::string DateText(int offset) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = 2024;
    for (;;) {
        const int length = year % 4 == 0 ? 366 : 365;
        if (offset < length) break;
        offset -= length;
        ++year;
    }
    int month = 0;
    for (;; ++month) {
        const int length = kDays[month] + (month == 1 && year % 4 == 0 ? 1 : 0);
        if (offset < length) break;
        offset -= length;
    }
    return std::to_string(month + 1) + "/" + std::to_string(offset + 1) + "'" + std::to_string(year % 100);
}

// The lists the transactions refer to.
bool AddLookups() {
    if (TBXAddFolder(kFolder, 1) <= 0) return false;
    for (int c = 0; c < kCities; ++c)
        if (TBXAddCity(("City " + std::to_string(c)).c_str()) <= 0) return false;
    for (int m = 0; m < kMerchants; ++m)
        if (TBXAddMerchant(("Merchant " + std::to_string(m)).c_str(), static_cast<int16_t>(m % 15)) <= 0)
            return false;
    for (int g = 0; g < kKnownGuests; ++g) {
        const std::string name = "Guest " + std::to_string(g);
        if (TBXAddGuest(name.c_str(), "Company", "Title") <= 0) return false;
    }
    for (int k = 0; k < kClients; ++k)
        if (TBXAddBillTo(("Client " + std::to_string(k) + ":Project").c_str()) <= 0) return false;
    for (int e = 0; e < kEnvelopes; ++e) {
        TBXEnvelopeRecord envelope{};
        Put(envelope.name, EnvelopeName(e));
        Put(envelope.firstDate, "1/1'24");
        if (TBXAddEnvelope(kFolder, &envelope) <= 0) return false;
    }
    return true;
}

// Fills the open database with `count` transactions of the real shape; false when any add fails.
bool Populate(int count) {
    const std::string type = FirstExpenseType();
    if (type.empty()) return false;
    TBXBeginBuffering();
    bool ok = AddLookups();
    std::mt19937 random(20240315u);
    for (int t = 0; ok && t < count; ++t) {
        const int envelope = static_cast<int>(random() % kEnvelopes);
        TBXTransRecord trans{};
        Put(trans.merchant, "Merchant " + std::to_string(random() % kMerchants));
        Put(trans.city, "City " + std::to_string(random() % kCities));
        Put(trans.currency, "Euro");
        Put(trans.date, DateText(static_cast<int>(random() % kDateSpanDays)));
        Put(trans.expenseType, type);
        Put(trans.amount, std::to_string(10 + random() % 900) + ".25");
        Put(trans.billTo, "Client " + std::to_string(random() % kClients) + ":Project");
        const bool oneGuest = t % 4 == 1;
        const bool attendees = t % 8 == 2;
        const bool split = t % 5 == 3;
        if (oneGuest) Put(trans.guest, "Guest " + std::to_string(random() % kKnownGuests));
        trans.hasSeveralGuests = attendees ? 1 : 0;
        const std::int32_t id = TBXAddTrans(kFolder, EnvelopeName(envelope).c_str(), &trans);
        if (id <= 0) {
            ok = false;
            break;
        }
        if (attendees) {
            std::string list;
            for (int a = 0; a < 3; ++a) {
                list += "Guest " + std::to_string(random() % kKnownGuests) + "\tCompany\tTitle";
                list.push_back('\0');
            }
            list.push_back('\0');
            if (TBXAddMultiGuests(id, 0, list.c_str()) < 0) ok = false;
        }
        for (int s = 0; ok && split && s < 2; ++s) {
            TBXSplitRecord line{};
            Put(line.date, trans.date);
            Put(line.expenseType, type);
            Put(line.amount, "5.00");
            if (TBXAddSplit(id, &line) <= 0) ok = false;
        }
    }
    TBXEndBuffering();
    return ok;
}

void BM_PopulateRealShape(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string path = Folder() + "/populate-" + std::to_string(count) + ".tbx";
    CountingFileSystem counting;
    hhs::ScopedFileSystem use(counting);
    for (auto _ : state) {
        state.PauseTiming();
        const bool opened = OpenFreshCopy(path);
        counting.Reset();
        state.ResumeTiming();
        if (!opened || !Populate(count)) {
            state.SkipWithError("populate failed");
            return;
        }
        CloseTBX();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["bytes"] = static_cast<double>(fs::file_size(path));
    // Of the last populate and its close.
    state.counters["flushes"] = static_cast<double>(counting.flushes);
    state.counters["writes"] = static_cast<double>(counting.writes);
    state.counters["reads"] = static_cast<double>(counting.reads);
}
BENCHMARK(BM_PopulateRealShape)
    ->ArgName("transactions")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The populated file of `count` transactions (made once, or kept from an earlier run).
std::string PopulatedFile(int count) {
    const std::string path = Folder() + "/walk-" + std::to_string(count) + ".tbx";
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
    const std::string making = path + ".new";
    if (!OpenFreshCopy(making) || !Populate(count)) return {};
    CloseTBX();
    fs::rename(making, path, ec);
    return ec ? std::string() : path;
}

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
    static char attendees[4096];
    for (int e = 0; e < kEnvelopes; ++e) {
        if (TBXBeginEnvIter(kFolder) != 1) break;
        if (TBXBeginTransIter(kFolder, EnvelopeName(e).c_str()) != 1) continue;
        for (std::int32_t id; (id = TBXGetNextTrans(&trans)) > 0;) {
            ++seen;
            if (trans.hasSeveralGuests != 0) seen += TBXGetMultiGuests(id, 0, attendees, sizeof attendees);
            if (TBXBeginSplitIter(id) != 1) continue;
            while (TBXGetNextSplit(&split) > 0) ++seen;
        }
    }
    TBXBeginEnvIter(kFolder);
    while (TBXGetNextEnvelope(&envelope) > 0) ++seen;
    return seen;
}

// OpenTBX alone (range 1 = 0) or OpenTBX and the full walk (range 1 = 1).
void BM_OpenRealShape(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const bool walk = state.range(1) != 0;
    const std::string path = PopulatedFile(count);
    if (path.empty()) {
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
        if (walk) seen = WalkEverything();
        state.PauseTiming();
        CloseTBX();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["entries"] = static_cast<double>(seen);
}
BENCHMARK(BM_OpenRealShape)
    ->ArgNames({"transactions", "walk"})
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_CityAdds(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string path = Folder() + "/cities.tbx";
    for (auto _ : state) {
        state.PauseTiming();
        const bool opened = OpenFreshCopy(path);
        state.ResumeTiming();
        if (!opened) {
            state.SkipWithError("template could not be opened");
            return;
        }
        TBXBeginBuffering();
        for (int i = 0; i < count; ++i) {
            if (TBXAddCity(("City " + std::to_string(i)).c_str()) <= 0) {
                state.SkipWithError("add failed");
                return;
            }
        }
        TBXEndBuffering();
        state.PauseTiming();
        CloseTBX();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CityAdds)
    ->ArgName("cities")
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
