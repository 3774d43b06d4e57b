// Selection of the FileSystem behind the win_file.h functions, and the default positioned read.
#include "file_system.h"

#include <atomic>
#include <cstdint>

#include "win_file.h"

namespace hhs {
namespace {
std::atomic<FileSystem*> g_current{nullptr};
}

FileSystem& CurrentFileSystem() {
    FileSystem* current = g_current.load(std::memory_order_acquire);
    return current ? *current : DefaultFileSystem();
}

FileSystem* SetFileSystem(FileSystem* fileSystem) {
    FileSystem* previous = g_current.exchange(fileSystem, std::memory_order_acq_rel);
    return previous ? previous : &DefaultFileSystem();
}

DWORD FileSystem::ReadAt(HANDLE handle, std::uint64_t offset, void* buffer, DWORD count, DWORD& bytesRead) {
    bytesRead = 0;
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return ERROR_INVALID_PARAMETER;
    std::uint64_t position = 0;
    const DWORD error = Seek(handle, static_cast<std::int64_t>(offset), FILE_BEGIN, position);
    if (error != ERROR_SUCCESS) return error;
    return Read(handle, buffer, count, bytesRead);
}

}  // namespace hhs
