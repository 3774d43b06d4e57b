// Selection of the FileSystem behind the win_file.h functions.
#include "file_system.h"

#include <atomic>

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

}  // namespace hhs
