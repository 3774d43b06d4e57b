// Fuzzes the page journal's survey and roll-back. A data file left inside a long write bracket and
// its journal are made once; each input edits that journal (bytes set, records dropped, doubled or
// cut, check values made again so whole-looking records reach the deeper rules) or, with its first
// byte odd, is the journal itself. The survey, the roll-back that keeps the marker and a verify of
// what it left then run on copies: any status is an answer. A finding is a crash, a sanitizer
// report, or a refused roll-back that wrote the data file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hhs/crc32.h"
#include "indexfile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRecord = 1048;
constexpr std::size_t kBlock = 1024;

std::string TempName(const char* suffix) {
    static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return dir + "/fuzz_journal_" + std::to_string(getpid()) + suffix;
}

void Write(const std::string& path, const Bytes& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

Bytes Read(const std::string& path) {
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t chunk[4096];
        for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(f);
    }
    return bytes;
}

IdxFile& Block(int which) {
    static IdxFile blocks[2];  // control blocks are large
    std::memset(static_cast<void*>(&blocks[which]), 0, sizeof blocks[which]);
    return blocks[which];
}

const IdxKeyDesc kKeys[] = {{1, kIdxKeyInt32, nullptr}, {0, 0, nullptr}};

// The data file and journal as a process killed inside a long bracket leaves them.
struct Base {
    Bytes data, journal;
};

const Base& MadeBase() {
    static Base base;
    static bool made = false;
    if (made) return base;
    made = true;
    const std::string data = TempName(".base.tbx"), journal = TempName(".base.jnl");
    std::remove(data.c_str());
    std::remove(journal.c_str());
    IdxFile& f = Block(0);
    IdxFile& j = Block(1);
    if (IdxCreateFile(&f, data.c_str(), 'E', 1, kKeys) != IDX_OK || IdxSetWriteMode(&f, 4) != IDX_OK)
        return base;
    std::uint8_t record[300];
    for (std::int32_t k = 0; k < 60; ++k) {
        std::memset(record, k, sizeof record);
        IdxAddKey(&f, 1, &k, 1, record, sizeof record);
    }
    if (IdxCreateFile(&j, journal.c_str(), 'E', 1, nullptr) != IDX_OK || IdxAttachJournal(&f, &j) != IDX_OK)
        return base;
    IdxBeginWrite(&f);
    for (std::int32_t k = 0; k < 60; k += 2) {
        std::memset(record, k + 1, sizeof record);
        IdxStoreKey(&f, 1, &k, 1, record, 200 + k);
    }
    IdxAbandonFile(&f);
    IdxAbandonFile(&j);
    base.data = Read(data);
    base.journal = Read(journal);
    std::remove(data.c_str());
    std::remove(journal.c_str());
    // The bracket must have written pages (the marker set) and journaled several.
    const bool marked = base.data.size() > 1011 && base.data[1010] == 0xBD && base.data[1011] == 0x33;
    if (!marked || base.journal.size() < kBlock + 4 * kRecord) base = Base{};
    return base;
}

void Recheck(Bytes& journal) {
    if (journal.size() >= kBlock) {
        const std::uint32_t header = hhs::Crc32(journal.data(), 621);
        const std::uint32_t check = hhs::Crc32(journal.data() + 1012, 4, header);
        std::memcpy(journal.data() + 1016, &check, 4);
    }
    for (std::size_t at = kBlock; at + kRecord <= journal.size(); at += kRecord) {
        const std::uint32_t check = hhs::Crc32(journal.data() + at + 4, kRecord - 4);
        std::memcpy(journal.data() + at, &check, 4);
    }
}

// Edits of three bytes each: an operation, then two bytes of argument.
Bytes Edited(const Bytes& base, const std::uint8_t* data, std::size_t size) {
    Bytes journal = base;
    bool recheck = false;
    for (std::size_t i = 1; i + 3 <= size; i += 3) {
        const std::uint8_t op = data[i];
        const std::size_t arg = static_cast<std::size_t>(data[i + 1]) << 8 | data[i + 2];
        const std::size_t records = journal.size() > kBlock ? (journal.size() - kBlock) / kRecord : 0;
        switch (op % 8) {
            case 0:  // one byte of the journal set to the op's high bits
                if (!journal.empty()) journal[(arg * 37) % journal.size()] = static_cast<std::uint8_t>(op);
                break;
            case 1:  // a 512-byte sector read back as zeros
                if (!journal.empty()) {
                    const std::size_t at = ((arg * 512) % journal.size()) / 512 * 512;
                    std::memset(journal.data() + at, 0, std::min<std::size_t>(512, journal.size() - at));
                }
                break;
            case 2:  // a record dropped
                if (records > 0) {
                    const std::size_t at = kBlock + (arg % records) * kRecord;
                    journal.erase(journal.begin() + static_cast<std::ptrdiff_t>(at),
                                  journal.begin() + static_cast<std::ptrdiff_t>(at + kRecord));
                }
                break;
            case 3:  // a record doubled
                if (records > 0 && records < 200) {
                    const std::size_t at = kBlock + (arg % records) * kRecord;
                    const Bytes copy(journal.begin() + static_cast<std::ptrdiff_t>(at),
                                     journal.begin() + static_cast<std::ptrdiff_t>(at + kRecord));
                    journal.insert(journal.begin() + static_cast<std::ptrdiff_t>(at), copy.begin(),
                                   copy.end());
                }
                break;
            case 4:  // the journal cut
                journal.resize(std::min(journal.size(), arg * 7));
                break;
            case 5:  // a byte of a record's tag
                if (records > 0) journal[kBlock + (arg % records) * kRecord + (op >> 3) % 24] ^= 0xFF;
                break;
            case 6:  // check values made again after the edits
                recheck = true;
                break;
            default:  // a byte of the data file's header copy
                if (journal.size() >= kBlock) journal[arg % 621] ^= static_cast<std::uint8_t>(op | 1);
                break;
        }
    }
    if (recheck) Recheck(journal);
    return journal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 256 * 1024) return 0;
    const Base& base = MadeBase();
    if (base.data.empty() || base.journal.empty()) __builtin_trap();  // the fixture itself failed
    const Bytes journal = (data[0] & 1) ? Bytes(data + 1, data + size) : Edited(base.journal, data, size);
    const std::string dataPath = TempName(".tbx"), journalPath = TempName(".jnl");
    Write(dataPath, base.data);
    Write(journalPath, journal);
    IdxFile& f = Block(0);
    IdxFile& j = Block(1);
    if (IdxOpenForMaintenance(&f, dataPath.c_str(), 2) == IDX_OK) {
        if (IdxOpenForMaintenance(&j, journalPath.c_str(), 1) == IDX_OK) {
            IdxJournalSurvey survey;
            const IdxStatus surveyed = IdxSurveyJournal(&f, &j, &survey);
            (void)IdxJournalOfUpdate(&f, &j);
            const IdxStatus restored = IdxRestoreFromJournalKeepingMarker(&f, &j);
            if ((surveyed == IDX_ERR_JOURNAL_DAMAGED) != (restored == IDX_ERR_JOURNAL_DAMAGED))
                __builtin_trap();
            if (restored == IDX_OK) (void)IdxVerify(&f);
            IdxAbandonFile(&j);
            IdxAbandonFile(&f);
            // A refused roll-back writes nothing.
            if (restored == IDX_ERR_JOURNAL_DAMAGED && Read(dataPath) != base.data) __builtin_trap();
        } else {
            IdxAbandonFile(&f);
        }
    }
    std::remove(dataPath.c_str());
    std::remove(journalPath.c_str());
    return 0;
}
