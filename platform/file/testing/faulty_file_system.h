// A FileSystem for tests that wraps a real one, makes chosen calls fail or come up short, and
// records every write and flush so a test can rebuild what a file would hold after a crash at
// any point.
//
//   hhs::FaultyFileSystem faulty;                 // wraps hhs::DefaultFileSystem()
//   hhs::ScopedFileSystem use(faulty);           // win_file.h calls now go through it
//   faulty.Arm(hhs::Fault::FailNth(hhs::FaultOp::kWrite, 3));   // the 3rd write from now fails
//   faulty.Arm(hhs::Fault::ShortenNth(hhs::FaultOp::kRead, 1, 10).OnlyPaths(".tbx"));
//
// Paths in the log, in filters and in the image helpers are POSIX paths after
// hhs::ToPosixPath (the helpers map their argument the same way). Handles opened before the
// double was installed pass straight through: not counted, not recorded, never failed. The
// handles it gives out are the wrapped file system's own, so they stay usable after removal.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "file_system.h"

namespace hhs {

// kFlush covers file flushes and folder flushes (FlushFolder, with the folder as the path).
// kInfo: a look at a file's or folder's size, time and kind (GetInfo).
enum class FaultOp { kOpen, kRead, kWrite, kFlush, kRename, kMakeFolder, kList, kRemove, kInfo };
inline constexpr int kFaultOpCount = 9;

enum class FaultEffect {
    kFail,     // the call fails with `error` and does nothing
    kShorten,  // read/write: only the first `shortenTo` bytes are transferred, the call succeeds
    kKill,     // the process ends at once with SIGKILL, before the call does anything
};

struct Fault {
    FaultOp op = FaultOp::kWrite;
    // 1 = the first matching call after Arm, 2 = the second, ...
    std::uint64_t nth = 1;
    // Also every later matching call, not only the nth.
    bool fromNthOn = false;
    FaultEffect effect = FaultEffect::kFail;
    DWORD shortenTo = 0;
    // Error code of a failed call; 0 picks ERROR_ACCESS_DENIED for opens, ERROR_READ_FAULT for
    // reads and ERROR_WRITE_FAULT for writes and flushes.
    DWORD error = 0;
    // Only calls on paths containing this text count and are hit; empty = every path.
    std::string pathContains;

    static Fault FailNth(FaultOp op, std::uint64_t nth, DWORD error = 0) {
        Fault fault;
        fault.op = op;
        fault.nth = nth;
        fault.error = error;
        return fault;
    }
    static Fault ShortenNth(FaultOp op, std::uint64_t nth, DWORD shortenTo) {
        Fault fault = FailNth(op, nth);
        fault.effect = FaultEffect::kShorten;
        fault.shortenTo = shortenTo;
        return fault;
    }
    // For real-process crash tests: run the code in a child process and look at what it left.
    static Fault KillNth(FaultOp op, std::uint64_t nth) {
        Fault fault = FailNth(op, nth);
        fault.effect = FaultEffect::kKill;
        return fault;
    }
    Fault& AndEveryLater() {
        fromNthOn = true;
        return *this;
    }
    Fault& OnlyPaths(std::string contains) {
        pathContains = std::move(contains);
        return *this;
    }
    Fault& WithError(DWORD code) {
        error = code;
        return *this;
    }
};

enum class FileEventKind {
    kWrite,     // `bytes` written at `offset`
    kFlush,     // the file's data was flushed to stable storage
    kTruncate,  // the file was cut to length 0 (CREATE_ALWAYS, TRUNCATE_EXISTING)
    kRename,    // `path` was renamed to `target` (the images follow the content to its new name)
    // Logged only with RecordNames on (the crash-state file system builds on them):
    kOpen,            // `path` was opened as `open`; `created` when the open made the file
    kRemove,          // `path` was deleted
    kMakeFolder,      // the folder `path` was made
    kFlushFolder,     // the folder `path` was flushed: its entries are durable
    kSetPermissions,  // `path` took the permission bits `permissions`
};

struct FileEvent {
    FileEventKind kind;
    std::string path;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
    std::string target;  // kRename: the new name
    // kOpen, kWrite, kFlush, kTruncate with RecordNames on: which open it went through (1, 2, ..
    // in the order of the opens), so a write reaches the file it was opened on also after a rename.
    std::uint64_t open = 0;
    bool created = false;           // kOpen: the file did not exist before
    std::uint32_t permissions = 0;  // kOpen of a created file, kMakeFolder, kSetPermissions
};

class FaultyFileSystem : public FileSystem {
public:
    // Wraps `inner` (kept by reference; it must outlive this object).
    explicit FaultyFileSystem(FileSystem& inner = DefaultFileSystem());

    DWORD Open(const std::string& posixPath, DWORD access, DWORD shareMode, DWORD disposition,
               HANDLE& handle) override;
    // Counts, fails and records as Open.
    DWORD OpenPrivate(const std::string& posixPath, DWORD access, DWORD shareMode, DWORD disposition,
                      HANDLE& handle) override;
    DWORD Read(HANDLE handle, void* buffer, DWORD count, DWORD& bytesRead) override;
    DWORD Write(HANDLE handle, const void* buffer, DWORD count, DWORD& bytesWritten) override;
    DWORD Seek(HANDLE handle, std::int64_t distance, DWORD origin, std::uint64_t& newPosition) override;
    DWORD Flush(HANDLE handle) override;
    DWORD Lock(HANDLE handle, std::uint64_t offset, std::uint64_t length) override;
    DWORD Unlock(HANDLE handle, std::uint64_t offset, std::uint64_t length) override;
    DWORD Close(HANDLE handle) override;
    // Counts and fails as kRemove.
    DWORD Remove(const std::string& posixPath) override;
    // Rename counts and fails under the source path; the log records it as kRename.
    DWORD Rename(const std::string& from, const std::string& to) override;
    DWORD MakeFolder(const std::string& posixPath) override;
    // Counts and fails as MakeFolder.
    DWORD MakePrivateFolder(const std::string& posixPath) override;
    DWORD ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) override;
    DWORD FlushFolder(const std::string& folder) override;
    // Counts and fails as kInfo.
    DWORD GetInfo(const std::string& posixPath, FileInfo& info) override;
    DWORD SetPermissions(const std::string& posixPath, std::uint32_t permissions) override;

    // Adds a fault; its call count starts now. Several faults may be armed at once.
    void Arm(const Fault& fault);
    void DisarmAll();
    // How many calls the faults have hit so far.
    std::uint64_t FaultsHit() const;

    // Calls of `op` since construction or ResetCounters, on paths containing `pathContains`
    // (every path when empty). Failed and injected-failure calls count too.
    std::uint64_t Calls(FaultOp op, const std::string& pathContains = {}) const;
    void ResetCounters();

    // The recorded writes, flushes and truncations in call order.
    std::vector<FileEvent> Log() const;
    std::size_t LogSize() const;
    // Forgets the log; take the file's bytes at this point as the `initial` image of the helpers.
    void ClearLog();
    // Calls `visit` with the first `end` log entries in order, without copying the log.
    void VisitLog(std::size_t end, const std::function<void(const FileEvent&)>& visit) const;
    // Also logs opens, deletes, folder makes and flushes and permission changes, and numbers the
    // opens in the events. Off by default, so a log of writes alone keeps its entry numbers.
    void RecordNames(bool on);

    // The file `path` as it would be if only the first `cut` log entries had reached it,
    // starting from `initial` (its content when the log was cleared).
    std::vector<std::uint8_t> ImageAtCut(const std::string& path, const std::vector<std::uint8_t>& initial,
                                         std::size_t cut) const;
    // The file as a crash right before log entry `cut` guarantees it: only the writes before the
    // last flush of that file among the first `cut` entries (`initial` when there is none).
    std::vector<std::uint8_t> ImageAtLastFlush(const std::string& path,
                                               const std::vector<std::uint8_t>& initial,
                                               std::size_t cut) const;
    // Writes `image` to `path` (replacing the file) so the code under test can open it.
    static bool WriteImage(const std::string& path, const std::vector<std::uint8_t>& image,
                           std::string* error = nullptr);
    // Reads the file's current bytes (empty when missing).
    static std::vector<std::uint8_t> ReadImage(const std::string& path);

private:
    struct ArmedFault {
        Fault fault;
        std::uint64_t seen = 0;  // matching calls since arming
    };
    struct OpenFile {
        std::string path;
        std::uint64_t position = 0;  // tracked to log write offsets
        std::uint64_t open = 0;      // the open's number in the events (RecordNames)
    };

    // The common part of Open and OpenPrivate around the wrapped file system's `open`.
    DWORD OpenThrough(const std::string& posixPath, DWORD disposition, std::uint32_t createdPermissions,
                      HANDLE& handle, const std::function<DWORD()>& open);
    // Logs a name event when RecordNames is on (caller holds mutex_).
    void LogName(FileEventKind kind, const std::string& path, std::uint32_t permissions = 0);
    // Counts the call and returns the fault that hits it, if any (caller holds mutex_).
    const Fault* CountAndMatch(FaultOp op, const std::string& path);
    std::vector<std::uint8_t> Replay(const std::string& path, const std::vector<std::uint8_t>& initial,
                                     std::size_t end) const;

    FileSystem& inner_;
    mutable std::mutex mutex_;
    std::vector<ArmedFault> faults_;
    std::uint64_t faultsHit_ = 0;
    std::unordered_map<std::string, std::uint64_t> calls_[kFaultOpCount];  // per FaultOp, by path
    std::unordered_map<HANDLE, OpenFile> files_;
    std::vector<FileEvent> log_;
    bool recordNames_ = false;
    std::uint64_t opens_ = 0;
};

}  // namespace hhs
