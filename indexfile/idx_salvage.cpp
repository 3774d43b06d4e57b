// Salvage: a damaged data file read page by page, every leaf entry that can be read re-inserted into
// a fresh file, transaction logs found on the way recorded and replayed into the target's own log
// (so the user can still abort what they describe). No tree link of the damaged file is trusted:
// inner nodes, siblings and the header may all be destroyed.
#include <cstring>
#include <set>
#include <vector>

#include "idx_bracket.h"
#include "idx_byteorder.h"
#include "idx_header.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_maintenance.h"
#include "idx_open.h"
#include "idx_os.h"
#include "idx_page.h"
#include "idx_salvage_leaves.h"
#include "idx_salvage_pages.h"
#include "idx_salvage_records.h"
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
    bool headerGuessed = false;  // the signature was damaged; the values are taken as stored
    IdxHeader header{};
};

// A header whose signature is damaged in a word or two still holds its other values: taken when the
// byte-order word is one of its two forms and most signature words are intact.
bool SignatureMostlyIntact(const IdxHeader& h) {
    int intact = 0;
    for (int i = 0; i < 8; ++i)
        if (h.signature[i] == kIdxSignatureValues[i]) ++intact;
    const bool order = h.byteOrderWord == 1u || h.byteOrderWord == 0x01000000u;
    return order && intact >= 6;
}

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
    const IdxStatus header = IdxReadHeader(&d->block, &d->header);
    d->headerRead = header == IDX_OK;
    if (header == IDX_ERR_SIGNATURE && SignatureMostlyIntact(d->header))
        d->headerRead = d->headerGuessed = true;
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

// The header values a salvaged file takes over from the damaged one; the summary learns whether
// there were any, and how many numbered records the damaged file held.
void TakeHeaderValues(IdxFile* target, const Damaged& d, IdxSalvageSummary* summary) {
    summary->headerLost = d.headerRead ? 0 : 1;
    summary->headerGuessed = d.headerGuessed ? 1 : 0;
    if (!d.headerRead) return;
    summary->recordsCounted = d.header.recordCount;
    target->nextRecordNumber = d.header.nextRecordNumber;
    target->freeRecordNumberCount = d.header.freeRecordNumberCount;
    target->recordCount = d.header.recordCount;
    if (d.header.userDataLength >= 1 && d.header.userDataLength <= kIdxUserDataMax) {
        target->userDataLength = d.header.userDataLength;
        std::memcpy(target->userData, d.header.userData, d.header.userDataLength);
    }
    target->headerDirty = 1;
}

// Numbered records (the record-number interface) the damaged header counts but of which not a
// piece was found: they lay wholly on pages that are lost.
void CountLostRecords(IdxSalvageSummary* summary) {
    const std::uint32_t found = summary->numberedRecovered + summary->numberedSetAside;
    summary->recordsLost = summary->recordsCounted > found ? summary->recordsCounted - found : 0;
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

bool ReadRaw(IdxFile* source, std::int32_t n, std::uint8_t* page) {
    if (n < 0 || IdxReadPage(source, page, n) != IDX_OK) return false;
    IdxNodeToMemory(page, IdxFileOrder(source));
    return true;
}

// The leaves the damaged file's trees still reach: down the leftmost children from each root, then
// along the right siblings, as far as the pages read sound (nothing else of the tree is trusted).
std::set<std::int32_t> LiveLeaves(Damaged* d) {
    std::set<std::int32_t> live;
    if (!d->headerRead) return live;
    IdxFile* source = &d->block;
    std::uint8_t page[kIdxPageSize];
    for (int tree = 0; tree <= kIdxTrees; ++tree) {
        std::int32_t n =
            static_cast<std::int32_t>(tree == 0 ? d->header.rootPage : d->header.treeRoots[tree - 1]);
        const std::uint32_t height = tree == 0 ? d->header.height : d->header.treeHeights[tree - 1];
        if ((tree > 0 && n == 0) || height < 1 || height > static_cast<std::uint32_t>(kIdxMaxLevels))
            continue;
        bool down = true;
        for (int level = static_cast<int>(height) - 1; down && level > 0; --level) {
            down = ReadRaw(source, n, page) && IdxNodeLevel(page) == level;
            if (down) n = IdxNodeLeftmostChild(page);
        }
        while (down && ReadRaw(source, n, page) && IdxNodeLevel(page) == 0 &&
               IdxCheckLeafEntries(source, page) == IDX_OK && live.insert(n).second)
            n = IdxNodeRightSibling(page);
    }
    return live;
}

// Step 3 of a salvage: every page until the file's end (a short read). A page whose read fails
// otherwise is counted as unreadable and the scan goes on, up to the header's page count. Of the
// failures met in the pages read, the first is kept and the scan goes on.
// With `gather` the leaf entries are gathered per record instead of added one by one.
IdxStatus ScanPages(Damaged* d, IdxFile* target, IdxMaintenanceProgress progress, bool recordLogs,
                    IdxSalvageSummary* summary, IdxRecordAssembly* gather = nullptr) {
    const std::set<std::int32_t> live = gather != nullptr ? LiveLeaves(d) : std::set<std::int32_t>{};
    IdxStatus result = IDX_OK;
    IdxFile* source = &d->block;
    IdxSalvagePages pages;
    if (d->headerRead) pages.TakeHeader(d->header);
    IdxSalvageLeaves leaves;
    std::vector<bool> fits;
    std::uint8_t page[kIdxPageSize];
    for (std::int32_t n = 0; n >= 0; ++n) {
        if (progress != nullptr) progress(source, static_cast<std::uint32_t>(n));
        if (source->abortRequest != 0) return source->abortRequest;
        const IdxStatus read = IdxReadPage(source, page, n);
        if (read == IDX_ERR_SHORT_READ) break;  // the file ends here
        if (read != IDX_OK) {
            if (summary->pagesUnreadable++ == 0) summary->firstUnreadable = n;
            // Without a header's page count nothing tells where the file ends: the scan stops here.
            if (!d->headerRead || static_cast<std::uint32_t>(n) + 1 >= d->header.pageCount) break;
            continue;
        }
        IdxNodeToMemory(page, IdxFileOrder(source));
        ++summary->pagesRead;
        const int level = IdxNodeLevel(page);
        const int count = IdxNodeEntryCount(page);
        const bool trusted = level == 0 ? IdxCheckLeafEntries(source, page) == IDX_OK
                                        : level > 0 && count >= 0 && count <= kIdxMaxEntries;
        // A page of no kind (a destroyed page, or one never written) is told apart after the scan.
        if (pages.Note(source, n, page, trusted)) continue;
        if (level == 0) {
            if (!trusted) {
                ++summary->damagedPages;
                if (result == IDX_OK) result = IDX_ERR_DAMAGED_NODE;
                continue;
            }
            ++summary->leafPages;
            // Below the next never-used page every leaf is a tree's (past it, older copies may lie).
            const bool used = !d->headerRead || static_cast<std::uint32_t>(n) < d->header.nextUnusedPage;
            leaves.Note(source, n, page, used, &fits);
            int offset = kIdxNodeHeaderSize;
            for (int i = 0; i < IdxNodeEntryCount(page); ++i) {
                const std::uint8_t* entry = page + offset;
                offset += entry[0] + 1;
                if (entry[kIdxEntryKeyNumber] == kBookkeepingKey) continue;
                if (gather == nullptr && entry[kIdxEntryKeyNumber] == kIdxNumberedKey &&
                    (entry[kIdxEntryTag] & 0x7F) == 0)
                    ++summary->numberedRecovered;
                if (gather != nullptr) {
                    gather->Add(source, entry, live.count(n) != 0, used, fits[static_cast<std::size_t>(i)],
                                summary);
                    continue;
                }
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
    // A file shorter than its header counts: the pages past its end are not there to be read.
    const std::uint32_t reached = summary->pagesRead + summary->pagesUnreadable;
    if (d->headerRead && d->header.pageCount > reached) {
        summary->pagesCounted = d->header.pageCount;
        summary->pagesMissing = d->header.pageCount - reached;
    }
    // Destroyed pages the trees named as leaves held records that are lost: damaged leaf pages.
    const IdxSalvagePages::Tally tally = pages.Count();
    summary->damagedPages += tally.leaves;
    summary->unknownPages += tally.inner;
    summary->undecidedPages += tally.undecided;
    if (tally.leaves != 0 && result == IDX_OK) result = IDX_ERR_DAMAGED_NODE;
    // A leaf in use that repeats another's entries was written over: what it held is lost.
    summary->copiedPages = leaves.CopiedPages();
    summary->damagedPages += summary->copiedPages;
    if (summary->copiedPages != 0 && result == IDX_OK) result = IDX_ERR_DAMAGED_NODE;
    summary->contestedPlaces = leaves.ContestedPlaces();
    // Entry by entry, the first copy of a contested place is the one added; the others are left out.
    if (gather == nullptr) summary->piecesLeftOut = leaves.RivalEntries();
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
    TakeHeaderValues(target, d, summary);
    st = ScanPages(&d, target, progress, true, summary);
    CountLostRecords(summary);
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

namespace {

// The whole-file salvage; with a side-file name, by whole records (idx_salvage_records.h).
IdxStatus SalvageWhole(const char* damagedName, const char* targetName, const char* sideName,
                       const IdxKeyDesc* keys, IdxSalvageSummary* summary, IdxSalvageCutSink sink,
                       void* context) {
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
    TakeHeaderValues(&target, d, summary);
    if (d.headerRead) {
        for (int k = 1; k <= kIdxMaxKeyNumber && st == IDX_OK; ++k) {
            const std::uint8_t tree = d.header.treeMap[k - 1];
            if (tree >= 1 && tree <= kIdxTrees)
                st = IdxAssignTree(&target, static_cast<std::uint32_t>(k), tree);
        }
    }
    if (sideName == nullptr) {
        if (st == IDX_OK) st = ScanPages(&d, &target, nullptr, false, summary);
    } else if (st == IDX_OK) {
        IdxRecordAssembly gathered;
        st = ScanPages(&d, &target, nullptr, false, summary, &gathered);
        IdxFile side;
        std::memset(static_cast<void*>(&side), 0, sizeof side);
        bool sideOpen = false, sideFailed = false;
        IdxStatus sideStatus = IDX_OK;
        const auto openSide = [&]() -> IdxFile* {
            if (!sideOpen && !sideFailed) {
                sideStatus = IdxCreateFile(&side, sideName, 'E', 3, keys);
                sideOpen = sideStatus == IDX_OK;
                sideFailed = !sideOpen;
                if (sideOpen) IdxSetWriteMode(&side, kIdxMode0);
            }
            return sideOpen ? &side : nullptr;
        };
        const IdxStatus placed = gathered.Place(&d.block, &target, openSide, sink, context, summary);
        if (sideOpen) {
            const IdxStatus sideClosed = IdxCloseFile(&side);
            if (placed == IDX_OK && sideClosed != IDX_OK) st = sideClosed;
        }
        if (sideFailed) {
            st = sideStatus == IDX_ERR_FILE_EXISTS ? sideStatus : IDX_ERR_SALVAGE_OPEN_TARGET;
        } else if (placed != IDX_OK) {
            st = placed;
        }
    }
    CountLostRecords(summary);
    const IdxStatus closed = IdxCloseFile(&target);
    CloseDamaged(&d);
    return st != IDX_OK ? st : closed;
}

}  // namespace

IdxStatus IdxSalvageToNewFileWithSummary(const char* damagedName, const char* targetName,
                                         const IdxKeyDesc* keys, IdxSalvageSummary* summary) {
    return SalvageWhole(damagedName, targetName, nullptr, keys, summary, nullptr, nullptr);
}

IdxStatus IdxSalvageToNewFiles(const char* damagedName, const char* targetName, const char* sideName,
                               const IdxKeyDesc* keys, IdxSalvageSummary* summary, IdxSalvageCutSink sink,
                               void* context) {
    return SalvageWhole(damagedName, targetName, sideName, keys, summary, sink, context);
}

IdxStatus IdxSalvageToNewFile(const char* damagedName, const char* targetName, const IdxKeyDesc* keys) {
    return IdxSalvageToNewFileWithSummary(damagedName, targetName, keys, nullptr);
}
