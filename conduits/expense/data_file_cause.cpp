// The data file's header block as far as the cause is read from it (the index file engine's layout,
// indexfile/idx_layout.h):
// | offset | size | meaning                                                           |
// |--------|------|-------------------------------------------------------------------|
// | 8      | 1    | byte order of the file: 1 little-endian, else big-endian          |
// | 1010   | 2    | in-update marker kIdxInUpdateMarker while an update has not ended |
#include "data_file_cause.h"

#include <cstdint>
#include <string>
#include <vector>

#include "conduit_log.h"
#include "error_codes.h"
#include "hhs/byte_order.h"
#include "indexfile.h"
#include "registry_api.h"
#include "text_file.h"
#include "win_file.h"

namespace tbconduit {
namespace {

constexpr std::size_t kOrderOffset = 8;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::size_t kMarkerOffset = 1010;
// The file the folder check makes and removes again beside the data file, and the expense
// library's journal beside it.
constexpr char kProbeSuffix[] = ".probe";
constexpr char kJournalSuffix[] = ".jnl";
// Room the room check asks for: a few pages of the data file and their journal records, less than
// any update of a synchronisation writes.
constexpr DWORD kRoomProbeBytes = 8192;

// The cause lines; %s is the data file's path as the settings give it.
struct CauseLine {
    DataFileCause cause;
    const char* text;
};
constexpr CauseLine kCauseLines[] = {
    {DataFileCause::kDesktopRunning, "Cause: a window of the Tabrio application is open."},
    {DataFileCause::kMissing, "Cause: the Tabrio data file '%s' does not exist."},
    {DataFileCause::kLocked,
     "Cause: the Tabrio data file '%s' is in use by another program or cannot be opened for writing."},
    {DataFileCause::kInterrupted,
     "Cause: the Tabrio data file '%s' was left by an update that did not finish and cannot be rolled "
     "back; it was not opened. Repair it with idxrepair: 'idxrepair verify' tells what the file holds, "
     "'idxrepair salvage' copies every whole record of it into a new file."},
    {DataFileCause::kFolderNotWritable,
     "Cause: the folder of the Tabrio data file '%s' cannot be written, so no journal can be made beside "
     "the file and it cannot be opened safely; it was not opened."},
    {DataFileCause::kDiskFull,
     "Cause: disk full: there is no room on the disk of the Tabrio data file '%s', not even for the journal "
     "that is made beside the file when it is opened; it was not opened. Make room on that disk and "
     "synchronize again."},
    {DataFileCause::kDamaged,
     "Cause: the Tabrio data file '%s' is damaged or is not a Tabrio data file; it was not opened."},
};

// The interrupted file's line when its journal lies beside it (a journal that cannot roll it back,
// or one that rolled it back into a file that does not verify): %s the data file, then the journal.
constexpr char kInterruptedJournalKeptLine[] =
    "Cause: the Tabrio data file '%s' was left by an update that did not finish and cannot be rolled "
    "back; it was not opened. Its journal '%s' is kept beside it for the repair. Repair it with idxrepair: "
    "'idxrepair verify' tells what the file and its journal hold, 'idxrepair salvage' copies every whole "
    "record of it into a new file.";

constexpr char kRolledBackLine[] =
    "The Tabrio data file '%s' was left by an update that did not finish; the changes of that update were "
    "undone from the file's journal when it was opened.";

constexpr char kLostForRoomLine[] =
    "The Tabrio data file '%s' could not be written: disk full. The file keeps the updates completed before "
    "the error; what was not written stays on the handheld. Make room on the disk of the file and "
    "synchronize again.";

// %s: the path, what failed (CallOf), the cause.
constexpr char kLostForCauseLine[] =
    "The Tabrio data file '%s' %s: %s. The file keeps the updates completed before the error; "
    "what was not written stays on the handheld for the next synchronization.";

constexpr char kLostInsideLine[] =
    "The Tabrio data file '%s' was closed after an error inside the expense library, which reported no "
    "failed file call. The file keeps the updates completed before the error; what was not written stays "
    "on the handheld for the next synchronization.";

// %s: the path, the call (CallOf) and the cause.
constexpr char kFileCallFailedLine[] = "Cause: the Tabrio data file '%s' %s: %s; it was not opened.";

// What failed, by its cause: the library reads the data file, and writes it and its journal.
const char* CallOf(DWORD error) {
    if (error == ERROR_READ_FAULT) return "could not be read";
    if (error == ERROR_WRITE_FAULT || error == ERROR_DISK_FULL) return "or its journal could not be written";
    return "or its journal could not be read or written";
}

// %s: the cause, the data file's path.
constexpr char kSettingsLostLine[] =
    "The Tabrio settings the expense library reads (the mileage rate \"MileageRate\" under "
    "Software\\Teskavo\\Tabrio\\Options) could not be read (%s), so it closed the Tabrio data file '%s'; "
    "nothing was written with a rate it did not read, and what was not written stays on the handheld for "
    "the next synchronization.";

// %s: the path, the cause.
constexpr char kNotClosedLine[] =
    "The Tabrio data file '%s' could not be closed: %s. What this synchronization posted was made durable "
    "before it was marked on the handheld; the next synchronization opens the file as its last finished "
    "update left it.";

bool MarkedInUpdate(HANDLE file) {
    std::uint8_t header[kIdxPageSize] = {};
    DWORD got = 0;
    if (!ReadFile(file, header, sizeof header, &got, nullptr) || got < kMarkerOffset + 2) return false;
    const std::uint16_t marker = header[kOrderOffset] == kLittleEndian ? hhs::GetLe16(header + kMarkerOffset)
                                                                       : hhs::GetBe16(header + kMarkerOffset);
    return marker == kIdxInUpdateMarker;
}

// Whether a new file can be made (and removed) in the folder of the data file, as the library's
// journal must be.
bool FolderTakesNewFiles(const char* path) {
    const std::string probe = std::string(path) + kProbeSuffix;
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    const bool made = file != INVALID_HANDLE_VALUE || GetLastError() == ERROR_FILE_EXISTS;
    // A probe left by an earlier check is removed too: a folder that lets it go takes new files.
    return made && DeleteFileA(probe.c_str());
}

// Writes kRoomProbeBytes into a probe beside the data file and removes it again: ERROR_SUCCESS, or
// why the probe could not be made or written (ERROR_DISK_FULL when its disk has no room for it).
DWORD ProbeWrite(const char* path) {
    const std::string probe = std::string(path) + kProbeSuffix;
    HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    const std::vector<char> bytes(kRoomProbeBytes, '\0');
    DWORD put = 0;
    const bool wrote =
        WriteFile(file, bytes.data(), kRoomProbeBytes, &put, nullptr) && put == kRoomProbeBytes;
    const DWORD error = wrote ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    DeleteFileA(probe.c_str());
    return error == ERROR_SUCCESS && !wrote ? ERROR_WRITE_FAULT : error;
}

}  // namespace

DataFileCause FindDataFileCause(const char* path, DWORD libraryFailure) {
    // A read that failed says nothing more when asked again: the file may open the next time.
    if (libraryFailure == ERROR_READ_FAULT) return DataFileCause::kFileCallFailed;
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return hhs::IsNoSuchFile(error) ? DataFileCause::kMissing : DataFileCause::kLocked;
    }
    const bool marked = MarkedInUpdate(file);
    CloseHandle(file);
    // A marked file without its journal cannot be rolled back wherever it lies; one with a journal
    // is rolled back only where a fresh journal can be made after it.
    if (marked && !hhs::TextFileExists((std::string(path) + kJournalSuffix).c_str()))
        return DataFileCause::kInterrupted;
    // A full disk takes no journal, and a marked file with its journal is rolled back once the
    // disk has room: the room comes first. A folder where nothing can be written takes no journal
    // either.
    const DWORD probe = ProbeWrite(path);
    if (probe == ERROR_DISK_FULL) return DataFileCause::kDiskFull;
    if (probe != ERROR_SUCCESS || !FolderTakesNewFiles(path)) return DataFileCause::kFolderNotWritable;
    // The disk and the folder take writes again: a file call the library saw fail is the cause, not
    // the file's contents.
    if (marked) return DataFileCause::kInterrupted;
    return libraryFailure != ERROR_SUCCESS ? DataFileCause::kFileCallFailed : DataFileCause::kDamaged;
}

void LogDataFileCause(DataFileCause cause, const char* path, DWORD libraryFailure) {
    if (cause == DataFileCause::kFileCallFailed) {
        conduit::LogLineF(conduit::kLogDesktopWarning, kFileCallFailedLine, path, CallOf(libraryFailure),
                          hhs::FileErrorText(libraryFailure).c_str());
        return;
    }
    const std::string journal = std::string(path) + kJournalSuffix;
    if (cause == DataFileCause::kInterrupted && hhs::TextFileExists(journal.c_str())) {
        conduit::LogLineF(conduit::kLogDesktopWarning, kInterruptedJournalKeptLine, path, journal.c_str());
        return;
    }
    for (const CauseLine& line : kCauseLines)
        if (line.cause == cause) conduit::LogLineF(conduit::kLogDesktopWarning, line.text, path);
}

bool DataFileMarkedInUpdate(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool marked = MarkedInUpdate(file);
    CloseHandle(file);
    return marked;
}

void LogDataFileRolledBack(const char* path) {
    conduit::LogLineF(conduit::kLogDesktopWarning, kRolledBackLine, path);
}

void LogDataFileLost(const char* path, DWORD cause) {
    // The library leaves the registry's status of a settings hive it could not read as the last error.
    if (hhs::registry::IsHiveReadFailure(static_cast<LONG>(cause))) {
        conduit::LogLineF(conduit::kLogError, kSettingsLostLine, hhs::FileErrorText(cause).c_str(), path);
        return;
    }
    if (cause == ERROR_DISK_FULL || (cause == ERROR_SUCCESS && ProbeWrite(path) == ERROR_DISK_FULL)) {
        conduit::LogLineF(conduit::kLogError, kLostForRoomLine, path);
        return;
    }
    if (cause == ERROR_SUCCESS) {
        conduit::LogLineF(conduit::kLogError, kLostInsideLine, path);
        return;
    }
    conduit::LogLineF(conduit::kLogError, kLostForCauseLine, path, CallOf(cause),
                      hhs::FileErrorText(cause).c_str());
}

void LogDataFileNotClosed(const char* path, DWORD cause) {
    conduit::LogLineF(conduit::kLogError, kNotClosedLine, path,
                      cause == ERROR_SUCCESS ? "the expense library reported no failed file call"
                                             : hhs::FileErrorText(cause).c_str());
}

}  // namespace tbconduit
