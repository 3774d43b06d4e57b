// The data file's header block as far as the cause is read from it (the index file engine's layout,
// indexfile/idx_layout.h):
// | offset | size | meaning                                                           |
// |--------|------|-------------------------------------------------------------------|
// | 8      | 1    | byte order of the file: 1 little-endian, else big-endian          |
// | 1010   | 2    | in-update marker kIdxInUpdateMarker while an update has not ended |
#include "data_file_cause.h"

#include <cstdint>
#include <string>

#include "conduit_log.h"
#include "hhs/byte_order.h"
#include "indexfile.h"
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
     "back; it was not opened."},
    {DataFileCause::kFolderNotWritable,
     "Cause: the folder of the Tabrio data file '%s' cannot be written, so no journal can be made beside "
     "the file and it cannot be opened safely; it was not opened."},
    {DataFileCause::kDamaged,
     "Cause: the Tabrio data file '%s' is damaged or is not a Tabrio data file; it was not opened."},
};

constexpr char kRolledBackLine[] =
    "The Tabrio data file '%s' was left by an update that did not finish; the changes of that update were "
    "undone from the file's journal when it was opened.";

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

}  // namespace

DataFileCause FindDataFileCause(const char* path) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? DataFileCause::kMissing
                                                                              : DataFileCause::kLocked;
    }
    const bool marked = MarkedInUpdate(file);
    CloseHandle(file);
    // A marked file without its journal cannot be rolled back wherever it lies; one with a journal
    // is rolled back only where a fresh journal can be made after it.
    if (marked && !hhs::TextFileExists((std::string(path) + kJournalSuffix).c_str()))
        return DataFileCause::kInterrupted;
    if (!FolderTakesNewFiles(path)) return DataFileCause::kFolderNotWritable;
    return marked ? DataFileCause::kInterrupted : DataFileCause::kDamaged;
}

void LogDataFileCause(DataFileCause cause, const char* path) {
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

}  // namespace tbconduit
