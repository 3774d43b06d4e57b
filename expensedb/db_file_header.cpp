/*
 * Reads and writes the fixed 26-byte header record that the index engine keeps as a data file's
 * user data: magic, major and minor version, and the password. The members hold the password as
 * clear text. ScramblePassword turns it into the stored field on every Read and Write, and
 * UnscramblePassword turns the field back. Read first builds a record from the current members, so
 * any bytes the file lacks keep their values, and then overlays the bytes the file stores.
 */
#include "db_file_header.h"

#include <cstring>

#include "hhs/byte_order.h"
#include "db_data_file.h"
#include "db_engine.h"

namespace {

// Byte offsets of the header record (table in db_file_header.h).
constexpr int kMagicOffset = 0;
constexpr int kMajorOffset = 6;
constexpr int kMinorOffset = 8;
constexpr int kPasswordOffset = 10;
// The fields fill the record exactly: 10 + 16 = 26.
static_assert(kPasswordOffset + CDbFileHeader::kPasswordFieldSize == CDbFileHeader::kRecordSize);

constexpr char kMagic[CDbFileHeader::kMagicSize] = {'R', 'O', 'D', 'I', 'Z', 'E'};
constexpr std::uint8_t kEscapedEscape = 0x01;
constexpr std::uint8_t kEscapedUnstorable = 0x02;

// Rotates left by 3 bits, then flips 0x20. For example, 0x04 becomes 0x20 and then 0x00, which is
// why that one byte needs an escape.
constexpr std::uint8_t ScrambleByte(std::uint8_t b) {
    constexpr int r = CDbFileHeader::kScrambleRotation;
    return static_cast<std::uint8_t>(((b << r) | (b >> (8 - r))) ^ CDbFileHeader::kScrambleBit);
}

// The exact inverse of ScrambleByte: undo the flip first, then rotate right.
constexpr std::uint8_t UnscrambleByte(std::uint8_t b) {
    constexpr int r = CDbFileHeader::kScrambleRotation;
    b = static_cast<std::uint8_t>(b ^ CDbFileHeader::kScrambleBit);
    return static_cast<std::uint8_t>((b >> r) | (b << (8 - r)));
}

static_assert(ScrambleByte(CDbFileHeader::kUnstorableByte) == 0,
              "the escaped byte is the one that scrambles to 0");

}  // namespace

CDbFileHeader::CDbFileHeader(CDbDataFile* dataFile) : m_dataFile(dataFile) {
    Init();
}

void CDbFileHeader::Init() {
    std::memcpy(m_magic, kMagic, kMagicSize);
    m_majorVersion = kDbMajorVersion;
    m_minorVersion = 0;
    std::memset(m_password, 0, sizeof m_password);
}

BOOL CDbFileHeader::ScramblePassword(const char* source, std::uint8_t* target) {
    std::uint8_t escaped[kPasswordFieldSize];
    int n = 0;
    for (const char* p = source; *p != '\0'; ++p) {
        const auto b = static_cast<std::uint8_t>(*p);
        const bool escape = b == kUnstorableByte || b == kEscapeByte;
        // The limit is 15, so the 16-byte field always keeps a zero after the text. Fourteen plain
        // characters followed by one that needs an escape would take 16 bytes and are refused.
        if (n + (escape ? 2 : 1) > kMaxPasswordLength) return FALSE;
        if (escape) {
            escaped[n++] = kEscapeByte;
            // 0x01 is written as 0x01 0x01 and 0x04 as 0x01 0x02; every other byte passes through
            // unchanged.
            escaped[n++] = b == kEscapeByte ? kEscapedEscape : kEscapedUnstorable;
        } else {
            escaped[n++] = b;
        }
    }
    // The target is touched only once the whole text is known to fit, so a refused password leaves
    // it as it was.
    std::memset(target, 0, kPasswordFieldSize);
    if (n == 0) return TRUE;
    // Rotate the text one character to the right, then scramble each byte.
    target[0] = ScrambleByte(escaped[n - 1]);
    // For the escaped text abc, the field holds S(c), S(a), S(b), where S is ScrambleByte.
    for (int i = 0; i + 1 < n; ++i) target[i + 1] = ScrambleByte(escaped[i]);
    return TRUE;
}

void CDbFileHeader::UnscramblePassword(const std::uint8_t* source, char* target) {
    int n = 0;
    while (n < kPasswordFieldSize && source[n] != 0) ++n;
    std::uint8_t plain[kPasswordFieldSize];
    // Undo the byte scramble and rotate one character to the left.
    for (int i = 0; i < n; ++i) {
        // Field byte i lands at (i + n - 1) % n: with n = 3, bytes 0, 1, 2 go to positions 2, 0,
        // 1, which undoes the rotation. When n = 0 the loop does not run, so the modulo never
        // divides by zero.
        plain[(i + n - 1) % n] = UnscrambleByte(source[i]);
    }
    int out = 0;
    for (int i = 0; i < n; ++i) {
        std::uint8_t b = plain[i];
        // An escape byte turns back into its original only when 0x01 or 0x02 follows it.
        // Otherwise, including at the last position, it is copied as it stands.
        if (b == kEscapeByte && i + 1 < n &&
            (plain[i + 1] == kEscapedEscape || plain[i + 1] == kEscapedUnstorable)) {
            b = plain[i + 1] == kEscapedEscape ? kEscapeByte : kUnstorableByte;
            ++i;
        }
        target[out++] = static_cast<char>(b);
    }
    // At most n characters are written, so for a 16-byte field without a zero, target needs 17
    // bytes.
    target[out] = '\0';
}

BOOL CDbFileHeader::SetPassword(const char* password) {
    std::uint8_t field[kPasswordFieldSize];
    if (password == nullptr) password = "";
    // Trying the scramble first leaves m_password unchanged when the password is refused. A null
    // password counts as no password.
    if (!ScramblePassword(password, field)) return FALSE;
    std::memset(m_password, 0, sizeof m_password);
    std::strcpy(m_password, password);  // fits: its stored form does, and escapes only lengthen it
    return TRUE;
}

void CDbFileHeader::Read() {
    std::uint8_t record[kRecordSize];
    // Bytes that the file does not store keep the members' values.
    std::memcpy(record + kMagicOffset, m_magic, kMagicSize);
    hhs::PutLe16(record + kMajorOffset, m_majorVersion);
    hhs::PutLe16(record + kMinorOffset, m_minorVersion);
    // When the members' password cannot be stored, the password field defaults to zeros.
    if (!ScramblePassword(m_password, record + kPasswordOffset)) {
        std::memset(record + kPasswordOffset, 0, kPasswordFieldSize);
    }

    std::uint8_t stored[kRecordSize];
    IdxFile* block = m_dataFile->GetControlBlock();
    IdxStatus status = IdxReadUserData(block, stored, kRecordSize);
    // A too-short buffer still delivers the first 26 bytes. fullLength is clamped to 0..26, so
    // shorter user data overwrites only its own leading bytes: 10 stored bytes replace the magic
    // and versions and keep the members' password field.
    if (status == IDX_OK || status == IDX_ERR_BUFFER_TOO_SHORT) {
        int copied = block->fullLength;
        if (copied < 0) copied = 0;
        if (copied > kRecordSize) copied = kRecordSize;
        std::memcpy(record, stored, static_cast<std::size_t>(copied));
    }

    std::memcpy(m_magic, record + kMagicOffset, kMagicSize);
    m_majorVersion = hhs::GetLe16(record + kMajorOffset);
    m_minorVersion = hhs::GetLe16(record + kMinorOffset);
    UnscramblePassword(record + kPasswordOffset, m_password);
    // The error is reported only after the members hold the merged record.
    if (status != IDX_OK) CDbDataFile::ReportError(status);
}

void CDbFileHeader::Write() {
    std::uint8_t record[kRecordSize];
    std::memcpy(record + kMagicOffset, m_magic, kMagicSize);
    hhs::PutLe16(record + kMajorOffset, m_majorVersion);
    hhs::PutLe16(record + kMinorOffset, m_minorVersion);
    if (!ScramblePassword(m_password, record + kPasswordOffset))
        CDbDataFile::ReportError(DB_ERR_BAD_PASSWORD);
    IdxStatus status = IdxWriteUserData(m_dataFile->GetControlBlock(), record, kRecordSize);
    if (status != IDX_OK) CDbDataFile::ReportError(status);
}
