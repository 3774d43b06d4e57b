// Selection of the FileSystem behind the win_file.h functions, the default positioned read and
// making a folder path.
#include "file_system.h"

#include <atomic>
#include <cstdint>

#include "win_file.h"

namespace hhs {
namespace {
// Null means "use the default". The pointer is atomic so that one thread can install a double
// while others read it.
std::atomic<FileSystem*> g_current{nullptr};
}

// The acquire load pairs with the exchange in SetFileSystem, so a double installed by another
// thread is seen fully built.
FileSystem& CurrentFileSystem() {
    FileSystem* current = g_current.load(std::memory_order_acquire);
    return current ? *current : DefaultFileSystem();
}

FileSystem* SetFileSystem(FileSystem* fileSystem) {
    FileSystem* previous = g_current.exchange(fileSystem, std::memory_order_acq_rel);
    return previous ? previous : &DefaultFileSystem();
}

// Offsets above INT64_MAX are refused because Seek takes a signed distance and the cast would turn
// them negative.
DWORD FileSystem::ReadAt(HANDLE handle, std::uint64_t offset, void* buffer, DWORD count, DWORD& bytesRead) {
    bytesRead = 0;
    if (offset > static_cast<std::uint64_t>(INT64_MAX)) return ERROR_INVALID_PARAMETER;
    std::uint64_t position = 0;
    const DWORD error = Seek(handle, static_cast<std::int64_t>(offset), FILE_BEGIN, position);
    if (error != ERROR_SUCCESS) return error;
    return Read(handle, buffer, count, bytesRead);
}

// For example "/a/b" gives "/a", "/b" gives "/", and "b" gives ".".
std::string FolderOfPath(const std::string& posixPath) {
    const std::size_t slash = posixPath.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : posixPath.substr(0, slash);
}

DWORD FlushFolderOf(FileSystem& fileSystem, const std::string& posixPath) {
    return fileSystem.FlushFolder(FolderOfPath(posixPath));
}

DWORD MakeDurableFolder(FileSystem& fileSystem, const std::string& folder, bool privateFolder) {
    const DWORD made = privateFolder ? fileSystem.MakePrivateFolder(folder) : fileSystem.MakeFolder(folder);
    if (made != ERROR_SUCCESS) return made;
    // A new name lasts a power cut only once the folder that holds it is flushed.
    return FlushFolderOf(fileSystem, folder);
}

// Walks each prefix ending before a slash. Starting the search at 1 skips the root. For "/x/y/z"
// the parts are "/x", then "/x/y", then "/x/y/z" when the search reaches npos.
DWORD MakeFolders(FileSystem& fileSystem, const std::string& folder, bool privateFolders) {
    if (folder.empty()) return ERROR_PATH_NOT_FOUND;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        // An empty part, or one ending in '/', comes from a doubled or trailing slash and is
        // skipped.
        if (!part.empty() && part.back() != '/') {
            const DWORD made = MakeDurableFolder(fileSystem, part, privateFolders);
            // ERROR_ALREADY_EXISTS is accepted here even when a file holds the name; the check
            // after the loop catches that case.
            if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return made;
        }
        if (slash == std::string::npos) break;
    }
    FileInfo info;
    const DWORD found = fileSystem.GetInfo(folder, info);
    if (found != ERROR_SUCCESS) return found;
    // A file, not a folder, at the final path gives ERROR_ALREADY_EXISTS.
    return info.isFolder ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS;
}

}  // namespace hhs
