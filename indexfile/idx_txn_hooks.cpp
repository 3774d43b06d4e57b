// Transaction hooks of page input/output: page writes are logged (step kind 6) and reserved pages
// handed to the mirror while a transaction is active.
#include "idx_txn_hooks.h"

#include "idx_byteorder.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_txn_log.h"

namespace {

IdxStatus LogPageStep(IdxFile* file, std::int32_t page) {
    std::uint8_t data[5];
    data[0] = 4;
    IdxStoreU32(data + 1, static_cast<std::uint32_t>(page), IdxFileOrder(file));
    return IdxLogStep(file, kIdxStepPageWritten, data);
}

}  // namespace

bool IdxTxnActive(const IdxFile* file) {
    return file->transaction.kind != 0 && file->transaction.currentLogPage >= 0;
}

IdxStatus IdxTxnLogPage(IdxFile* file, std::int32_t page) {
    if (!IdxTxnActive(file)) return IDX_OK;
    return LogPageStep(file, page);
}

IdxStatus IdxTxnReservePage(IdxFile* file, std::int32_t page, const std::uint8_t* zeroPage) {
    IdxFile* mirror = file->transaction.mirror;
    const int kind = file->transaction.kind;
    if (mirror == nullptr || (kind != 1 && kind != 2)) return IDX_OK;
    // Straight to the mirror's file: its own bracket (and marker) belongs to the mirror commit.
    if (IdxOsSeek(mirror, IdxPageOffset(page), 0, 0) != IDX_OK) return IDX_ERR_SEEK;
    const IdxStatus st = IdxOsWrite(mirror, zeroPage, kIdxPageSize);
    if (st == IDX_OK && static_cast<std::uint32_t>(page) >= mirror->pageCount)
        mirror->pageCount = static_cast<std::uint32_t>(page) + 1;
    return st;
}
