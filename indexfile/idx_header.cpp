// The header record between the file and the control block.
#include "idx_header.h"

#include <cstring>

#include "idx_byteorder.h"
#include "idx_os.h"
#include "idx_upper_calls.h"

namespace {

// Stores the status in IdxLastStatus and returns it unchanged, so every exit of the functions
// below leaves its result where callers can query it afterwards.
IdxStatus Finish(IdxStatus status) {
    IdxLastStatus = status;
    return status;
}

}  // namespace

// Takes the record's byte order from its own image, so it can read a file whose order the block
// does not yet know.
IdxStatus IdxReadHeader(IdxFile* file, IdxHeader* record) {
    if (IdxOsSeek(file, 0, 0, 0) != IDX_OK) return Finish(IDX_ERR_SEEK);
    std::uint8_t image[kIdxHeaderRecordSize];
    const IdxStatus read = IdxOsRead(file, image, sizeof image);
    if (read != IDX_OK) return Finish(read);
    IdxHeaderFromFileImage(image, record);
    // The signature is checked only after conversion, so on -5 the record already holds every
    // converted field for the caller to inspect.
    return Finish(IdxHeaderSignatureOk(record) ? IDX_OK : IDX_ERR_SIGNATURE);
}

IdxStatus IdxWriteHeaderRecord(IdxFile* file, const IdxHeader* record) {
    // The block's byte order decides the conversion; bytes 8..11 are written as the record holds them.
    std::uint8_t image[kIdxHeaderRecordSize];
    IdxHeaderEncode(record, image);
    // Converts the encoded image in place, using the order of the block's byte-order word rather
    // than any value held in the record.
    IdxHeaderToFile(image, IdxFileOrder(file));
    if (IdxOsSeek(file, 0, 0, 0) != IDX_OK) return Finish(IDX_ERR_SEEK);
    return Finish(IdxOsWrite(file, image, sizeof image));
}

void IdxLoadHeader(IdxFile* file, const IdxHeader* h) {
    file->changeCounter = h->changeCounter;
    file->byteOrderWord = h->byteOrderWord;
    file->rootPage = h->rootPage;
    file->height = h->height;
    file->nextUnusedPage = h->nextUnusedPage;
    file->nextRecordNumber = h->nextRecordNumber;
    file->pageCount = h->pageCount;
    file->freeListHead = h->freeListHead;
    file->freeRecordNumberCount = h->freeRecordNumberCount;
    file->recordCount = h->recordCount;
    file->transactionLogHead = h->transactionLogHead;
    file->keptLogHead = h->keptLogHead;
    // Zeroing first means a shorter or rejected user-data length leaves no bytes from an earlier
    // load; for example, a length of 0 or 101 gives an all-zero area and length 0.
    std::memset(file->userData, 0, sizeof file->userData);
    if (h->userDataLength >= 1 && h->userDataLength <= kIdxUserDataMax) {
        file->userDataLength = h->userDataLength;
        std::memcpy(file->userData, h->userData, h->userDataLength);
    } else {
        file->userDataLength = 0;
    }
    std::memcpy(file->keyTypes, h->keyTypes, sizeof file->keyTypes);
    std::memcpy(file->treeMap, h->treeMap, sizeof file->treeMap);
    std::memcpy(file->treeHeights, h->treeHeights, sizeof file->treeHeights);
    std::memcpy(file->treeRoots, h->treeRoots, sizeof file->treeRoots);
    file->headerDirty = 0;
}

void IdxStoreHeader(const IdxFile* file, IdxHeader* h) {
    // Clearing the whole record keeps the reserved areas and the user-data bytes past the length
    // at zero, so the written image depends only on the block.
    std::memset(h, 0, sizeof *h);
    h->changeCounter = file->changeCounter;
    for (int i = 0; i < 8; ++i) h->signature[i] = kIdxSignatureValues[i];
    h->byteOrderWord = file->byteOrderWord;
    h->rootPage = file->rootPage;
    h->height = file->height;
    h->nextUnusedPage = file->nextUnusedPage;
    h->nextRecordNumber = file->nextRecordNumber;
    h->pageCount = file->pageCount;
    h->freeListHead = file->freeListHead;
    h->freeRecordNumberCount = file->freeRecordNumberCount;
    h->recordCount = file->recordCount;
    h->userDataLength = file->userDataLength;
    // The length field is copied as is, but bytes are copied only for a length of 1..100.
    if (file->userDataLength >= 1 && file->userDataLength <= kIdxUserDataMax)
        std::memcpy(h->userData, file->userData, file->userDataLength);
    std::memcpy(h->keyTypes, file->keyTypes, sizeof h->keyTypes);
    std::memcpy(h->treeMap, file->treeMap, sizeof h->treeMap);
    std::memcpy(h->treeHeights, file->treeHeights, sizeof h->treeHeights);
    std::memcpy(h->treeRoots, file->treeRoots, sizeof h->treeRoots);
    h->transactionLogHead = file->transactionLogHead;
    h->keptLogHead = file->keptLogHead;
}

IdxStatus IdxWriteHeader(IdxFile* file) {
    // When the marker step fails, nothing is written and header dirty keeps its value.
    const IdxStatus marker = IdxMarkerStep(file);
    if (marker != IDX_OK) return Finish(marker);
    // IdxReadChangeCounter returns 0 on a failed seek or read, so a stored counter of 0 could not
    // be told apart from a failure.
    if (file->changeCounter == 0) file->changeCounter = 1;
    IdxHeader record;
    IdxStoreHeader(file, &record);
    const IdxStatus status = IdxWriteHeaderRecord(file, &record);
    // Header dirty is cleared only when the write succeeded; a failed write leaves it set.
    if (status == IDX_OK) file->headerDirty = 0;
    return status;
}

std::uint32_t IdxReadChangeCounter(IdxFile* file) {
    // Reads only the first four bytes of the record, not the whole 621-byte header.
    if (IdxOsSeek(file, 0, 0, 0) != IDX_OK) {
        Finish(IDX_ERR_SEEK);
        return 0;
    }
    std::uint8_t bytes[4];
    const IdxStatus read = IdxOsRead(file, bytes, sizeof bytes);
    // Records the outcome of the read in IdxLastStatus whether it succeeded or failed.
    Finish(read);
    if (read != IDX_OK) return 0;
    // Uses the block's byte order, unlike IdxReadHeader, which uses the record's own byte 8.
    return IdxLoadU32(bytes, IdxFileOrder(file));
}

IdxStatus IdxReloadHeader(IdxFile* file) {
    // With exclusive sharing the block's copy is used as it stands, and no read is made.
    if (file->shareMode == 'E') return IDX_OK;
    IdxHeader record;
    const IdxStatus status = IdxReadHeader(file, &record);
    // The block is overwritten only on success, so a signature or read failure leaves it
    // unchanged.
    if (status == IDX_OK) IdxLoadHeader(file, &record);
    return status;
}
