#include "idx_txn_hooks_upper.h"

#include "idx_txn_hooks.h"

IdxStatus IdxTxnBracketBegin(IdxFile*) {
    return 0;
}
IdxStatus IdxTxnBracketBegun(IdxFile*) {
    return 0;
}
IdxStatus IdxTxnBracketEnd(IdxFile*) {
    return 0;
}
IdxStatus IdxTxnLogInsert(IdxFile* file, const std::uint8_t*) {
    (void)IdxTxnActive(file);
    return 0;
}
IdxStatus IdxTxnLogRemove(IdxFile* file, const std::uint8_t*) {
    (void)IdxTxnActive(file);
    return 0;
}
