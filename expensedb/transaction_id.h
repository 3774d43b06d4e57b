// Identifier of envelopes and transactions, made when the object is constructed from the clock,
// the tick count, three 15-bit random numbers and the file's transaction serial.
//
// Stored form: one 'B' field of 28 bytes, every value little-endian, written field by field:
//  offset  size  content
//  0       4     reserved: written as 0, ignored when read
//  4       4     creationTime   seconds since 1970-01-01 when the identifier was made
//  8       4     serial         the file's transaction serial then (a 16-bit value, zero-extended)
//  12      4     time           seconds since 1970-01-01, read again for the random part
//  16      4     tickCount      milliseconds since the system started
//  20      2     random1        0..32767
//  22      2     random2        0..32767
//  24      2     random3        0..32767
//  26      2     tail           65 in identifiers made here
//
// Text form: time (10 digits), tickCount (10), random1..3 (5 each), all zero-padded, then tail
// without padding: 37 characters for identifiers made here, at most 40 for any stored one.
// creationTime and serial are not part of the text.
#pragma once

#include <cstdint>

#include "cl_object.h"

class CTransactionID : public CObject {
    DECLARE_DYNAMIC(CTransactionID)
public:
    static constexpr int kStoredSize = 28;
    static constexpr int kTextSize = 41;  // longest text (40 characters) and its terminator
    static constexpr std::uint16_t kTail = 65;

    CTransactionID() = default;
    CTransactionID(const CTransactionID&) = default;
    CTransactionID& operator=(const CTransactionID&) = default;

    // creationTime := now; serial := the current database's transaction serial, which then counts
    // up by one in memory. Without a current database the serial is 0.
    void GenerateSerial();
    // time, tick count, three random numbers and the tail. The random generator is seeded once per
    // process, with the time of the first identifier.
    void Generate();
    // The text form into `out`, which holds at least kTextSize bytes.
    void Format(char* out) const;

    // The stored bytes, written and read field by field (never the object's own layout).
    void ToStored(std::uint8_t out[kStoredSize]) const;
    void FromStored(const std::uint8_t in[kStoredSize]);

    bool operator==(const CTransactionID& other) const;

    std::uint32_t creationTime = 0;
    std::uint32_t serial = 0;
    std::uint32_t time = 0;
    std::uint32_t tickCount = 0;
    std::uint16_t random1 = 0;
    std::uint16_t random2 = 0;
    std::uint16_t random3 = 0;
    std::uint16_t tail = 0;
};

// Reads the text form back: characters 0-9 time (also handed back in *timeOut when given), 10-19
// tick count, 20-24, 25-29 and 30-34 the three random numbers, 35 to the end the tail. Each part
// is a decimal number (leading blanks, an optional sign, digits up to the first other character;
// none gives 0) of which the member keeps the low bits; a part the text does not reach is 0. The
// identifier's other members keep their values.
void ParseTransactionIdText(const char* text, CTransactionID* id, std::uint32_t* timeOut);
