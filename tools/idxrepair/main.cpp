// idxrepair: what a user reaches for when a data file is refused as interrupted or damaged.
//
//   idxrepair verify FILE          every structural finding with its code, and whether the file was
//                                  left inside an update; exit 0 for a sound file
//   idxrepair salvage DAMAGED NEW  every record found whole into a new file, the rest into NEW.cut,
//                                  with a summary
//
// Exit status: 0 sound / salvaged whole into a sound file; 1 findings, or left inside an update that
// nothing can roll back / salvage failed; 2 usage or a file that cannot be opened; 4 (verify) left
// inside an update whose journal lies beside it, its check values read: opening it rolls it back; 3 salvaged
// into a sound file, but records were lost (damaged or destroyed leaf pages, leaves written over with a copy
// of another, numbered records the damaged header counts but not found, pieces two different entries claim),
// set aside (incomplete records, in NEW.cut), or header values guessed or lost, or pages destroyed whose kind
// cannot be told, or pages the header counts missing from the file's end.
#include <cstdio>
#include <cstring>
#include <string>

#include "error_codes.h"
#include "file_system.h"
#include "indexfile.h"
#include "win_file.h"

namespace {

const char* FindingText(IdxStatus code) {
    switch (code) {
        case IDX_FINDING_ROOT:
            return "a tree's root cannot be read, or its height is not the root's level + 1";
        case IDX_FINDING_FREE_BYTES:
            return "free-byte count outside 0..1006";
        case IDX_FINDING_ENTRY_AREA:
            return "entry count or entries outside the entry area, or bytes after the last entry";
        case IDX_FINDING_SAME_SIBLINGS:
            return "right and left sibling are the same page";
        case IDX_FINDING_RIGHT_LINK:
            return "right sibling link broken";
        case IDX_FINDING_LEFT_LINK:
            return "left sibling link broken";
        case IDX_FINDING_PIECE_LENGTH:
            return "leaf entry with a negative piece length";
        case IDX_FINDING_CHILD_PAGE:
            return "inner entry pointing outside the used pages";
        case IDX_FINDING_CHILD_LEVEL:
            return "child on the wrong level";
        case IDX_FINDING_ENTRY:
            return "damaged entry, or a leaf entry that cannot be found again (or lies in a tree its key is"
                   " not mapped to)";
        case IDX_FINDING_UNREADABLE:
            return "page cannot be read";
        case IDX_FINDING_FREE_LIST:
            return "free-page list holds a page that is not free";
        case IDX_FINDING_HEADER:
            return "header values are inconsistent (a root, height, page count or free-list head, or a key"
                   " mapped to a tree the header does not hold)";
        case IDX_FINDING_ORDER:
            return "entries out of order";
        default:
            return "unknown finding";
    }
}

int Usage(FILE* out) {
    std::fprintf(out,
                 "usage: idxrepair verify FILE\n"
                 "       idxrepair salvage DAMAGED NEW\n"
                 "verify reports every structural finding with its code (exit 0 when sound; 4 when\n"
                 "the file was left inside an update and its journal lies beside it: open it through\n"
                 "the library, which rolls it back);\n"
                 "salvage copies every record of DAMAGED found whole into the new file NEW and\n"
                 "sets the pieces of every other one aside in NEW.cut (exit 3 when anything was\n"
                 "lost, set aside or guessed).\n");
    return 2;
}

IdxFile file;  // control blocks are large; one static block serves each command in turn

struct Findings {
    int count = 0;
};

void Report(void* context, std::int32_t page, IdxStatus code) {
    ++static_cast<Findings*>(context)->count;
    if (page < 0)
        std::printf("finding %d in the header: %s\n", code, FindingText(code));
    else
        std::printf("finding %d at page %d: %s\n", code, page, FindingText(code));
}

IdxStatus OpenReadOnly(const char* name) {
    std::memset(static_cast<void*>(&file), 0, sizeof file);
    SetLastError(ERROR_SUCCESS);
    return IdxOpenForMaintenance(&file, name, 1);
}

// What an open refused with `status` says of the file itself: empty, too short, or not an index file;
// "" for every other refusal.
std::string CauseOfRefusal(const char* name, IdxStatus status) {
    if (status == IDX_ERR_SIGNATURE)
        return "it is not an index file (its first bytes are not an index file's header)";
    if (status != IDX_ERR_SHORT_READ) return "";
    hhs::FileInfo info;
    if (hhs::CurrentFileSystem().GetInfo(name, info) != ERROR_SUCCESS || !info.isRegular) return "";
    if (info.size == 0)
        return "the file is empty (an index file begins with a header of " + std::to_string(kIdxPageSize) +
               " bytes)";
    if (info.size < static_cast<std::uint64_t>(kIdxPageSize))
        return "the file is " + std::to_string(info.size) + " bytes, shorter than an index file's header (" +
               std::to_string(kIdxPageSize) + " bytes): not an index file, or one cut short";
    return "";
}

// Why `name` could not be opened (the file layer's error of the failed open, when there is one, or
// what the file's first bytes say), on standard error. Exit status 2.
int CannotOpen(const char* name, IdxStatus status, IdxStatus openFailed) {
    const DWORD error = GetLastError();
    if (status == openFailed && error == ERROR_SHARING_VIOLATION)
        std::fprintf(stderr,
                     "idxrepair: cannot open %s: the file is in use by another program; close that program"
                     " (a sync, or the program the file belongs to) and run idxrepair again\n",
                     name);
    else if (status == openFailed && error != ERROR_SUCCESS)
        std::fprintf(stderr, "idxrepair: cannot open %s: %s (status %d)\n", name,
                     hhs::FileErrorText(error).c_str(), status);
    else if (const std::string cause = CauseOfRefusal(name, status); !cause.empty())
        std::fprintf(stderr, "idxrepair: cannot open %s: %s\n", name, cause.c_str());
    else
        std::fprintf(stderr, "idxrepair: cannot open %s (status %d)\n", name, status);
    return 2;
}

// Whether the open file was left inside an update, and whether its journal can roll that back.
enum class LeftInUpdate { kNo, kWithItsJournal, kWithItsJournalDamaged, kWithoutItsJournal, kCannotTell };

IdxFile journal;

LeftInUpdate LeftInAnUpdate(const char* name, std::string* journalName, IdxJournalSurvey* survey) {
    const IdxStatus marker = IdxCheckUpdateMarker(&file);
    if (marker == IDX_OK) return LeftInUpdate::kNo;
    if (marker != IDX_ERR_IN_UPDATE) return LeftInUpdate::kCannotTell;
    // The expense library keeps its journal beside the data file, and rolls the file back from it
    // when it opens the file.
    *journalName = std::string(name) + ".jnl";
    hhs::FileInfo info;
    if (hhs::CurrentFileSystem().GetInfo(*journalName, info) != ERROR_SUCCESS || !info.isRegular)
        return LeftInUpdate::kWithoutItsJournal;
    std::memset(static_cast<void*>(&journal), 0, sizeof journal);
    if (IdxOpenForMaintenance(&journal, journalName->c_str(), 1) != IDX_OK)
        return LeftInUpdate::kWithoutItsJournal;
    LeftInUpdate left = LeftInUpdate::kWithoutItsJournal;
    if (IdxJournalOfUpdate(&file, &journal)) {
        // The roll-back's own count of the records it would write back, check values included.
        const IdxStatus surveyed = IdxSurveyJournal(&file, &journal, survey);
        left = surveyed == IDX_OK                    ? LeftInUpdate::kWithItsJournal
               : surveyed == IDX_ERR_JOURNAL_DAMAGED ? LeftInUpdate::kWithItsJournalDamaged
                                                     : LeftInUpdate::kCannotTell;
    }
    IdxAbandonFile(&journal);  // only read: nothing of it is written back
    return left;
}

// What the roll-back leaves out of a journal whose record failed its check value.
void SayCutRecord(const char* name, const IdxJournalSurvey& survey) {
    if (survey.failedRecord < 0) return;
    if (survey.untold == 0)
        std::printf(
            "%s: record %d of the journal fails its check value, but the page it names, and the page of every"
            " record after it in the journal, still holds what that record held: the update had not written"
            " them, so the roll-back writes back the %u records before it and none from it on\n",
            name, survey.failedRecord, survey.records);
    else
        std::printf(
            "%s: record %d of the journal fails its check value: it may have been cut off before it reached"
            " the disk (then the update never wrote its page), or damaged there, and its bytes do not tell"
            " which; the roll-back writes back the %u records before it and none from it on\n",
            name, survey.failedRecord, survey.records);
}

// Why a journal of the update cannot roll the file back.
void SayDamagedJournal(const char* name, const std::string& journalName, const IdxJournalSurvey& survey) {
    std::printf(
        "%s: left inside an update (the in-update marker is set), and %s beside it is the journal of"
        " that update, but ",
        name, journalName.c_str());
    if (survey.headerDamaged)
        std::printf("its header block fails its check value");
    else if (survey.misplacedRecord >= 0)
        std::printf(
            "its record %d is a whole record that lies at another record's place: a record of the"
            " journal was lost or doubled on the disk",
            survey.misplacedRecord);
    else if (survey.writtenAfter == survey.failedRecord)
        std::printf(
            "its record %d fails its check value although the update had already written the page it"
            " names: the record was damaged on the disk after it reached it",
            survey.failedRecord);
    else
        std::printf(
            "its record %d fails its check value although the update had already written the page of"
            " record %d after it: the record was damaged on the disk after it reached it",
            survey.failedRecord, survey.writtenAfter);
    std::printf(
        ", so opening the file will not roll the update back, and the library refuses to open it; both"
        " files are left as they are\n");
}

int Verify(const char* name) {
    const IdxStatus opened = OpenReadOnly(name);
    if (opened != IDX_OK) return CannotOpen(name, opened, IDX_ERR_NOT_FOUND);
    Findings findings;
    const IdxStatus st = IdxVerifyEach(&file, nullptr, Report, &findings);
    const IdxVerifyState seen = file.verify;
    const std::uint32_t pages = file.pageCount;
    std::string journalName;
    IdxJournalSurvey survey{};
    const LeftInUpdate left = LeftInAnUpdate(name, &journalName, &survey);
    IdxClose(&file);
    if (st != IDX_OK && findings.count == 0) {
        std::fprintf(stderr, "idxrepair: verification of %s failed (status %d)\n", name, st);
        return 2;
    }
    if (st == IDX_OK) {
        // A page is visited once on its level's walk and again on each lookup that passes it.
        std::printf("%s: sound (%u pages, %u page visits, %u entries, %u records)\n", name, pages,
                    seen.pagesSeen, seen.entriesSeen, seen.recordsSeen);
    }
    switch (left) {
        case LeftInUpdate::kWithItsJournal:
            if (st != IDX_OK && survey.headerInPlace && survey.inPlace == survey.records) {
                // A roll-back from the journal was applied (every page it names holds its record's
                // image), and the file it left does not verify: the library keeps it marked.
                std::printf(
                    "%s: left inside an update (the in-update marker is set), and %s beside it is the "
                    "journal of"
                    " that update; every page of it is in the file already (a roll-back from it was applied),"
                    " and the file still has %d finding%s: opening it through the library rolls it back again"
                    " and refuses it. The journal stays beside the file\n",
                    name, journalName.c_str(), findings.count, findings.count == 1 ? "" : "s");
                break;
            }
            // What verify finds is the update cut off; the roll-back loses nothing that had finished.
            if (st != IDX_OK)
                std::printf("%s: %d finding%s\n", name, findings.count, findings.count == 1 ? "" : "s");
            SayCutRecord(name, survey);
            if (!survey.checked) {
                std::printf(
                    "%s: left inside an update (the in-update marker is set), and %s beside it is the journal"
                    " of that update, of an earlier layout whose records carry no check values: a record"
                    " damaged on the disk cannot be told from a whole one, and opening the file through the"
                    " library rolls the update back from the journal as it is. Keep a copy of both files"
                    " before you open it, and verify it again after that\n",
                    name, journalName.c_str());
                return 4;
            }
            std::printf(
                "%s: left inside an update (the in-update marker is set), and %s beside it is the journal"
                " of that update: opening the file through the library rolls the update back from it; verify"
                " it again after that (do not salvage it first: a salvage would lose the roll-back)\n",
                name, journalName.c_str());
            return 4;
        case LeftInUpdate::kWithItsJournalDamaged:
            SayDamagedJournal(name, journalName, survey);
            break;
        case LeftInUpdate::kWithoutItsJournal:
            std::printf(
                "%s: left inside an update (the in-update marker is set), and no journal of that update lies"
                " beside it (%s): nothing can roll it back, and the library refuses to open it (status "
                "-40)\n",
                name, journalName.c_str());
            break;
        case LeftInUpdate::kCannotTell:
            std::printf("%s: whether an update was left unfinished cannot be read\n", name);
            break;
        case LeftInUpdate::kNo:
            if (st == IDX_OK) return 0;
            break;
    }
    if (st == IDX_OK)
        std::printf("%s: salvage it into a new file with: idxrepair salvage %s NEW\n", name, name);
    else
        std::printf("%s: %d finding%s; salvage it into a new file with: idxrepair salvage %s NEW\n", name,
                    findings.count, findings.count == 1 ? "" : "s", name);
    return 1;
}

void ReportSetAside(void* context, std::uint32_t keyNumber, std::uint32_t position, const char* reason) {
    std::printf("  set aside: key %u, record position %u: %s\n", keyNumber, position, reason);
    ++*static_cast<std::uint32_t*>(context);
}

int Salvage(const char* damaged, const char* target) {
    IdxSalvageSummary summary{};
    const std::string side = std::string(target) + ".cut";
    std::uint32_t reported = 0;
    SetLastError(ERROR_SUCCESS);
    const IdxStatus st =
        IdxSalvageToNewFiles(damaged, target, side.c_str(), nullptr, &summary, ReportSetAside, &reported);
    if (st == IDX_ERR_SALVAGE_OPEN_SOURCE) return CannotOpen(damaged, st, IDX_ERR_SALVAGE_OPEN_SOURCE);
    if (st == IDX_ERR_FILE_EXISTS) {
        std::fprintf(stderr, "idxrepair: %s or %s exists; name a new file\n", target, side.c_str());
        return 2;
    }
    if (st != IDX_OK && st != IDX_ERR_DAMAGED_NODE) {
        std::fprintf(stderr, "idxrepair: salvage of %s into %s failed (status %d)\n", damaged, target, st);
        return 1;
    }
    std::printf("%s: %u pages read, %u leaf pages, %u damaged pages skipped, %u log pages\n", damaged,
                summary.pagesRead, summary.leafPages, summary.damagedPages, summary.logPages);
    if (summary.unknownPages != 0)
        std::printf("%s: %u destroyed pages skipped that held no records (no page names them as a leaf)\n",
                    damaged, summary.unknownPages);
    if (summary.undecidedPages != 0)
        std::printf(
            "%s: %u destroyed pages skipped that no page links to; a chain of leaves is missing, so they may"
            " have held records\n",
            damaged, summary.undecidedPages);
    if (summary.copiedPages != 0)
        std::printf(
            "%s: %u leaf pages repeat the entries of another leaf in use (a page written over with a copy of"
            " another); what they held is lost (counted among the damaged pages)\n",
            damaged, summary.copiedPages);
    if (summary.contestedPlaces != 0) {
        std::printf(
            "%s: %u places of record pieces are claimed by two different pieces (records named above)",
            damaged, summary.contestedPlaces);
        if (summary.piecesLeftOut != 0)
            std::printf("; %u of those pieces could not be kept and are left out", summary.piecesLeftOut);
        std::printf("\n");
    }
    if (summary.claimsKept != 0)
        std::printf(
            "%s: %u pieces are kept in %s as claims (key %u \"%s\", record positions as named above): each"
            " is the leaf entry as the damaged file held it, to go into %s as it is once it is known whose it"
            " is\n",
            target, summary.claimsKept, side.c_str(), kIdxSalvageClaimKey, kIdxSalvageClaimText, target);
    if (summary.pagesUnreadable != 0) {
        std::printf(
            "%s: %u pages could not be read (read failures, the first at page %d); whatever they"
            " held is not in %s",
            damaged, summary.pagesUnreadable, summary.firstUnreadable, target);
        if (summary.headerLost != 0)
            std::printf("; with no header to count the pages, the pages after it were not read");
        std::printf("\n");
    }
    // The pages the scan reached before the file's end, read or not.
    const std::uint32_t present = summary.pagesRead + summary.pagesUnreadable;
    if (summary.pagesMissing != 0)
        std::printf(
            "%s: the header counts %u pages and %u %s present: the file ends early, so pages %u to %u are"
            " missing and whatever they held is not in %s\n",
            damaged, summary.pagesCounted, present, present == 1 ? "is" : "are", present,
            summary.pagesCounted - 1, target);
    if (summary.headerLost != 0)
        std::printf(
            "%s: the header cannot be read; its record numbers, record count, user data and key types were"
            " not taken over\n",
            damaged);
    if (summary.headerGuessed != 0)
        std::printf("%s: the header's signature is damaged; its key types and counts were taken as stored\n",
                    damaged);
    std::printf("%s: %u records (%u entries) recovered whole", target, summary.recordsRecovered,
                summary.entriesRecovered);
    if (summary.duplicatesSkipped != 0)
        std::printf(" (%u duplicate pieces left out)", summary.duplicatesSkipped);
    std::printf("\n");
    if (summary.piecesSetAside != 0)
        std::printf("%s: %u records could not be placed whole; their %u pieces are in %s\n", target,
                    summary.recordsSetAside, summary.piecesSetAside, side.c_str());
    const std::uint32_t notRecovered = summary.recordsSetAside + summary.recordsLost;
    if (notRecovered != 0) {
        std::printf("%s: %u records could not be recovered (%u set aside, %u lost)", damaged, notRecovered,
                    summary.recordsSetAside, summary.recordsLost);
        if (summary.recordsCounted != 0)
            std::printf("; the header counts %u numbered records, %u of them recovered whole",
                        summary.recordsCounted, summary.numberedRecovered);
        std::printf("\n");
    }
    // Only numbered records are counted in the header: other records wholly on a damaged leaf are
    // lost without a trace of how many.
    if (summary.damagedPages != 0 && summary.recordsLost == 0)
        std::printf(
            "%s: the records that lay wholly on the %u damaged leaf pages are lost; the file does not"
            " tell how many\n",
            damaged, summary.damagedPages);
    if (OpenReadOnly(target) != IDX_OK) {
        std::fprintf(stderr, "idxrepair: cannot open the new file %s\n", target);
        return 1;
    }
    const IdxStatus verified = IdxVerify(&file);
    if (verified == IDX_OK) {
        for (std::uint32_t k = 1; k <= 59; ++k) {
            std::uint32_t records = 0;
            for (IdxStatus s = IdxFirstKey(&file, k, nullptr, 0); s == IDX_OK && records < 0xFFFFFFFFu;
                 s = IdxNextKey(&file, k, nullptr, 0))
                ++records;
            if (records != 0) std::printf("  key %u: %u records\n", k, records);
        }
    }
    IdxClose(&file);
    if (verified != IDX_OK) {
        std::fprintf(stderr, "idxrepair: the new file %s does not verify (status %d)\n", target, verified);
        return 1;
    }
    // Anything lost (damaged leaf pages, records set aside or not found, the header) or guessed (the
    // header, pages of a kind that cannot be told) is said in the exit status too: the new file is
    // sound, but it may not be all the damaged file held.
    const bool lost = summary.damagedPages != 0 || summary.piecesSetAside != 0 || summary.recordsLost != 0 ||
                      summary.headerLost != 0 || summary.contestedPlaces != 0 || summary.piecesLeftOut != 0 ||
                      summary.pagesMissing != 0 || summary.pagesUnreadable != 0;
    if (lost || summary.headerGuessed != 0 || summary.undecidedPages != 0) {
        std::printf("%s: sound, but %s\n", target,
                    lost ? "records, pages or header values were lost or set aside (see above)"
                         : "header values or page kinds were guessed (see above)");
        return 3;
    }
    std::printf("%s: sound\n", target);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        Usage(stdout);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "verify") == 0) return Verify(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "salvage") == 0) return Salvage(argv[2], argv[3]);
    return Usage(stderr);
}
