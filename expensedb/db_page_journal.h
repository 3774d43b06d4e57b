// The page journal of an open expense data file: the side file "<data file>.jnl" into which the
// engine copies, at every outermost write bracket, the former contents of each page the bracket
// changes before any of them is written. A bracket cut off by the death of the process leaves the
// engine's in-update marker in the data file; with the journal beside it the next open rolls the
// file back to its state before that bracket, so the file always opens as the last finished
// update left it. The data file's stored format is untouched; without a journal a marked file is
// refused as before.
//
// A data file whose journal cannot be made is not opened: used without one, a crash would lock the
// user out of it again.
//
// Lifetime of the side file: made fresh by every open, once the file has opened and its header
// reads (an old one belongs to an update that finished or was rolled back into a file that checks),
// kept while the data file is open, removed after a clean close. A close that failed, or an update
// given up, leaves it for the next open's roll-back; a roll-back whose file does not check, or an
// open refused after a roll-back, leaves it beside the file for idxrepair.
#pragma once

#include <memory>
#include <string>

struct IdxFile;

class CDbPageJournal {
public:
    CDbPageJournal();
    ~CDbPageJournal();
    CDbPageJournal(const CDbPageJournal&) = delete;
    CDbPageJournal& operator=(const CDbPageJournal&) = delete;

    static std::string PathOf(const std::string& dataPath);

    // For a data file the engine refused as interrupted: rolls it back from its journal, verifies
    // the pages it left and clears the marker. False (the file left as it is) without a journal, with
    // one that does not belong to the update that was cut off or that cannot roll it back, in a
    // folder where no fresh journal could be made for the open that follows, or when the roll-back
    // fails; false, the file rolled back but still marked and its journal kept, when the file the
    // roll-back left does not verify.
    static bool RollBackInterruptedUpdate(const std::string& dataPath);

    // Makes a fresh journal beside `dataPath` and attaches it to the open data file `data`: 0, or
    // the engine's status of what failed (nothing is attached then).
    int Attach(IdxFile* data, const std::string& dataPath);

    // Lets go of the journal after the data file was closed; its side file is removed only when
    // `dataClosedCleanly` (otherwise the next open may need it to roll back).
    void Release(bool dataClosedCleanly);

    bool IsAttached() const { return m_attached; }

private:
    std::unique_ptr<IdxFile> m_block;
    std::string m_path;
    bool m_attached = false;
};
