// The data file's header block as far as the cause is read from it (the index file engine's layout,
// indexfile/idx_layout.h):
// | offset | size | meaning                                                           |
// |--------|------|-------------------------------------------------------------------|
// | 8      | 1    | byte order of the file: 1 little-endian, else big-endian          |
// | 1010   | 2    | in-update marker kIdxInUpdateMarker while an update has not ended |
#include "data_file_cause.h"

#include <cstdint>

#include "conduit_log.h"
#include "hhs/byte_order.h"
#include "indexfile.h"
#include "win_file.h"

namespace tbconduit {
namespace {

constexpr std::size_t kOrderOffset = 8;
constexpr std::uint8_t kLittleEndian = 1;
constexpr std::size_t kMarkerOffset = 1010;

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
    {DataFileCause::kDamaged,
     "Cause: the Tabrio data file '%s' is damaged or is not a Tabrio data file; it was not opened."},
};

bool MarkedInUpdate(HANDLE file) {
    std::uint8_t header[kIdxPageSize] = {};
    DWORD got = 0;
    if (!ReadFile(file, header, sizeof header, &got, nullptr) || got < kMarkerOffset + 2) return false;
    const std::uint16_t marker = header[kOrderOffset] == kLittleEndian ? hhs::GetLe16(header + kMarkerOffset)
                                                                       : hhs::GetBe16(header + kMarkerOffset);
    return marker == kIdxInUpdateMarker;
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
    return marked ? DataFileCause::kInterrupted : DataFileCause::kDamaged;
}

void LogDataFileCause(DataFileCause cause, const char* path) {
    for (const CauseLine& line : kCauseLines)
        if (line.cause == cause) conduit::LogLineF(conduit::kLogDesktopWarning, line.text, path);
}

}  // namespace tbconduit
