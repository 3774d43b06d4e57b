// The one interface behind the Windows-style file functions of win_file.h.
//
// CreateFileA, ReadFile, WriteFile, SetFilePointer, FlushFileBuffers, LockFile, UnlockFile,
// CloseHandle and DeleteFileA map the name (hhs::ToPosixPath), then call the current
// FileSystem and store its result code as the thread's last error. The default is the POSIX
// implementation; tests install a double (testing/faulty_file_system.h) with SetFileSystem or
// ScopedFileSystem.
//
// Every method returns the Windows error code of the call: ERROR_SUCCESS on success, otherwise
// the code GetLastError reports. Handles are opaque values owned by the implementation that
// made them; an unknown or closed handle gives ERROR_INVALID_HANDLE.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "win_types.h"

namespace hhs {

// What GetInfo reports about a path (symbolic links followed).
struct FileInfo {
    bool isFolder = false;
    bool isRegular = false;  // a regular file (not a folder, device, FIFO or socket)
    bool isLink = false;     // the path itself is a symbolic link (the fields above describe its target)
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;  // the POSIX permission bits (07777)
    std::uint32_t owner = 0;        // the account (user id) that owns it
    // Last write as a Windows file time: 100-nanosecond ticks since 1601-01-01 00:00 UTC.
    std::uint64_t lastWriteTime = 0;
};

// One entry of a folder as ListFolder reports it (symbolic links followed for the kind; an entry
// whose target is missing is neither a folder nor a regular file).
// Permission bits of what only its owner may read or change (settings that hold a password or
// a hash of one, and the folders they lie in).
inline constexpr std::uint32_t kPrivateFilePermissions = 0600;
inline constexpr std::uint32_t kPrivateFolderPermissions = 0700;

struct FolderEntry {
    std::string name;
    bool isFolder = false;
    bool isRegular = false;
    bool isLink = false;  // the entry itself is a symbolic link
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Opens or creates `posixPath` with GENERIC_READ/GENERIC_WRITE `access`, FILE_SHARE_* `shareMode`
    // and one of the five dispositions. On success `handle` is valid and the result is
    // ERROR_SUCCESS, or ERROR_ALREADY_EXISTS when OPEN_ALWAYS/CREATE_ALWAYS found the file.
    // On failure `handle` is INVALID_HANDLE_VALUE. Only regular files open: a folder, device, FIFO
    // or socket gives ERROR_ACCESS_DENIED, checked on the opened descriptor, and opening never
    // waits for a FIFO's other end.
    virtual DWORD Open(const std::string& posixPath, DWORD access, DWORD shareMode, DWORD disposition,
                       HANDLE& handle) = 0;
    // As Open, but a file it creates has kPrivateFilePermissions from its first moment, whatever
    // the umask, so no other account can open it before it is narrowed. A file that exists keeps
    // its bits.
    virtual DWORD OpenPrivate(const std::string& posixPath, DWORD access, DWORD shareMode, DWORD disposition,
                              HANDLE& handle) = 0;
    // Reads up to `count` bytes at the handle's position and advances it by `bytesRead`. Fewer bytes
    // only at end of file (0 at or after the end, still success) or when a failure stopped the read.
    virtual DWORD Read(HANDLE handle, void* buffer, DWORD count, DWORD& bytesRead) = 0;
    // Reads up to `count` bytes at `offset` (as Read) and leaves the position after them. The
    // default seeks and reads; an implementation may do both in one step.
    virtual DWORD ReadAt(HANDLE handle, std::uint64_t offset, void* buffer, DWORD count, DWORD& bytesRead);
    // Writes `count` bytes at the handle's position; `bytesWritten` tells how many went, also when
    // a failure stopped the write part way.
    virtual DWORD Write(HANDLE handle, const void* buffer, DWORD count, DWORD& bytesWritten) = 0;
    // Moves the position by `distance` from FILE_BEGIN/FILE_CURRENT/FILE_END; a negative result is
    // refused with ERROR_NEGATIVE_SEEK and leaves the position unchanged.
    virtual DWORD Seek(HANDLE handle, std::int64_t distance, DWORD origin, std::uint64_t& newPosition) = 0;
    // Forces the file's data to stable storage (fsync) and reports whether that worked.
    virtual DWORD Flush(HANDLE handle) = 0;
    // Exclusive, non-waiting byte-range lock; refused (ERROR_LOCK_VIOLATION) when any byte of the
    // range is locked already, by this handle or another one, in this or another process.
    virtual DWORD Lock(HANDLE handle, std::uint64_t offset, std::uint64_t length) = 0;
    // Releases exactly one range locked earlier through this handle, else ERROR_NOT_LOCKED.
    virtual DWORD Unlock(HANDLE handle, std::uint64_t offset, std::uint64_t length) = 0;
    // Closes the handle, releasing its locks; the handle value is never valid again.
    virtual DWORD Close(HANDLE handle) = 0;
    // Deletes the file; refused with ERROR_SHARING_VIOLATION while it is open.
    virtual DWORD Remove(const std::string& posixPath) = 0;

    // Renames `from` to `to` in one step: an existing file `to` is replaced atomically, so a
    // reader sees the old or the new file, never none. A folder is never replaced
    // (ERROR_ACCESS_DENIED).
    virtual DWORD Rename(const std::string& from, const std::string& to) = 0;
    // Creates one folder (its parent must exist); ERROR_ALREADY_EXISTS when the name is taken.
    virtual DWORD MakeFolder(const std::string& posixPath) = 0;
    // As MakeFolder, but the new folder has kPrivateFolderPermissions from its first moment,
    // whatever the umask. A folder that exists is left as it is (ERROR_ALREADY_EXISTS).
    virtual DWORD MakePrivateFolder(const std::string& posixPath) = 0;
    // The entries of `folder` except "." and "..", in no particular order.
    virtual DWORD ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) = 0;
    // Makes the folder's entries (files created, renamed or removed in it) durable (fsync).
    virtual DWORD FlushFolder(const std::string& folder) = 0;
    // Kind, size, permission bits and last-write time; ERROR_FILE_NOT_FOUND / PATH_NOT_FOUND
    // when nothing is there.
    virtual DWORD GetInfo(const std::string& posixPath, FileInfo& info) = 0;
    // Sets the permission bits (07777) of an existing file.
    virtual DWORD SetPermissions(const std::string& posixPath, std::uint32_t permissions) = 0;
};

// Makes one folder (MakeFolder, or MakePrivateFolder with `privateFolder`) and flushes the folder
// above it, so that the new folder's name survives a power cut. ERROR_ALREADY_EXISTS (nothing
// flushed) when the name is taken; a failed flush is returned, the folder then exists.
DWORD MakeDurableFolder(FileSystem& fileSystem, const std::string& folder, bool privateFolder);

// Makes `folder` with every missing folder above it, each made as MakeDurableFolder makes it; with
// `privateFolders` each one it makes has kPrivateFolderPermissions from its first moment whatever
// the umask (folders that hold settings). Folders that exist are left as they are. ERROR_SUCCESS
// when `folder` is a folder at the end.
DWORD MakeFolders(FileSystem& fileSystem, const std::string& folder, bool privateFolders);

// The folder that holds `posixPath`: "." for a bare name, "/" for a name at the root.
std::string FolderOfPath(const std::string& posixPath);

// Makes the name of a file just created (or renamed) at `posixPath` durable, as a later step that
// relies on the file finding it after a power cut needs: flushes the folder that holds it. Once per
// name, not per write (a file's own contents are made durable by its Flush).
DWORD FlushFolderOf(FileSystem& fileSystem, const std::string& posixPath);

// The POSIX implementation (one per process, never destroyed).
FileSystem& DefaultFileSystem();

// The file system the win_file.h functions currently use.
FileSystem& CurrentFileSystem();

// Makes `fileSystem` current (nullptr restores DefaultFileSystem()) and returns the previous one.
// The caller keeps ownership and keeps the object alive while it is current.
FileSystem* SetFileSystem(FileSystem* fileSystem);

// Installs a file system for the lifetime of this object and restores the previous one after.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& fileSystem) : previous_(SetFileSystem(&fileSystem)) {}
    ~ScopedFileSystem() { SetFileSystem(previous_); }
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

}  // namespace hhs
