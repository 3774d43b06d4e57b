#include "doc_files.h"

#include <algorithm>

#include "atomic_file.h"
#include "file_system.h"
#include "win_file.h"
#include "win_path.h"

// Every file access goes through the file layer (hhs::CurrentFileSystem), so a test double sees
// and can fail each one.
namespace {

std::string Posix(const char* path) {
    return hhs::ToPosixPath(path == nullptr ? "" : path);
}

bool IsFolder(const std::string& posixPath) {
    hhs::FileInfo info;
    return hhs::CurrentFileSystem().GetInfo(posixPath, info) == ERROR_SUCCESS && info.isFolder;
}

}  // namespace

std::string ParentOf(const std::string& path) {
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

BOOL RemoveFile(const char* path) {
    const std::string p = Posix(path);
    return !p.empty() && hhs::CurrentFileSystem().Remove(p) == ERROR_SUCCESS;
}

BOOL EnsureFolder(const char* path) {
    const std::string p = Posix(path);
    if (p.empty()) return FALSE;
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    const DWORD made = fs.MakeFolder(p);
    // A folder made here keeps its name only once the folder above it is flushed: the files saved
    // into it (and the handheld change marks reset on the strength of them) rely on it.
    if (made == ERROR_SUCCESS) {
        const std::string parent = ParentOf(p);
        return fs.FlushFolder(parent.empty() ? (p[0] == '/' ? "/" : ".") : parent) == ERROR_SUCCESS;
    }
    return made == ERROR_ALREADY_EXISTS && IsFolder(p);
}

void RemoveInterruptedSaves(const char* folder) {
    const std::string p = Posix(folder);
    if (!p.empty()) hhs::RemoveAtomicTemporaries(hhs::CurrentFileSystem(), p);
}

BOOL MoveFileCreatingFolder(const char* source, const char* target) {
    const std::string from = Posix(source);
    const std::string to = Posix(target);
    if (from.empty() || to.empty()) return FALSE;
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    const std::string parent = ParentOf(to);
    if (!parent.empty() && !IsFolder(parent)) fs.MakeFolder(parent);
    // The rename replaces an older file of that name in one step: deleting it first would lose
    // both copies when the rename then fails.
    return fs.Rename(from, to) == ERROR_SUCCESS;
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
        std::vector<hhs::FolderEntry> entries;
        listFailure_ = hhs::CurrentFileSystem().ListFolder(Posix(folder_.c_str()), entries);
        for (const hhs::FolderEntry& entry : entries)
            if (entry.name[0] != '.' && !entry.isFolder) names_.push_back(entry.name);
        std::sort(names_.begin(), names_.end());
    }
    if (next_ >= names_.size()) return FALSE;
    name_ = names_[next_++];
    return TRUE;
}

std::string CFolderScanner::FullPath() const {
    return hhs::JoinPath(folder_, name_);
}

void CFolderScanner::Close() {
    names_.clear();
    next_ = 0;
    first_ = true;
    name_.clear();
    listFailure_ = ERROR_SUCCESS;
}

BOOL CDocumentFile::Load(const char* path) {
    contents_.clear();
    title_ = Title(path);
    const std::string p = Posix(path);
    readFailure_ = ERROR_SUCCESS;
    // Only a regular file, at most kMaxSize bytes, read whole; a short read leaves no contents.
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    DWORD failure = ERROR_SUCCESS;
    if (p.empty() || !hhs::ReadWholeFile(fs, p, contents_, nullptr, kMaxSize, &failure)) contents_.clear();
    // A refused open is the file's own kind only when it is not a regular file.
    hhs::FileInfo info;
    const bool notAFile =
        failure == ERROR_ACCESS_DENIED && fs.GetInfo(p, info) == ERROR_SUCCESS && !info.isRegular;
    if (failure != ERROR_FILE_TOO_LARGE && !notAFile) readFailure_ = failure;
    return !contents_.empty();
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
