// The few system services the class library layer stands in for: local date and time, a tick count,
// free disk space of a drive and a 15-bit pseudo-random generator.
#pragma once

#include <cstdint>
#include <ctime>

#include "win_types.h"

// Broken-down local time, as the C library's localtime gives it (the calendar year in full).
struct CLocalTime {
    int year;    // e.g. 2005
    int month;   // 1..12
    int day;     // 1..31
    int hour;    // 0..23
    int minute;  // 0..59
    int second;  // 0..60
};

// The local date and time of `when` (the current time when omitted).
CLocalTime GetLocalDateTime();
CLocalTime GetLocalDateTime(std::time_t when);

// Milliseconds since the system started, wrapping at 2^32.
DWORD GetTickCount();

// Free bytes available on the drive that holds `windowsPath` (its drive letter before a ':'; for a
// POSIX path the file system it lies on; the current drive C otherwise), or -1 when it cannot be
// asked.
std::int64_t GetDriveFreeBytes(const char* windowsPath);

// The largest value Random15 returns. Callers (identifiers, random ids) rely on 0..32767.
constexpr int kRandom15Max = 32767;

// Seeds the generator; the sequence after one seed is always the same.
void SeedRandom15(unsigned int seed);
// Next number of the sequence, 0..32767.
int Random15();
