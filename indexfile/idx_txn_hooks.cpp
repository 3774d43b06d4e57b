// Transaction hooks of page input/output: no transaction facility is attached yet, so none is ever
// active and nothing is logged or mirrored.
#include "idx_txn_hooks.h"

bool IdxTxnActive(const IdxFile*) {
    return false;
}

IdxStatus IdxTxnLogPage(IdxFile*, std::int32_t) {
    return 0;
}

IdxStatus IdxTxnReservePage(IdxFile*, std::int32_t, const std::uint8_t*) {
    return 0;
}
