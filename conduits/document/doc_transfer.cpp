// Download and upload passes of the document conduit.
#include "doc_transfer.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "conduit_log.h"
#include "doc_converter.h"
#include "doc_files.h"
#include "doc_incoming.h"
#include "error_codes.h"
#include "settings_unreadable.h"
#include "sync_api.h"
#include "win_file.h"
#include "win_path.h"

namespace {

// The creator and type that mark a PalmDOC database: SendDocument creates databases with them, and
// UploadDocuments only uploads list entries that carry both.
constexpr DWORD kCreatorReader = SyncFourCC("REAd");
constexpr DWORD kTypeText = SyncFourCC("TEXt");
// 65535 is the largest size a WORD bufferSize can state, so every record buffer here is this size.
constexpr DWORD kUploadBufferSize = 65535;

// The whole array is zeroed before at most 31 bytes are copied, so the name is always terminated
// and the bytes after it are zero; SendDocument copies the full array into create.name.
void CopyName(char (&dst)[kDocMaxNameLength + 1], const char* src) {
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, src, strnlen(src, kDocMaxNameLength));
}

// True when the handheld database `dbName` holds exactly the records `contents` converts to with
// `prefs`: a synchronisation stored this document and ended before it moved the desktop file.
// The converter works on a copy: joining lines rewrites the text it is given.
bool HandheldHoldsDocument(const DocPrefs& prefs, const char* dbName, const BYTE* text, DWORD size) {
    // Both CreateDocConverter and each Convert call get the copy, so the caller's bytes stay as
    // they were for the real send.
    std::vector<BYTE> copy(text, text + size);
    BYTE* contents = copy.data();
    std::unique_ptr<CDocConverter> converter(
        CreateDocConverter(contents, size, kDocSourceText, kDocToRecords));
    if (!converter) return false;
    converter->SetLineJoinMode(prefs.lineJoin);
    converter->SetCompress(prefs.compress != 0);
    converter->SetName(dbName);
    BYTE handle = 0;
    // If the database cannot be opened it counts as a different document; the converter is freed
    // by the unique_ptr.
    if (SyncOpenDatabase(dbName, 0, &handle, SYNC_MODE_READ) != 0) return false;
    WORD stored = 0;
    // If the record count cannot be read, `same` starts false, so the loop never runs and the
    // result is false.
    bool same = SyncGetDBRecordCount(handle, &stored) == 0;
    std::vector<BYTE> buffer(kUploadBufferSize);
    int count = converter->GetRecordCount(contents, size);
    for (int i = 0; same && i < count; ++i) {
        converter->Convert(contents, size);
        // The count is read again after the first Convert, the same order SendDocument uses, so
        // the records compared are the ones a send would write.
        if (i == 0) count = converter->GetRecordCount(contents, size);
        SyncRecordDesc record{};
        record.handle = handle;
        record.index = static_cast<WORD>(i);
        record.buffer = buffer.data();
        record.bufferSize = static_cast<WORD>(kUploadBufferSize);
        // Each record must exist on the handheld (i < stored), read without error, and match the
        // converter's output in both size and bytes; a record the converter cannot produce makes
        // the document differ.
        same = converter->HasOutput() && i < stored && SyncReadRecordByIndex(&record) == 0 &&
               record.recordSize == converter->GetOutputSize() &&
               std::memcmp(buffer.data(), converter->GetOutput(), record.recordSize) == 0;
    }
    // Extra records on the handheld also make it differ: for example, 5 stored records against 4
    // converted ones gives false.
    same = same && count == stored;
    SyncCloseDatabase(handle);
    return same;
}

}  // namespace

// Example: "Report" gets no parsed suffix, so n=0 and it becomes "Report_1"; "Report7" has digits
// but no '_', so it becomes "Report7_1"; "_5" parses 5 and becomes "_6".
void MakeUniqueDbName(char* name, int maxLength) {
    int length = static_cast<int>(std::strlen(name));
    int digitsStart = length;
    while (digitsStart > 1 && std::isdigit(static_cast<unsigned char>(name[digitsStart - 1]))) --digitsStart;
    unsigned long long n = 0;
    if (digitsStart >= 1 && name[digitsStart - 1] == '_') {
        for (int i = digitsStart; i < length; ++i) {
            n = n * 10 + static_cast<unsigned>(name[i] - '0');
            // The clamp also keeps n from overflowing on a long run of digits.
            if (n > 9999) n = 10000;  // anything past the last suffix wraps to 0 below
        }
        length = digitsStart - 1;
        name[length] = '\0';
    }
    n = n + 1;
    if (n > 9999) n = 0;
    char suffix[8];
    const int digits = std::snprintf(suffix, sizeof suffix, "%llu", n);
    // Example with maxLength 31: a 30-character base plus "_12" needs 33 bytes, so the base is cut
    // to 28 characters and the result is exactly 31.
    if (length + 1 + digits > maxLength) {
        length = maxLength - 1 - digits;
        if (length < 0) length = 0;
        name[length] = '\0';
    }
    // The size maxLength - length + 1 leaves room for the terminator at name[maxLength].
    std::snprintf(name + length, static_cast<size_t>(maxLength - length + 1), "_%s", suffix);
}

long SendDocument(const DocPrefs& prefs, const char* filePath) {
    CDocumentFile file;
    if (!file.Load(filePath)) {
        // A read that failed says nothing of the file: it stays for the next synchronization.
        const DWORD failure = file.ReadFailure();
        // Load failed without a read error, so the file is not a document; DownloadDocuments then
        // moves it to "Unsent Items".
        if (failure == ERROR_SUCCESS) return kDocNotADocument;
        const bool gone = hhs::IsNoSuchFile(failure);
        conduit::LogLineF(
            conduit::kLogItemFailed,
            gone ? " - ERROR : The file '%s' could not be read (%s); it left the download folder "
                   "before it could be sent."
                 : " - ERROR : The file '%s' could not be read (%s); it stays in the download "
                   "folder for the next synchronization.",
            filePath, hhs::FileErrorText(failure).c_str());
        // kDocNotTransferred makes DownloadDocuments leave the file where it is.
        return kDocNotTransferred;
    }
    BYTE* contents = file.Contents();
    const DWORD size = file.Size();
    std::unique_ptr<CDocConverter> converter(
        CreateDocConverter(contents, size, kDocSourceText, kDocToRecords));
    if (!converter) return kDocNotADocument;
    converter->SetLineJoinMode(prefs.lineJoin);
    converter->SetCompress(prefs.compress != 0);

    char name[kDocMaxNameLength + 1];
    // The file's title, cut to 31 bytes, becomes the database name.
    CopyName(name, file.GetTitle().c_str());
    converter->SetName(name);

    SyncCreateDbParams create{};
    create.creator = kCreatorReader;
    create.type = kTypeText;
    create.flags = SYNC_DB_BACKUP;
    create.card = 0;
    create.version = 1;
    std::memcpy(create.name, name, sizeof name);
    long error = SyncCreateDatabase(&create);
    // Each pass tries the next suffix, up to kMaxUniqueNameTries renames; after that, an error
    // that is still SYNC_ERR_ALREADY_EXISTS is reported below like any other create error.
    for (int renames = 0; error == SYNC_ERR_ALREADY_EXISTS && renames < kMaxUniqueNameTries; ++renames) {
        // Sent already by a synchronisation that ended before it moved the file: not sent again.
        if (HandheldHoldsDocument(prefs, name, contents, size)) return kDocSent;
        char oldName[kDocMaxNameLength + 1];
        CopyName(oldName, name);
        MakeUniqueDbName(name, kDocMaxNameLength);
        // The converter is renamed too, so it carries the same name as the database being created.
        converter->SetName(name);
        conduit::LogLineF(conduit::kLogPlain, " - RENAMED '%s' to '%s' (already exists on device)", oldName,
                          name);
        std::memcpy(create.name, name, sizeof name);
        error = SyncCreateDatabase(&create);
    }
    if (error != 0) {
        conduit::LogLineF(
            conduit::kLogItemFailed,
            " - ERROR : The document '%s' could not be created on the device because of an error (%li).",
            name, error);
        return kDocNotTransferred;
    }

    long outcome = kDocSent;
    // The count is re-read after the first Convert, the same order HandheldHoldsDocument uses.
    int count = converter->GetRecordCount(contents, size);
    for (int i = 0; i < count; ++i) {
        converter->Convert(contents, size);
        if (i == 0) count = converter->GetRecordCount(contents, size);
        long writeError = -1;  // a record the converter could not produce counts as not written
        if (converter->HasOutput()) {
            SyncRecordDesc record{};
            record.handle = create.handle;
            record.recordId = 0;
            // ReceiveDocument reads this flag on record 0 to tell a changed document from an
            // unchanged one.
            record.attributes = SYNC_REC_DIRTY;
            record.category = 0;
            record.recordSize = converter->GetOutputSize();
            // bufferSize is a WORD: an output over 0xFFFF bytes gets 0 here rather than a cut-down
            // size.
            record.bufferSize = static_cast<WORD>(record.recordSize <= 0xFFFF ? record.recordSize : 0);
            record.buffer = const_cast<BYTE*>(converter->GetOutput());
            writeError = SyncWriteRecord(&record);
        }
        if (writeError != 0) {
            conduit::LogLineF(
                conduit::kLogItemFailed,
                " - ERROR : Record %i of document '%s' could not be created because of an error (%li).  This "
                "document was not completely transferred.",
                i, name, writeError);
            outcome = kDocNotTransferred;
            // The first failed record ends the writing; the database is still closed below.
            break;
        }
    }
    // Closing stores the database on the handheld: only a stored document counts as sent, so the
    // desktop file is moved or deleted only after this.
    const long closed = SyncCloseDatabase(create.handle);
    // A close error is reported only when every record was written; a failed write has already
    // been logged.
    if (closed != 0 && outcome == kDocSent) {
        conduit::LogLineF(
            conduit::kLogItemFailed,
            " - ERROR : The document '%s' could not be stored on the device because of an error (%li).  This "
            "document was not transferred.",
            name, closed);
        conduit::SayHandheldWriteFailure(closed);  // the file and the cause
        outcome = kDocNotTransferred;
    }
    return outcome;
}

namespace {

// The settings a pass works with; false, logged, when the file is there but cannot be read: the
// pass then touches nothing, on the handheld or on the desktop.
bool LoadSettingsForPass(DocPrefs& prefs, const char* userFolder) {
    DocPrefsFailure failure;
    if (LoadDocPrefs(prefs, userFolder, &failure)) return true;
    conduit::LogUnreadableSettings(DocPrefsPath(userFolder), failure.cause, failure.fileError);
    return false;
}

}  // namespace

long DownloadDocuments(const char* userFolder) {
    DocPrefs prefs;
    // The pass returns -1 before the folder is scanned, so no file is sent, moved or deleted.
    if (!LoadSettingsForPass(prefs, userFolder)) return -1;
    CFolderScanner scanner;
    scanner.SetFolder(prefs.downloadFolder);
    while (scanner.Next()) {
        const std::string path = scanner.FullPath();
        const char* fileName = scanner.FileName();
        conduit::LogLineF(conduit::kLogPlain, "Processing document '%s'", path.c_str());
        const long outcome = SendDocument(prefs, path.c_str());
        if (outcome == kDocNotADocument) {
            conduit::LogLineF(
                conduit::kLogItemFailed,
                " - SKIPPED file '%s' because it could not be read or because it does not appear to be a "
                "valid "
                "text or DOC file",
                fileName);
            const std::string target =
                hhs::JoinPath(hhs::JoinPath(prefs.downloadFolder, "Unsent Items"), fileName);
            // Nothing is logged when the move fails.
            if (MoveFileCreatingFolder(path.c_str(), target.c_str())) {
                conduit::LogLineF(conduit::kLogPlain, " - MOVED file '%s' to '%s'", fileName, target.c_str());
            }
        } else if (outcome == kDocSent) {
            // An afterDownload value of 1 deletes the sent file; any other value moves it to "Sent
            // Items".
            if (prefs.afterDownload == 1) {
                if (RemoveFile(path.c_str()))
                    conduit::LogLineF(conduit::kLogPlain, " - DELETED file '%s' from desktop", fileName);
            } else {
                const std::string target =
                    hhs::JoinPath(hhs::JoinPath(prefs.downloadFolder, "Sent Items"), fileName);
                if (MoveFileCreatingFolder(path.c_str(), target.c_str())) {
                    conduit::LogLineF(conduit::kLogPlain, " - MOVED file '%s' to '%s'", fileName,
                                      target.c_str());
                }
            }
        }
    }
    scanner.Close();
    // The pass returns 0 whatever happened to each single file; a kDocNotTransferred file simply
    // stays in the folder.
    return 0;
}

std::string HandheldNameToFileName(const char* dbName) {
    // A null name becomes empty here and ends up as "_" below.
    std::string name = dbName == nullptr ? "" : dbName;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        // Example: "a/b:c" becomes "a_b_c".
        if (std::strchr("\\/:*?\"<>|", c) != nullptr || u < 0x20 || u == 0x7F) c = '_';
    }
    // A leading dot would make a hidden file (or, alone, the folder itself before ".txt" is added).
    for (char& c : name) {
        // Only dots at the start are replaced: "..x" becomes "__x", while "a.b" keeps its dot.
        if (c != '.') break;
        c = '_';
    }
    if (name.empty()) name.push_back('_');
    return name;
}

long ReceiveDocument(BYTE card, const char* dbName, const char* filePath, const char* userFolder) {
    std::vector<BYTE> buffer;
    try {
        buffer.resize(kUploadBufferSize);
    } catch (const std::bad_alloc&) {
        conduit::LogLineF(
            conduit::kLogConversionError,
            " - FATAL MEMORY ALLOCATION ERROR - unable to allocate upload buffer for document '%s'", dbName);
        return -1;
    }
    // The converter starts empty and collects the text one record at a time through Convert.
    std::unique_ptr<CDocConverter> converter(CreateDocConverter(nullptr, 0, kDocSourceRecords, kDocToText));
    if (!converter) {
        conduit::LogLineF(
            conduit::kLogConversionError,
            " - ERROR - unable to upload document '%s' because an appropriate converter could not be found",
            dbName);
        return kDocSkipped;
    }
    BYTE handle = 0;
    // The database is opened read-write because SyncResetSyncFlags is called on this handle.
    long result = SyncOpenDatabase(dbName, card, &handle, SYNC_MODE_READ_WRITE);
    // An open error is returned as it is; UploadDocuments reports SYNC_ERR_NOT_FOUND as a document
    // no longer on the device.
    if (result != 0) return result;

    WORD count = 0;
    result = SyncGetDBRecordCount(handle, &count);
    // If the count cannot be read, no record is read, recordsRead stays 0, and the HasOutput check
    // below decides the result.
    bool allRead = result == 0;
    WORD recordsRead = 0;
    for (WORD i = 0; allRead && i < count; ++i) {
        SyncRecordDesc record{};
        record.handle = handle;
        record.index = i;
        record.buffer = buffer.data();
        record.bufferSize = static_cast<WORD>(kUploadBufferSize);
        const long error = SyncReadRecordByIndex(&record);
        if (error != 0) {
            result = error;
            allRead = false;
            break;
        }
        // Record 0's dirty flag decides the whole document: if it is clear, the change marks are
        // reset and 0 is returned without converting anything.
        if (i == 0) {
            if ((record.attributes & SYNC_REC_DIRTY) == 0) {
                conduit::LogLineF(conduit::kLogPlain, " - SKIPPED '%s' (unchanged)", dbName);
                SyncResetSyncFlags(handle);
                SyncCloseDatabase(handle);
                return 0;
            }
            conduit::LogLineF(conduit::kLogPlain, " - UPLOADING '%s' from device", dbName);
        }
        // Only the recordSize bytes actually read are passed on, with the records in index order.
        converter->Convert(buffer.data(), record.recordSize);
        ++recordsRead;
    }

    // A read that failed on record 0 leaves recordsRead at 0 and skips this branch.
    if (!allRead && recordsRead > 0) {
        // The handheld stopped answering part way through the document: nothing is saved, its
        // change marks stay, and the sync error ends the upload pass.
        SyncCloseDatabase(handle);
        return result;
    }
    if (!converter->HasOutput()) {
        conduit::LogLineF(
            conduit::kLogConversionError,
            " - ERROR - the document '%s' could not be converted because an unexpected end-of-file error",
            dbName);
        SyncCloseDatabase(handle);
        return kDocSkipped;
    }
    // If a read failed on the first record but the converter still has output, nothing is saved
    // and the read error is returned below.
    if (allRead) {
        // Nothing the user wrote in the upload folder is overwritten (doc_incoming.h).
        if (SaveIncomingCopy(userFolder, dbName, filePath, converter->GetOutput(),
                             converter->GetOutputSize())) {
            // The change marks are cleared only after a successful save, so a failed save leaves
            // the database marked as modified.
            SyncResetSyncFlags(handle);
        } else {
            // Keep the handheld's change marks so the next synchronisation tries again.
            result = kDocSkipped;
        }
    }
    SyncCloseDatabase(handle);
    return result;
}

namespace {

// Whether database `name` is still on the handheld: another program may have removed it since
// the database list was read.
bool StillOnHandheld(BYTE card, const char* name) {
    BYTE handle = 0;
    // Only SYNC_ERR_NOT_FOUND counts as gone; any other open error counts as still on the
    // handheld.
    if (SyncOpenDatabase(name, card, &handle, SYNC_MODE_READ) == SYNC_ERR_NOT_FOUND) return false;
    if (handle != 0) SyncCloseDatabase(handle);
    return true;
}

}  // namespace

long UploadDocuments(const char* userFolder) {
    DocPrefs prefs;
    if (!LoadSettingsForPass(prefs, userFolder)) return -1;
    EnsureFolder(prefs.uploadFolder);
    // A save cut off by the end of an earlier synchronisation left its temporary file here.
    RemoveInterruptedSaves(prefs.uploadFolder);
    // Cards are tried in order from 0, and the first card whose info cannot be read ends the
    // search.
    for (int card = 0; card <= 0xFF; ++card) {
        SyncCardInfo info{};
        info.cardNo = static_cast<BYTE>(card);
        if (SyncReadSingleCardInfo(&info) != 0) break;
        if (info.ramDbCount == 0) continue;
        std::vector<SyncDbListEntry> entries;
        try {
            entries.resize(info.ramDbCount);
        } catch (const std::bad_alloc&) {
            // If the list cannot be allocated, that card is skipped and the next one is tried.
            continue;
        }
        // count goes in as the list's capacity and comes back as the number of entries read.
        WORD count = info.ramDbCount;
        if (SyncReadDatabaseList(static_cast<BYTE>(card), 0, TRUE, entries.data(), &count) != 0 || count == 0)
            continue;
        // The clamp keeps the loop inside entries even if the reply claims more entries than there
        // is room for.
        if (count > entries.size()) count = static_cast<WORD>(entries.size());
        for (WORD i = 0; i < count; ++i) {
            const SyncDbListEntry& entry = entries[i];
            if (entry.type != kTypeText || entry.creator != kCreatorReader) continue;
            char name[kDocMaxNameLength + 1] = {};
            // Only 31 bytes are copied, so name[31] stays 0 and the name is terminated even when
            // it fills the entry's field.
            std::memcpy(name, entry.name, kDocMaxNameLength);
            // An unmodified database is never uploaded; it is opened only to check that it still
            // exists before it is logged.
            if ((entry.flags & SYNC_DB_MODIFIED) == 0) {
                // The list was read before the pass began: one removed since is not reported.
                if (StillOnHandheld(static_cast<BYTE>(card), name))
                    conduit::LogLineF(conduit::kLogPlain, " - SKIPPED '%s' (unchanged)", name);
                continue;
            }
            const std::string path = hhs::JoinPath(prefs.uploadFolder, HandheldNameToFileName(name) + ".txt");
            conduit::LogLineF(conduit::kLogPlain, "Checking document '%s'", name);
            const long result = ReceiveDocument(static_cast<BYTE>(card), name, path.c_str(), userFolder);
            // A vanished database and a kDocSkipped document let the pass go on; any other nonzero
            // result, -1 included, ends the whole pass with that value.
            if (result == SYNC_ERR_NOT_FOUND) {
                conduit::LogLineF(conduit::kLogPlain,
                                  " - SKIPPED document '%s' because it is no longer on the device", name);
            } else if (result == kDocSkipped) {
                conduit::LogLineF(conduit::kLogPlain, " - SKIPPED document '%s' because of an error", name);
            } else if (result != 0) {
                conduit::LogLineF(
                    conduit::kLogError,
                    " - ERROR : A fatal error occurred (%lu) attempting to transfer the document '%s'",
                    static_cast<unsigned long>(result), name);
                return result;
            }
        }
    }
    return 0;
}
