/*
 * Builds, formats, stores and parses the identifier of envelopes and transactions. GenerateSerial
 * fills the creation time and serial, and Generate fills the time, tick count, random numbers and
 * tail, as two separate calls. The random numbers come from one process-wide generator that
 * g_randomSeeded lets be seeded only once. Format writes the text form that ParseTransactionIdText
 * reads back, and that reading leaves creationTime and serial alone.
 */
#include "transaction_id.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cl_system.h"
#include "hhs/byte_order.h"
#include "db_database.h"

IMPLEMENT_DYNAMIC(CTransactionID, CObject)

namespace {

bool g_randomSeeded = false;

std::uint32_t Now() {
    return static_cast<std::uint32_t>(std::time(nullptr));
}

std::uint16_t NextRandom() {
    return static_cast<std::uint16_t>(Random15());
}

// One part of the text form: [first, first + count) of the text (count < 0: to its end), read as
// a decimal number that keeps its low bits.
std::uint64_t ParsePart(const char* text, std::size_t textLength, std::size_t first, long count) {
    // A null or empty text has length 0, so every part of it is 0 and the text is never read.
    if (first >= textLength) return 0;
    // For a 37-character text the tail part (first 35, count -1) covers characters 35 and 36.
    std::size_t end = count < 0 ? textLength : std::min(textLength, first + static_cast<std::size_t>(count));
    std::size_t at = first;
    while (at < end && text[at] == ' ') ++at;
    bool negative = false;
    // A sign counts only directly after the leading blanks.
    if (at < end && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    std::uint64_t value = 0;
    for (; at < end && text[at] >= '0' && text[at] <= '9'; ++at)
        value = value * 10 + static_cast<std::uint64_t>(text[at] - '0');
    // A negative comes back in two's complement, so "-1" in a random part becomes 65535 after the
    // caller's 16-bit cast.
    return negative ? ~value + 1 : value;
}

}  // namespace

void CTransactionID::GenerateSerial() {
    creationTime = Now();
    CDbDatabase* database = GetCurrentDatabase();
    serial = database != nullptr ? database->TakeTransactionSerial() : 0;
}

void CTransactionID::Generate() {
    time = Now();
    if (!g_randomSeeded) {
        // Only the first Generate seeds the generator; later calls go on drawing from the same
        // sequence.
        SeedRandom15(time);
        g_randomSeeded = true;
    }
    tickCount = GetTickCount();
    random1 = NextRandom();
    random2 = NextRandom();
    random3 = NextRandom();
    tail = kTail;
}

void CTransactionID::Format(char* out) const {
    // The zero padding gives each part the fixed width that the parser expects, and 16-bit randoms
    // never exceed 5 digits. The tail of 65 makes 37 characters, and a tail of 65535 makes 40.
    std::snprintf(out, kTextSize, "%010lu%010lu%05u%05u%05u%u", static_cast<unsigned long>(time),
                  static_cast<unsigned long>(tickCount), static_cast<unsigned>(random1),
                  static_cast<unsigned>(random2), static_cast<unsigned>(random3),
                  static_cast<unsigned>(tail));
}

void CTransactionID::ToStored(std::uint8_t out[kStoredSize]) const {
    hhs::PutLe32(out + 0, 0);
    hhs::PutLe32(out + 4, creationTime);
    hhs::PutLe32(out + 8, serial);
    hhs::PutLe32(out + 12, time);
    hhs::PutLe32(out + 16, tickCount);
    hhs::PutLe16(out + 20, random1);
    hhs::PutLe16(out + 22, random2);
    hhs::PutLe16(out + 24, random3);
    hhs::PutLe16(out + 26, tail);
}

void CTransactionID::FromStored(const std::uint8_t in[kStoredSize]) {
    creationTime = hhs::GetLe32(in + 4);
    serial = hhs::GetLe32(in + 8);
    time = hhs::GetLe32(in + 12);
    tickCount = hhs::GetLe32(in + 16);
    random1 = hhs::GetLe16(in + 20);
    random2 = hhs::GetLe16(in + 22);
    random3 = hhs::GetLe16(in + 24);
    tail = hhs::GetLe16(in + 26);
}

// All eight members take part, creationTime and serial included, so two identifiers with the same
// text form can still differ.
bool CTransactionID::operator==(const CTransactionID& other) const {
    return creationTime == other.creationTime && serial == other.serial && time == other.time &&
           tickCount == other.tickCount && random1 == other.random1 && random2 == other.random2 &&
           random3 == other.random3 && tail == other.tail;
}

void ParseTransactionIdText(const char* text, CTransactionID* id, std::uint32_t* timeOut) {
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    // Parts are read at fixed positions; "0000000005" at the start gives time 5.
    id->time = static_cast<std::uint32_t>(ParsePart(text, length, 0, 10));
    id->tickCount = static_cast<std::uint32_t>(ParsePart(text, length, 10, 10));
    id->random1 = static_cast<std::uint16_t>(ParsePart(text, length, 20, 5));
    id->random2 = static_cast<std::uint16_t>(ParsePart(text, length, 25, 5));
    id->random3 = static_cast<std::uint16_t>(ParsePart(text, length, 30, 5));
    id->tail = static_cast<std::uint16_t>(ParsePart(text, length, 35, -1));
    if (timeOut != nullptr) *timeOut = id->time;
}
