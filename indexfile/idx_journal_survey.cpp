// The roll-back's survey of a journal: which records it writes back, and whether the journal can
// roll the file back at all (idx_journal.h has the layout, indexfile.h the rule).
#include <cstring>

#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_header.h"
#include "idx_journal.h"
#include "idx_layout.h"
#include "idx_os.h"
#include "idx_page.h"

#include "hhs/crc32.h"

namespace {

// A power cut keeps or loses a write in whole sectors of at least this size.
constexpr std::uint32_t kSectorSize = 512;

// The header block's layout: with check values and index, with check values, neither, or damaged.
enum class Layout { kIndexed, kChecked, kUnchecked, kDamaged };

Layout LayoutOf(const std::uint8_t* block) {
    const std::uint32_t layout = IdxGetU32(block + kIdxJournalHeaderLayout);
    const std::uint32_t check = IdxGetU32(block + kIdxJournalHeaderCheck);
    if (layout == 0 && check == 0) return Layout::kUnchecked;
    if (check != IdxJournalHeaderCheck(block)) return Layout::kDamaged;
    if (layout == kIdxJournalIndexed) return Layout::kIndexed;
    if (layout == kIdxJournalChecked) return Layout::kChecked;
    return Layout::kDamaged;
}

// A page the roll-back may write back: the checks a journal record's node must pass.
bool Plausible(const std::uint8_t* node) {
    const int free = IdxNodeFreeBytes(node), count = IdxNodeEntryCount(node);
    const std::int32_t right = IdxNodeRightSibling(node), left = IdxNodeLeftSibling(node);
    if (free < 0 || free > kIdxEntryAreaSize || count < 0 || count > kIdxMaxEntries) return false;
    if (right < -1 || left < -1) return false;
    return !(right == left && right != kIdxNoPage);
}

bool PlausibleImage(const std::uint8_t* record, std::uint8_t order) {
    std::uint8_t node[kIdxPageSize];
    std::memcpy(node, record + kIdxJournalTagSize, kIdxPageSize);
    IdxNodeToMemory(node, order);
    return Plausible(node);
}

// What the survey knows of the journal it reads.
struct Reading {
    IdxFile* file;
    IdxFile* journal;
    Layout layout;
    std::uint32_t stamp;
    std::uint32_t neverUsedFrom;  // the data file's next never-used page as the update began
    std::uint8_t order;
};

// One record as read: `got` bytes of it (fewer at a journal that ends inside it).
struct Record {
    std::uint8_t bytes[kIdxJournalRecordSize];
    std::uint32_t got = 0;
    std::uint32_t r = 0;
    bool Whole() const {
        return got == kIdxJournalRecordSize &&
               IdxGetU32(bytes + kIdxJournalTagCheck) == IdxJournalRecordCheck(bytes);
    }
    std::uint32_t Stamp() const { return IdxGetU32(bytes + kIdxJournalTagStamp); }
    std::int32_t Page() const { return IdxGetI32(bytes + kIdxJournalTagPage); }
};

IdxStatus Read(const Reading& at, std::uint32_t r, Record* record) {
    record->r = r;
    const std::int64_t offset = kIdxHeaderBlockSize + static_cast<std::int64_t>(r) * kIdxJournalRecordSize;
    return IdxOsReadAtMost(at.journal, offset, record->bytes, kIdxJournalRecordSize, &record->got);
}

std::uint32_t IndexWord(const Reading& at, std::uint32_t r) {
    return at.layout == Layout::kIndexed ? r : 0;
}

// The tag record r was written with, as far as the survey knows it without reading: its index,
// the zero link and the bracket's stamp; the page number and dirty flag as the record holds them.
void ExpectedTag(const Reading& at, const Record& record, std::uint8_t tag[kIdxJournalTagSize]) {
    std::memcpy(tag, record.bytes, kIdxJournalTagSize);
    IdxPutU32(tag + kIdxJournalTagIndex, IndexWord(at, record.r));
    IdxPutU32(tag + kIdxJournalTagLink, 0);
    IdxPutU32(tag + kIdxJournalTagStamp, at.stamp);
}

// Whether the record's tag is as it was written: the bracket's stamp, its index and zero link, a
// page the update may have journaled, and all of it in one sector of the journal (a sector is kept
// or lost whole, so the check value beside them is the one written).
bool TagIntact(const Reading& at, const Record& record) {
    if (record.got < static_cast<std::uint32_t>(kIdxJournalTagSize)) return false;
    const std::uint64_t start =
        kIdxHeaderBlockSize + static_cast<std::uint64_t>(record.r) * kIdxJournalRecordSize;
    if (start % kSectorSize + kIdxJournalTagSize > kSectorSize) return false;
    const std::int32_t page = record.Page();
    return record.Stamp() == at.stamp &&
           IdxGetU32(record.bytes + kIdxJournalTagIndex) == IndexWord(at, record.r) &&
           IdxGetU32(record.bytes + kIdxJournalTagLink) == 0 && page >= 0 &&
           static_cast<std::uint32_t>(page) < at.neverUsedFrom;
}

// What the data file's page of a record left out of the roll-back says about the update; a page
// that cannot be read says nothing, and is no answer either.
enum class PageState { kUnchanged, kWritten, kUntold, kUnreadable };

// A page that cannot be read leaves the read's status in `*readFailure`.
PageState PageOf(const Reading& at, const Record& record, IdxStatus* readFailure) {
    const std::int32_t page = record.Page();
    const bool inRange = record.got >= static_cast<std::uint32_t>(kIdxJournalTagSize) && page >= 0 &&
                         static_cast<std::uint32_t>(page) < at.neverUsedFrom;
    if (record.Whole()) {
        // Pages from the never-used ones on are zeroed by the roll-back whatever they hold.
        if (!inRange) return PageState::kUnchanged;
        std::uint8_t now[kIdxPageSize];
        if ((*readFailure = IdxReadPage(at.file, now, page)) != IDX_OK) return PageState::kUnreadable;
        return std::memcmp(now, record.bytes + kIdxJournalTagSize, kIdxPageSize) == 0 ? PageState::kUnchanged
                                                                                      : PageState::kWritten;
    }
    if (!inRange) return PageState::kUntold;
    std::uint8_t now[kIdxPageSize];
    if ((*readFailure = IdxReadPage(at.file, now, page)) != IDX_OK) return PageState::kUnreadable;
    std::uint8_t tag[kIdxJournalTagSize];
    ExpectedTag(at, record, tag);
    const std::uint32_t written = IdxGetU32(record.bytes + kIdxJournalTagCheck);
    const std::uint32_t overTag =
        hhs::Crc32(tag + kIdxJournalTagIndex, kIdxJournalTagSize - kIdxJournalTagIndex);
    // The check value was made over the page as it is now: the update never wrote it.
    if (hhs::Crc32(now, kIdxPageSize, overTag) == written) return PageState::kUnchanged;
    // The check value was made over the record's own image, only its stamp or zero words damaged:
    // the record was whole, and the page no longer holds that image.
    if (record.got == kIdxJournalRecordSize &&
        hhs::Crc32(record.bytes + kIdxJournalTagSize, kIdxPageSize, overTag) == written)
        return PageState::kWritten;
    // The tag reached the disk as written, so its check value is the one made over the image the
    // record held; the page holds another.
    if (TagIntact(at, record)) return PageState::kWritten;
    return PageState::kUntold;
}

}  // namespace

std::uint32_t IdxJournalRecordCheck(const std::uint8_t* record) {
    return hhs::Crc32(record + kIdxJournalTagCheck + 4, kIdxJournalRecordSize - 4);
}

std::uint32_t IdxJournalHeaderCheck(const std::uint8_t* block) {
    const std::uint32_t header = hhs::Crc32(block, kIdxHeaderRecordSize);
    return hhs::Crc32(block + kIdxJournalHeaderLayout, 4, header);
}

IdxStatus IdxSurveyJournal(IdxFile* file, IdxFile* journal, IdxJournalSurvey* survey) {
    *survey = IdxJournalSurvey{};
    if (IdxCheckOpen(file) != 'O' || journal == nullptr || IdxCheckOpen(journal) != 'O')
        return IDX_ERR_NOT_OPEN;
    std::uint8_t block[kIdxHeaderBlockSize];
    IdxStatus st = IdxOsReadAt(journal, 0, block, sizeof block);
    if (st != IDX_OK) return st;
    IdxHeader header;
    IdxHeaderFromFileImage(block, &header);
    const Reading at{file,
                     journal,
                     LayoutOf(block),
                     header.changeCounter,
                     header.nextUnusedPage,
                     static_cast<std::uint8_t>(header.byteOrderWord & 0xFFu)};
    if (at.layout == Layout::kDamaged) {
        survey->headerDamaged = true;
        return IDX_ERR_JOURNAL_DAMAGED;
    }
    std::uint8_t now[kIdxHeaderRecordSize];
    if (IdxOsReadAt(file, 0, now, sizeof now) == IDX_OK) {
        IdxHeader rolledBack = header;
        rolledBack.changeCounter = header.changeCounter - 1;
        std::uint8_t written[kIdxHeaderBlockSize] = {};
        IdxHeaderToFileImage(&rolledBack, written);
        survey->headerInPlace = std::memcmp(now, written, sizeof now) == 0;
    }
    survey->checked = at.layout != Layout::kUnchecked;
    survey->indexed = at.layout == Layout::kIndexed;
    Record record;
    std::uint32_t r = 0;
    // A read of the journal that fails is no end of it: the survey fails with it, so no roll-back
    // writes back fewer records than the journal holds and then clears the marker.
    IdxStatus read = IDX_OK;
    if (!survey->checked) {
        // Records of an older bracket carry an older stamp; a read past the end stops the count.
        for (; (read = Read(at, r, &record)) == IDX_OK && record.got == kIdxJournalRecordSize; ++r)
            if (record.Stamp() != at.stamp || !PlausibleImage(record.bytes, at.order)) break;
        survey->records = r;
        return read;
    }
    // The check value first: a whole record of another stamp ends the journal; a whole record of
    // this one is written back, unless its index says it lies at another record's place. Its image
    // is the page as the update found it, so it needs no node check.
    for (; (read = Read(at, r, &record)) == IDX_OK && record.got != 0; ++r) {
        if (!record.Whole()) break;
        if (record.Stamp() != at.stamp) break;
        if (IdxGetU32(record.bytes + kIdxJournalTagIndex) != IndexWord(at, r)) {
            survey->records = r;
            survey->misplacedRecord = static_cast<std::int32_t>(r);
            return IDX_ERR_JOURNAL_DAMAGED;
        }
        // Only counted for the repairer: the roll-back writes this page back whatever it holds.
        IdxStatus unread = IDX_OK;
        if (PageOf(at, record, &unread) == PageState::kUnchanged) ++survey->inPlace;
    }
    survey->records = r;
    if (read != IDX_OK) return read;
    if (record.got == 0 || (record.Whole() && record.Stamp() != at.stamp)) return IDX_OK;
    survey->failedRecord = static_cast<std::int32_t>(r);
    // Nothing from the failed record on is written back: each of their pages must still hold what
    // the record says it held, or that record, and so the failed one, had reached the disk.
    for (; (read = Read(at, r, &record)) == IDX_OK && record.got != 0; ++r) {
        if (record.Whole() && record.Stamp() != at.stamp) break;  // the journal's end
        IdxStatus unread = IDX_OK;
        const PageState state = PageOf(at, record, &unread);
        // Without the page the record cannot be judged, and a roll-back that went ahead could
        // write back only part of an update whose records all reached the disk.
        if (state == PageState::kUnreadable) return unread;
        if (state == PageState::kWritten) {
            survey->writtenAfter = static_cast<std::int32_t>(r);
            return IDX_ERR_JOURNAL_DAMAGED;
        }
        if (state == PageState::kUntold) ++survey->untold;
        if (record.got < kIdxJournalRecordSize) break;
    }
    return read;
}
