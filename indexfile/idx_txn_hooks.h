// Hooks through which page input/output tells the transactions facility what happened. Until that
// facility exists they find no transaction and do nothing.
#pragma once

#include <cstdint>

#include "idx_file.h"

// True while a transaction is active on the file.
bool IdxTxnActive(const IdxFile* file);
// A page that is not a log page was written while a transaction is active: log it (step kind 6).
IdxStatus IdxTxnLogPage(IdxFile* file, std::int32_t page);
// A reserved zero page was appended at `page`: give the mirror file the same page.
IdxStatus IdxTxnReservePage(IdxFile* file, std::int32_t page, const std::uint8_t* zeroPage);
