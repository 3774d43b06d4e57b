// Fault injection and write recording around a real FileSystem.
#include "faulty_file_system.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "win_file.h"
#include "win_path.h"

namespace hhs {
namespace {

// Picks the error code for an injected failure whose `error` is 0: opens, reads and info lookups
// get their own codes, and every other op falls to ERROR_WRITE_FAULT.
DWORD DefaultError(FaultOp op) {
    switch (op) {
        case FaultOp::kOpen:
            return ERROR_ACCESS_DENIED;
        case FaultOp::kRead:
            return ERROR_READ_FAULT;
        case FaultOp::kInfo:
            return ERROR_IO_DEVICE;
        default:
            return ERROR_WRITE_FAULT;
    }
}

// An empty filter matches every path; otherwise a plain substring test, so ".tbx" matches
// "/data/a.tbx.tmp" as well.
bool PathMatches(const std::string& path, const std::string& pathContains) {
    return pathContains.empty() || path.find(pathContains) != std::string::npos;
}

// The caller's path texts go through the same mapping as the names given to CreateFileA.
std::string Canonical(const std::string& path) {
    // When the mapping yields an empty string, the text is used exactly as the caller gave it.
    std::string mapped = ToPosixPath(path);
    return mapped.empty() ? path : mapped;
}

}  // namespace

FaultyFileSystem::FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

// Must run with mutex_ held; every fault-checked call goes through here before the wrapped file
// system is touched.
const Fault* FaultyFileSystem::CountAndMatch(FaultOp op, const std::string& path) {
    // The call is counted before any fault is looked at, so calls failed by an injected fault
    // still show up in Calls.
    ++calls_[static_cast<int>(op)][path];
    const Fault* hit = nullptr;
    for (ArmedFault& armed : faults_) {
        // Every armed fault whose op and path filter match advances its own `seen` count, even
        // when an earlier fault already hit this call.
        if (armed.fault.op != op || !PathMatches(path, armed.fault.pathContains)) continue;
        ++armed.seen;
        // With nth 3, only the third matching call hits; with fromNthOn also set, the third,
        // fourth and every later one hit.
        const bool hits =
            armed.seen == armed.fault.nth || (armed.fault.fromNthOn && armed.seen > armed.fault.nth);
        // When several faults hit the same call, the one armed first decides its effect.
        if (hits && !hit) hit = &armed.fault;
    }
    if (hit) ++faultsHit_;
    // faultsHit_ is raised before the signal, and the process ends before the wrapped call runs,
    // so nothing of this call reaches the disk.
    if (hit && hit->effect == FaultEffect::kKill) ::raise(SIGKILL);
    return hit;
}

DWORD FaultyFileSystem::Open(const std::string& posixPath, DWORD access, DWORD shareMode, DWORD disposition,
                             HANDLE& handle) {
    return OpenThrough(posixPath, disposition, 0644, handle,
                       [&] { return inner_.Open(posixPath, access, shareMode, disposition, handle); });
}

DWORD FaultyFileSystem::OpenPrivate(const std::string& posixPath, DWORD access, DWORD shareMode,
                                    DWORD disposition, HANDLE& handle) {
    return OpenThrough(posixPath, disposition, kPrivateFilePermissions, handle,
                       [&] { return inner_.OpenPrivate(posixPath, access, shareMode, disposition, handle); });
}

DWORD FaultyFileSystem::OpenThrough(const std::string& posixPath, DWORD disposition,
                                    std::uint32_t createdPermissions, HANDLE& handle,
                                    const std::function<DWORD()>& open) {
    handle = INVALID_HANDLE_VALUE;
    std::lock_guard<std::mutex> guard(mutex_);
    if (const Fault* fault = CountAndMatch(FaultOp::kOpen, posixPath))
        return fault->error ? fault->error : DefaultError(FaultOp::kOpen);
    // The wrapped open runs with mutex_ held, so opens, logging and the numbering of opens stay in
    // one order across threads.
    const DWORD error = open();
    // A valid handle with a nonzero code still counts as opened, and the code is passed back to
    // the caller unchanged.
    if (handle == INVALID_HANDLE_VALUE) return error;
    // Opens are numbered even with RecordNames off, so later writes and flushes on this handle
    // carry a number whenever it is turned on.
    const std::uint64_t number = ++opens_;
    files_[handle] = OpenFile{posixPath, 0, number};
    if (recordNames_) {
        const bool mayCreate =
            disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
        FileEvent opened{FileEventKind::kOpen, posixPath, 0, {}, {}, number};
        // A create disposition alone is not enough: a valid handle with a nonzero code is taken as
        // an existing file and is logged as not created.
        opened.created = mayCreate && error == ERROR_SUCCESS;
        opened.permissions = opened.created ? createdPermissions : 0;
        log_.push_back(std::move(opened));
    }
    // Truncations are logged whether or not RecordNames is on, because Replay needs them to clear
    // the image.
    const bool truncated = disposition == TRUNCATE_EXISTING || disposition == CREATE_ALWAYS;
    if (truncated) log_.push_back(FileEvent{FileEventKind::kTruncate, posixPath, 0, {}, {}, number});
    return error;
}

void FaultyFileSystem::LogName(FileEventKind kind, const std::string& path, std::uint32_t permissions) {
    if (!recordNames_) return;
    FileEvent event{kind, path, 0, {}, {}};
    event.permissions = permissions;
    log_.push_back(std::move(event));
}

DWORD FaultyFileSystem::Read(HANDLE handle, void* buffer, DWORD count, DWORD& bytesRead) {
    bytesRead = 0;
    std::lock_guard<std::mutex> guard(mutex_);
    auto file = files_.find(handle);
    // Handles that OpenThrough never saw are passed straight through, uncounted and never failed.
    if (file == files_.end()) return inner_.Read(handle, buffer, count, bytesRead);
    if (const Fault* fault = CountAndMatch(FaultOp::kRead, file->second.path)) {
        if (fault->effect == FaultEffect::kFail)
            return fault->error ? fault->error : DefaultError(FaultOp::kRead);
        // Any hitting effect other than kFail shortens the transfer here; count 100 with shortenTo
        // 10 reads at most 10 bytes.
        count = std::min(count, fault->shortenTo);
    }
    const DWORD error = inner_.Read(handle, buffer, count, bytesRead);
    // The tracked position follows the bytes actually read, so a later write logs the right
    // offset.
    file->second.position += bytesRead;
    return error;
}

DWORD FaultyFileSystem::Write(HANDLE handle, const void* buffer, DWORD count, DWORD& bytesWritten) {
    bytesWritten = 0;
    std::lock_guard<std::mutex> guard(mutex_);
    auto file = files_.find(handle);
    if (file == files_.end()) return inner_.Write(handle, buffer, count, bytesWritten);
    if (const Fault* fault = CountAndMatch(FaultOp::kWrite, file->second.path)) {
        if (fault->effect == FaultEffect::kFail)
            return fault->error ? fault->error : DefaultError(FaultOp::kWrite);
        count = std::min(count, fault->shortenTo);
    }
    const DWORD error = inner_.Write(handle, buffer, count, bytesWritten);
    // Only bytes the wrapped call reports as written are logged, at the position before this
    // write, even when it returns an error.
    if (bytesWritten > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        log_.push_back(FileEvent{FileEventKind::kWrite,
                                 file->second.path,
                                 file->second.position,
                                 std::vector<std::uint8_t>(bytes, bytes + bytesWritten),
                                 {},
                                 file->second.open});
    }
    file->second.position += bytesWritten;
    return error;
}

DWORD FaultyFileSystem::Seek(HANDLE handle, std::int64_t distance, DWORD origin, std::uint64_t& newPosition) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Seek is never counted or failed; the tracked position is updated only on success and only
    // for handles opened through this object.
    const DWORD error = inner_.Seek(handle, distance, origin, newPosition);
    auto file = files_.find(handle);
    if (error == ERROR_SUCCESS && file != files_.end()) file->second.position = newPosition;
    return error;
}

DWORD FaultyFileSystem::Flush(HANDLE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto file = files_.find(handle);
    if (file == files_.end()) return inner_.Flush(handle);
    if (const Fault* fault = CountAndMatch(FaultOp::kFlush, file->second.path))
        return fault->error ? fault->error : DefaultError(FaultOp::kFlush);
    const DWORD error = inner_.Flush(handle);
    if (error == ERROR_SUCCESS)
        log_.push_back(FileEvent{FileEventKind::kFlush, file->second.path, 0, {}, {}, file->second.open});
    return error;
}

// Locks and unlocks go straight through without mutex_, counting or logging.
DWORD FaultyFileSystem::Lock(HANDLE handle, std::uint64_t offset, std::uint64_t length) {
    return inner_.Lock(handle, offset, length);
}

DWORD FaultyFileSystem::Unlock(HANDLE handle, std::uint64_t offset, std::uint64_t length) {
    return inner_.Unlock(handle, offset, length);
}

DWORD FaultyFileSystem::Close(HANDLE handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    // A handle stays tracked when the wrapped close fails.
    const DWORD error = inner_.Close(handle);
    if (error == ERROR_SUCCESS) files_.erase(handle);
    return error;
}

DWORD FaultyFileSystem::Remove(const std::string& posixPath) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (const Fault* fault = CountAndMatch(FaultOp::kRemove, posixPath))
        return fault->error ? fault->error : DefaultError(FaultOp::kRemove);
    const DWORD error = inner_.Remove(posixPath);
    if (error == ERROR_SUCCESS) LogName(FileEventKind::kRemove, posixPath);
    return error;
}

DWORD FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Counted and matched under the source path only; a filter on the new name never hits.
    if (const Fault* fault = CountAndMatch(FaultOp::kRename, from))
        return fault->error ? fault->error : DefaultError(FaultOp::kRename);
    const DWORD error = inner_.Rename(from, to);
    // Renames are logged regardless of RecordNames, since Replay follows content across them.
    if (error == ERROR_SUCCESS) log_.push_back(FileEvent{FileEventKind::kRename, from, 0, {}, to});
    return error;
}

DWORD FaultyFileSystem::MakeFolder(const std::string& posixPath) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (const Fault* fault = CountAndMatch(FaultOp::kMakeFolder, posixPath))
        return fault->error ? fault->error : DefaultError(FaultOp::kMakeFolder);
    const DWORD error = inner_.MakeFolder(posixPath);
    if (error == ERROR_SUCCESS) LogName(FileEventKind::kMakeFolder, posixPath, 0755);
    return error;
}

DWORD FaultyFileSystem::MakePrivateFolder(const std::string& posixPath) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Shares the kMakeFolder count and faults with MakeFolder; only the logged permissions differ.
    if (const Fault* fault = CountAndMatch(FaultOp::kMakeFolder, posixPath))
        return fault->error ? fault->error : DefaultError(FaultOp::kMakeFolder);
    const DWORD error = inner_.MakePrivateFolder(posixPath);
    if (error == ERROR_SUCCESS) LogName(FileEventKind::kMakeFolder, posixPath, kPrivateFolderPermissions);
    return error;
}

DWORD FaultyFileSystem::ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::lock_guard<std::mutex> guard(mutex_);
    // An injected listing failure without its own code returns ERROR_READ_FAULT.
    if (const Fault* fault = CountAndMatch(FaultOp::kList, folder))
        return fault->error ? fault->error : DefaultError(FaultOp::kRead);
    return inner_.ListFolder(folder, entries);
}

DWORD FaultyFileSystem::FlushFolder(const std::string& folder) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Folder flushes count under kFlush, so a kFlush fault with an empty path filter also hits
    // them.
    if (const Fault* fault = CountAndMatch(FaultOp::kFlush, folder))
        return fault->error ? fault->error : DefaultError(FaultOp::kFlush);
    const DWORD error = inner_.FlushFolder(folder);
    if (error == ERROR_SUCCESS) LogName(FileEventKind::kFlushFolder, folder);
    return error;
}

DWORD FaultyFileSystem::GetInfo(const std::string& posixPath, FileInfo& info) {
    // Counted and matched like the other calls but without taking mutex_.
    if (const Fault* fault = CountAndMatch(FaultOp::kInfo, posixPath))
        return fault->error ? fault->error : DefaultError(FaultOp::kInfo);
    return inner_.GetInfo(posixPath, info);
}

DWORD FaultyFileSystem::SetPermissions(const std::string& posixPath, std::uint32_t permissions) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Permission changes are never counted or failed; they are only logged.
    const DWORD error = inner_.SetPermissions(posixPath, permissions);
    if (error == ERROR_SUCCESS) LogName(FileEventKind::kSetPermissions, posixPath, permissions);
    return error;
}

void FaultyFileSystem::Arm(const Fault& fault) {
    std::lock_guard<std::mutex> guard(mutex_);
    // `seen` starts at 0, so nth counts matching calls from this point on.
    faults_.push_back(ArmedFault{fault, 0});
}

void FaultyFileSystem::DisarmAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    // faultsHit_ and the call counts are left as they are.
    faults_.clear();
}

std::uint64_t FaultyFileSystem::FaultsHit() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return faultsHit_;
}

std::uint64_t FaultyFileSystem::Calls(FaultOp op, const std::string& pathContains) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::uint64_t total = 0;
    // With two writes on "/d/a.tbx" and one on "/d/b.log", Calls(kWrite, ".tbx") adds up to 2.
    for (const auto& [path, count] : calls_[static_cast<int>(op)])
        if (PathMatches(path, pathContains)) total += count;
    return total;
}

void FaultyFileSystem::ResetCounters() {
    std::lock_guard<std::mutex> guard(mutex_);
    // faultsHit_ and the `seen` counts of armed faults are not reset.
    for (auto& counts : calls_) counts.clear();
}

std::vector<FileEvent> FaultyFileSystem::Log() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // logging.
    return log_;
}

std::size_t FaultyFileSystem::LogSize() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return log_.size();
}

void FaultyFileSystem::ClearLog() {
    std::lock_guard<std::mutex> guard(mutex_);
    log_.clear();
}

void FaultyFileSystem::VisitLog(std::size_t end, const std::function<void(const FileEvent&)>& visit) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The lock is held while `visit` runs, so `visit` must not call methods of this object that
    // take mutex_ (std::mutex is not recursive).
    for (std::size_t i = 0; i < std::min(end, log_.size()); ++i) visit(log_[i]);
}

void FaultyFileSystem::RecordNames(bool on) {
    std::lock_guard<std::mutex> guard(mutex_);
    recordNames_ = on;
}

std::vector<std::uint8_t> FaultyFileSystem::Replay(const std::string& path,
                                                   const std::vector<std::uint8_t>& initial,
                                                   std::size_t end) const {
    // Takes no lock itself; callers hold mutex_, and the recursive call for renames runs under the
    // same lock.
    std::vector<std::uint8_t> image = initial;
    end = std::min(end, log_.size());
    for (std::size_t i = 0; i < end; ++i) {
        const FileEvent& event = log_[i];
        if (event.kind == FileEventKind::kRename) {
            // The file now holds what had been written under the old name.
            if (event.target == path) image = Replay(event.path, {}, i);
            continue;
        }
        if (event.path != path) continue;
        if (event.kind == FileEventKind::kTruncate) {
            // Truncation clears everything built so far, including `initial`.
            image.clear();
        } else if (event.kind == FileEventKind::kWrite) {
            // A 2-byte write at offset 5 onto a 3-byte image needs 7 bytes; bytes 3 and 4 become
            // 0.
            const std::size_t needed = static_cast<std::size_t>(event.offset) + event.bytes.size();
            if (image.size() < needed)
                image.resize(needed, 0);  // a write past the end leaves a zero-filled gap
            std::copy(event.bytes.begin(), event.bytes.end(),
                      image.begin() + static_cast<std::ptrdiff_t>(event.offset));
        }
    }
    return image;
}

std::vector<std::uint8_t> FaultyFileSystem::ImageAtCut(const std::string& path,
                                                       const std::vector<std::uint8_t>& initial,
                                                       std::size_t cut) const {
    std::lock_guard<std::mutex> guard(mutex_);
    // The path is mapped the same way as the paths that were logged, so the string comparisons in
    // Replay match.
    return Replay(Canonical(path), initial, cut);
}

std::vector<std::uint8_t> FaultyFileSystem::ImageAtLastFlush(const std::string& path,
                                                             const std::vector<std::uint8_t>& initial,
                                                             std::size_t cut) const {
    std::lock_guard<std::mutex> guard(mutex_);
    const std::string canonical = Canonical(path);
    // Stays 0 when no flush of the file is found, so the result is `initial`; for the entries
    // [write, flush, write] with cut 3 it becomes 2, and only the first write is replayed.
    std::size_t flushEnd = 0;
    for (std::size_t i = 0; i < std::min(cut, log_.size()); ++i)
        if (log_[i].kind == FileEventKind::kFlush && log_[i].path == canonical) flushEnd = i + 1;
    return Replay(canonical, initial, flushEnd);
}

// The images are the disk as it is, read and written past every share mode and lock of the file
// layer (the code under test may hold the file open exclusively).
bool FaultyFileSystem::WriteImage(const std::string& path, const std::vector<std::uint8_t>& image,
                                  std::string* error) {
    const std::string target = Canonical(path);
    // The image goes to a sibling file first and is then renamed over the target, so the target is
    // replaced in one step rather than rewritten in place.
    const std::string temp = target + ".image";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        if (!out) {
            if (error) *error = temp + ": cannot write";
            return false;
        }
    }
    std::error_code ec;
    // On failure the temporary file is left in place; the caller gets the message only when
    // `error` is non-null.
    std::filesystem::rename(temp, target, ec);
    if (ec && error) *error = target + ": " + ec.message();
    return !ec;
}

std::vector<std::uint8_t> FaultyFileSystem::ReadImage(const std::string& path) {
    std::ifstream in(Canonical(path), std::ios::binary);
    // A missing or unreadable file leaves the stream failed, so the result is empty.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace hhs
