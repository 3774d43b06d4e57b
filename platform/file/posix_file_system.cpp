// The POSIX implementation of FileSystem: Windows file semantics over open(2), pread/pwrite,
// fsync, flock (share modes between processes) and open-file-description locks (byte ranges).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error_codes.h"
#include "file_system.h"
#include "win_file.h"

namespace hhs {
namespace {

// The lock of the handle table and of each open file: taken and released inline when free (every
// read takes two), sleeping on a futex when another thread holds it. 0 free, 1 held, 2 held and
// perhaps waited for. After its exchange a release uses only the lock's address (to wake a
// waiter), so the next holder may destroy the object at once (Close relies on that).
class CallLock {
public:
    void lock() {
        int expected = 0;
        if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) Wait();
    }
    bool try_lock() {
        int expected = 0;
        return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }
    void unlock() {
        if (state_.exchange(0, std::memory_order_release) == 2) state_.notify_one();
    }

private:
    void Wait() {
        while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2, std::memory_order_relaxed);
    }
    std::atomic<int> state_{0};
};

constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

struct FileKey {
    dev_t device;
    ino_t inode;
    bool operator==(const FileKey&) const = default;
};

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.inode) * 1000003u ^
                                          static_cast<std::uint64_t>(key.device));
    }
};

// ReadAt's offset meaning "at the handle's position" (Read).
constexpr std::uint64_t kCurrentPosition = ~std::uint64_t{0};

struct LockedRange {
    std::uint64_t offset;
    std::uint64_t length;
};

// One handle: its descriptor (an open file description of its own), the access and share mode it
// was opened with, its file pointer and the byte ranges it has locked.
struct OpenFile {
    int fd = -1;
    DWORD access = 0;
    DWORD shareMode = 0;
    FileKey key{};
    bool writableDescriptor = false;

    CallLock mutex;  // guards position and locks
    std::uint64_t position = 0;
    std::vector<LockedRange> locks;

    ~OpenFile() {
        if (fd >= 0) ::close(fd);  // also drops its flock and OFD locks
    }
};

// Windows rule: both handles must allow each other's access through their share modes. A handle
// without read or write access takes no part in sharing.
bool SharingAllows(const OpenFile& existing, DWORD access, DWORD shareMode) {
    if (access == 0 || existing.access == 0) return true;
    if ((access & GENERIC_READ) && !(existing.shareMode & FILE_SHARE_READ)) return false;
    if ((access & GENERIC_WRITE) && !(existing.shareMode & FILE_SHARE_WRITE)) return false;
    if ((existing.access & GENERIC_READ) && !(shareMode & FILE_SHARE_READ)) return false;
    if ((existing.access & GENERIC_WRITE) && !(shareMode & FILE_SHARE_WRITE)) return false;
    return true;
}

bool PermissionProblem(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY;
}

// Opens the descriptor read-write when the file allows it (exclusive range locks need a writable
// descriptor), else with the narrowest mode that still gives the requested access.
int OpenDescriptor(const std::string& path, DWORD access, int createFlags, mode_t createMode,
                   bool& writable) {
    // O_NONBLOCK: a FIFO put where a file is expected must not hang the open; the descriptor is
    // refused afterwards as not a regular file. Regular files ignore the flag.
    const int base = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | createFlags;
    int fd;
    do fd = ::open(path.c_str(), base | O_RDWR, createMode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || !PermissionProblem(errno) || access == (GENERIC_READ | GENERIC_WRITE)) {
        writable = fd >= 0;
        return fd;
    }
    const bool wantsWrite = (access & GENERIC_WRITE) != 0;
    do fd = ::open(path.c_str(), base | (wantsWrite ? O_WRONLY : O_RDONLY), createMode);
    while (fd < 0 && errno == EINTR);
    writable = fd >= 0 && wantsWrite;
    return fd;
}

class PosixFileSystem final : public FileSystem {
public:
    DWORD Open(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
               HANDLE& handle) override;
    DWORD OpenPrivate(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
                      HANDLE& handle) override;
    DWORD Read(HANDLE handle, void* buffer, DWORD count, DWORD& bytesRead) override;
    DWORD ReadAt(HANDLE handle, std::uint64_t offset, void* buffer, DWORD count, DWORD& bytesRead) override;
    DWORD Write(HANDLE handle, const void* buffer, DWORD count, DWORD& bytesWritten) override;
    DWORD Seek(HANDLE handle, std::int64_t distance, DWORD origin, std::uint64_t& newPosition) override;
    DWORD Flush(HANDLE handle) override;
    DWORD Lock(HANDLE handle, std::uint64_t offset, std::uint64_t length) override;
    DWORD Unlock(HANDLE handle, std::uint64_t offset, std::uint64_t length) override;
    DWORD Close(HANDLE handle) override;
    DWORD Remove(const std::string& path) override;
    DWORD Rename(const std::string& from, const std::string& to) override;
    DWORD MakeFolder(const std::string& path) override;
    DWORD MakePrivateFolder(const std::string& path) override;
    DWORD ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) override;
    DWORD FlushFolder(const std::string& folder) override;
    DWORD GetInfo(const std::string& path, FileInfo& info) override;
    DWORD SetPermissions(const std::string& path, std::uint32_t permissions) override;

private:
    std::shared_ptr<OpenFile> Find(HANDLE handle);
    DWORD FindForRead(HANDLE handle, std::shared_ptr<OpenFile>& kept, OpenFile*& file,
                      std::unique_lock<CallLock>& held);
    DWORD OpenWithMode(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
                       bool privateFile, HANDLE& handle);
    DWORD OpenNew(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition, bool privateFile,
                  std::shared_ptr<OpenFile>& file, bool& existed);
    DWORD MakeFolderWithMode(const std::string& path, bool privateFolder);

    CallLock tableMutex_;
    // Handle values are never reused, so a stale handle stays invalid.
    std::uintptr_t nextHandle_ = 0x1000;
    std::unordered_map<std::uintptr_t, std::shared_ptr<OpenFile>> handles_;
    std::unordered_map<FileKey, std::vector<OpenFile*>, FileKeyHash> openByFile_;
};

std::shared_ptr<OpenFile> PosixFileSystem::Find(HANDLE handle) {
    std::lock_guard<CallLock> guard(tableMutex_);
    auto found = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == handles_.end() ? nullptr : found->second;
}

// The read path's look-up: the handle's file with its mutex held. Usually the mutex is free and
// taken while the table is still locked, so no reference is counted: Close cannot let the file go
// before it has held that mutex itself. A busy file is kept by a reference and waited for outside
// the table lock, as every other call does.
DWORD PosixFileSystem::FindForRead(HANDLE handle, std::shared_ptr<OpenFile>& kept, OpenFile*& file,
                                   std::unique_lock<CallLock>& held) {
    {
        std::lock_guard<CallLock> guard(tableMutex_);
        auto found = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == handles_.end()) return ERROR_INVALID_HANDLE;
        file = found->second.get();
        if (!(file->access & GENERIC_READ)) return ERROR_ACCESS_DENIED;
        held = std::unique_lock<CallLock>(file->mutex, std::try_to_lock);
        if (held.owns_lock()) return ERROR_SUCCESS;
        kept = found->second;
    }
    held = std::unique_lock<CallLock>(file->mutex);
    return ERROR_SUCCESS;
}

// Creates the descriptor and checks sharing; the caller holds tableMutex_.
DWORD PosixFileSystem::OpenNew(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
                               bool privateFile, std::shared_ptr<OpenFile>& file, bool& existed) {
    auto opened = std::make_shared<OpenFile>();
    bool created = false;
    int fd = -1;
    const mode_t createMode = privateFile ? kPrivateFilePermissions : 0666;
    switch (disposition) {
        case CREATE_NEW:
            fd = OpenDescriptor(path, access, O_CREAT | O_EXCL, createMode, opened->writableDescriptor);
            created = fd >= 0;
            break;
        case CREATE_ALWAYS:
        case OPEN_ALWAYS:
            // Tell "created" from "found" without a race: exclusive create first, plain open after.
            for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
                fd = OpenDescriptor(path, access, O_CREAT | O_EXCL, createMode, opened->writableDescriptor);
                if (fd >= 0) {
                    created = true;
                    break;
                }
                if (errno != EEXIST) break;
                fd = OpenDescriptor(path, access, 0, createMode, opened->writableDescriptor);
                if (fd < 0 && errno != ENOENT) break;
            }
            break;
        default:  // OPEN_EXISTING, TRUNCATE_EXISTING
            fd = OpenDescriptor(path, access, 0, createMode, opened->writableDescriptor);
            break;
    }
    if (fd < 0) {
        const int error = errno;
        return error == ENOENT ? MissingFileError(path) : ErrorFromErrno(error, ERROR_IO_DEVICE);
    }
    opened->fd = fd;
    opened->access = access;
    opened->shareMode = shareMode;

    // From here on a refusal must undo a creation.
    auto refuse = [&](DWORD error) {
        if (created) ::unlink(path.c_str());
        return error;
    };

    struct stat info {};
    if (::fstat(fd, &info) != 0) return refuse(ErrorFromErrno(errno, ERROR_IO_DEVICE));
    if (!S_ISREG(info.st_mode)) return refuse(ERROR_ACCESS_DENIED);
    // A umask that takes the owner's own bits away must not leave a private file unusable; the
    // bits only widen up to the private ones, so no other account gets in meanwhile.
    if (created && privateFile && (info.st_mode & 07777) != kPrivateFilePermissions &&
        ::fchmod(fd, kPrivateFilePermissions) != 0)
        return refuse(ErrorFromErrno(errno, ERROR_IO_DEVICE));
    opened->key = FileKey{info.st_dev, info.st_ino};

    auto sameFile = openByFile_.find(opened->key);
    if (sameFile != openByFile_.end())
        for (const OpenFile* other : sameFile->second)
            if (!SharingAllows(*other, access, shareMode)) return refuse(ERROR_SHARING_VIOLATION);

    // Other processes: a handle that shares nothing holds the file exclusively.
    if (access != 0) {
        const int operation = (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int result;
        do result = ::flock(fd, operation);
        while (result != 0 && errno == EINTR);
        if (result != 0 && errno == EWOULDBLOCK) return refuse(ERROR_SHARING_VIOLATION);
        // Other flock failures (a file system without flock) leave only the in-process check.
    }

    if ((disposition == CREATE_ALWAYS && !created) || disposition == TRUNCATE_EXISTING) {
        int result;
        do result = ::ftruncate(fd, 0);
        while (result != 0 && errno == EINTR);
        if (result != 0)
            return refuse(errno == EINVAL || errno == EBADF ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
    }
    existed = !created;
    file = std::move(opened);
    return ERROR_SUCCESS;
}

DWORD PosixFileSystem::Open(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
                            HANDLE& handle) {
    return OpenWithMode(path, access, shareMode, disposition, false, handle);
}

DWORD PosixFileSystem::OpenPrivate(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
                                   HANDLE& handle) {
    return OpenWithMode(path, access, shareMode, disposition, true, handle);
}

DWORD PosixFileSystem::OpenWithMode(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition,
                                    bool privateFile, HANDLE& handle) {
    handle = INVALID_HANDLE_VALUE;
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    if ((access & ~(GENERIC_READ | GENERIC_WRITE)) != 0) return ERROR_INVALID_PARAMETER;
    if ((shareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE)) != 0) return ERROR_INVALID_PARAMETER;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) return ERROR_INVALID_PARAMETER;
    if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) return ERROR_INVALID_PARAMETER;

    std::lock_guard<CallLock> guard(tableMutex_);
    std::shared_ptr<OpenFile> file;
    bool existed = false;
    const DWORD error = OpenNew(path, access, shareMode, disposition, privateFile, file, existed);
    if (error != ERROR_SUCCESS) return error;

    const std::uintptr_t value = nextHandle_++;
    openByFile_[file->key].push_back(file.get());
    handles_.emplace(value, std::move(file));
    handle = reinterpret_cast<HANDLE>(value);
    const bool reportsExisting = disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS;
    return reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
}

DWORD PosixFileSystem::Read(HANDLE handle, void* buffer, DWORD count, DWORD& bytesRead) {
    return ReadAt(handle, kCurrentPosition, buffer, count, bytesRead);
}

// One handle look-up and one lock for the positioning and the read.
DWORD PosixFileSystem::ReadAt(HANDLE handle, std::uint64_t offset, void* buffer, DWORD count,
                              DWORD& bytesRead) {
    bytesRead = 0;
    std::shared_ptr<OpenFile> kept;
    OpenFile* file = nullptr;
    std::unique_lock<CallLock> held;
    const DWORD found = FindForRead(handle, kept, file, held);
    if (found != ERROR_SUCCESS) return found;
    if (offset != kCurrentPosition) {
        if (offset > static_cast<std::uint64_t>(INT64_MAX)) return ERROR_INVALID_PARAMETER;
        file->position = offset;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    DWORD error = ERROR_SUCCESS;
    DWORD done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(file->fd, bytes + done, count - done, static_cast<off_t>(file->position + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            error = ErrorFromErrno(errno, ERROR_READ_FAULT);
            break;
        }
        if (got == 0) break;  // end of file: success with the bytes so far
        done += static_cast<DWORD>(got);
    }
    file->position += done;
    bytesRead = done;
    return error;
}

DWORD PosixFileSystem::Write(HANDLE handle, const void* buffer, DWORD count, DWORD& bytesWritten) {
    bytesWritten = 0;
    auto file = Find(handle);
    if (!file) return ERROR_INVALID_HANDLE;
    if (!(file->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
    std::lock_guard<CallLock> guard(file->mutex);
    if (count > 0 && file->position + count > kMaxOffset) return ERROR_DISK_FULL;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    DWORD error = ERROR_SUCCESS;
    DWORD done = 0;
    while (done < count) {
        const ssize_t put =
            ::pwrite(file->fd, bytes + done, count - done, static_cast<off_t>(file->position + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            error = ErrorFromErrno(errno, ERROR_WRITE_FAULT);
            break;
        }
        if (put == 0) {
            error = ERROR_WRITE_FAULT;
            break;
        }
        done += static_cast<DWORD>(put);
    }
    file->position += done;
    bytesWritten = done;
    return error;
}

DWORD PosixFileSystem::Seek(HANDLE handle, std::int64_t distance, DWORD origin, std::uint64_t& newPosition) {
    auto file = Find(handle);
    if (!file) return ERROR_INVALID_HANDLE;
    std::lock_guard<CallLock> guard(file->mutex);
    std::int64_t base;
    switch (origin) {
        case FILE_BEGIN:
            base = 0;
            break;
        case FILE_CURRENT:
            base = static_cast<std::int64_t>(file->position);
            break;
        case FILE_END: {
            struct stat info {};
            if (::fstat(file->fd, &info) != 0) return ErrorFromErrno(errno, ERROR_IO_DEVICE);
            base = info.st_size;
            break;
        }
        default:
            return ERROR_INVALID_PARAMETER;
    }
    std::int64_t target;
    if (__builtin_add_overflow(base, distance, &target))
        return distance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER;
    if (target < 0) return ERROR_NEGATIVE_SEEK;
    file->position = static_cast<std::uint64_t>(target);
    newPosition = file->position;
    return ERROR_SUCCESS;
}

DWORD PosixFileSystem::Flush(HANDLE handle) {
    auto file = Find(handle);
    if (!file) return ERROR_INVALID_HANDLE;
    if (!(file->access & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
    int result;
    do result = ::fsync(file->fd);
    while (result != 0 && errno == EINTR);
    return result == 0 ? ERROR_SUCCESS : ErrorFromErrno(errno, ERROR_WRITE_FAULT);
}

DWORD PosixFileSystem::Lock(HANDLE handle, std::uint64_t offset, std::uint64_t length) {
    auto file = Find(handle);
    if (!file) return ERROR_INVALID_HANDLE;
    // A zero-length range, or one past the largest file offset, cannot be expressed as a POSIX lock.
    if (length == 0 || offset > kMaxOffset || length > kMaxOffset - offset) return ERROR_INVALID_PARAMETER;
    std::lock_guard<CallLock> guard(file->mutex);
    // The kernel would merge or re-grant an overlapping lock of the same handle; Windows refuses it.
    for (const LockedRange& held : file->locks)
        if (offset < held.offset + held.length && held.offset < offset + length) return ERROR_LOCK_VIOLATION;
    struct flock request {};
    request.l_type = file->writableDescriptor ? F_WRLCK : F_RDLCK;
    request.l_whence = SEEK_SET;
    request.l_start = static_cast<off_t>(offset);
    request.l_len = static_cast<off_t>(length);
    int result;
    do result = ::fcntl(file->fd, F_OFD_SETLK, &request);
    while (result != 0 && errno == EINTR);
    if (result != 0)
        return errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION
                                                  : ErrorFromErrno(errno, ERROR_IO_DEVICE);
    file->locks.push_back(LockedRange{offset, length});
    return ERROR_SUCCESS;
}

DWORD PosixFileSystem::Unlock(HANDLE handle, std::uint64_t offset, std::uint64_t length) {
    auto file = Find(handle);
    if (!file) return ERROR_INVALID_HANDLE;
    std::lock_guard<CallLock> guard(file->mutex);
    auto held = file->locks.begin();
    while (held != file->locks.end() && !(held->offset == offset && held->length == length)) ++held;
    if (held == file->locks.end()) return ERROR_NOT_LOCKED;
    struct flock request {};
    request.l_type = F_UNLCK;
    request.l_whence = SEEK_SET;
    request.l_start = static_cast<off_t>(offset);
    request.l_len = static_cast<off_t>(length);
    int result;
    do result = ::fcntl(file->fd, F_OFD_SETLK, &request);
    while (result != 0 && errno == EINTR);
    if (result != 0) return ErrorFromErrno(errno, ERROR_IO_DEVICE);
    file->locks.erase(held);
    return ERROR_SUCCESS;
}

DWORD PosixFileSystem::Close(HANDLE handle) {
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard<CallLock> guard(tableMutex_);
        auto found = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == handles_.end()) return ERROR_INVALID_HANDLE;
        file = std::move(found->second);
        handles_.erase(found);
        auto sameFile = openByFile_.find(file->key);
        if (sameFile != openByFile_.end()) {
            std::erase(sameFile->second, file.get());
            if (sameFile->second.empty()) openByFile_.erase(sameFile);
        }
    }
    // A read may hold the file's mutex without a reference (FindForRead); wait for it. The
    // descriptor closes when the last user of `file` (a call still running on it) lets go.
    { std::lock_guard<CallLock> wait(file->mutex); }
    return ERROR_SUCCESS;
}

DWORD PosixFileSystem::Remove(const std::string& path) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    std::lock_guard<CallLock> guard(tableMutex_);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? MissingFileError(path) : ErrorFromErrno(errno, ERROR_IO_DEVICE);
    if (S_ISDIR(info.st_mode)) return ERROR_ACCESS_DENIED;
    if (!S_ISLNK(info.st_mode)) {
        if (openByFile_.count(FileKey{info.st_dev, info.st_ino}) != 0) return ERROR_SHARING_VIOLATION;
        // Another process holding the file open holds a flock on it.
        const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (probe >= 0) {
            int result;
            do result = ::flock(probe, LOCK_EX | LOCK_NB);
            while (result != 0 && errno == EINTR);
            const bool busy = result != 0 && errno == EWOULDBLOCK;
            if (busy) {
                ::close(probe);
                return ERROR_SHARING_VIOLATION;
            }
            const int removed = ::unlink(path.c_str());
            const int error = errno;
            ::close(probe);
            return removed == 0 ? ERROR_SUCCESS : ErrorFromErrno(error, ERROR_IO_DEVICE);
        }
    }
    if (::unlink(path.c_str()) != 0) return ErrorFromErrno(errno, ERROR_IO_DEVICE);
    return ERROR_SUCCESS;
}

DWORD PosixFileSystem::Rename(const std::string& from, const std::string& to) {
    if (from.empty() || to.empty()) return ERROR_PATH_NOT_FOUND;
    struct stat target {};
    if (::stat(to.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return ERROR_ACCESS_DENIED;
    if (::rename(from.c_str(), to.c_str()) == 0) return ERROR_SUCCESS;
    const int error = errno;
    return error == ENOENT ? MissingFileError(from) : ErrorFromErrno(error, ERROR_IO_DEVICE);
}

DWORD PosixFileSystem::MakeFolder(const std::string& path) {
    return MakeFolderWithMode(path, false);
}

DWORD PosixFileSystem::MakePrivateFolder(const std::string& path) {
    return MakeFolderWithMode(path, true);
}

DWORD PosixFileSystem::MakeFolderWithMode(const std::string& path, bool privateFolder) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    if (::mkdir(path.c_str(), privateFolder ? kPrivateFolderPermissions : 0777) == 0) {
        // As for private files: restore owner bits a umask took, never more.
        if (privateFolder && ::chmod(path.c_str(), kPrivateFolderPermissions) != 0)
            return ErrorFromErrno(errno, ERROR_IO_DEVICE);
        return ERROR_SUCCESS;
    }
    const int error = errno;
    if (error == EEXIST) return ERROR_ALREADY_EXISTS;
    return error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error, ERROR_IO_DEVICE);
}

DWORD PosixFileSystem::ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, ERROR_IO_DEVICE);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry found{name, false, false, false};
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
            found.isLink = S_ISLNK(info.st_mode);
        if (::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0) {
            found.isFolder = S_ISDIR(info.st_mode);
            found.isRegular = S_ISREG(info.st_mode);
        }
        entries.push_back(std::move(found));
    }
    ::closedir(dir);
    return ERROR_SUCCESS;
}

DWORD PosixFileSystem::FlushFolder(const std::string& folder) {
    int fd;
    do fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno, ERROR_IO_DEVICE);
    int result;
    do result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    const int error = errno;
    ::close(fd);
    return result == 0 ? ERROR_SUCCESS : ErrorFromErrno(error, ERROR_WRITE_FAULT);
}

DWORD PosixFileSystem::GetInfo(const std::string& path, FileInfo& info) {
    info = FileInfo{};
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? MissingFileError(path) : ErrorFromErrno(errno, ERROR_IO_DEVICE);
    info.isFolder = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    struct stat link {};
    info.isLink = ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    info.permissions = st.st_mode & 07777;
    info.owner = st.st_uid;
    // Windows file times count 100 ns from 1601; the Unix epoch is 11644473600 s later.
    constexpr std::int64_t kEpochDifference = 11644473600LL;
    const std::int64_t seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) + kEpochDifference;
    info.lastWriteTime = seconds < 0 ? 0
                                     : static_cast<std::uint64_t>(seconds) * 10000000u +
                                           static_cast<std::uint64_t>(st.st_mtim.tv_nsec / 100);
    return ERROR_SUCCESS;
}

DWORD PosixFileSystem::SetPermissions(const std::string& path, std::uint32_t permissions) {
    if (path.empty()) return ERROR_PATH_NOT_FOUND;
    if (::chmod(path.c_str(), permissions & 07777) == 0) return ERROR_SUCCESS;
    return errno == ENOENT ? MissingFileError(path) : ErrorFromErrno(errno, ERROR_IO_DEVICE);
}

}  // namespace

namespace {

// Set (constant-initialised, never destroyed) once the default file system's static object has
// been destroyed at process exit or when the library holding it is unloaded.
bool g_defaultDestroyed = false;

struct DefaultHolder {
    PosixFileSystem fileSystem;
    ~DefaultHolder() { g_defaultDestroyed = true; }
};

}  // namespace

FileSystem& DefaultFileSystem() {
    // A static object, so a plug-in that is unloaded gives back everything it holds (its open
    // descriptors close). Calls made later by other static destructors get a fresh instance,
    // kept for the few moments that remain (a handle from before is unknown to it and refused).
    static DefaultHolder holder;
    if (!g_defaultDestroyed) return holder.fileSystem;
    static PosixFileSystem* const late = new PosixFileSystem();
    return *late;
}

}  // namespace hhs
