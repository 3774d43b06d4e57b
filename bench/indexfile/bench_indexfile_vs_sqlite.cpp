// The index file engine against SQLite on the same work, in one run. Records of 100 and 600 bytes
// under ascending integer ids; the engine opens exclusive in write mode 4 and stores each record the
// way the expense library does (one key number, a constant key value, the id as record position);
// SQLite uses a rowid table with page size 1024, a rollback journal, synchronous FULL and exclusive
// locking (like the engine's exclusive open, it then takes its file lock once instead of locking,
// unlocking and re-checking the file on every statement).
//
// Each row runs both sides HHS_BENCH_RUNS times (default 5), one after the other in each run, and
// reports the median seconds of each side and their ratio engine / SQLite (below 1 means the engine
// is faster), with both cache sizes; every row runs at both memory budgets. N comes from HHS_BENCH_N (default
// 10000; 100000 for the large run). The durable rows (one fsync'ed bracket or transaction per insert) use at
// most HHS_BENCH_DURABLE inserts (default 1000), because each one waits for the disk.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "indexfile.h"

namespace {

constexpr std::uint32_t kKey = 5;
const IdxKeyDesc kKeys[] = {{static_cast<std::uint8_t>(kKey), 0, nullptr}, {0, 0, nullptr}};
const char kKeyValue[] = "R";

long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atol(v) > 0 ? std::atol(v) : fallback;
}
long N() {
    return EnvNumber("HHS_BENCH_N", 10000);
}
long Durable() {
    return std::min(N(), EnvNumber("HHS_BENCH_DURABLE", 1000));
}
long Runs() {
    return EnvNumber("HHS_BENCH_RUNS", 5);
}

// A temporary folder removed with its files when the benchmark row is done.
struct Folder {
    std::string path;
    Folder();
    ~Folder() { std::filesystem::remove_all(path); }
    operator const std::string&() const { return path; }
};

std::string TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/idxbench.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) std::abort();
    return buf.data();
}

Folder::Folder() : path(TempFolder()) {}

long FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double Seconds(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::uint8_t> Record(long id, int size) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) r[i] = static_cast<std::uint8_t>(id * 7 + i);
    return r;
}

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark step failed: %s\n", what);
        std::abort();
    }
}

// Memory budgets, the same on both sides: the engine's cache blocks of 1024 bytes and SQLite's cache
// in KiB (cache_size = -KiB) over 1024-byte pages.
struct Budget {
    int enginePages;
    int sqliteKiB;
};
constexpr Budget kBudgets[] = {{10, 10}, {2000, 2000}};  // the engine's default, and a large one
Budget BudgetOf(std::int64_t index) {
    return kBudgets[index];
}

// ---- the two sides ----------------------------------------------------------------------------------

struct Engine {
    std::string path;
    IdxFile file{};
    explicit Engine(const std::string& folder) : path(folder + "/engine.tbx") {
        std::remove(path.c_str());
        std::memset(static_cast<void*>(&file), 0, sizeof file);
        Check(IdxCreateWithBuffer(&file, path.c_str(), nullptr, 0, 'E', 1, kKeys) == IDX_OK, "engine create");
        Check(IdxSetWriteMode(&file, 4) == IDX_OK, "engine mode");
    }
    ~Engine() { IdxClose(&file); }
    void Insert(long id, const std::vector<std::uint8_t>& r) {
        Check(IdxAddKey(&file, kKey, kKeyValue, static_cast<std::uint32_t>(id), r.data(),
                        static_cast<std::int32_t>(r.size())) == IDX_OK,
              "engine add");
    }
    void Bulk(long from, long to, int size) {
        Check(IdxBeginWrite(&file) == IDX_OK, "engine bracket");
        for (long id = from; id < to; ++id) Insert(id, Record(id, size));
        Check(IdxEndWrite(&file) == IDX_OK, "engine bracket end");
    }
    void Lookup(long id, std::vector<std::uint8_t>& buf) {
        Check(IdxFindKey(&file, kKey, kKeyValue, static_cast<std::uint32_t>(id), buf.data(),
                         static_cast<std::int32_t>(buf.size())) == IDX_OK,
              "engine find");
    }
    long Walk(std::vector<std::uint8_t>& buf) {
        long n = 0;
        auto size = static_cast<std::int32_t>(buf.size());
        for (IdxStatus st = IdxFirstKey(&file, kKey, buf.data(), size); st == IDX_OK;
             st = IdxNextKey(&file, kKey, buf.data(), size))
            ++n;
        return n;
    }
    void DeleteEven(long n) {
        Check(IdxBeginWrite(&file) == IDX_OK, "engine bracket");
        for (long id = 0; id < n; id += 2)
            Check(IdxDeleteKey(&file, kKey, kKeyValue, static_cast<std::uint32_t>(id)) == IDX_OK,
                  "engine delete");
        Check(IdxEndWrite(&file) == IDX_OK, "engine bracket end");
    }
};

struct Sqlite {
    std::string path;
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    explicit Sqlite(const std::string& folder, int cacheKiB = 0) : path(folder + "/sqlite.db") {
        std::remove(path.c_str());
        Check(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "sqlite open");
        Exec("PRAGMA locking_mode=EXCLUSIVE");
        Exec("PRAGMA page_size=1024");
        Exec("PRAGMA journal_mode=DELETE");
        Exec("PRAGMA synchronous=FULL");
        if (cacheKiB > 0) Exec(("PRAGMA cache_size=-" + std::to_string(cacheKiB)).c_str());
        Exec("CREATE TABLE r(id INTEGER PRIMARY KEY, data BLOB)");
        Check(sqlite3_prepare_v2(db, "INSERT INTO r VALUES(?, ?)", -1, &insert, nullptr) == SQLITE_OK,
              "prepare");
        Check(sqlite3_prepare_v2(db, "SELECT data FROM r WHERE id = ?", -1, &select, nullptr) == SQLITE_OK,
              "prepare");
    }
    ~Sqlite() {
        sqlite3_finalize(insert);
        sqlite3_finalize(select);
        sqlite3_close(db);
    }
    void Exec(const char* sql) { Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql); }
    // The page cache's size in KiB (a negative cache_size is KiB, a positive one pages, here of
    // 1024 bytes).
    double CacheKiB() {
        sqlite3_stmt* q = nullptr;
        Check(sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &q, nullptr) == SQLITE_OK, "prepare");
        Check(sqlite3_step(q) == SQLITE_ROW, "cache_size");
        const double v = static_cast<double>(sqlite3_column_int64(q, 0));
        sqlite3_finalize(q);
        return v < 0 ? -v : v;
    }
    void Insert(long id, const std::vector<std::uint8_t>& r) {
        sqlite3_bind_int64(insert, 1, id);
        sqlite3_bind_blob(insert, 2, r.data(), static_cast<int>(r.size()), SQLITE_TRANSIENT);
        Check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
        sqlite3_reset(insert);
    }
    void Bulk(long from, long to, int size) {
        Exec("BEGIN");
        for (long id = from; id < to; ++id) Insert(id, Record(id, size));
        Exec("COMMIT");
    }
    void Lookup(long id, std::vector<std::uint8_t>& buf) {
        sqlite3_bind_int64(select, 1, id);
        Check(sqlite3_step(select) == SQLITE_ROW, "sqlite select");
        const void* blob = sqlite3_column_blob(select, 0);
        int n = sqlite3_column_bytes(select, 0);
        std::memcpy(buf.data(), blob, static_cast<std::size_t>(n));
        sqlite3_reset(select);
    }
    long Walk(std::vector<std::uint8_t>& buf) {
        sqlite3_stmt* all = nullptr;
        Check(sqlite3_prepare_v2(db, "SELECT data FROM r ORDER BY id", -1, &all, nullptr) == SQLITE_OK,
              "prepare");
        long n = 0;
        while (sqlite3_step(all) == SQLITE_ROW) {
            std::memcpy(buf.data(), sqlite3_column_blob(all, 0),
                        static_cast<std::size_t>(sqlite3_column_bytes(all, 0)));
            ++n;
        }
        sqlite3_finalize(all);
        return n;
    }
    void DeleteEven(long n) {
        Exec("BEGIN");
        sqlite3_stmt* del = nullptr;
        Check(sqlite3_prepare_v2(db, "DELETE FROM r WHERE id = ?", -1, &del, nullptr) == SQLITE_OK,
              "prepare");
        for (long id = 0; id < n; id += 2) {
            sqlite3_bind_int64(del, 1, id);
            Check(sqlite3_step(del) == SQLITE_DONE, "sqlite delete");
            sqlite3_reset(del);
        }
        sqlite3_finalize(del);
        Exec("COMMIT");
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 != 0 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Runs `prepare` (untimed) then the engine's and SQLite's work, Runs() times, and reports the
// medians, their ratio and both cache sizes.
template <typename Prepare, typename EngineWork, typename SqliteWork>
void SideBySide(benchmark::State& state, Prepare prepare, EngineWork engineWork, SqliteWork sqliteWork) {
    for (auto _ : state) {
        std::vector<double> te, ts;
        double sqliteCache = 0;
        for (long r = 0; r < Runs(); ++r) {
            auto sides = prepare();
            te.push_back(Seconds([&] { engineWork(*sides.engine); }));
            ts.push_back(Seconds([&] { sqliteWork(*sides.sqlite); }));
            sqliteCache = sides.sqlite->CacheKiB();
        }
        const double engine = Median(te), sqlite = Median(ts);
        state.counters["engine_s"] = engine;
        state.counters["sqlite_s"] = sqlite;
        state.counters["ratio"] = sqlite > 0 ? engine / sqlite : 0;
        state.counters["engine_cache_KiB"] = IdxCacheBlockCount() * kIdxPageSize / 1024.0;
        state.counters["sqlite_cache_KiB"] = sqliteCache;
        state.counters["runs"] = static_cast<double>(Runs());
    }
    state.counters["N"] = static_cast<double>(N());
}

// Both sides in one folder; rows that measure reads share one filled pair across their runs.
struct Sides {
    std::shared_ptr<Folder> folder;
    std::shared_ptr<Engine> engine;
    std::shared_ptr<Sqlite> sqlite;
};

// Both sides with the budget's caches (the engine's is sized before its file opens).
Sides FreshAt(const Budget& budget) {
    Check(IdxInitCache(budget.enginePages) == IDX_OK, "engine cache size");
    auto folder = std::make_shared<Folder>();
    return {folder, std::make_shared<Engine>(*folder), std::make_shared<Sqlite>(*folder, budget.sqliteKiB)};
}

Sides Filled(int size, const Budget& budget) {
    Sides sides = FreshAt(budget);
    sides.engine->Bulk(0, N(), size);
    sides.sqlite->Bulk(0, N(), size);
    return sides;
}

// ---- rows -------------------------------------------------------------------------------------------

// N inserts in one write bracket vs one SQLite transaction; record size and budget.
void BulkInsert(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const Budget budget = BudgetOf(state.range(1));
    SideBySide(
        state, [&] { return FreshAt(budget); }, [&](Engine& e) { e.Bulk(0, N(), size); },
        [&](Sqlite& s) { s.Bulk(0, N(), size); });
}

// One durable insert per bracket vs one transaction per insert; record size and budget.
void DurableInsert(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const long n = Durable();
    const Budget budget = BudgetOf(state.range(1));
    SideBySide(
        state, [&] { return FreshAt(budget); },
        [&](Engine& e) {
            for (long id = 0; id < n; ++id) e.Insert(id, Record(id, size));
        },
        [&](Sqlite& s) {
            for (long id = 0; id < n; ++id) s.Insert(id, Record(id, size));
        });
    state.counters["N"] = static_cast<double>(n);
}

// Point lookups by id in a pseudo-random order, after a warming pass; record size and budget.
void PointLookup(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const long n = N();
    std::vector<std::uint8_t> buf(4096);
    auto order = [n](long i) { return (i * 7919) % n; };
    Sides filled = Filled(size, BudgetOf(state.range(1)));
    for (long i = 0; i < n; ++i) {
        filled.engine->Lookup(order(i), buf);
        filled.sqlite->Lookup(order(i), buf);
    }
    SideBySide(
        state, [&] { return filled; },
        [&](Engine& e) {
            for (long i = 0; i < n; ++i) e.Lookup(order(i), buf);
        },
        [&](Sqlite& s) {
            for (long i = 0; i < n; ++i) s.Lookup(order(i), buf);
        });
}

// A full ordered walk, warm; record size and budget.
void OrderedWalk(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    std::vector<std::uint8_t> buf(4096);
    Sides filled = Filled(size, BudgetOf(state.range(1)));
    Check(filled.engine->Walk(buf) == N() && filled.sqlite->Walk(buf) == N(), "walk counts");
    SideBySide(
        state, [&] { return filled; }, [&](Engine& e) { benchmark::DoNotOptimize(e.Walk(buf)); },
        [&](Sqlite& s) { benchmark::DoNotOptimize(s.Walk(buf)); });
}

// File sizes after N inserts and after deleting half of them; record size and budget.
void FileSizes(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const long n = N();
    const Budget budget = BudgetOf(state.range(1));
    for (auto _ : state) {
        Sides sides = FreshAt(budget);
        Engine& e = *sides.engine;
        Sqlite& s = *sides.sqlite;
        e.Bulk(0, n, size);
        s.Bulk(0, n, size);
        double fe = static_cast<double>(FileSize(e.path)), fs = static_cast<double>(FileSize(s.path));
        e.DeleteEven(n);
        s.DeleteEven(n);
        double he = static_cast<double>(FileSize(e.path)), hs = static_cast<double>(FileSize(s.path));
        state.counters["engine_bytes"] = fe;
        state.counters["sqlite_bytes"] = fs;
        state.counters["ratio"] = fe / fs;
        state.counters["engine_bytes_half"] = he;
        state.counters["sqlite_bytes_half"] = hs;
        state.counters["ratio_half"] = he / hs;
    }
    state.counters["N"] = static_cast<double>(n);
}

// Every row at equal memory: {record size, budget (0 the engine's default, 1 the large one)}.
void AtBothBudgets(benchmark::internal::Benchmark* row) {
    row->ArgsProduct({{100, 600}, {0, 1}})
        ->ArgNames({"size", "budget"})
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BulkInsert)->Apply(AtBothBudgets);
BENCHMARK(DurableInsert)->Apply(AtBothBudgets);
BENCHMARK(PointLookup)->Apply(AtBothBudgets);
BENCHMARK(OrderedWalk)->Apply(AtBothBudgets);
BENCHMARK(FileSizes)->Apply(AtBothBudgets);

}  // namespace

BENCHMARK_MAIN();
