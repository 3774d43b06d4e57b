// Text of 8-bit characters, always zero-terminated, with the operations the expense library uses.
//
// GetBuffer(n) hands out a writable buffer of at least n characters plus the terminator (for an
// engine unpack or a C library call to write into); ReleaseBuffer() then takes the text up to its
// first zero (or exactly `newLength` characters). Between the two calls the length is not known.
#pragma once

#include <string>

#include "win_types.h"

class CString {
public:
    CString() = default;
    CString(const char* text);  // nullptr gives the empty text
    CString(const char* text, int length);
    CString(char ch, int repeat = 1);
    CString(const std::string& text) : text_(text) {}

    int GetLength() const { return static_cast<int>(text_.size()); }
    bool IsEmpty() const { return text_.empty(); }
    void Empty() { text_.clear(); }
    char GetAt(int index) const { return text_[static_cast<std::size_t>(index)]; }
    void SetAt(int index, char ch) { text_[static_cast<std::size_t>(index)] = ch; }
    operator const char*() const { return text_.c_str(); }
    const char* GetString() const { return text_.c_str(); }
    const std::string& str() const { return text_; }

    CString& operator=(const char* text);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);
    CString& operator+=(const CString& text) { return *this += text.GetString(); }

    // strcmp-like results (negative, 0, positive); CompareNoCase ignores ASCII letter case.
    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;

    // Index of the first match at or after `start`, or -1.
    int Find(char ch, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    int ReverseFind(char ch) const;

    // Parts of the text; counts beyond the text are cut to it, negative counts give the empty text.
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;

    // Remove leading / trailing white space (blank, tab, CR, LF, VT, FF), or the given character.
    CString& TrimLeft();
    CString& TrimRight();
    CString& TrimLeft(char ch);
    CString& TrimRight(char ch);
    CString& Trim() { return TrimLeft().TrimRight(); }

    CString& MakeUpper();
    CString& MakeLower();

    // printf-style formatting of the whole text.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Writable buffer of at least minLength characters (plus the terminator), holding the current
    // text; see the note at the top.
    char* GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);
    // GetBuffer, and the length becomes exactly `length` (characters beyond the old text are zero).
    char* GetBufferSetLength(int length);

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
    friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
    friend bool operator!=(const CString& a, const char* b) { return a.Compare(b) != 0; }
    friend bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }

private:
    std::string text_;
};
