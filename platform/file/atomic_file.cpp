// Whole-file read and crash-safe replacement (temporary file, fsync, rename, fsync of the folder).
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace hhs {
namespace {

std::atomic<AtomicWriteStep> g_failAt{AtomicWriteStep::kNone};

void SetError(std::string* error, const std::string& path, const std::string& reason) {
    if (error) *error = path + ": " + reason;
}

std::string ErrnoText(int code) {
    return std::strerror(code);
}

// True when a test asked this step to fail; sets errno like a real failure would.
bool InjectedFailure(AtomicWriteStep step) {
    if (g_failAt.load(std::memory_order_relaxed) != step) return false;
    errno = EIO;
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates "<folder>/.<name>.tmp<random>" exclusively; mode 0666 less the umask like any new file.
int CreateTemporary(const std::string& path, std::string& tempPath) {
    if (InjectedFailure(AtomicWriteStep::kCreateTemp)) return -1;
    static thread_local std::mt19937_64 random{std::random_device{}() ^
                                               static_cast<std::uint64_t>(::getpid())};
    const std::string prefix = FolderOf(path) + "/." + BaseNameOf(path) + ".tmp";
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = prefix + std::to_string(random() % 1000000000000ull);
        int fd;
        do fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, std::span<const std::uint8_t> data) {
    if (InjectedFailure(AtomicWriteStep::kWrite)) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (put == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool SyncDescriptor(int fd, AtomicWriteStep step) {
    if (InjectedFailure(step)) return false;
    int result;
    do result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

void SetAtomicWriteFailureForTesting(AtomicWriteStep step) {
    g_failAt.store(step, std::memory_order_relaxed);
}

bool ReadWholeFile(const std::string& posixPath, std::vector<std::uint8_t>& out, std::string* error) {
    out.clear();
    int fd;
    do fd = ::open(posixPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetError(error, posixPath, ErrnoText(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetError(error, posixPath, ErrnoText(EISDIR));
        return false;
    }
    if (info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            out.clear();
            SetError(error, posixPath, ErrnoText(code));
            return false;
        }
        if (got == 0) break;
        out.insert(out.end(), chunk, chunk + got);
    }
    ::close(fd);
    return true;
}

bool WriteFileAtomically(const std::string& posixPath, std::span<const std::uint8_t> data,
                         std::string* error) {
    if (posixPath.empty() || posixPath.back() == '/') {
        SetError(error, posixPath, "not a file name");
        return false;
    }
    std::string tempPath;
    const int fd = CreateTemporary(posixPath, tempPath);
    if (fd < 0) {
        SetError(error, posixPath, "cannot create a temporary file: " + ErrnoText(errno));
        return false;
    }
    auto fail = [&](const char* what, int descriptor) {
        const int code = errno;
        if (descriptor >= 0) ::close(descriptor);
        ::unlink(tempPath.c_str());
        SetError(error, posixPath, std::string(what) + ": " + ErrnoText(code));
        return false;
    };

    // An existing file keeps its permission bits.
    struct stat existing {};
    if (::stat(posixPath.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);

    if (!WriteAll(fd, data)) return fail("cannot write", fd);
    if (!SyncDescriptor(fd, AtomicWriteStep::kSyncFile)) return fail("cannot flush", fd);
    if (::close(fd) != 0) return fail("cannot close", -1);
    if (InjectedFailure(AtomicWriteStep::kRename) || ::rename(tempPath.c_str(), posixPath.c_str()) != 0)
        return fail("cannot replace", -1);

    // Make the rename itself durable.
    int folder;
    do folder = ::open(FolderOf(posixPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (folder < 0 && errno == EINTR);
    if (folder < 0) {
        SetError(error, posixPath, "cannot open the folder to flush it: " + ErrnoText(errno));
        return false;
    }
    const bool synced = SyncDescriptor(folder, AtomicWriteStep::kSyncFolder);
    const int code = errno;
    ::close(folder);
    if (!synced) {
        SetError(error, posixPath, "cannot flush the folder: " + ErrnoText(code));
        return false;
    }
    return true;
}

}  // namespace hhs
