// CDbFileHeader: the expense program's 26-byte header record in the engine's user data of every
// data file: format magic, version and the password, scrambled on disk.
//
// File header record (the whole user data; raw bytes, 16-bit values little-endian):
//   offset  size  content
//   0       6     magic "RODIZE", no terminator (never compared on reading)
//   6       2     major version, 3 in files of this format
//   8       2     minor version, 0 when written by this library
//   10      16    password field: the scrambled password text, ended by a zero byte; a zero first
//                 byte means no password
//
// Scramble (reversible): the text is rotated one character to the right (its last character moves
// to the front), then each byte is rotated left by kScrambleRotation bits and bit kScrambleBit is
// inverted. The one byte that this turns into zero (kUnstorableByte) cannot stand in the field as
// it is, so before scrambling it is escaped as kEscapeByte followed by 0x02, and kEscapeByte itself
// as kEscapeByte 0x01; a password without either byte is stored exactly as the plain scramble
// stores it. A password whose stored form would not fit in the field with its zero is refused.
// A field without a zero byte is read as 16 stored bytes, never past the field.
// The password is never logged or shown.
#pragma once

#include <cstdint>

#include "cl_object.h"
#include "win_types.h"

class CDbDataFile;

class CDbFileHeader : public CObject {
public:
    static constexpr int kRecordSize = 26;
    static constexpr int kMagicSize = 6;
    static constexpr int kPasswordFieldSize = 16;
    // Longest clear password: 15 plain characters (fewer when some need an escape).
    static constexpr int kMaxPasswordLength = kPasswordFieldSize - 1;
    static constexpr int kScrambleRotation = 3;
    static constexpr std::uint8_t kScrambleBit = 0x20;
    static constexpr std::uint8_t kUnstorableByte = 0x04;  // scrambles to 0
    static constexpr std::uint8_t kEscapeByte = 0x01;

    explicit CDbFileHeader(CDbDataFile* dataFile);

    void Init();
    // Fills the members from the file's user data; a shorter user data replaces only its bytes.
    void Read();
    // Writes the members to the file's user data (scrambled password).
    void Write();

    WORD GetMajorVersion() const { return m_majorVersion; }
    WORD GetMinorVersion() const { return m_minorVersion; }
    const char* GetMagic() const { return m_magic; }  // kMagicSize characters, not terminated
    const char* GetPassword() const { return m_password; }
    // Sets the clear password for the next Write; FALSE (nothing changed) when its stored form
    // would not fit in the field.
    BOOL SetPassword(const char* password);

    // Clear text -> 16-byte field (zero-filled after the text); FALSE when it does not fit.
    static BOOL ScramblePassword(const char* source, std::uint8_t* target);
    // 16-byte field -> clear text (target holds at least kPasswordFieldSize + 1 bytes). Reads at
    // most the 16 bytes of the field.
    static void UnscramblePassword(const std::uint8_t* source, char* target);

private:
    CDbDataFile* m_dataFile;
    char m_magic[kMagicSize];
    WORD m_majorVersion;
    WORD m_minorVersion;
    char m_password[kPasswordFieldSize + 1];  // clear text while in memory
};
