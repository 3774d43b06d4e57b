// Whole-file reads and crash-safe whole-file replacement for small settings and state files.
// These work on POSIX paths directly (map Windows-style names with hhs::ToPosixPath first) and
// do not go through the FileSystem of file_system.h.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace hhs {

// Reads the whole file into `out`. On failure returns false, leaves `out` empty and, when
// `error` is given, describes the failure there ("<path>: <reason>").
bool ReadWholeFile(const std::string& posixPath, std::vector<std::uint8_t>& out, std::string* error);

// Replaces the file's content with `data` so that after a crash the file holds either the old or
// the new content, never a mix: writes a temporary file in the same folder, fsyncs it, renames
// it over the target and fsyncs the folder. A new file gets mode 0666 less the umask; an existing
// file keeps its mode. On failure false is returned with `error` filled as for ReadWholeFile and
// the temporary file is removed; the old content stays, except when only the final flush of the
// folder failed: the new content is then in place but may not survive a crash.
bool WriteFileAtomically(const std::string& posixPath, std::span<const std::uint8_t> data,
                         std::string* error);

// Steps of WriteFileAtomically that a test can make fail, to check that a failure keeps the old
// content and leaves no temporary file behind.
enum class AtomicWriteStep { kNone, kCreateTemp, kWrite, kSyncFile, kRename, kSyncFolder };
// The next WriteFileAtomically calls (in any thread) fail at `step` until kNone is set again.
void SetAtomicWriteFailureForTesting(AtomicWriteStep step);

}  // namespace hhs
