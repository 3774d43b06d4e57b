// The registry functions over hive files (see registry_api.h and hive_file.h). Every file access
// goes through the file layer (hhs::CurrentFileSystem).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"
#include "error_codes.h"
#include "file_system.h"
#include "hive_file.h"
#include "registry_api.h"
#include "win_path.h"

struct HhsRegistryKey {
    int hive;          // 0 classes root, 1 current user, 2 local machine
    std::string path;  // normalized
    REGSAM access;
};

namespace {
namespace reg = hhs::registry;

constexpr const char* kHiveFiles[] = {"classes_root.reg", "current_user.reg", "local_machine.reg"};

std::mutex& HandlesMutex() {
    static std::mutex m;
    return m;
}
std::set<HKEY>& LiveHandles() {
    static std::set<HKEY> handles;
    return handles;
}

// Hive number of a predefined key, or -1.
int PredefinedHive(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) return 0;
    if (key == HKEY_CURRENT_USER) return 1;
    if (key == HKEY_LOCAL_MACHINE) return 2;
    return -1;
}

// Resolves `key` (+ optional sub key) into hive and path; false for an unknown handle.
bool Resolve(HKEY key, LPCSTR subKey, int& hive, std::string& path, REGSAM& access) {
    if (int h = PredefinedHive(key); h >= 0) {
        hive = h;
        path.clear();
        access = KEY_ALL_ACCESS;
    } else {
        std::lock_guard lock(HandlesMutex());
        if (!LiveHandles().count(key)) return false;
        hive = key->hive;
        path = key->path;
        access = key->access;
    }
    if (subKey && *subKey) path = reg::NormalizeKeyPath(path + "\\" + subKey);
    return true;
}

std::string HiveFolder() {
    return hhs::JoinPath(hhs::ConfigFolder(), "registry");
}
std::string HivePath(int hive) {
    return hhs::JoinPath(HiveFolder(), kHiveFiles[hive]);
}

hhs::registry::HiveFailure& LastFailure() {
    thread_local hhs::registry::HiveFailure failure;
    return failure;
}

// Remembers why hive `hive` failed and returns `status`, the call's result.
LONG Failed(LONG status, int hive, std::string cause, DWORD fileError) {
    LastFailure() = {HivePath(hive), std::move(cause), fileError};
    return status;
}

// "<path>: <reason>" as the file layer's helpers describe a failure: the reason alone.
std::string ReasonOf(const std::string& described, const std::string& path) {
    const std::string prefix = path + ": ";
    return described.rfind(prefix, 0) == 0 ? described.substr(prefix.size()) : described;
}

// The hives hold passwords (scrambled only), so the folder and every file in it are the user's
// alone. One that an older version left wider is narrowed when it is next written; one that
// belongs to another account stays as it is (the change of its bits is refused).
void MakePrivate(hhs::FileSystem& fs, const std::string& path, std::uint32_t permissions) {
    hhs::FileInfo info;
    if (fs.GetInfo(path, info) == ERROR_SUCCESS && info.permissions != permissions)
        fs.SetPermissions(path, permissions);
}

// Holds the hive's lock file "<hive file>.lock" locked (byte 0, an open-file-description lock the
// kernel releases when the process ends). A reader of a hive that was never written needs no lock.
class HiveLock {
public:
    HiveLock(int hive, bool forChange) : fs_(hhs::CurrentFileSystem()) {
        if (forChange) {
            // Whoever can change a folder above the hives can replace them: the settings folders
            // this makes are private too.
            // The hive's name is flushed with each write; its folder's names once, when made.
            hhs::MakeFolders(fs_, hhs::ConfigFolder(), true);
            const DWORD made = hhs::MakeDurableFolder(fs_, HiveFolder(), true);
            if (made == ERROR_ALREADY_EXISTS) MakePrivate(fs_, HiveFolder(), hhs::kPrivateFolderPermissions);
            if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return;
        }
        const std::string name = std::string(kHiveFiles[hive]) + ".lock";
        const std::string path = HivePath(hive) + ".lock";
        const DWORD opened =
            fs_.OpenPrivate(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            forChange ? OPEN_ALWAYS : OPEN_EXISTING, handle_);
        if (opened != ERROR_SUCCESS && opened != ERROR_ALREADY_EXISTS) {
            ok_ = !forChange && hhs::IsNoSuchFile(opened);
            if (!ok_)
                Failed(0, hive, "its lock file " + name + " cannot be opened: " + hhs::FileErrorText(opened),
                       opened);
            return;
        }
        if (forChange && opened == ERROR_ALREADY_EXISTS) MakePrivate(fs_, path, hhs::kPrivateFilePermissions);
        // Changes are short; wait for the other holder like a blocking lock would.
        for (;;) {
            const DWORD locked = fs_.Lock(handle_, 0, 1);
            if (locked == ERROR_SUCCESS) break;
            if (locked != ERROR_LOCK_VIOLATION) {
                Failed(0, hive, "its lock file " + name + " cannot be locked: " + hhs::FileErrorText(locked),
                       locked);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ok_ = true;
    }
    ~HiveLock() {
        if (handle_ != INVALID_HANDLE_VALUE) fs_.Close(handle_);  // closing releases the lock
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;
    // False when the lock could not be taken; LastFailure() then says why.
    bool ok() const { return ok_; }

private:
    hhs::FileSystem& fs_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool ok_ = false;
};

// Group or others may write.
constexpr std::uint32_t kWritableByOthers = 0022;

// Set by the sync manager host, to its process id, once it has said for its run which hives others
// can change; that process and the conduit processes it starts then leave it unsaid.
constexpr const char* kCheckedForRunVariable = "HHS_REGISTRY_CHECKED_BY";

bool CheckedForThisRun() {
    const char* by = std::getenv(kCheckedForRunVariable);
    if (!by) return false;
    return by == std::to_string(::getpid()) || by == std::to_string(::getppid());
}

// Why other accounts can change what `info` describes, e.g. "0660" or "owned by account 1001";
// empty when they cannot. The superuser, who can change anything anyway, counts as no other.
std::string OpenToOthers(const hhs::FileInfo& info) {
    std::string why;
    if ((info.permissions & kWritableByOthers) != 0) {
        char bits[12];
        std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(info.permissions));
        why = bits;
    }
    if (info.owner != ::geteuid() && info.owner != 0)
        why += (why.empty() ? "" : ", ") + std::string("owned by account ") + std::to_string(info.owner);
    return why;
}

// Why other accounts can change the settings of a hive: the hive file's bits or owner (when
// `file` is given), or those of the registry folder or the settings folder above it, which let
// them replace it. Empty when they cannot.
std::string WhyOthersCanChange(const hhs::FileInfo* file) {
    std::string why;
    auto add = [&](const std::string& what) { why += (why.empty() ? "" : "; ") + what; };
    if (file)
        if (const std::string open = OpenToOthers(*file); !open.empty()) add("file " + open);
    for (const std::string& folder : {HiveFolder(), hhs::ConfigFolder()}) {
        hhs::FileInfo info;
        if (hhs::CurrentFileSystem().GetInfo(folder, info) != ERROR_SUCCESS) continue;
        if (const std::string open = OpenToOthers(info); !open.empty()) add("folder " + folder + " " + open);
    }
    return why;
}

std::mutex& WarnedMutex() {
    static std::mutex m;
    return m;
}
std::set<std::string>& Warned() {
    static std::set<std::string> warned;
    return warned;
}

void SayOthersCanChange(const std::string& path, const std::string& why) {
    std::lock_guard lock(WarnedMutex());
    if (!Warned().insert(path).second) return;
    std::fprintf(stderr,
                 "registry: %s can be changed by other accounts (%s); its settings are used all the same\n",
                 path.c_str(), why.c_str());
}

// A hive that other accounts can change is still used, as the settings may be the user's own; the
// user hears of it once per process and file, or once per run of the sync manager host.
void WarnWhenOthersCanChange(const std::string& path, const hhs::FileInfo& info) {
    if (CheckedForThisRun()) return;
    if (const std::string why = WhyOthersCanChange(&info); !why.empty()) SayOthersCanChange(path, why);
}

// Reads the hive as it is on disk now. A missing file is an empty hive; any other failure is
// ERROR_CANTREAD (or ERROR_REGISTRY_CORRUPT for a damaged file), never an empty hive.
LONG ReadHive(int hive, reg::Hive& out) {
    const std::string path = HivePath(hive);
    hhs::FileInfo info;
    const DWORD found = hhs::CurrentFileSystem().GetInfo(path, info);
    if (hhs::IsNoSuchFile(found)) {
        out = reg::Hive{};
        out.keys[""].path = "";
        return ERROR_SUCCESS;
    }
    if (found != ERROR_SUCCESS) return Failed(ERROR_CANTREAD, hive, hhs::FileErrorText(found), found);
    WarnWhenOthersCanChange(path, info);
    std::vector<std::uint8_t> bytes;
    std::string error;
    DWORD code = ERROR_SUCCESS;
    if (!hhs::ReadWholeFile(hhs::CurrentFileSystem(), path, bytes, &error, hhs::kDefaultWholeFileLimit,
                            &code))
        return Failed(ERROR_CANTREAD, hive, ReasonOf(error, path), code);
    std::size_t badLine = 0;
    if (!reg::ParseHive(std::string(bytes.begin(), bytes.end()), out, &badLine))
        return Failed(ERROR_REGISTRY_CORRUPT, hive,
                      "it is damaged: line " + std::to_string(badLine) +
                          " is not a key or value of the hive file format",
                      0);
    return ERROR_SUCCESS;
}

// Lock, re-read, apply `change` to the hive, replace the file. `change` returns an error or 0,
// and sets `changed` false when nothing needs writing.
template <typename Change>
LONG ChangeHive(int hive, Change&& change) {
    HiveLock lock(hive, true);
    if (!lock.ok()) return ERROR_CANTWRITE;
    reg::Hive data;
    if (LONG r = ReadHive(hive, data)) return r;
    bool changed = true;
    if (LONG r = change(data, changed)) return r;
    if (!changed) return ERROR_SUCCESS;
    const std::string text = reg::SerializeHive(data);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::string error;
    if (hhs::WritePrivateFileAtomically(HivePath(hive), bytes, &error)) return ERROR_SUCCESS;
    return Failed(ERROR_CANTWRITE, hive, ReasonOf(error, HivePath(hive)), 0);
}

LONG ReadHiveLocked(int hive, reg::Hive& out) {
    HiveLock lock(hive, false);
    if (!lock.ok()) return ERROR_CANTREAD;
    return ReadHive(hive, out);
}

HKEY NewHandle(int hive, const std::string& path, REGSAM access) {
    HKEY key = new HhsRegistryKey{hive, path, access};
    std::lock_guard lock(HandlesMutex());
    LiveHandles().insert(key);
    return key;
}

}  // namespace

extern "C" LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (options != 0) return ERROR_INVALID_PARAMETER;
    int hive;
    std::string path;
    REGSAM parentAccess;
    if (!Resolve(key, subKey, hive, path, parentAccess)) return ERROR_INVALID_HANDLE;
    reg::Hive data;
    if (LONG r = ReadHiveLocked(hive, data)) return r;
    if (!data.keys.count(reg::LowerAscii(path))) return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(hive, path, access);
    return ERROR_SUCCESS;
}

extern "C" LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR /*keyClass*/,
                                DWORD /*options*/, REGSAM access, void* /*security*/, PHKEY result,
                                DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (reserved != 0) return ERROR_INVALID_PARAMETER;
    int hive;
    std::string path;
    REGSAM parentAccess;
    if (!Resolve(key, subKey, hive, path, parentAccess)) return ERROR_INVALID_HANDLE;
    bool created = false;
    reg::Hive existing;
    if (LONG r = ReadHiveLocked(hive, existing)) return r;
    if (!existing.keys.count(reg::LowerAscii(path))) {
        LONG r = ChangeHive(hive, [&](reg::Hive& data, bool& changed) -> LONG {
            created = reg::AddKey(data, path);
            changed = created;
            return ERROR_SUCCESS;
        });
        if (r) return r;
    }
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(hive, path, access);
    return ERROR_SUCCESS;
}

extern "C" LONG RegQueryValueExA(HKEY key, LPCSTR name, DWORD* reserved, DWORD* type, BYTE* data,
                                 DWORD* size) {
    if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    int hive;
    std::string path;
    REGSAM access;
    if (!Resolve(key, nullptr, hive, path, access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    reg::Hive hiveData;
    if (LONG r = ReadHiveLocked(hive, hiveData)) return r;
    auto k = hiveData.keys.find(reg::LowerAscii(path));
    if (k == hiveData.keys.end()) return ERROR_FILE_NOT_FOUND;
    auto v = k->second.values.find(reg::LowerAscii(name ? name : ""));
    if (v == k->second.values.end()) return ERROR_FILE_NOT_FOUND;
    const reg::Value& value = v->second;
    if (type) *type = value.type;
    const DWORD needed = static_cast<DWORD>(value.data.size());
    if (!data) {
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
    }
    if (needed) std::memcpy(data, value.data.data(), needed);
    *size = needed;
    return ERROR_SUCCESS;
}

namespace {

LONG CheckValue(const hhs::registry::ValueToSet& v) {
    if ((v.size && !v.data) || v.size > kRegistryMaxValueSize) return ERROR_INVALID_PARAMETER;
    if (v.type == REG_DWORD && v.size != 4) return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// Stores every value of `values` in key `key` in one change of its hive.
LONG StoreValues(HKEY key, std::span<const hhs::registry::ValueToSet> values) {
    for (const auto& v : values)
        if (LONG r = CheckValue(v)) return r;
    int hive;
    std::string path;
    REGSAM access;
    if (!Resolve(key, nullptr, hive, path, access)) return ERROR_INVALID_HANDLE;
    if (!(access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    return ChangeHive(hive, [&](reg::Hive& hiveData, bool&) -> LONG {
        // The key may be new to this file if it was created through another process's handle.
        reg::AddKey(hiveData, path);
        reg::Key& k = hiveData.keys[reg::LowerAscii(path)];
        for (const auto& v : values) {
            const std::string valueName = v.name ? v.name : "";
            auto& slot = k.values[reg::LowerAscii(valueName)];
            if (slot.name.empty()) slot.name = valueName;
            slot.type = v.type;
            slot.data.assign(v.data, v.data + v.size);
        }
        return ERROR_SUCCESS;
    });
}

}  // namespace

extern "C" LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                               DWORD size) {
    if (reserved != 0) return ERROR_INVALID_PARAMETER;
    const hhs::registry::ValueToSet value{name, type, data, size};
    return StoreValues(key, std::span(&value, 1));
}

LONG hhs::registry::SetValues(HKEY key, const ValueToSet* values, std::size_t count) {
    if (count && !values) return ERROR_INVALID_PARAMETER;
    return StoreValues(key, std::span(values, count));
}

void hhs::registry::RemoveStaleTemporaryFiles() {
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    std::vector<hhs::FolderEntry> entries;
    if (fs.ListFolder(HiveFolder(), entries) != ERROR_SUCCESS) return;
    for (int hive = 0; hive < 3; ++hive) {
        const std::string prefix = "." + std::string(kHiveFiles[hive]) + ".tmp";
        std::vector<std::string> stale;
        for (const hhs::FolderEntry& entry : entries)
            if (entry.isRegular && entry.name.rfind(prefix, 0) == 0 && hhs::IsAtomicTemporaryName(entry.name))
                stale.push_back(hhs::JoinPath(HiveFolder(), entry.name));
        if (stale.empty()) continue;
        HiveLock lock(hive, true);
        if (!lock.ok()) continue;
        for (const std::string& path : stale) fs.Remove(path);
    }
}

void hhs::registry::WarnOnceForRunWhereOthersCanChangeHives() {
    if (CheckedForThisRun()) return;
    // One line for the run: an open folder concerns every hive in it, so the hives are named
    // together, each with what is open about its own file.
    const std::string folders = WhyOthersCanChange(nullptr);
    std::vector<std::string> named, fileReasons;
    std::string onlyWhy;  // the whole reason, for a line that names a single hive
    bool anyHive = false;
    for (int hive = 0; hive < 3; ++hive) {
        hhs::FileInfo info;
        if (hhs::CurrentFileSystem().GetInfo(HivePath(hive), info) != ERROR_SUCCESS) continue;
        anyHive = true;
        const std::string open = OpenToOthers(info);
        if (open.empty() && folders.empty()) continue;
        named.push_back(HivePath(hive));
        onlyWhy = WhyOthersCanChange(&info);
        if (!open.empty()) fileReasons.push_back("file " + std::string(kHiveFiles[hive]) + " " + open);
    }
    // Hives this run makes would lie in those folders too.
    if (!anyHive && !folders.empty()) SayOthersCanChange(HiveFolder(), folders);
    if (named.size() == 1) SayOthersCanChange(named[0], onlyWhy);
    if (named.size() > 1) {
        std::string names, why = folders;
        for (std::size_t i = 0; i < named.size(); ++i)
            names += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
        for (const std::string& reason : fileReasons) why += (why.empty() ? "" : "; ") + reason;
        std::fprintf(stderr,
                     "registry: %s can be changed by other accounts (%s); their settings are used all the "
                     "same\n",
                     names.c_str(), why.c_str());
    }
    ::setenv(kCheckedForRunVariable, std::to_string(::getpid()).c_str(), 1);
}

hhs::registry::HiveFailure hhs::registry::LastHiveFailure() {
    return LastFailure();
}

bool hhs::registry::IsHiveReadFailure(LONG status) {
    return status == ERROR_CANTREAD || status == ERROR_REGISTRY_CORRUPT;
}

extern "C" LONG RegCloseKey(HKEY key) {
    if (PredefinedHive(key) >= 0) return ERROR_SUCCESS;
    {
        std::lock_guard lock(HandlesMutex());
        if (!LiveHandles().erase(key)) return ERROR_INVALID_HANDLE;
    }
    delete key;
    return ERROR_SUCCESS;
}
