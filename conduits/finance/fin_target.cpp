/*
 * Opens and closes the targets of a finance transfer: export files for the upload, import files,
 * and posting sessions whose extracted texts are read in place of an import file.
 * doOpenExportTransactionFile picks each account's export path. That path is numbered when a new
 * file is wanted, and remembered for later accounts when they share one file. It also records any
 * file it created, so that CloseTransferTarget can remove it if it stays empty.
 * doOpenImportTransactionFile opens either the input file or a posting session, and ReadSourceLine
 * then walks that session's three extracted texts line by line. The remembered path is
 * process-wide state that RunFinanceSync resets at the start of each sync.
 */
#include "fin_target.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "category_table.h"
#include "conduit_log.h"
#include "error_codes.h"
#include "file_system.h"
#include "fin_posting.h"
#include "hhs/bounded_text.h"
#include "posting_api.h"
#include "system_folder.h"
#include "win_file.h"
#include "win_path.h"

namespace finance {
namespace {

// Maximum length of a line read from either kind of source.
constexpr std::size_t kMaxSourceLine = 1023;
// Numbered export names run from the bare base (0) up to base999.
constexpr int kMaxFileNumber = 999;

// The shared export path chosen for account ordinal 0; later accounts that share the file reuse it
// instead of choosing again.
std::string g_rememberedExportPath;

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    // Example: "  ab c \r" becomes "ab c", and a text made only of blanks becomes empty.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The next line of an extracted text: up to a NUL, LF or CR, at most 1023 characters; the line
// ends after it are skipped. FALSE at the text's end.
bool NextTextLine(const char* text, std::size_t& cursor, std::string& line) {
    line.clear();
    // A cursor resting on a NUL means the text is used up, and a null text counts as already
    // empty.
    if (!text || text[cursor] == '\0') return false;
    while (text[cursor] != '\0' && text[cursor] != '\n' && text[cursor] != '\r') {
        // Characters beyond 1023 are still consumed, so the cursor reaches the line end, but they
        // are dropped.
        if (line.size() < kMaxSourceLine) line.push_back(text[cursor]);
        ++cursor;
    }
    while (text[cursor] == '\n' || text[cursor] == '\r') ++cursor;
    return true;
}

// A numbered name is free only when nothing is there: an open for reading that fails for another
// cause (an I/O error, no permission) may hide an earlier export file that "wt" would empty.
bool NameIsFree(const std::string& path) {
    hhs::TextFile probe;
    // A name that opens for reading is taken.
    if (probe.Open(path.c_str(), "rt")) return false;
    return hhs::IsNoSuchFile(probe.LastError());
}

std::string Extension(int format) {
    // Any other format, posting included, gets ".QIF".
    return format == kFormatCsv ? ".CSV" : format == kFormatText ? ".TXT" : ".QIF";
}

// Resets only the path and session fields; the file and createdPath are handled by the callers.
void ClearSessionFields(TransferTarget& target) {
    target.path.clear();
    target.sessionOpen = false;
    target.postingHeader.clear();
    target.session = 0;
    // The three texts are the ones ReadSourceLine walks: index 0 for accounts, then 1 and 2 for
    // categories and classes.
    for (int i = 0; i < 3; ++i) {
        target.texts[i] = nullptr;
        target.cursors[i] = 0;
    }
    target.textsHeld = false;
    target.reading = 0;
}

}  // namespace

void BuildCookiePath(char (&cookie)[kCookiePathSize]) {
    // Zeroed first, so every failure below leaves an empty path.
    std::memset(cookie, 0, sizeof cookie);
    char system[kCookiePathSize] = {};
    const UINT length = GetSystemDirectoryA(system, sizeof system);
    // A length of 0 means the call failed, and a length at or above the buffer size means the
    // folder did not fit.
    if (length == 0 || length >= sizeof system) return;
    const std::string path = std::string(system) + "\\PMcookie.dat";
    // A path that does not fit is left empty rather than cut: the session then reports it.
    if (path.size() < sizeof cookie) std::memcpy(cookie, path.c_str(), path.size());
}

void* ConduitInstance() {
    Dl_info info{};
    // Yields the base address of the loaded module that holds this function, or null when dladdr
    // cannot find it.
    if (dladdr(reinterpret_cast<void*>(&ConduitInstance), &info) == 0) return nullptr;
    return info.dli_fbase;
}

void ResetRememberedExportPath() {
    g_rememberedExportPath.clear();
}

namespace {

// `folder` and a separator before a file name: one backslash, also after a folder that ends in one
// (as the default "c:\PktMervane\" does), so the lines name the file as the user knows it.
std::string FolderWithSeparator(std::string folder) {
    // Example: "c:\data\" stays as it is, "c:\data" becomes "c:\data\", and an empty folder
    // becomes "\".
    if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += "\\";
    return folder;
}

}  // namespace

std::string ExportFileBase(const conduit::ConduitPrefs& prefs, const CCategory* account) {
    std::string path = FolderWithSeparator(hhs::BoundedText(prefs.outputPath, sizeof prefs.outputPath));
    // Per-account files are named after the account, made into a safe file name, and a null
    // account gives an empty name. Otherwise every account shares the configured file name.
    if (prefs.flags & kFlagFilePerAccount) {
        path += hhs::ToSafeFileName(account ? account->GetName() : std::string());
    } else {
        path += hhs::BoundedText(prefs.outputFile, sizeof prefs.outputFile);
    }
    return path;
}

bool ChooseExportFile(const conduit::ConduitPrefs& prefs, int accountOrdinal, const CCategory* account,
                      std::string& path) {
    const DWORD flags = prefs.flags;
    // A fresh numbered file is made for every account when files are per account. Otherwise it is
    // made only for account 0, whose file the rest then share.
    const bool newFile =
        (flags & kFlagNewFileEachTime) && ((flags & kFlagFilePerAccount) || accountOrdinal == 0);
    const bool shared = !(flags & kFlagFilePerAccount);
    // Later accounts of a shared file take the path remembered from account 0 without probing
    // again. When no new file is wanted, the plain base path is used.
    if (shared && accountOrdinal != 0 && !newFile) {
        path = g_rememberedExportPath;
        return true;
    }
    const std::string base = ExportFileBase(prefs, account);
    const std::string extension = Extension(TransferFormat(prefs));
    path = base + extension;
    if (!newFile) return true;
    // Example with base "out" and ".QIF": tries out.QIF, then out1.QIF, up to out999.QIF, and
    // takes the first free one. It returns FALSE when all 1000 names are taken.
    for (int number = 0; number <= kMaxFileNumber; ++number) {
        path = number == 0 ? base + extension : base + std::to_string(number) + extension;
        if (NameIsFree(path)) return true;
    }
    return false;
}

bool IsExportFileOf(const conduit::ConduitPrefs& prefs, const std::string& posixPath) {
    // The folder as the export paths map it (a name after the separator keeps its mapping whole).
    std::string folder = hhs::ToPosixPath(
        FolderWithSeparator(hhs::BoundedText(prefs.outputPath, sizeof prefs.outputPath)) + "x");
    folder.pop_back();
    // The path must begin with the mapped folder and have a nonempty remainder.
    if (posixPath.size() <= folder.size() || posixPath.compare(0, folder.size(), folder) != 0) return false;
    const std::string name = posixPath.substr(folder.size());
    const std::string extension = Extension(TransferFormat(prefs));
    // The remainder must sit directly in the folder and end, case-insensitively, in the format's
    // extension, with something before the extension.
    if (name.find('/') != std::string::npos || name.size() <= extension.size() ||
        strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) != 0)
        return false;
    if (prefs.flags & kFlagFilePerAccount) return true;
    const std::string file = hhs::BoundedText(prefs.outputFile, sizeof prefs.outputFile);
    const std::string stem = name.substr(0, name.size() - extension.size());
    // Example with file "Export": "export.QIF" and "EXPORT12.qif" match, but "Export-1.QIF" does
    // not, because only digits may follow the configured name.
    if (stem.size() < file.size() || strncasecmp(stem.c_str(), file.c_str(), file.size()) != 0) return false;
    return stem.find_first_not_of("0123456789", file.size()) == std::string::npos;
}

long OpenPostingSession(TransferTarget& target, const char* caller, const char* cookie) {
    DWORD session = 0;
    // The session id and the open mark are set only on success, so CloseTransferTarget closes only
    // sessions that were opened.
    const long result = PostShimOpenSession(&session, ConduitInstance(), "", caller, cookie, 0);
    if (result == POSTSHIM_OK) {
        target.session = session;
        target.sessionOpen = true;
    }
    return result;
}

std::string PostingFileCause(DWORD session, long error) {
    DWORD cause = 0;
    char path[1024] = {};  // a longer name is cut, the cause is still said
    // A cause is added only for a file error that the session describes with a nonzero cause;
    // otherwise the result is empty.
    if (error != POSTSHIM_FILE_ERROR ||
        PostShimLastFileError(session, &cause, path, sizeof path) != POSTSHIM_OK || cause == 0)
        return {};
    return std::string(": ") + path + ": " + hhs::FileErrorText(cause);
}

void LogPostingSessionNotOpened(const char* purpose, long error) {
    conduit::LogLineF(conduit::kLogConversionError,
                      "Unable to open a transaction posting session (%s) with Mervane 99 (err #%d - '%s')%s",
                      purpose, static_cast<int>(error), PostingErrorText(error),
                      PostingFileCause(0, error).c_str());
}

void CloseTransferTarget(const conduit::ConduitPrefs&, TransferTarget& target, const char*) {
    target.file.Close();
    if (!target.createdPath.empty()) {
        hhs::FileSystem& fs = hhs::CurrentFileSystem();
        const std::string path = hhs::ToPosixPath(target.createdPath);
        hhs::FileInfo info;
        // A file this target created is removed only while it is still a regular file of size 0,
        // meaning nothing was exported into it.
        if (fs.GetInfo(path, info) == ERROR_SUCCESS && info.isRegular && info.size == 0) fs.Remove(path);
        target.createdPath.clear();
    }
    target.createdDurable = false;
    // Extracted texts are freed through the session that produced them, before that session is
    // closed below.
    if (target.textsHeld) {
        for (char*& text : target.texts) {
            if (text) PostShimFreeBuffer(target.session, text);
            text = nullptr;
        }
    }
    if (target.sessionOpen) PostShimCloseSession(target.session);
    ClearSessionFields(target);
}

bool ReadSourceLine(TransferTarget& source, std::string& line) {
    for (;;) {
        std::string raw;
        if (source.textsHeld) {
            // Accounts read the accounts text; categories read the categories, then the classes.
            const int last = source.importKind == kImportAccounts ? 0 : 2;
            if (source.importKind != kImportAccounts && source.reading == 0) source.reading = 1;
            // When one text runs out, reading moves on to the next. It returns FALSE once the last
            // text for this kind is used up too.
            while (!NextTextLine(source.texts[source.reading], source.cursors[source.reading], raw)) {
                if (source.reading >= last) return false;
                ++source.reading;
            }
        } else if (!source.file.ReadLine(raw, kMaxSourceLine)) {
            return false;
        }
        // Lines come back trimmed, and lines that hold only whitespace are skipped.
        line = Trimmed(raw);
        if (!line.empty()) return true;
    }
}

}  // namespace finance

using finance::TransferTarget;

CONDUIT_EXPORT BOOL doOpenExportTransactionFile(TransferTarget* target, const SyncProperties*,
                                                conduit::ConduitPrefs* prefs, int accountOrdinal,
                                                CCategory* account, BYTE*, const char* cookie) {
    // Null arguments fail without touching the target.
    if (!target || !prefs) return FALSE;
    const DWORD flags = prefs->flags;
    const bool newFile = (flags & finance::kFlagNewFileEachTime) &&
                         ((flags & finance::kFlagFilePerAccount) || accountOrdinal == 0);
    // The target is reset first, so that nothing from a previous account's open carries into this
    // one.
    target->file.Close();
    target->createdPath.clear();
    target->createdDurable = false;
    finance::ClearSessionFields(*target);

    const int format = finance::TransferFormat(*prefs);
    // The posting format exports through a session rather than a file.
    if (format == finance::kFormatPosting) {
        const long error = finance::OpenPostingSession(*target, "doOpenExportTransactionFile", cookie);
        if (error == POSTSHIM_OK) return TRUE;
        finance::LogPostingSessionNotOpened("for exporting", error);
        return FALSE;
    }

    std::string path;
    if (!finance::ChooseExportFile(*prefs, accountOrdinal, account, path)) return FALSE;
    const bool shared = !(flags & finance::kFlagFilePerAccount);
    // The path of account 0 is remembered for the accounts that share its file.
    if (shared && accountOrdinal == 0) finance::g_rememberedExportPath = path;
    target->path = path;
    hhs::FileInfo before;
    // Existence is checked before the open, because the open may create the file.
    const bool existed = hhs::CurrentFileSystem().GetInfo(hhs::ToPosixPath(path), before) == ERROR_SUCCESS;
    // A new file is opened with "wt" on a name that NameIsFree found unused. Otherwise "a+t"
    // appends to the file, or creates it when it is missing.
    if (!target->file.Open(path.c_str(), newFile ? "wt" : "a+t")) {
        conduit::LogLineF(conduit::kLogConversionError, "Unable to open the export file %s (%s)",
                          path.c_str(), hhs::FileErrorText(target->file.LastError()).c_str());
        return FALSE;
    }
    // Only a file that this call created is marked for removal if it stays empty.
    if (!existed) target->createdPath = path;
    return TRUE;
}

CONDUIT_EXPORT BOOL doOpenImportTransactionFile(TransferTarget* target, const SyncProperties*,
                                                conduit::ConduitPrefs* prefs, const char* cookie, int kind) {
    if (!target || !prefs) return FALSE;
    // Closes whatever was left from a previous open, including its texts and session.
    finance::CloseTransferTarget(*prefs, *target, cookie);
    target->importKind = kind;
    // Non-posting formats read the configured input file directly.
    if (finance::TransferFormat(*prefs) != finance::kFormatPosting) {
        std::string path =
            finance::FolderWithSeparator(hhs::BoundedText(prefs->inputPath, sizeof prefs->inputPath));
        path += hhs::BoundedText(prefs->inputFile, sizeof prefs->inputFile);
        target->path = path;
        return target->file.Open(path.c_str(), "rt") ? TRUE : FALSE;
    }

    long error = finance::OpenPostingSession(*target, "doOpenImportTransactionFile", cookie);
    if (error != POSTSHIM_OK) {
        finance::LogPostingSessionNotOpened("for data import", error);
        return FALSE;
    }
    error = PostShimSetTemplates(target->session, &finance::ExtractionTemplates());
    if (error != POSTSHIM_OK) {
        conduit::LogLineF(
            conduit::kLogConversionError,
            "Unable to configure Mervane 99 transaction posting to extract account and/or category "
            "information (err %d - '%s')",
            static_cast<int>(error), finance::PostingErrorText(error));
        finance::CloseTransferTarget(*prefs, *target, cookie);
        return FALSE;
    }
    // The password is taken from the prefs only when the session asks for one; otherwise null is
    // passed.
    const bool needsPassword = PostShimPasswordNeeded(target->session, 0) == 1;
    std::string password =
        needsPassword ? hhs::BoundedText(prefs->password, sizeof prefs->password) : std::string();
    error = PostShimExtract(target->session, 0, needsPassword ? password.c_str() : nullptr, &target->texts[0],
                            &target->texts[1], &target->texts[2], 0);
    std::fill(password.begin(), password.end(), '\0');  // no copy of the password outlives the call
    if (error != POSTSHIM_OK) {
        conduit::LogLineF(conduit::kLogConversionError,
                          "Unable to extract account and/or category information (err %d - '%s')",
                          static_cast<int>(error), finance::PostingErrorText(error));
        finance::CloseTransferTarget(*prefs, *target, cookie);
        return FALSE;
    }
    // Only a successful extract marks the texts as held, so that close frees them. Each cursor
    // starts at the beginning of its text, with accounts read first.
    target->textsHeld = true;
    for (std::size_t& cursor : target->cursors) cursor = 0;
    target->reading = 0;
    return TRUE;
}
