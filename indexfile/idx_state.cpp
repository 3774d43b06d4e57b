// Control-block state: guard bytes, open check, the engine-wide last status.
#include "idx_file.h"

IdxStatus IdxLastStatus = 0;

// The eight guard bytes are written together with the state; IdxCheckOpen reports 'O' only when
// all eight match and the state is 'O'.
void IdxSetState(IdxFile* file, std::uint8_t state) {
    file->guardV = 'V';
    file->guardA1 = 'A';
    file->guardL = 'L';
    file->guardI = 'I';
    file->guardD = 'D';
    file->guardA2 = 'A';
    file->guardT = 'T';
    file->guardE = 'E';
    file->state = state;
}

// The page is kept alongside the status, so the caller can learn which node was found damaged.
IdxStatus IdxReportDamage(IdxFile* file, std::int32_t page) {
    file->status = IDX_ERR_DAMAGED_NODE;
    file->damagedPage = page;
    return IDX_ERR_DAMAGED_NODE;
}

char IdxCheckOpen(const IdxFile* file) {
    if (file == nullptr) return 'I';
    const bool guards = file->guardV == 'V' && file->guardA1 == 'A' && file->guardL == 'L' &&
                        file->guardI == 'I' && file->guardD == 'D' && file->guardA2 == 'A' &&
                        file->guardT == 'T' && file->guardE == 'E';
    if (guards && file->state == 'O') return 'O';
    // 'C' depends on the state byte alone, not on the guards; anything else, a null block
    // included, is 'I'.
    if (file->state == 'C') return 'C';
    return 'I';
}
