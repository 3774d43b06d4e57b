// Whole-file read and crash-safe replacement (temporary file, flush, rename, flush of the folder),
// all through the FileSystem interface.
#include "atomic_file.h"

#include <unistd.h>

#include <algorithm>
#include <random>

#include "error_codes.h"
#include "win_file.h"

namespace hhs {
namespace {

// Builds "path: reason"; a null error pointer discards the message.
void SetError(std::string* error, const std::string& path, const std::string& reason) {
    if (error) *error = path + ": " + reason;
}

std::string BaseNameOf(const std::string& path) {
    // A path without a slash is its own base name.
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates "<folder>/.<name>.tmp<digits>" exclusively.
DWORD CreateTemporary(FileSystem& fs, const std::string& path, bool privateFile, std::string& tempPath,
                      HANDLE& handle) {
    // One generator per thread, with the process id mixed into the seed, which lowers the chance
    // of two writers picking the same name.
    static thread_local std::mt19937_64 random{std::random_device{}() ^
                                               static_cast<std::uint64_t>(::getpid())};
    const std::string prefix = AtomicTemporaryPrefix(path);
    DWORD error = ERROR_FILE_EXISTS;
    // Retries only while the name is taken, at most 100 times; any other error ends the loop at
    // once and is returned.
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        // The suffix is 0 to 999999999999 in decimal, appended to the prefix.
        tempPath = prefix + std::to_string(random() % 1000000000000ull);
        error = privateFile ? fs.OpenPrivate(tempPath, GENERIC_WRITE, 0, CREATE_NEW, handle)
                            : fs.Open(tempPath, GENERIC_WRITE, 0, CREATE_NEW, handle);
    }
    return error;
}

bool ReplaceFile(FileSystem& fs, const std::string& posixPath, std::span<const std::uint8_t> data,
                 bool privateFile, std::string* error, DWORD* code = nullptr);

}  // namespace

std::string AtomicTemporaryPrefix(const std::string& posixPath) {
    // The temporary sits in the target's own folder, so the later rename stays inside one folder.
    return FolderOfPath(posixPath) + "/." + BaseNameOf(posixPath) + ".tmp";
}

bool IsAtomicTemporaryName(const std::string& fileName) {
    const std::size_t tmp = fileName.rfind(".tmp");
    // Needs a leading dot, ".tmp" no earlier than index 2, and only digits after it: ".a.tmp42"
    // passes, while ".a.tmp" and "a.tmp42" fail.
    if (fileName.size() < 2 || fileName[0] != '.' || tmp == std::string::npos || tmp < 2) return false;
    if (tmp + 4 == fileName.size()) return false;
    for (std::size_t i = tmp + 4; i < fileName.size(); ++i)
        if (fileName[i] < '0' || fileName[i] > '9') return false;
    return true;
}

void RemoveAtomicTemporaries(FileSystem& fs, const std::string& folder) {
    std::vector<FolderEntry> entries;
    // A folder that cannot be listed is left alone, and failed removals are ignored.
    if (fs.ListFolder(folder, entries) != ERROR_SUCCESS) return;
    for (const FolderEntry& entry : entries)
        if (entry.isRegular && IsAtomicTemporaryName(entry.name)) fs.Remove(folder + "/" + entry.name);
}

bool ReadWholeFile(const std::string& posixPath, std::vector<std::uint8_t>& out, std::string* error,
                   std::uint64_t maxBytes) {
    return ReadWholeFile(CurrentFileSystem(), posixPath, out, error, maxBytes);
}

bool ReadWholeFile(FileSystem& fs, const std::string& posixPath, std::vector<std::uint8_t>& out,
                   std::string* error, std::uint64_t maxBytes, DWORD* code) {
    out.clear();
    if (code) *code = ERROR_SUCCESS;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Sharing read and write lets the file be read while other handles hold it open.
    DWORD result =
        fs.Open(posixPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, handle);
    if (result != ERROR_SUCCESS) {
        SetError(error, posixPath, FileErrorText(result));
        if (code) *code = result;
        return false;
    }
    std::uint64_t size = 0;
    // The size comes from seeking to the end and back to the start, so a file over maxBytes is
    // refused before anything is read.
    result = fs.Seek(handle, 0, FILE_END, size);
    std::uint64_t start = 0;
    if (result == ERROR_SUCCESS) result = fs.Seek(handle, 0, FILE_BEGIN, start);
    if (result == ERROR_SUCCESS && size > maxBytes) {
        fs.Close(handle);
        SetError(error, posixPath,
                 "too large (" + std::to_string(size) + " bytes, at most " + std::to_string(maxBytes) + ")");
        if (code) *code = ERROR_FILE_TOO_LARGE;
        return false;
    }
    // The measured size is only a hint for reserving, since the file can change while it is read.
    if (result == ERROR_SUCCESS) out.reserve(static_cast<std::size_t>(size));
    std::uint8_t chunk[65536];
    while (result == ERROR_SUCCESS) {
        DWORD got = 0;
        result = fs.Read(handle, chunk, sizeof chunk, got);
        // A read that returns zero bytes means the end of the file.
        if (result != ERROR_SUCCESS || got == 0) break;
        out.insert(out.end(), chunk, chunk + got);
        // The file grew while it was read: the limit still holds.
        if (out.size() > maxBytes) result = ERROR_FILE_TOO_LARGE;
    }
    fs.Close(handle);
    if (result != ERROR_SUCCESS) {
        // On failure out is emptied, so a caller never gets part of the file.
        out.clear();
        SetError(error, posixPath, FileErrorText(result));
        if (code) *code = result;
        return false;
    }
    return true;
}

bool WriteFileAtomically(const std::string& posixPath, std::span<const std::uint8_t> data, std::string* error,
                         DWORD* code) {
    return WriteFileAtomically(CurrentFileSystem(), posixPath, data, error, code);
}

bool WriteFileAtomically(FileSystem& fs, const std::string& posixPath, std::span<const std::uint8_t> data,
                         std::string* error, DWORD* code) {
    return ReplaceFile(fs, posixPath, data, false, error, code);
}

bool WritePrivateFileAtomically(const std::string& posixPath, std::span<const std::uint8_t> data,
                                std::string* error) {
    return WritePrivateFileAtomically(CurrentFileSystem(), posixPath, data, error);
}

bool WritePrivateFileAtomically(FileSystem& fs, const std::string& posixPath,
                                std::span<const std::uint8_t> data, std::string* error) {
    return ReplaceFile(fs, posixPath, data, true, error);
}

namespace {

bool ReplaceFile(FileSystem& fs, const std::string& posixPath, std::span<const std::uint8_t> data,
                 bool privateFile, std::string* error, DWORD* code) {
    if (posixPath.empty() || posixPath.back() == '/') {
        SetError(error, posixPath, "not a file name");
        if (code) *code = ERROR_INVALID_NAME;
        return false;
    }
    std::string tempPath;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD result = CreateTemporary(fs, posixPath, privateFile, tempPath, handle);
    if (result != ERROR_SUCCESS) {
        SetError(error, posixPath, "cannot create a temporary file: " + FileErrorText(result));
        if (code) *code = result;
        return false;
    }
    // Each failure after creation closes the handle if it is still open and removes the temporary,
    // leaving the target untouched.
    auto fail = [&](const char* what, DWORD failed) {
        if (handle != INVALID_HANDLE_VALUE) fs.Close(handle);
        fs.Remove(tempPath);
        SetError(error, posixPath, std::string(what) + ": " + FileErrorText(failed));
        if (code) *code = failed;
        return false;
    };

    // An existing file keeps its permission bits; a private one is private from its creation on.
    FileInfo existing;
    // The target's permission bits are copied to the temporary before the rename puts it in place.
    if (!privateFile && fs.GetInfo(posixPath, existing) == ERROR_SUCCESS && existing.isRegular)
        fs.SetPermissions(tempPath, existing.permissions);

    std::size_t done = 0;
    while (done < data.size()) {
        // Writes in pieces of at most 1 GiB so each count fits a DWORD; a short write continues
        // from where it stopped.
        const DWORD count = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD put = 0;
        result = fs.Write(handle, data.data() + done, count, put);
        // A write that succeeds but puts nothing would loop forever, so it counts as a fault.
        if (result == ERROR_SUCCESS && put == 0) result = ERROR_WRITE_FAULT;
        if (result != ERROR_SUCCESS) return fail("cannot write", result);
        done += put;
    }
    // Flushing before the rename keeps the target name from ever pointing at data that has not
    // reached the disk.
    if ((result = fs.Flush(handle)) != ERROR_SUCCESS) return fail("cannot flush", result);
    result = fs.Close(handle);
    // Marked closed before checking the result so fail does not close the handle a second time.
    handle = INVALID_HANDLE_VALUE;
    if (result != ERROR_SUCCESS) return fail("cannot close", result);
    // The rename swaps the target in one step: readers see the old contents or the full new ones.
    if ((result = fs.Rename(tempPath, posixPath)) != ERROR_SUCCESS) return fail("cannot replace", result);

    // Make the rename itself durable.
    if ((result = FlushFolderOf(fs, posixPath)) != ERROR_SUCCESS) {
        // The target already holds the new contents here, so the temporary is not removed and only
        // the error is reported.
        SetError(error, posixPath, "cannot flush the folder: " + FileErrorText(result));
        if (code) *code = result;
        return false;
    }
    return true;
}

}  // namespace

bool CutFileAtomically(const std::string& posixPath, std::uint64_t length, std::string* error, DWORD* code) {
    FileSystem& fs = CurrentFileSystem();
    FileInfo info;
    if (DWORD result = fs.GetInfo(posixPath, info); result != ERROR_SUCCESS) {
        SetError(error, posixPath, FileErrorText(result));
        if (code) *code = result;
        return false;
    }
    // A file already no longer than length is left as it is.
    if (info.size <= length) return true;
    std::vector<std::uint8_t> kept;
    // Reading is capped at the size just measured, so growth since GetInfo makes the read fail.
    if (!ReadWholeFile(fs, posixPath, kept, error, info.size)) {
        // Whatever the read failed with, code reports ERROR_READ_FAULT; the message in error still
        // names the cause.
        if (code) *code = ERROR_READ_FAULT;
        return false;
    }
    // The file may have shrunk between GetInfo and the read.
    if (kept.size() <= length) return true;
    kept.resize(static_cast<std::size_t>(length));
    // The first length bytes replace the file through the same temporary-and-rename path, keeping
    // its permissions: a 100-byte file cut to 40 keeps bytes 0 to 39.
    return ReplaceFile(fs, posixPath, kept, false, error, code);
}

}  // namespace hhs
