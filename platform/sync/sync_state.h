// Process-wide state of the sync library (one copy, inside the shared library): the session the
// host chose, the registrations, the open databases, the log and the test faults.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pdb_format.h"
#include "sync_api.h"
#include "sync_host.h"
#include "sync_testing.h"

namespace hhs::sync::detail {

struct OpenDatabase {
    std::string path;  // POSIX path of its file
    pdb::Database db;  // the file's content, kept equal to the file
    BYTE mode = 0;
    std::size_t walk = 0;  // read-next position in db.records (deleted records included)
};

struct Fault {
    testing::SyncCall call;
    int remaining;  // calls to let pass before failing; -1 = fail every call
    long error;
    std::string databaseName;
};

struct State {
    std::recursive_mutex mutex;
    SessionSettings settings;  // as given by the host (not yet mapped)
    bool configured = false;   // ConfigureSession was called
    std::vector<DWORD> registrations;
    DWORD nextRegistration = 1;
    std::array<std::optional<OpenDatabase>, SYNC_MAX_OPEN_DATABASES> open;
    std::vector<LogLine> log;
    LogObserver observer = nullptr;
    void* observerContext = nullptr;
    std::vector<Fault> faults;
    std::array<int, static_cast<std::size_t>(testing::SyncCall::kCount_)> callCounts{};
    int leftOpenAtUnregister = 0;
};

State& GetState();

// Session paths with the environment fallbacks, mapped to POSIX (empty when unknown).
SessionSettings ResolvedSession();

// Counts the call and returns the injected error for it, or 0. `databaseName` is the database the
// call works on (empty when none).
long TakeFault(State& s, testing::SyncCall call, const std::string& databaseName);

// The open database of `handle`, or nullptr.
OpenDatabase* Find(State& s, BYTE handle);

// Name of the database open under `handle`, or empty.
std::string NameOf(State& s, BYTE handle);

}  // namespace hhs::sync::detail
