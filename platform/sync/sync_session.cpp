// Session, registration, the call observer and the host-side status calls of the sync library.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "file_system.h"
#include "handheld_listing.h"
#include "sync_calls.h"
#include "sync_change_log.h"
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

// An absolute, lexically normal POSIX path without trailing '/': the conduits build further
// paths (and shortcut targets) from it, so a relative one would depend on the current folder.
std::string Absolute(const std::string& posixPath) {
    if (posixPath.empty()) return {};
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(posixPath, ec);
    std::string path = ec ? posixPath : full.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string Mapped(const std::string& given, const char* envName) {
    std::string raw = given.empty() ? FromEnv(envName) : given;
    if (raw.empty()) return {};
    return Absolute(hhs::ToPosixPath(raw));
}

}  // namespace

SessionSettings ResolvedSession() {
    State& s = GetState();
    std::lock_guard lock(s.mutex);
    return {Mapped(s.settings.handheldFolder, "HHS_HANDHELD_DIR"),
            Mapped(s.settings.syncRoot, "HHS_SYNC_ROOT"), Mapped(s.settings.userFolder, "HHS_USER_DIR")};
}

long ObserveCall(State& s, SyncCall call, const std::string& databaseName) {
    // The note of a failed write is the last call's alone: a later failure that wrote nothing (a
    // read, a database not found) is never said with an older call's file.
    s.failedFile.clear();
    s.failedError = 0;
    return s.callObserver ? s.callObserver->BeforeCall(call, databaseName) : 0;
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

long StoreIfChanged(OpenDatabase& open) {
    if (!open.changed && open.stored) return 0;
    return StoreVersion(open, open.db);
}

void NextVersion(pdb::Database& next) {
    next.modificationNumber += 1;
    next.modificationTime = pdb::HandheldSecondsNow();
}

long StoreVersion(OpenDatabase& open, pdb::Database next) {
    NextVersion(next);
    // The log says it is being folded into this version, so one left by a death after the
    // write is known to be in the file.
    NoteLogStored(open, next);
    if (long r = StoreDatabase(open.path, next)) return r;
    open.db = std::move(next);
    open.index.Rebuild(open.db);
    open.changed = false;
    open.stored = true;
    DropChangeLog(open);
    return 0;
}

std::string AbsoluteFolder(const std::string& posixPath) {
    return Absolute(posixPath);
}

}  // namespace detail

using detail::GetState;

void ConfigureSession(const SessionSettings& settings) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    s.settings = settings;
    s.configured = true;
    s.reportedDamaged.clear();
    s.reportedMisnamed.clear();
    s.reportedUnreadable.clear();
    s.fullFile.clear();
    s.failedFile.clear();
    s.failedError = 0;
    detail::ForgetListing();
}

SessionSettings CurrentSession() {
    return detail::ResolvedSession();
}

std::string LogFilePath() {
    std::string folder = detail::ResolvedSession().userFolder;
    return folder.empty() ? std::string() : hhs::JoinPath(folder, kLogFileName);
}

std::string UserFolderPath(const std::string& folderText) {
    if (folderText.empty()) return {};
    const std::string mapped = hhs::ToPosixPath(folderText);
    if (mapped.empty()) return {};
    // "c:\Users\ann" and "\Users\ann" name a drive's folder and "/srv/ann" a POSIX one: none of
    // them is joined onto the sync root.
    const bool driveForm =
        folderText.size() >= 2 && folderText[1] == ':' &&
        ((folderText[0] >= 'A' && folderText[0] <= 'Z') || (folderText[0] >= 'a' && folderText[0] <= 'z'));
    const bool absolute = driveForm || folderText[0] == '/' || folderText[0] == '\\';
    const std::string root = detail::ResolvedSession().syncRoot;
    return detail::AbsoluteFolder(absolute ? mapped : hhs::JoinPath(root, mapped));
}

int SkippedDatabaseFiles() {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.reportedDamaged.size());
}

void SetCallObserver(SyncCallObserver* observer) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    s.callObserver = observer;
}

void UseFileSystem(hhs::FileSystem* fileSystem) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    hhs::SetFileSystem(fileSystem);
    detail::ForgetListing();
}

int OpenDatabaseCount() {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(
        std::count_if(s.open.begin(), s.open.end(), [](auto& slot) { return slot.has_value(); }));
}

bool IsConduitRegistered() {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    return !s.registrations.empty();
}

void DiscardSession() {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    s.registrations.clear();
    for (auto& slot : s.open) slot.reset();
    if (s.lockedAtRegister) EndSync();
}

}  // namespace hhs::sync

using hhs::sync::SyncCall;
using hhs::sync::detail::GetState;

extern "C" long SyncRegisterConduit(DWORD* handle) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    if (long refused = hhs::sync::detail::ObserveCall(s, SyncCall::kRegister, {})) return refused;
    if (!handle) return SYNC_ERR_BAD_ARGUMENT;
    if (hhs::sync::detail::ResolvedSession().handheldFolder.empty()) return SYNC_ERR_NOT_CONFIGURED;
    // A conduit run by a host that did not call BeginSync still works alone on its folders.
    if (s.registrations.empty() && s.syncLocks.empty() && !s.lockedByParent) {
        std::string message;
        if (long r = hhs::sync::detail::LockSession(s, 0, message, true)) return r;
        s.lockedAtRegister = true;
    }
    DWORD h = s.nextRegistration++;
    if (s.nextRegistration == 0) s.nextRegistration = 1;
    s.registrations.push_back(h);
    *handle = h;
    return 0;
}

extern "C" long SyncUnregisterConduit(DWORD handle) {
    auto& s = GetState();
    std::lock_guard lock(s.mutex);
    if (long refused = hhs::sync::detail::ObserveCall(s, SyncCall::kUnregister, {})) return refused;
    auto it = std::find(s.registrations.begin(), s.registrations.end(), handle);
    if (it == s.registrations.end()) return SYNC_ERR_BAD_HANDLE;
    s.registrations.erase(it);
    if (!s.registrations.empty()) return 0;
    // The conduit's last chance to have its changes stored: a database it forgot to close is
    // written now, then closed.
    long result = 0;
    int leftOpen = 0;
    for (auto& slot : s.open) {
        if (!slot) continue;
        ++leftOpen;
        if (long r = hhs::sync::detail::StoreIfChanged(*slot); r && !result) result = r;
        slot.reset();
    }
    if (leftOpen && s.callObserver) s.callObserver->ClosedAtUnregister(leftOpen);
    if (s.lockedAtRegister) hhs::sync::EndSync();
    return result;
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
        case SYNC_ERR_BUSY:
            return "another synchronisation is running";
        case SYNC_ERR_DISK_FULL:
            return "the handheld folder is full";
        default:
            return "unknown error";
    }
}
