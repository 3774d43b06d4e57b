// Status codes of the expense library and the open flags of a data file.
//
// The library's own codes lie in the engine's status range (engine codes: idx_file.h), so every
// failure, the engine's or the library's, travels as one code to CDbDataFile::ReportError, which
// decides what it raises:
//
//   code                          name                     raised by ReportError
//   ---------------------------   ----------------------   -----------------------------------------
//   -1004, -1006, -1007, -1008    (-1008 DB_ERR_LOW_DISK)  nothing: these only note a condition
//   -34, -1000, -1001             DB_ERR_NO_MEMORY         CMemoryException
//   -1, -4, -5, -8, -9,           DB_ERR_OLD_VERSION,      CFileException, cause = the code,
//   -1002, -1003                  DB_ERR_NEW_VERSION       system error -1
//   every other code              e.g. -2, -3, -20, -21,   the library's one CIndexException
//                                 1, 2, 12211, -1009, -1010
#pragma once

enum : int {
    DB_ERR_NO_MEMORY = -1001,        // no memory for a 1024-byte buffer
    DB_ERR_OLD_VERSION = -1002,      // the file's major version is below 3
    DB_ERR_NEW_VERSION = -1003,      // the file's major version is above 3
    DB_ERR_LOW_DISK = -1008,         // less than kDbLowDiskBytes free on the file's drive
    DB_ERR_BAD_PASSWORD = -1009,     // a password that the file header cannot hold (too long)
    DB_ERR_REFERENCE_CYCLE = -1010,  // the parent links of a damaged file run in a circle
    DB_ERR_INVALID_RECORD = 12211,   // CDbObject::Validate of a record whose valid flag is 0
};

// Free space below which an open notes DB_ERR_LOW_DISK (the open goes on regardless).
constexpr long long kDbLowDiskBytes = 0x40000;

// Open flags of CDbDataFile::Open and CDbDatabase::Open. Every open of the library passes 0.
enum : unsigned {
    DB_OPEN_CREATE = 0x1,       // create the data file when it does not exist
    DB_OPEN_ANY_VERSION = 0x2,  // accept a file whose major version is below 3
};

// Major version of the data files this library reads and writes.
constexpr int kDbMajorVersion = 3;
