#include "doc_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "atomic_file.h"
#include "win_path.h"

namespace {

std::string Posix(const char* path) {
    return hhs::ToPosixPath(path == nullptr ? "" : path);
}

bool IsFolder(const std::string& posixPath) {
    struct stat st {};
    return ::stat(posixPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Folder part of a Windows-style or POSIX path (everything before the last separator).
std::string ParentOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

BOOL RemoveFile(const char* path) {
    const std::string p = Posix(path);
    return !p.empty() && ::unlink(p.c_str()) == 0;
}

BOOL EnsureFolder(const char* path) {
    const std::string p = Posix(path);
    if (p.empty()) return FALSE;
    if (::mkdir(p.c_str(), 0777) == 0) return TRUE;
    return errno == EEXIST && IsFolder(p);
}

BOOL MoveFileCreatingFolder(const char* source, const char* target) {
    const std::string from = Posix(source);
    const std::string to = Posix(target);
    if (from.empty() || to.empty()) return FALSE;
    const std::string parent = ParentOf(to);
    if (!parent.empty() && !IsFolder(parent)) ::mkdir(parent.c_str(), 0777);
    if (IsFolder(to)) return FALSE;  // never replace a folder by a file
    ::unlink(to.c_str());
    return ::rename(from.c_str(), to.c_str()) == 0;
}

void CFolderScanner::SetFolder(const char* folder) {
    Close();
    folder_ = folder == nullptr ? "" : folder;
}

BOOL CFolderScanner::Next() {
    if (first_) {
        first_ = false;
        names_.clear();
        next_ = 0;
        const std::string posix = Posix(folder_.c_str());
        if (DIR* dir = ::opendir(posix.c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                const std::string full = hhs::JoinPath(posix, entry->d_name);
                struct stat st {};
                if (::stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
                names_.emplace_back(entry->d_name);
            }
            ::closedir(dir);
        }
        std::sort(names_.begin(), names_.end());
    }
    if (next_ >= names_.size()) return FALSE;
    name_ = names_[next_++];
    return TRUE;
}

std::string CFolderScanner::FullPath() const {
    return folder_ + "\\" + name_;
}

void CFolderScanner::Close() {
    names_.clear();
    next_ = 0;
    first_ = true;
    name_.clear();
}

BOOL CDocumentFile::Load(const char* path) {
    contents_.clear();
    title_ = Title(path);
    const std::string p = Posix(path);
    if (p.empty()) return FALSE;
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    // A shared lock keeps cooperating writers out while the file is read.
    BOOL ok = FALSE;
    struct stat st {};
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size >= 0 && static_cast<unsigned long long>(st.st_size) <= kMaxSize) {
        try {
            const auto size = static_cast<size_t>(st.st_size);
            contents_.resize(size);
            size_t done = 0;
            while (done < size) {
                const ssize_t n = ::read(fd, contents_.data() + done, size - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ok = done == size;  // a file that reads short leaves no contents
        } catch (const std::bad_alloc&) {
            ok = FALSE;
        }
    }
    ::close(fd);
    if (!ok) contents_.clear();
    return ok && !contents_.empty();
}

BOOL CDocumentFile::Save(const char* path, const BYTE* bytes, DWORD size) {
    const std::string p = Posix(path);
    if (p.empty()) return FALSE;
    return hhs::WriteFileAtomically(p, std::span<const std::uint8_t>(bytes, size), nullptr) ? TRUE : FALSE;
}

std::string CDocumentFile::Title(const char* path) {
    std::string name = path == nullptr ? "" : path;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}
