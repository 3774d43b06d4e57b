// Shell links (shortcut files, ".lnk") in the published shell-link binary format: a shortcut
// names its target by path (in the link-info block) and carries a description (the name
// string), so any reader of the format finds the target and shows the description.
//
// Making one needs the component model initialised on the thread (shell_com.h), as the shell's
// link object does.
#pragma once
#include <memory>
#include <string>

#include "shell_com.h"

class CShellLink {
public:
    // A new link object in *link; CO_E_NOTINITIALIZED when the thread has not initialised the
    // component model.
    static HRESULT Create(std::unique_ptr<CShellLink>& link);

    // Target path: Windows-style or POSIX (mapped with hhs::ToPosixPath).
    HRESULT SetPath(const char* path);
    HRESULT SetDescription(const char* description);
    HRESULT SetWorkingDirectory(const char* folder);
    const std::string& GetPath() const { return path_; }
    const std::string& GetDescription() const { return description_; }
    const std::string& GetWorkingDirectory() const { return workingDirectory_; }

    // Writes the link to `file` (Windows-style or POSIX path), replacing an existing file as a
    // whole. S_OK, or a failure result (E_INVALIDARG without a target, else the file error).
    HRESULT Save(const char* file, BOOL remember);
    // Reads a link file written in the format (by this class or by another writer).
    HRESULT Load(const char* file);

private:
    CShellLink() = default;
    std::string path_;  // POSIX
    std::string description_;
    std::string workingDirectory_;
};

// The file image of a link to `target` (POSIX path) with `description`; attributes, times and
// size come from the target when it exists.
std::string BuildShellLinkImage(const std::string& target, const std::string& description,
                                const std::string& workingDirectory);

// Reads target, description and working directory from a link image; false for a block that is
// not a valid link (every offset and length is checked).
bool ParseShellLinkImage(const std::string& image, std::string* target, std::string* description,
                         std::string* workingDirectory);
