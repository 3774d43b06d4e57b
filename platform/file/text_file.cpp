/*
 * TextFile reads and writes text through a Win32 file handle with CR LF line ends. Open maps the
 * three accepted mode strings to access, sharing and disposition, and Close resets every piece of
 * state, so one object can be opened again. Write converts LF to CR LF with TextModeBytes and, in
 * append mode, moves to the end before each write. ReadLine takes 4096-byte chunks through
 * FillBuffer into buffer_ and splits them at LF, CR or CR LF.
 */
#include "text_file.h"

#include <cstring>

#include "win_file.h"

namespace hhs {

bool TextFile::Open(const char* path, const char* mode) {
    // Opening again first drops the old handle and any buffered or append state.
    Close();
    lastError_ = ERROR_SUCCESS;
    DWORD access = 0, share = FILE_SHARE_READ, disposition = 0;
    if (mode && std::strcmp(mode, "rt") == 0) {
        access = GENERIC_READ;
        // Reading lets other handles keep writing, so a log can be read while it grows.
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        disposition = OPEN_EXISTING;
    } else if (mode && std::strcmp(mode, "wt") == 0) {
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
    } else if (mode && std::strcmp(mode, "a+t") == 0) {
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        // A failed open resets this below, so a closed TextFile never keeps append mode.
        append_ = true;
    } else {
        // A null or unknown mode fails before any file is touched.
        lastError_ = ERROR_INVALID_PARAMETER;
        return false;
    }
    handle_ = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        lastError_ = GetLastError();
        append_ = false;
        return false;
    }
    return true;
}

bool TextFile::Write(std::string_view text) {
    if (!IsOpen()) {
        lastError_ = ERROR_INVALID_HANDLE;
        return false;
    }
    const std::string converted = TextModeBytes(text);
    // Appending writes at the end even when another handle made the file longer meanwhile.
    if (append_ && SetFilePointer(handle_, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS) {
        lastError_ = GetLastError();
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(handle_, converted.data(), static_cast<DWORD>(converted.size()), &written, nullptr)) {
        lastError_ = GetLastError();
        return false;
    }
    // A short write is reported as ERROR_WRITE_FAULT, since WriteFile itself succeeded.
    if (written != converted.size()) {
        lastError_ = ERROR_WRITE_FAULT;
        return false;
    }
    return true;
}

bool TextFile::Flush() {
    if (!IsOpen()) {
        lastError_ = ERROR_INVALID_HANDLE;
        return false;
    }
    if (!FlushFileBuffers(handle_)) {
        lastError_ = GetLastError();
        return false;
    }
    return true;
}

bool TextFile::FillBuffer() {
    if (atEnd_) return false;
    char chunk[4096];
    DWORD got = 0;
    if (!ReadFile(handle_, chunk, sizeof chunk, &got, nullptr)) {
        lastError_ = GetLastError();
        // A read error also ends reading; only Close or a new Open clears atEnd_.
        atEnd_ = true;
        return false;
    }
    if (got == 0) {
        atEnd_ = true;
        return false;
    }
    // The consumed prefix is dropped before appending, so the buffer holds only unread bytes plus
    // the new chunk.
    buffer_.erase(0, bufferPos_);
    bufferPos_ = 0;
    buffer_.append(chunk, got);
    return true;
}

bool TextFile::ReadLine(std::string& line, std::size_t maxLength) {
    line.clear();
    if (!IsOpen()) {
        lastError_ = ERROR_INVALID_HANDLE;
        return false;
    }
    bool any = false;
    for (;;) {
        // At the end of the file this returns true only when the last line had characters but no
        // line end.
        if (bufferPos_ >= buffer_.size() && !FillBuffer()) return any;
        const char c = buffer_[bufferPos_++];
        any = true;
        if (c == '\n') return true;
        if (c == '\r') {
            // CR LF counts as one line end.
            if (bufferPos_ < buffer_.size() || FillBuffer()) {
                // After FillBuffer, bufferPos_ is 0, so this index is valid on both paths;
                // "a\r\nb" gives "a" and then "b".
                if (buffer_[bufferPos_] == '\n') ++bufferPos_;
            }
            return true;
        }
        // Characters past maxLength are dropped, but the rest of the line is still consumed.
        if (line.size() < maxLength) line.push_back(c);
    }
}

void TextFile::Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    append_ = false;
    buffer_.clear();
    bufferPos_ = 0;
    atEnd_ = false;
}

std::size_t TextModeSize(std::string_view text) {
    std::size_t size = text.size();
    // Each LF gains a CR: "a\nb" has size 3 and needs 4 bytes.
    for (char c : text) size += c == '\n' ? 1 : 0;
    return size;
}

std::string TextModeBytes(std::string_view text) {
    std::string converted;
    converted.reserve(TextModeSize(text));
    for (char c : text) {
        if (c == '\n') converted.push_back('\r');
        converted.push_back(c);
    }
    return converted;
}

bool TextFileExists(const char* path) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Gives false also for a file that exists but cannot be opened for reading.
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

}  // namespace hhs
