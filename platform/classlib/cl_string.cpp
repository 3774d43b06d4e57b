/*
 * CString wraps a std::string and treats a null char pointer as the empty text. Substring calls
 * pass their arguments through ClampRange before calling substr, so out-of-range values never
 * reach std::string. GetBuffer grows the inner string so a C-style writer can fill it, and
 * ReleaseBuffer trims it back to a real length. Format measures with vsnprintf and then writes.
 */
#include "cl_string.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool IsWhite(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

// Clamps a (first, count) pair to the text; negative values count as 0.
void ClampRange(int length, int& first, int& count) {
    // For length 5, first 3 and count 10 give count 2; first -2 becomes 0; first 9 becomes 5 with
    // count 0.
    if (first < 0) first = 0;
    if (first > length) first = length;
    if (count < 0) count = 0;
    if (count > length - first) count = length - first;
}

}  // namespace

CString::CString(const char* text) : text_(text != nullptr ? text : "") {}

// Copies exactly `length` bytes, zeros included; null or a non-positive length leaves the text
// empty.
CString::CString(const char* text, int length) {
    if (text != nullptr && length > 0) text_.assign(text, static_cast<std::size_t>(length));
}

CString::CString(char ch, int repeat) {
    if (repeat > 0) text_.assign(static_cast<std::size_t>(repeat), ch);
}

CString& CString::operator=(const char* text) {
    text_ = text != nullptr ? text : "";
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (text != nullptr) text_ += text;
    return *this;
}

CString& CString::operator+=(char ch) {
    text_ += ch;
    return *this;
}

int CString::Compare(const char* other) const {
    return std::strcmp(text_.c_str(), other != nullptr ? other : "");
}

// strcasecmp comes from the POSIX header strings.h.
int CString::CompareNoCase(const char* other) const {
    return strcasecmp(text_.c_str(), other != nullptr ? other : "");
}

int CString::Find(char ch, int start) const {
    // A start equal to the length finds nothing here, but the substring form below accepts it, so
    // "abc" with Find("", 3) returns 3.
    if (start < 0 || start >= GetLength()) return -1;
    std::size_t at = text_.find(ch, static_cast<std::size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* sub, int start) const {
    if (sub == nullptr || start < 0 || start > GetLength()) return -1;
    std::size_t at = text_.find(sub, static_cast<std::size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const {
    std::size_t at = text_.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
    int first = 0;
    // Left(10) of "hello" clamps the count to 5 and returns the whole text.
    ClampRange(GetLength(), first, count);
    return CString(text_.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Right(int count) const {
    int first = 0;
    ClampRange(GetLength(), first, count);
    // Right(2) of "hello" starts at 5 - 2 = 3 and returns "lo".
    return CString(text_.substr(text_.size() - static_cast<std::size_t>(count)));
}

CString CString::Mid(int first) const {
    // Passing the whole length as the count lets ClampRange cut it to what remains after `first`.
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    ClampRange(GetLength(), first, count);
    return CString(text_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString& CString::TrimLeft() {
    std::size_t n = 0;
    while (n < text_.size() && IsWhite(text_[n])) ++n;
    // Counts first and erases once, rather than erasing one character at a time.
    text_.erase(0, n);
    return *this;
}

CString& CString::TrimRight() {
    while (!text_.empty() && IsWhite(text_.back())) text_.pop_back();
    return *this;
}

CString& CString::TrimLeft(char ch) {
    std::size_t n = 0;
    while (n < text_.size() && text_[n] == ch) ++n;
    text_.erase(0, n);
    return *this;
}

CString& CString::TrimRight(char ch) {
    while (!text_.empty() && text_.back() == ch) text_.pop_back();
    return *this;
}

CString& CString::MakeUpper() {
    // The unsigned char cast matters because toupper on a negative char is undefined; the result
    // follows the C locale in force.
    for (char& ch : text_) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return *this;
}

CString& CString::MakeLower() {
    for (char& ch : text_) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return *this;
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first vsnprintf only measures and uses up `args`, so the copy made before it feeds the
    // second pass. A negative result leaves the text empty.
    int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0) {
        text_.clear();
    } else {
        // The extra byte holds the terminator that vsnprintf always writes.
        std::vector<char> out(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        text_.assign(out.data(), static_cast<std::size_t>(needed));
    }
    va_end(again);
}

char* CString::GetBuffer(int minLength) {
    // One byte more than asked, so that a writer may also put its terminating zero inside the text.
    std::size_t wanted = static_cast<std::size_t>(minLength > 0 ? minLength : 0) + 1;
    // Never shrinks and keeps the current text. For "ab", GetBuffer(5) makes the size 6, padded
    // with zeros, until ReleaseBuffer.
    if (text_.size() < wanted) text_.resize(wanted, '\0');
    return text_.data();
}

void CString::ReleaseBuffer(int newLength) {
    if (newLength < 0) {
        // With -1 the text is cut at its first zero, so "ab" padded by GetBuffer returns to length
        // 2.
        text_.resize(std::strlen(text_.c_str()));
    } else if (static_cast<std::size_t>(newLength) <= text_.size()) {
        text_.resize(static_cast<std::size_t>(newLength));
    }
}

char* CString::GetBufferSetLength(int length) {
    // For "ab", GetBufferSetLength(4) grows the size to 5, then cuts it to 4: "ab" followed by two
    // zeros.
    GetBuffer(length);
    ReleaseBuffer(length);
    return text_.data();
}

CString operator+(const CString& a, const CString& b) {
    return CString(a.text_ + b.text_);
}

CString operator+(const CString& a, const char* b) {
    // Goes through +=, which skips a null `b`.
    CString result(a);
    result += b;
    return result;
}

CString operator+(const char* a, const CString& b) {
    CString result(a);
    result += b;
    return result;
}
