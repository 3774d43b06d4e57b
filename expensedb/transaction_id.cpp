#include "transaction_id.h"

#include <cstdio>
#include <ctime>

#include "cl_system.h"
#include "db_byte_order.h"
#include "db_database.h"

IMPLEMENT_DYNAMIC(CTransactionID, CObject)

namespace {

bool g_randomSeeded = false;

std::uint32_t Now() { return static_cast<std::uint32_t>(std::time(nullptr)); }

std::uint16_t NextRandom() { return static_cast<std::uint16_t>(Random15()); }

}  // namespace

void CTransactionID::GenerateSerial() {
    creationTime = Now();
    CDbDatabase* database = GetCurrentDatabase();
    serial = database != nullptr ? database->TakeTransactionSerial() : 0;
}

void CTransactionID::Generate() {
    time = Now();
    if (!g_randomSeeded) {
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
    std::snprintf(out, kTextSize, "%010lu%010lu%05u%05u%05u%u", static_cast<unsigned long>(time),
                  static_cast<unsigned long>(tickCount), static_cast<unsigned>(random1),
                  static_cast<unsigned>(random2), static_cast<unsigned>(random3), static_cast<unsigned>(tail));
}

void CTransactionID::ToStored(std::uint8_t out[kStoredSize]) const {
    DbPutU32(out + 0, 0);
    DbPutU32(out + 4, creationTime);
    DbPutU32(out + 8, serial);
    DbPutU32(out + 12, time);
    DbPutU32(out + 16, tickCount);
    DbPutU16(out + 20, random1);
    DbPutU16(out + 22, random2);
    DbPutU16(out + 24, random3);
    DbPutU16(out + 26, tail);
}

void CTransactionID::FromStored(const std::uint8_t in[kStoredSize]) {
    creationTime = DbGetU32(in + 4);
    serial = DbGetU32(in + 8);
    time = DbGetU32(in + 12);
    tickCount = DbGetU32(in + 16);
    random1 = DbGetU16(in + 20);
    random2 = DbGetU16(in + 22);
    random3 = DbGetU16(in + 24);
    tail = DbGetU16(in + 26);
}

bool CTransactionID::operator==(const CTransactionID& other) const {
    return creationTime == other.creationTime && serial == other.serial && time == other.time &&
           tickCount == other.tickCount && random1 == other.random1 && random2 == other.random2 &&
           random3 == other.random3 && tail == other.tail;
}
