// A file system for the benchmarks that passes every call to another one (the default unless
// given) and counts the calls a piece of work costs: writes, reads and flushes, those of files and
// those of folders apart. A benchmark installs it around the work it measures; the code measured
// is linked in, so its file layer is this one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_system.h"

class CountingFileSystem final : public hhs::FileSystem {
public:
    explicit CountingFileSystem(hhs::FileSystem& inner = hhs::DefaultFileSystem()) : inner_(inner) {}

    // `flushes` counts both kinds: `fileFlushes` + `folderFlushes`.
    std::uint64_t writes = 0, reads = 0, flushes = 0, fileFlushes = 0, folderFlushes = 0;

    void Reset() { writes = reads = flushes = fileFlushes = folderFlushes = 0; }

    DWORD Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
               HANDLE& handle) override {
        return inner_.Open(path, access, share, disposition, handle);
    }
    DWORD OpenPrivate(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                      HANDLE& handle) override {
        return inner_.OpenPrivate(path, access, share, disposition, handle);
    }
    DWORD Read(HANDLE handle, void* buffer, DWORD count, DWORD& bytesRead) override {
        ++reads;
        return inner_.Read(handle, buffer, count, bytesRead);
    }
    DWORD ReadAt(HANDLE handle, std::uint64_t offset, void* buffer, DWORD count, DWORD& bytesRead) override {
        ++reads;
        return inner_.ReadAt(handle, offset, buffer, count, bytesRead);
    }
    DWORD Write(HANDLE handle, const void* buffer, DWORD count, DWORD& bytesWritten) override {
        ++writes;
        return inner_.Write(handle, buffer, count, bytesWritten);
    }
    DWORD Seek(HANDLE handle, std::int64_t distance, DWORD origin, std::uint64_t& position) override {
        return inner_.Seek(handle, distance, origin, position);
    }
    DWORD Flush(HANDLE handle) override {
        ++flushes;
        ++fileFlushes;
        return inner_.Flush(handle);
    }
    DWORD Lock(HANDLE handle, std::uint64_t offset, std::uint64_t length) override {
        return inner_.Lock(handle, offset, length);
    }
    DWORD Unlock(HANDLE handle, std::uint64_t offset, std::uint64_t length) override {
        return inner_.Unlock(handle, offset, length);
    }
    DWORD Close(HANDLE handle) override { return inner_.Close(handle); }
    DWORD Remove(const std::string& path) override { return inner_.Remove(path); }
    DWORD Rename(const std::string& from, const std::string& to) override { return inner_.Rename(from, to); }
    DWORD MakeFolder(const std::string& path) override { return inner_.MakeFolder(path); }
    DWORD MakePrivateFolder(const std::string& path) override { return inner_.MakePrivateFolder(path); }
    DWORD ListFolder(const std::string& folder, std::vector<hhs::FolderEntry>& entries) override {
        return inner_.ListFolder(folder, entries);
    }
    DWORD FlushFolder(const std::string& folder) override {
        ++flushes;
        ++folderFlushes;
        return inner_.FlushFolder(folder);
    }
    DWORD GetInfo(const std::string& path, hhs::FileInfo& info) override {
        return inner_.GetInfo(path, info);
    }
    DWORD SetPermissions(const std::string& path, std::uint32_t permissions) override {
        return inner_.SetPermissions(path, permissions);
    }

private:
    hhs::FileSystem& inner_;
};
