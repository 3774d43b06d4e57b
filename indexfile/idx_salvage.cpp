// Salvage: a damaged data file read page by page, every leaf entry that can be read re-inserted into
// a fresh file, transaction logs found on the way recorded and replayed into the target's own log
// (so the user can still abort what they describe). No tree link of the damaged file is trusted:
// inner nodes, siblings and the header may all be destroyed.
#include <cstring>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_header.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_maintenance.h"
#include "idx_open.h"
#include "idx_os.h"
#include "idx_page.h"
#include "idx_trees.h"
#include "idx_txn_log.h"

namespace {

constexpr std::uint32_t kBookkeepingKey = 55;
constexpr char kReplayKey[] = "TRANSRBLD";

// The damaged file bound to a block of its own, read only, without the open procedure (whose checks
// would refuse it).
struct Damaged {
    IdxFile block;
    bool headerRead = false;
    IdxHeader header{};
};

void ZeroBlock(IdxFile* f) {
    std::memset(static_cast<void*>(f), 0, sizeof *f);
    f->fileHandle = INVALID_HANDLE_VALUE;
}

std::uint32_t ByteOrderWord(int byteOrder) {
    return byteOrder == 2 ? 0x01000000u : 1u;  // byte 8 is what the conversions look at
}

IdxStatus OpenDamaged(const char* name, int byteOrder, Damaged* d) {
    ZeroBlock(&d->block);
    IdxOsOpenExclusive(&d->block, name, 1);
    if (d->block.fileHandle == INVALID_HANDLE_VALUE) return IDX_ERR_SALVAGE_OPEN_SOURCE;
    IdxSetState(&d->block, 'O');
    d->block.shareMode = 'E';
    d->block.accessMode = 1;
    d->block.byteOrderWord = ByteOrderWord(byteOrder);
    d->block.pageCount = 0x7FFFFFFFu;  // the scan ends where reading ends
    d->headerRead = IdxReadHeader(&d->block, &d->header) == IDX_OK;
    if (d->headerRead) {
        std::memcpy(d->block.keyTypes, d->header.keyTypes, sizeof d->block.keyTypes);
        d->block.nextUnusedPage = d->header.nextUnusedPage;
    }
    d->block.byteOrderWord = ByteOrderWord(byteOrder);  // the argument decides, not the damaged word
    return IDX_OK;
}

void CloseDamaged(Damaged* d) {
    if (d->block.fileHandle != INVALID_HANDLE_VALUE) IdxOsClose(&d->block);
    IdxSetState(&d->block, 'C');
}

// The header values a salvaged file takes over from the damaged one.
void TakeHeaderValues(IdxFile* target, const Damaged& d) {
    if (!d.headerRead) return;
    target->nextRecordNumber = d.header.nextRecordNumber;
    target->freeRecordNumberCount = d.header.freeRecordNumberCount;
    target->recordCount = d.header.recordCount;
    if (d.header.userDataLength >= 1 && d.header.userDataLength <= kIdxUserDataMax) {
        target->userDataLength = d.header.userDataLength;
        std::memcpy(target->userData, d.header.userData, d.header.userDataLength);
    }
    target->headerDirty = 1;
}

bool HasRealSteps(const IdxFile* file, const std::uint8_t* page, std::uint16_t* firstSequence) {
    int offsets[kIdxMaxEntries];
    const int count = IdxStepOffsets(page, IdxFileOrder(file), offsets);
    if (count <= 0) return false;
    IdxStep step;
    IdxDecodeStep(page, offsets[0], IdxFileOrder(file), &step);
    *firstSequence = step.sequence;
    return step.beginCounter != 0;
}

// Step 3 of a salvage: every page until a read fails. The first failure is kept, the scan goes on.
IdxStatus ScanPages(Damaged* d, IdxFile* target, IdxMaintenanceProgress progress, bool recordLogs,
                    IdxSalvageSummary* summary) {
    IdxStatus result = IDX_OK;
    IdxFile* source = &d->block;
    std::uint8_t page[kIdxPageSize];
    for (std::int32_t n = 0; n >= 0; ++n) {
        if (progress != nullptr) progress(source, static_cast<std::uint32_t>(n));
        if (source->abortRequest != 0) return source->abortRequest;
        if (IdxReadPage(source, page, n) != IDX_OK) break;
        IdxNodeToMemory(page, IdxFileOrder(source));
        ++summary->pagesRead;
        const int level = IdxNodeLevel(page);
        if (level == 0) {
            if (IdxCheckLeafEntries(source, page) != IDX_OK) {
                ++summary->damagedPages;
                if (result == IDX_OK) result = IDX_ERR_DAMAGED_NODE;
                continue;
            }
            ++summary->leafPages;
            int offset = kIdxNodeHeaderSize;
            for (int i = 0; i < IdxNodeEntryCount(page); ++i) {
                const std::uint8_t* entry = page + offset;
                offset += entry[0] + 1;
                if (entry[kIdxEntryKeyNumber] == kBookkeepingKey) continue;
                const IdxStatus st = IdxInsertRawEntry(target, source, entry);
                if (st == 1) {
                    ++summary->duplicatesSkipped;
                } else if (st == IDX_OK) {
                    ++summary->entriesRecovered;
                } else if (result == IDX_OK) {
                    result = st;
                }
            }
        } else if (recordLogs && (level == kIdxLevelLogFirst || level == kIdxLevelLogFurther)) {
            std::uint16_t first = 0;
            if (!HasRealSteps(source, page, &first)) continue;
            ++summary->logPages;
            std::uint8_t record[4];
            IdxPutI32(record, n);
            if (IdxAddKey(target, kBookkeepingKey, kReplayKey, first, record, 4) != IDX_OK &&
                result == IDX_OK)
                result = IDX_ERR_TXN_BAD_STEP;
        }
    }
    return result;
}

// Step 4: the recorded log pages, in the order of their first steps, into a kind-3 transaction.
IdxStatus ReplayLogs(Damaged* d, IdxFile* target) {
    std::uint8_t record[4];
    if (IdxFindKey(target, kBookkeepingKey, kReplayKey, 0, record, 4) != IDX_FOUND_OTHER_POSITION)
        return IDX_OK;  // nothing recorded
    if (IdxSetWriteMode(target, kIdxMode4) != IDX_OK) return IDX_ERR_TXN_BAD_STEP;
    if (IdxFindKey(target, kBookkeepingKey, kReplayKey, 0, record, 4) != IDX_FOUND_OTHER_POSITION)
        return IDX_ERR_SEEK;
    if (IdxBeginTransaction(target, 3, nullptr) != IDX_OK) return IDX_ERR_TXN_BAD_STEP;
    IdxFile* source = &d->block;
    const std::uint8_t order = IdxFileOrder(source);
    std::uint16_t expected = 1;
    for (std::uint32_t pages = 0;; ++pages) {
        if (pages > 0) {
            if (IdxNextKey(target, kBookkeepingKey, record, 4) != IDX_OK) break;
            if (std::strcmp(static_cast<const char*>(target->keyValue), kReplayKey) != 0) return IDX_ERR_SEEK;
        }
        std::uint8_t page[kIdxPageSize];
        if (IdxReadPage(source, page, IdxGetI32(record)) != IDX_OK) return IDX_ERR_TXN_BAD_STEP;
        IdxNodeToMemory(page, order);
        int offsets[kIdxMaxEntries];
        const int count = IdxStepOffsets(page, order, offsets);
        if (count < 0) return IDX_ERR_TXN_BAD_STEP;
        for (int i = 0; i < count; ++i) {
            IdxStep step;
            IdxDecodeStep(page, offsets[i], order, &step);
            if (step.sequence != expected) return IDX_ERR_TXN_BAD_STEP;
            expected = static_cast<std::uint16_t>(expected + 1);
            std::uint8_t data[256];
            data[0] = step.length;
            std::memcpy(data + 1, step.data, step.length);
            if (IdxLogStep(target, step.kind, data) != IDX_OK) return IDX_ERR_TXN_BAD_STEP;
        }
    }
    return IDX_OK;
}

IdxStatus Salvage(const char* damagedName, IdxFile* target, int byteOrder, IdxMaintenanceProgress progress,
                  IdxSalvageSummary* summary) {
    IdxSalvageSummary ignored{};
    if (summary == nullptr) summary = &ignored;
    *summary = {};
    if (IdxCheckOpen(target) != 'O') return IDX_ERR_NOT_OPEN;
    IdxSetWriteMode(target, kIdxMode0);
    if (byteOrder < 1 || byteOrder > 3) return IDX_ERR_BAD_BYTE_ORDER;
    Damaged d;
    IdxStatus st = OpenDamaged(damagedName, byteOrder, &d);
    if (st != IDX_OK) return st;
    TakeHeaderValues(target, d);
    st = ScanPages(&d, target, progress, true, summary);
    if (d.block.abortRequest == 0) {
        const IdxStatus replay = ReplayLogs(&d, target);
        if (st == IDX_OK) st = replay;
    }
    const IdxStatus closed = IdxCloseFile(target);
    CloseDamaged(&d);
    return st != IDX_OK ? st : closed;
}

}  // namespace

IdxStatus IdxSalvage(const char* damagedName, IdxFile* target, int byteOrder,
                     IdxMaintenanceProgress progress) {
    return Salvage(damagedName, target, byteOrder, progress, nullptr);
}

IdxStatus IdxSalvage(const char* damagedName, IdxFile* target, int byteOrder) {
    return Salvage(damagedName, target, byteOrder, nullptr, nullptr);
}

IdxStatus IdxSalvageToNewFileWithSummary(const char* damagedName, const char* targetName,
                                         const IdxKeyDesc* keys, IdxSalvageSummary* summary) {
    IdxSalvageSummary ignored{};
    if (summary == nullptr) summary = &ignored;
    *summary = {};
    Damaged d;
    IdxStatus st = OpenDamaged(damagedName, 1, &d);
    if (st != IDX_OK) return st;
    // The damaged file's own byte order, when its header says so.
    if (d.headerRead && (d.header.byteOrderWord & 0xFFu) != 1) {
        CloseDamaged(&d);
        st = OpenDamaged(damagedName, 2, &d);
        if (st != IDX_OK) return st;
    }
    IdxKeyDesc built[kIdxMaxKeyDescs + 1] = {};
    if (keys == nullptr) {
        int n = 0;
        for (int k = 1; k <= 54; ++k) {
            const std::uint8_t type =
                d.headerRead ? static_cast<std::uint8_t>(d.header.keyTypes[k] & 0x1F) : 0;
            built[n++] = {static_cast<std::uint8_t>(k),
                          static_cast<std::uint8_t>(type <= kIdxKeyMaxType ? type : 0), nullptr};
        }
        keys = built;
    }
    IdxFile target;
    std::memset(static_cast<void*>(&target), 0, sizeof target);
    // Salvaged files are written in machine order (byte order 3) whatever the damaged file used.
    st = IdxCreateFile(&target, targetName, 'E', 3, keys);
    if (st != IDX_OK) {
        CloseDamaged(&d);
        return st == IDX_ERR_FILE_EXISTS ? st : IDX_ERR_SALVAGE_OPEN_TARGET;
    }
    IdxSetWriteMode(&target, kIdxMode0);
    TakeHeaderValues(&target, d);
    if (d.headerRead) {
        for (int k = 1; k <= kIdxMaxKeyNumber && st == IDX_OK; ++k) {
            const std::uint8_t tree = d.header.treeMap[k - 1];
            if (tree >= 1 && tree <= kIdxTrees)
                st = IdxAssignTree(&target, static_cast<std::uint32_t>(k), tree);
        }
    }
    if (st == IDX_OK) st = ScanPages(&d, &target, nullptr, false, summary);
    const IdxStatus closed = IdxCloseFile(&target);
    CloseDamaged(&d);
    return st != IDX_OK ? st : closed;
}

IdxStatus IdxSalvageToNewFile(const char* damagedName, const char* targetName, const IdxKeyDesc* keys) {
    return IdxSalvageToNewFileWithSummary(damagedName, targetName, keys, nullptr);
}
