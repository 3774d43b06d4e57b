// The exports of the document conduit library ScribbetConduit.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "conduit_frame.h"
#include "conduit_interface.h"
#include "conduit_log.h"
#include "doc_files.h"
#include "doc_log.h"
#include "doc_settings_dlg.h"
#include "doc_shortcuts.h"
#include "doc_transfer.h"
#include "hhs/bounded_text.h"
#include "hhs/byte_order.h"
#include "win_path.h"
#include "shell_com.h"
#include "sync_api.h"
#include "sync_host.h"

namespace {

// Returned by GetConduitName and by GetConduitInfo type 0.
constexpr const char* kConduitDisplayName = "Scribbet!";

// Results of GetConduitInfo and CfgConduit.
constexpr long kInfoBadType = 4208;
constexpr long kInfoNoOutput = 4209;
constexpr long kInfoBadSize = 4211;
constexpr long kInfoNoRequest = 4212;
constexpr long kInfoBadRequest = 4213;
constexpr long kInfoNoSize = 4215;
constexpr long kCfgNoSize = 4216;
constexpr long kCfgBadFlag = 4217;
constexpr long kCfgBadSize = 4218;
constexpr long kCfgBadVersion = 4219;

// CfgConduit accepts only a record of exactly this many bytes, laid out as below.
constexpr DWORD kCfgRecordSize = 352;
constexpr DWORD kConduitTypeValue = 1536;

// CfgConduit record, 352 bytes:
//   +0 u32 version (1); +80 char[260] user folder; +340 i32 current sync type;
//   +344 i32 new sync type (out); +348 i32 confirmed (out)
constexpr size_t kCfgUserFolderAt = 80;
constexpr size_t kCfgUserFolderSize = 260;
constexpr size_t kCfgSyncTypeAt = 340;
constexpr size_t kCfgNewSyncTypeAt = 344;
constexpr size_t kCfgConfirmedAt = 348;

// Zero-fills `size` bytes and copies the display name, at most size - 1 characters.
void CopyDisplayName(char* buffer, DWORD size) {
    // A zero size writes nothing. Otherwise the size - 1 bound keeps a final zero: for example,
    // size 5 gives "Scri" and a zero.
    if (size == 0) return;
    std::memset(buffer, 0, size);
    const size_t length = std::strlen(kConduitDisplayName);
    std::memcpy(buffer, kConduitDisplayName, length < size - 1 ? length : size - 1);
}

// Lines of the PalmDOC converters go to the sync manager's log while the passes run.
void LogConverterLine(const char* text, int code) {
    // The converters pass the text first; conduit::LogLine takes the code first.
    conduit::LogLine(code, text);
}

// The work of a synchronisation: COM for the shortcuts' shell, the download pass, then, when it
// went well, the upload pass. A COM start-up failure ends the run with its line (21) and result 0.
long RunDocumentPasses(const std::string& userFolder) {
    const HRESULT com = CoInitialize(nullptr);
    // S_FALSE means COM was already started on this thread. Both results count as success and are
    // balanced by the CoUninitialize below.
    if (com != S_OK && com != S_FALSE) {
        conduit::LogLineF(
            conduit::kLogSyncEndFailed,
            "Scribbet! conduit aborted because of an error initializing the COM subsystem (%lx)",
            static_cast<unsigned long>(static_cast<std::uint32_t>(com)));
        return 0;
    }
    // The sink is set only for the span of the two passes and is cleared before COM is released.
    SetDocLogSink(&LogConverterLine);
    conduit::LogLine(conduit::kLogPlain, "Scribbet! scanning download folder for documents.");
    long result = DownloadDocuments(userFolder.c_str());
    // A nonzero download result skips the upload pass and is returned as it stands.
    if (result == 0) {
        conduit::LogLine(conduit::kLogPlain, "Scribbet! looking for modified documents to upload.");
        result = UploadDocuments(userFolder.c_str());
    }
    SetDocLogSink(nullptr);
    CoUninitialize();
    return result;
}

}  // namespace

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties) {
    // A missing progress callback is refused before the frame runs.
    if (progress == nullptr) return -1;
    conduit::ConduitFrameHooks hooks;
    hooks.work = [](const SyncProperties& p, conduit::ConduitPrefs&) {
        // The folder field's array size is passed as the bound for reading it.
        return RunDocumentPasses(hhs::BoundedText(p.userFolder, sizeof p.userFolder));
    };
    return conduit::RunConduitFrame(conduit::kDocumentFrameProfile, properties, hooks);
}

CONDUIT_EXPORT long GetConduitName(char* buffer, WORD size) {
    // A null buffer is ignored; the result is 0 in every case.
    if (buffer != nullptr) CopyDisplayName(buffer, size);
    return 0;
}

CONDUIT_EXPORT DWORD GetConduitVersion() {
    return kConduitVersion;
}

CONDUIT_EXPORT long ConfigureConduit(ConduitConfig* config) {
    if (config == nullptr) return -1;
    const std::string userFolder = hhs::BoundedText(config->userFolder, sizeof config->userFolder);
    // The outputs start at the config's current values. They are written back only when the dialog
    // returns 0, so any other result leaves the config unchanged.
    int newSyncType = config->syncType;
    int confirmed = config->confirmed;
    const int result = RunSettingsDialog(config->syncType, &newSyncType, &confirmed, userFolder.c_str());
    if (result == 0) {
        config->syncType = newSyncType;
        config->confirmed = confirmed;
    }
    return result;
}

CONDUIT_EXPORT long GetConduitInfo(int infoType, void* request, void* output, DWORD* size) {
    // Output and size are checked before the type, so an unknown type with a null output reports
    // kInfoNoOutput.
    if (output == nullptr) return kInfoNoOutput;
    if (size == nullptr) return kInfoNoSize;
    switch (infoType) {
        case 0: {
            if (request == nullptr) return kInfoNoRequest;
            const auto* words = static_cast<const BYTE*>(request);
            // The request must hold two native 32-bit values, 1 and 80. The output size is not
            // checked here: a size of 0 writes nothing yet still returns 0.
            if (hhs::LoadNative<std::int32_t>(words) != 1 || hhs::LoadNative<std::int32_t>(words + 4) != 80)
                return kInfoBadRequest;
            CopyDisplayName(static_cast<char*>(output), *size);
            return 0;
        }
        case 1:
            // Types 1 and 2 need exactly a 4-byte output; type 2 always writes 0.
            if (*size != 4) return kInfoBadSize;
            hhs::StoreNative<std::int32_t>(static_cast<BYTE*>(output),
                                           static_cast<std::int32_t>(kConduitTypeValue));
            return 0;
        case 2:
            if (*size != 4) return kInfoBadSize;
            hhs::StoreNative<std::int32_t>(static_cast<BYTE*>(output), 0);
            return 0;
        default:
            return kInfoBadType;
    }
}

CONDUIT_EXPORT long CfgConduit(int flag, void* record, DWORD* size) {
    // The checks run in a fixed order: record, size pointer, size value, flag, version. A null
    // record shares the result code kInfoNoRequest with GetConduitInfo.
    if (record == nullptr) return kInfoNoRequest;
    if (size == nullptr) return kCfgNoSize;
    if (*size != kCfgRecordSize) return kCfgBadSize;
    if (flag != 0) return kCfgBadFlag;
    auto* bytes = static_cast<BYTE*>(record);
    if (hhs::LoadNative<std::int32_t>(bytes) != 1) return kCfgBadVersion;
    const std::string userFolder =
        hhs::BoundedText(reinterpret_cast<const char*>(bytes + kCfgUserFolderAt), kCfgUserFolderSize);
    // The two outputs are seeded from the record itself; the dialog's starting sync type is read
    // from +340.
    int newSyncType = hhs::LoadNative<std::int32_t>(bytes + kCfgNewSyncTypeAt);
    int confirmed = hhs::LoadNative<std::int32_t>(bytes + kCfgConfirmedAt);
    const int result = RunSettingsDialog(hhs::LoadNative<std::int32_t>(bytes + kCfgSyncTypeAt), &newSyncType,
                                         &confirmed, userFolder.c_str());
    if (result == 0) {
        // The record is written back only on 0, as in ConfigureConduit.
        hhs::StoreNative<std::int32_t>(bytes + kCfgNewSyncTypeAt, newSyncType);
        hhs::StoreNative<std::int32_t>(bytes + kCfgConfirmedAt, confirmed);
    }
    return result;
}

CONDUIT_EXPORT long CreateDefaultShortcuts(const char* userName) {
    // A COM start-up failure returns the HRESULT itself. Later failures return -2 for the root
    // folder, -3 when no user matches, -4 for the user's folder, -5 for the document folder, -6
    // for the desktop shortcut and -7 for the SendTo shortcut.
    const int users = UserDataGetUserCount();
    const HRESULT com = CoInitialize(nullptr);
    if (com != S_OK && com != S_FALSE) return com;
    // Every return after COM starts goes through finish, which balances the CoInitialize.
    auto finish = [&](long result) {
        CoUninitialize();
        return result;
    };
    char root[259] = {};
    short rootSize = sizeof root;
    if (UserDataGetRootFolder(root, &rootSize) <= 0) return finish(-2);
    // The last byte is forced to zero in case the call filled the whole buffer.
    root[sizeof root - 1] = '\0';
    for (int i = 0; i < users; ++i) {
        DWORD id = 0;
        if (UserDataGetUserId(i, &id) != 0) continue;
        char name[99] = {};
        short nameSize = sizeof name;
        if (UserDataGetUserName(id, name, &nameSize) != 0) continue;
        name[sizeof name - 1] = '\0';
        // The name comparison ignores case. A null userName matches no one and ends with -3; users
        // whose id or name cannot be read are skipped.
        if (userName == nullptr || strcasecmp(name, userName) != 0) continue;
        char sub[259] = {};
        short subSize = sizeof sub;
        if (UserDataGetUserFolder(id, sub, &subSize) <= 0) return finish(-4);
        sub[sizeof sub - 1] = '\0';
        // The user's folder lies in the root folder unless the users file names it in full, as a
        // POSIX path or in drive form; the sync layer resolves it as for a synchronisation.
        const std::string user = hhs::sync::UserFolderPath(sub);
        if (user.empty()) return finish(-4);
        const std::string folder = hhs::JoinPath(hhs::ToUserPathStyle(user), kDocDefaultFolderName);
        if (!EnsureFolder(folder.c_str())) return finish(-5);
        const std::string target = folder + "/";
        // Any earlier shortcut is deleted first and its result ignored, so a rerun replaces it.
        DeleteDesktopShortcut(name);
        if (!CreateDesktopShortcut(name, target.c_str())) return finish(-6);
        DeleteSendToShortcut(name);
        if (!CreateSendToShortcut(name, target.c_str())) return finish(-7);
        // The first matching user ends the search.
        return finish(0);
    }
    return finish(-3);
}
