// Text files opened the way the C runtime opens them in text mode ("rt", "wt", "a+t"), over the
// Windows-style file functions of win_file.h: names go through hhs::ToPosixPath and every read,
// write and flush goes through the current FileSystem, so a test's fault-injecting double reaches
// them.
//
// Text mode: "\n" is written as CR LF; reading gives lines with their CR LF, LF or CR end removed.
// Writes are not buffered: Write hands the whole text to the file at once and reports whether all
// of it went; Flush forces the file's data to stable storage.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "win_types.h"

namespace hhs {

class TextFile {
public:
    TextFile() = default;
    ~TextFile() { Close(); }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // "rt" reads an existing file; "wt" creates or empties it for writing; "a+t" opens or creates
    // it and writes at its end. FALSE (with LastError) when it cannot be opened or the mode is
    // none of these.
    bool Open(const char* path, const char* mode);
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Writes `text` with its line ends converted; FALSE when not all of it reached the file.
    bool Write(std::string_view text);
    bool Flush();
    // The next line without its end, at most `maxLength` characters (the rest of a longer line is
    // skipped). FALSE at the end of the file or after a read failure (see LastError).
    bool ReadLine(std::string& line, std::size_t maxLength);
    void Close();
    DWORD LastError() const { return lastError_; }

private:
    bool FillBuffer();

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    bool append_ = false;
    DWORD lastError_ = 0;
    std::string buffer_;
    std::size_t bufferPos_ = 0;
    bool atEnd_ = false;
};

// The bytes TextFile::Write stores for `text` (each "\n" becomes CR LF).
std::size_t TextModeSize(std::string_view text);
// Those bytes themselves.
std::string TextModeBytes(std::string_view text);

// TRUE when `path` names a file that can be opened for reading.
bool TextFileExists(const char* path);

}  // namespace hhs
