// Desktop file helpers of the document passes: folder scanning, whole-file documents, moves.
// Paths are built Windows-style ("folder\name") as the settings hold them and are mapped onto the
// file tree with hhs::ToPosixPath at each file-system call, which goes through the file layer.
#pragma once
#include <string>
#include <vector>

#include "win_file.h"
#include "win_types.h"

// Folder part of a Windows-style or POSIX path (everything before the last separator).
std::string ParentOf(const std::string& path);
// Deletes a file; TRUE when deleted.
BOOL RemoveFile(const char* path);
// TRUE when the folder was created (one level) and made durable by name, or already exists.
BOOL EnsureFolder(const char* path);
// Removes the temporary files that interrupted whole-file saves (CDocumentFile::Save) left in
// `folder`; run only while this synchronisation holds the user's folders.
void RemoveInterruptedSaves(const char* folder);
// Creates the target's parent folder (one level), then moves the source there, replacing an
// existing target in the same step; TRUE when moved.
BOOL MoveFileCreatingFolder(const char* source, const char* target);

// Walks the files of one folder in name order; entries whose name begins with '.' and folders
// are skipped.
class CFolderScanner {
public:
    void SetFolder(const char* folder);
    // TRUE while a file is found: the first call reads the folder, later calls continue.
    BOOL Next();
    const char* FileName() const { return name_.c_str(); }
    // After the first Next: the file layer's code of the folder listing when it failed (no file is
    // then found), else ERROR_SUCCESS.
    DWORD ListFailure() const { return listFailure_; }
    // folder + "\" + file name
    std::string FullPath() const;
    void Close();

private:
    std::string folder_;
    std::vector<std::string> names_;
    size_t next_ = 0;
    bool first_ = true;
    std::string name_;
    DWORD listFailure_ = ERROR_SUCCESS;
};

// One desktop file in memory.
class CDocumentFile {
public:
    // Largest file loaded: a text longer than a PalmDOC database can carry is not a document.
    static constexpr DWORD kMaxSize = 65534u * 4096u;

    // Reads the whole file under a shared lock (cooperating writers are kept out). A file that cannot
    // be opened, is not a regular file, is larger than kMaxSize or reads short leaves no contents.
    // TRUE with contents.
    BOOL Load(const char* path);
    // After a Load without contents: the file layer's code of the open or read that failed when
    // that, not the file itself, kept the contents away (an I/O error, a refused open, the file in
    // use); ERROR_SUCCESS for a file that is empty, too large or not a regular file.
    DWORD ReadFailure() const { return readFailure_; }
    // Replaces the file's content with `bytes`: the old content stays when the write fails.
    static BOOL Save(const char* path, const BYTE* bytes, DWORD size);
    // Name without folder and extension.
    static std::string Title(const char* path);

    BYTE* Contents() { return contents_.empty() ? nullptr : contents_.data(); }
    DWORD Size() const { return static_cast<DWORD>(contents_.size()); }
    const std::string& GetTitle() const { return title_; }

private:
    std::vector<BYTE> contents_;
    std::string title_;
    DWORD readFailure_ = 0;  // ERROR_SUCCESS
};
