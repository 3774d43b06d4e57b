// Open, create and close: binding a control block to a data file and releasing it again.
//
// Share modes: 'E' exclusive; 'D' shared, other openers may only read; any other value shared
// read-write. Access modes: 1 read-only, 2 read-write. Byte orders of create: 1 little-endian,
// 2 big-endian, 3 the machine's own (little-endian here); others give -32.
//
// A key descriptor is a list of IdxKeyDesc ending at key number 0 or after 59 entries; it lives in the
// caller's memory (never on disk), and the segment tables it names must live while the file is open.
#pragma once

#include <cstdint>

#include "idx_file.h"

struct IdxKeyDesc {
    std::uint8_t keyNumber;        // 1..54; 0 ends the list
    std::uint8_t keyType;          // IdxKeyType
    const std::uint8_t* segments;  // compound-key segment table, or nothing
};

constexpr int kIdxMaxKeyDescs = 59;

IdxStatus IdxOpenWithBuffer(IdxFile* file, const char* name, std::uint8_t* recordBuffer,
                            std::uint32_t bufferSize, int share, int access, const IdxKeyDesc* keys);
IdxStatus IdxCreateWithBuffer(IdxFile* file, const char* name, std::uint8_t* recordBuffer,
                              std::uint32_t bufferSize, int share, int byteOrder, const IdxKeyDesc* keys);
IdxStatus IdxClose(IdxFile* file);

IdxStatus IdxOpenWithKeys(IdxFile* file, const char* name, int share, int access, const IdxKeyDesc* keys);
IdxStatus IdxOpenFile(IdxFile* file, const char* name, int share, int access);
IdxStatus IdxCreateFile(IdxFile* file, const char* name, int share, int byteOrder, const IdxKeyDesc* keys);
// Writes everything back and closes. A read-write close of a file in write mode 4 whose update failed
// (the in-update marker is set, or writing fails now) still releases the handle, the cached pages
// (without writing them) and the cursors, and returns the failure; the marker stays on disk so the
// next open reports the interrupted update. Other failed closes leave the file open. A write bracket
// the caller left open is ended by the close, with the end work of an outermost bracket.
IdxStatus IdxCloseFile(IdxFile* file);
