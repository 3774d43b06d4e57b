// Whole-file reads and crash-safe whole-file replacement for settings, state and database files.
// They work on POSIX paths (map Windows-style names with hhs::ToPosixPath first) and go through
// the FileSystem of file_system.h (the current one unless another is given), so a test double
// reaches every step.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "file_system.h"

namespace hhs {

// Files larger than this are refused by ReadWholeFile unless the caller gives its own limit.
inline constexpr std::uint64_t kDefaultWholeFileLimit = 64ull << 20;

// Reads the whole regular file into `out`. A file larger than `maxBytes` is refused without being
// read; anything but a regular file (folder, device, FIFO) is refused without waiting. On
// failure returns false, leaves `out` empty and, when `error` is given, describes the failure
// there ("<path>: <reason>"); `code`, when given, receives the file layer's code of the failed
// step (ERROR_FILE_TOO_LARGE for a file over the limit).
bool ReadWholeFile(const std::string& posixPath, std::vector<std::uint8_t>& out, std::string* error,
                   std::uint64_t maxBytes = kDefaultWholeFileLimit);
bool ReadWholeFile(FileSystem& fileSystem, const std::string& posixPath, std::vector<std::uint8_t>& out,
                   std::string* error, std::uint64_t maxBytes = kDefaultWholeFileLimit,
                   DWORD* code = nullptr);

// Prefix of the temporary files WriteFileAtomically makes beside `posixPath`:
// "<folder>/.<name>.tmp", followed by decimal digits.
std::string AtomicTemporaryPrefix(const std::string& posixPath);
// True when `fileName` (no folder) has the form of one of those temporary files.
bool IsAtomicTemporaryName(const std::string& fileName);
// Removes the regular files of that form in `folder` (not below it): what writes cut off by the
// end of a process left. Only for a folder no write of ours is using (its owner holds a lock).
void RemoveAtomicTemporaries(FileSystem& fileSystem, const std::string& folder);

// Replaces the file's content with `data` so that after a crash the file holds either the old or
// the new content, never a mix: writes a temporary file in the same folder, flushes it, renames
// it over the target and flushes the folder. A new file gets mode 0666 less the umask; an existing
// file keeps its mode. On failure false is returned with `error` filled as for ReadWholeFile and
// the temporary file is removed; the old content stays, except when only the final flush of the
// folder failed: the new content is then in place but may not survive a crash. `code`, when given,
// receives the file layer's code of the failed step (ERROR_DISK_FULL when there was no room).
bool WriteFileAtomically(const std::string& posixPath, std::span<const std::uint8_t> data, std::string* error,
                         DWORD* code = nullptr);
bool WriteFileAtomically(FileSystem& fileSystem, const std::string& posixPath,
                         std::span<const std::uint8_t> data, std::string* error, DWORD* code = nullptr);

// As WriteFileAtomically, for a file only its owner may read or change (one that holds a password
// or a hash of one): the temporary file has kPrivateFilePermissions from its first moment,
// whatever the umask, and so has the file after the replacement, also when an older one was
// wider.
bool WritePrivateFileAtomically(const std::string& posixPath, std::span<const std::uint8_t> data,
                                std::string* error);
bool WritePrivateFileAtomically(FileSystem& fileSystem, const std::string& posixPath,
                                std::span<const std::uint8_t> data, std::string* error);

// Cuts the file back to its first `length` bytes (a tail left by a write that was cut off) the
// same crash-safe way: a copy of the kept bytes replaces the file, so after a crash it holds the
// old or the cut content. A file no longer than `length` is left as it is. Errors as above;
// `code`, when given, receives the file layer's code of the failed step (ERROR_DISK_FULL when
// there was no room for the copy).
bool CutFileAtomically(const std::string& posixPath, std::uint64_t length, std::string* error,
                       DWORD* code = nullptr);

}  // namespace hhs
