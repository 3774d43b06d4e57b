// The open change-log file of one open database (format in change_log.h): its handle is closed
// when the database is closed or discarded; the file itself stays until the database is stored
// whole, so a process that dies leaves it for the next open.
#pragma once
#include <cstdint>
#include <utility>

#include "file_system.h"

namespace hhs::sync::detail {

struct ChangeLogFile {
    HANDLE handle = INVALID_HANDLE_VALUE;
    hhs::FileSystem* fileSystem = nullptr;  // the one that opened `handle`
    bool entryUnflushed = false;            // created since the last flush of its folder
    // An append failed and the database could not be stored whole since: the file may end in a
    // partial entry, so nothing more may be appended to it.
    bool broken = false;
    std::uint32_t nextSequence = 0;  // of the next entry appended

    ChangeLogFile() = default;
    ChangeLogFile(ChangeLogFile&& other) noexcept { *this = std::move(other); }
    ChangeLogFile& operator=(ChangeLogFile&& other) noexcept {
        if (this != &other) {
            Close();
            handle = std::exchange(other.handle, INVALID_HANDLE_VALUE);
            fileSystem = std::exchange(other.fileSystem, nullptr);
            entryUnflushed = std::exchange(other.entryUnflushed, false);
            broken = std::exchange(other.broken, false);
            nextSequence = std::exchange(other.nextSequence, 0);
        }
        return *this;
    }
    ~ChangeLogFile() { Close(); }

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }
    void Close() {
        if (IsOpen()) fileSystem->Close(handle);
        handle = INVALID_HANDLE_VALUE;
        fileSystem = nullptr;
        entryUnflushed = false;
        nextSequence = 0;
    }
};

}  // namespace hhs::sync::detail
