// Opening, probing, creating and closing the data file, and the install folder.
#include <cstring>
#include <string>
#include <vector>

#include "db_database.h"
#include "db_file_header.h"
#include "file_system.h"
#include "install_dir.h"
#include "message_box.h"
#include "tbx_frame.h"
#include "tbx_template_copy.h"
#include "tbxdb2.h"
#include "win_file.h"
#include "win_path.h"

namespace {

// Cause of the file exception of an open that the database refused.
constexpr int kCauseInvalidFile = 6;

constexpr char kTemplateName[] = "TBX.DAT";
constexpr char kNoTemplateText[] =
    "We could not create the database.  Please reinstall the connectivity pack.";

// Filled by TBXCreate; keeps its last content when a later lookup fails (empty before the first).
char g_installDir[tbx::kServerPathBufferSize] = {};

// Steps 1-4 of the opens: replace the current database by a new one, open the file through
// `open` and load every list. Any failure ends the new database and gives 0; a refused open
// leaves the data file as it found it, and the cause of the first file call that failed as the
// thread's last error.
template <class OpenStep>
std::int32_t OpenAsCurrent(const char* path, OpenStep&& open) {
    tbx::EndCurrentDatabase();
    IdxForgetFileCallFailure();
    std::int32_t result = 0;
    CDbDatabase* database = nullptr;
    const bool ok = tbx::RunCatching([&] {
        database = new CDbDatabase();
        SetCurrentDatabase(database);
        if (!open(*database)) ThrowFileException(kCauseInvalidFile, -1);
        result = database->BuildLists(path, FALSE);
    });
    if (ok) return result;
    // Why, for a caller that reads the last error (ERROR_SUCCESS when no file call failed).
    const DWORD cause = IdxFirstFileCallFailure();
    if (database != nullptr && GetCurrentDatabase() == database) database->CloseRefused();
    tbx::EndCurrentDatabase();
    SetLastError(cause);
    return 0;
}

}  // namespace

extern "C" {

std::int32_t OpenTBX(const char* path) {
    if (!path) return 0;
    // Callers open password-protected files with this call too: the password is not tested here.
    return OpenAsCurrent(path, [&](CDbDatabase& database) { return database.Open(path, TRUE, 0); });
}

std::int32_t OpenTBXPass(const char* path, const char* password) {
    if (!path) return 0;
    return OpenAsCurrent(path, [&](CDbDatabase& database) {
        return database.OpenWithPassword(path, 0, password ? password : "");
    });
}

std::int32_t FileHasPassword(const char* path) {
    tbx::EndCurrentDatabase();  // probing a file closes the caller's database
    if (!path) return 0;
    std::int32_t result = 0;
    CDbDatabase* probe = nullptr;
    tbx::RunCatching([&] {
        probe = new CDbDatabase();
        if (probe->Open(path, TRUE, 0)) result = probe->IsPasswordEmpty() ? 0 : 1;
    });
    if (probe) {
        tbx::RunCatching([&] { probe->Close(); });
        delete probe;
    }
    return result;
}

std::int32_t CloseTBX(void) {
    // A close that fails (its last flush, say) leaves the cause as the thread's last error.
    IdxForgetFileCallFailure();
    const bool closed = tbx::EndCurrentDatabase();
    SetLastError(closed ? ERROR_SUCCESS : IdxFirstFileCallFailure());
    return closed ? 1 : 0;
}

std::int32_t GetInstallDir(char* out) {
    if (!out) return 0;
    // Why not, for a caller that reads the last error: the registry's status when a hive could not
    // be read, else a registration that is not there.
    long hiveFailure = ERROR_SUCCESS;
    const bool found = tbx::ReadInstallDir(out, &hiveFailure);
    SetLastError(found                          ? ERROR_SUCCESS
                 : hiveFailure != ERROR_SUCCESS ? static_cast<DWORD>(hiveFailure)
                                                : ERROR_FILE_NOT_FOUND);
    return found ? 1 : 0;
}

std::int32_t TBXCreate(const char* path) {
    if (!path || !*path) return 0;
    // A registry that cannot be read is no missing registration: no template is looked for
    // elsewhere (the current folder), and the call fails with the registry's status as the last
    // error.
    long hiveFailure = ERROR_SUCCESS;
    char found[tbx::kServerPathBufferSize];
    if (tbx::ReadInstallDir(found, &hiveFailure)) std::memcpy(g_installDir, found, sizeof g_installDir);
    if (hiveFailure != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(hiveFailure));
        return 0;
    }
    const std::string templatePath = std::string(g_installDir) + kTemplateName;
    if (!tbx::TemplateExists(templatePath)) {
        AfxMessageBox(kNoTemplateText, MB_OK);
        return 0;
    }
    // The open database may be the very file being replaced: it is closed before the copy, as the
    // open that follows would close it anyway.
    tbx::EndCurrentDatabase();
    if (!tbx::CopyTemplate(templatePath, path)) return 0;
    return OpenTBX(path);
}

}  // extern "C"
