#include "tbx_template_copy.h"

#include <unistd.h>

#include <vector>

#include "file_system.h"
#include "win_file.h"
#include "win_path.h"

namespace tbx {
namespace {

constexpr DWORD kChunk = 64 * 1024;

// Closes a handle of the file layer when it goes out of scope.
struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
};

bool ReadAll(const std::string& path, std::vector<char>& data) {
    HandleCloser file{
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return false;
    std::vector<char> chunk(kChunk);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.handle, chunk.data(), kChunk, &got, nullptr)) return false;
        if (got == 0) return true;
        data.insert(data.end(), chunk.begin(), chunk.begin() + got);
    }
}

bool WriteAll(const std::string& path, const std::vector<char>& data) {
    HandleCloser file{CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr)};
    if (file.handle == INVALID_HANDLE_VALUE) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const DWORD count = static_cast<DWORD>(std::min<std::size_t>(kChunk, data.size() - done));
        DWORD written = 0;
        if (!WriteFile(file.handle, data.data() + done, count, &written, nullptr) || written != count)
            return false;
        done += count;
    }
    return FlushFileBuffers(file.handle) != FALSE;
}

}  // namespace

bool TemplateExists(const std::string& templatePath) {
    HANDLE file = CreateFileA(templatePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

bool CopyTemplate(const std::string& templatePath, const std::string& target) {
    std::vector<char> data;
    if (!ReadAll(templatePath, data)) return false;
    const std::string posixTarget = hhs::ToPosixPath(target);
    if (posixTarget.empty()) return false;
    const std::string temporary = posixTarget + ".tbxcreate." + std::to_string(getpid()) + ".tmp";
    hhs::FileSystem& files = hhs::CurrentFileSystem();
    files.Remove(temporary);  // a leftover of an earlier interrupted copy of this process id
    if (!WriteAll(temporary, data) || files.Rename(temporary, posixTarget) != ERROR_SUCCESS) {
        files.Remove(temporary);
        return false;
    }
    // The new file's name must be durable before anything is written into it: a data file that a
    // power cut takes away takes every later update with it.
    return hhs::FlushFolderOf(files, posixTarget) == ERROR_SUCCESS;
}

}  // namespace tbx
