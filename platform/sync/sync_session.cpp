// Session, registration, fault injection and the test-control calls of the sync library.
#include <algorithm>
#include <cstdlib>

#include "sync_state.h"
#include "win_path.h"

namespace hhs::sync {
namespace detail {

State& GetState() {
    static State state;
    return state;
}

namespace {
std::string FromEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}
std::string Mapped(const std::string& given, const char* envName) {
    std::string raw = given.empty() ? FromEnv(envName) : given;
    if (raw.empty()) return {};
    std::string path = hhs::ToPosixPath(raw);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

SessionSettings ResolvedSession() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return {Mapped(s.settings.handheldFolder, "HHS_HANDHELD_DIR"),
            Mapped(s.settings.syncRoot, "HHS_SYNC_ROOT"), Mapped(s.settings.userFolder, "HHS_USER_DIR")};
}

long TakeFault(State& s, testing::SyncCall call, const std::string& databaseName) {
    ++s.callCounts[static_cast<std::size_t>(call)];
    long result = 0;
    for (auto it = s.faults.begin(); it != s.faults.end();) {
        if (it->call != call || (!it->databaseName.empty() && it->databaseName != databaseName)) {
            ++it;
            continue;
        }
        if (it->remaining < 0) {
            if (!result) result = it->error;
            ++it;
        } else if (it->remaining == 0) {
            if (!result) result = it->error;
            it = s.faults.erase(it);
        } else {
            --it->remaining;
            ++it;
        }
    }
    return result;
}

OpenDatabase* Find(State& s, BYTE handle) {
    if (handle == 0 || handle > s.open.size()) return nullptr;
    auto& slot = s.open[handle - 1];
    return slot ? &*slot : nullptr;
}

std::string NameOf(State& s, BYTE handle) {
    OpenDatabase* db = Find(s, handle);
    return db ? db->db.name : std::string();
}

}  // namespace detail

using detail::GetState;
using testing::SyncCall;

void ConfigureSession(const SessionSettings& settings) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    s.settings = settings;
    s.configured = true;
}

SessionSettings CurrentSession() {
    return detail::ResolvedSession();
}

std::string LogFilePath() {
    std::string folder = detail::ResolvedSession().userFolder;
    return folder.empty() ? std::string() : hhs::JoinPath(folder, kLogFileName);
}

namespace testing {

void FailCall(SyncCall call, int nth, long error, const std::string& databaseName) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    s.faults.push_back({call, nth <= 0 ? -1 : nth - 1, error, databaseName});
}

void FailFileWrites(hhs::AtomicWriteStep step) {
    hhs::SetAtomicWriteFailureForTesting(step);
}

void ResetFaults() {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    s.faults.clear();
    s.callCounts.fill(0);
    s.leftOpenAtUnregister = 0;
    hhs::SetAtomicWriteFailureForTesting(hhs::AtomicWriteStep::kNone);
    s.registrations.clear();
    for (auto& slot : s.open) slot.reset();
}

int CallCount(SyncCall call) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    return s.callCounts[static_cast<std::size_t>(call)];
}

int OpenDatabaseCount() {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    int n = 0;
    for (auto& slot : s.open) n += slot.has_value();
    return n;
}

int DatabasesLeftOpenAtUnregister() {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    return s.leftOpenAtUnregister;
}

bool IsRegistered() {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    return !s.registrations.empty();
}

}  // namespace testing
}  // namespace hhs::sync

using hhs::sync::detail::GetState;
using hhs::sync::testing::SyncCall;

extern "C" long SyncRegisterConduit(DWORD* handle) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    if (long fault = hhs::sync::detail::TakeFault(s, SyncCall::kRegister, {})) return fault;
    if (!handle) return SYNC_ERR_BAD_ARGUMENT;
    if (hhs::sync::detail::ResolvedSession().handheldFolder.empty()) return SYNC_ERR_NOT_CONFIGURED;
    DWORD h = s.nextRegistration++;
    if (s.nextRegistration == 0) s.nextRegistration = 1;
    s.registrations.push_back(h);
    *handle = h;
    return 0;
}

extern "C" long SyncUnregisterConduit(DWORD handle) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    if (long fault = hhs::sync::detail::TakeFault(s, SyncCall::kUnregister, {})) return fault;
    auto it = std::find(s.registrations.begin(), s.registrations.end(), handle);
    if (it == s.registrations.end()) return SYNC_ERR_BAD_HANDLE;
    s.registrations.erase(it);
    if (s.registrations.empty()) {
        // Every change is already in its file; closing only drops the handles.
        for (auto& slot : s.open) {
            if (slot) {
                ++s.leftOpenAtUnregister;
                slot.reset();
            }
        }
    }
    return 0;
}

extern "C" const char* SyncErrorText(long error) {
    switch (error) {
        case SYNC_ERR_NONE:
            return "no error";
        case SYNC_ERR_GENERAL:
            return "unexpected failure";
        case SYNC_ERR_NOT_FOUND:
            return "not found";
        case SYNC_ERR_BAD_ARGUMENT:
            return "bad argument";
        case SYNC_ERR_BAD_HANDLE:
            return "handle not open";
        case SYNC_ERR_TOO_MANY_OPEN:
            return "too many open databases";
        case SYNC_ERR_BUFFER_TOO_SMALL:
            return "buffer too small";
        case SYNC_ERR_NO_MEMORY:
            return "out of memory";
        case SYNC_ERR_FILE_IO:
            return "database file could not be read or written";
        case SYNC_ERR_DAMAGED_DATABASE:
            return "damaged database file";
        case SYNC_ERR_NOT_REGISTERED:
            return "no conduit registered";
        case SYNC_ERR_ALREADY_EXISTS:
            return "a database of that name exists";
        case SYNC_ERR_NO_MORE_RECORDS:
            return "no more records";
        case SYNC_ERR_ALREADY_OPEN:
            return "database already open";
        case SYNC_ERR_READ_ONLY:
            return "database opened read-only";
        case SYNC_ERR_NOT_CONFIGURED:
            return "no handheld folder chosen";
        case SYNC_ERR_UNSUPPORTED:
            return "unsupported database kind";
        default:
            return "unknown error";
    }
}
