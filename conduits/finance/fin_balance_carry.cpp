/*
 * Keeps a record beside the upload intent of what an unfinished upload added to each account's
 * balance, so the next sync can add it back onto the balances it downloads. BelongsToThisHandheld
 * refuses a record that belongs to another handheld. Load parses the record into entries_ and
 * works out each carry against the handheld's block. AddToDownloaded adds those carries onto the
 * downloaded balances and writes stage 1. BeginUpload rebuilds entries_ as bases taken from the
 * stored block and writes stage 2, and Finish marks the record finished and removes it. An empty
 * path_ makes every step succeed without touching anything.
 */
#include "fin_balance_carry.h"

#include <strings.h>

#include <cstdio>
#include <sstream>

#include "conduit_log.h"
#include "error_codes.h"
#include "file_system.h"
#include "fin_appinfo.h"
#include "upload_intent.h"
#include "win_file.h"

namespace finance {
namespace {

// The values of the record's kind; Load refuses a record whose kind is any other number.
constexpr std::uint16_t kCarryWritten = 1;
constexpr std::uint16_t kUploading = 2;
constexpr std::uint16_t kFinished = 3;
constexpr std::size_t kMaxAccountName = kEntryName.width - 1;  // the last byte ends the text

// Flips the sign, but zero always comes back non-negative: {500, false} gives {500, true}, and {0,
// true} gives {0, false}.
Amount Negated(Amount amount) {
    amount.negative = amount.cents != 0 && !amount.negative;
    return amount;
}

// An empty balance text counts as zero and succeeds; otherwise the result is ParseAmountCents's,
// with balance reset first.
bool BalanceOf(const BYTE* block, int index, Amount& balance) {
    balance = {};
    const std::string text = EntryText(AccountEntry(block, index), kEntryBalance);
    return text.empty() || ParseAmountCents(text.c_str(), balance);
}

// The account's name as the record keeps it: the rest of its line, so a control character the
// handheld's text may hold is kept as '?'.
std::string NameOf(const BYTE* block, int index) {
    std::string name = EntryText(AccountEntry(block, index), kEntryName);
    // BeginUpload stores names through this and Load compares through it, so a name with a
    // replaced byte still matches its own entry, and no name can split a line of the record.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return name;
}

// Returns false, leaving the entry as it was, when FormatAmount reports a failure for a buffer the
// size of the balance field.
bool SetBalance(BYTE* block, int index, const Amount& balance) {
    char text[kEntryBalance.width];
    if (FormatAmount(balance.cents, balance.negative, text, sizeof text) != 0) return false;
    SetEntryText(AccountEntry(block, index), kEntryBalance, text);
    return true;
}

// Two fields of a record line: {1250, true} becomes "1250 1".
std::string AmountField(const Amount& amount) {
    return std::to_string(amount.cents) + " " + (amount.negative ? "1" : "0");
}

// Parses one line as Write produces it. "3 10000 0 250 1 Old Checking" gives index 3, base 10000
// positive, carry 250 negative and name "Old Checking". %n marks where the five numbers end, and
// exactly one space must follow, so the name keeps any further spaces.
bool ParseLine(const std::string& line, int& index, Amount& base, Amount& carry, std::string& name) {
    unsigned i = 0, baseNegative = 0, carryNegative = 0;
    unsigned long baseCents = 0, carryCents = 0;
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%u %lu %u %lu %u%n", &i, &baseCents, &baseNegative, &carryCents,
                    &carryNegative, &consumed) != 5 ||
        line.compare(static_cast<std::size_t>(consumed), 1, " ") != 0)
        return false;
    // An index outside 1..15, cents beyond 32 bits, or a sign flag other than 0 or 1 refuses the
    // whole line.
    if (i < 1 || i > static_cast<unsigned>(kMaxAccountIndex) || baseCents > 0xFFFFFFFFul ||
        carryCents > 0xFFFFFFFFul || baseNegative > 1 || carryNegative > 1)
        return false;
    name = line.substr(static_cast<std::size_t>(consumed) + 1);
    // A line with nothing after the space is refused, and so is a name over 30 characters, which
    // no entry could hold.
    if (name.empty() || name.size() > kMaxAccountName) return false;
    index = static_cast<int>(i);
    base = {static_cast<std::uint32_t>(baseCents), baseNegative == 1};
    carry = {static_cast<std::uint32_t>(carryCents), carryNegative == 1};
    return true;
}

// What the record keeps, said after its path in the lines that refuse it.
constexpr char kRecordMeaning[] = "what an upload the last sync did not finish added to the account balances";

// "<path>: <reason>" as the readers describe a failure: the reason alone.
std::string ReasonAfter(const std::string& path, const std::string& described) {
    // With path "/u/PMConduit.balances", the text "/u/PMConduit.balances: too short" gives "too
    // short"; text without that prefix comes back unchanged.
    const std::string prefix = path + ": ";
    return described.rfind(prefix, 0) == 0 ? described.substr(prefix.size()) : described;
}

// The record reader's reason for a record that is not whole, in the words of this record.
std::string DamageOf(const std::string& reason) {
    static constexpr struct {
        const char* found;
        const char* said;
    } kReasons[] = {
        {"wrong signature", "it is not a balances record (its first bytes are wrong)"},
        {"too short", "it is cut short"},
        {"format version", "it was written in a format this conduit does not know"},
        {"cut or damaged", "it is cut short or overwritten"},
        {"check value", "its bytes do not match their check value"},
        {"larger than any", "it is larger than any balances record"},
    };
    // The first phrase of the table found anywhere in the reason picks the wording; a reason that
    // matches none is passed on as it is.
    for (const auto& r : kReasons)
        if (reason.find(r.found) != std::string::npos) return r.said;
    return reason;
}

}  // namespace

BalanceCarry::BalanceCarry(const std::string& intentPath, const std::string& handheld) : handheld_(handheld) {
    // "/home/u/Intent" gives "/home/u/PMConduit.balances". For a path without '/', rfind returns
    // npos, npos + 1 wraps to 0, and the record is the bare file name.
    if (!intentPath.empty()) path_ = intentPath.substr(0, intentPath.rfind('/') + 1) + "PMConduit.balances";
}

// Returns false only for a whole record of stage 1 or 2 that names a handheld other than
// handheld_; a missing, damaged or unreadable record passes here. When handheld_ is empty, any
// such record that names a handheld is refused.
bool BalanceCarry::BelongsToThisHandheld() const {
    if (path_.empty()) return true;
    conduit::UploadIntent record;
    if (conduit::ReadUploadIntent(path_, record, nullptr) != conduit::IntentStatus::kFound) return true;
    // A record that says the upload finished carries nothing: this sync may replace it.
    if (record.handheld.empty() || record.handheld == handheld_ ||
        (record.kind != kCarryWritten && record.kind != kUploading))
        return true;
    // Its bases are that handheld's balances: carried into this one's they would count amounts
    // this handheld never had, and this sync's upload would leave that handheld's carry lost.
    conduit::LogLineF(conduit::kLogError,
                      "The balances record %s (%s) came from another handheld (%s), not this one (%s): it "
                      "is left for that handheld's next sync, and nothing is downloaded or uploaded until "
                      "then; to drop it instead, remove it (that handheld's balances then come from the "
                      "desktop alone and may lack what that upload added)",
                      path_.c_str(), kRecordMeaning, record.handheld.c_str(),
                      handheld_.empty() ? "not known" : handheld_.c_str());
    return false;
}

bool BalanceCarry::Load(const BYTE* block) {
    // Cleared first, so a refused or absent record never leaves behind the entries or presence of
    // an earlier call.
    entries_.clear();
    present_ = false;
    if (path_.empty()) return true;
    conduit::UploadIntent record;
    std::string error;
    const conduit::IntentStatus status = conduit::ReadUploadIntent(path_, record, &error);
    if (status == conduit::IntentStatus::kNone) return true;
    // What is wrong with the record, empty while it is whole.
    std::string wrong;
    // The checks run in order and the first one that applies names the damage; the line loop below
    // runs only while none has.
    if (status == conduit::IntentStatus::kDamaged) {
        wrong = DamageOf(ReasonAfter(path_, error));
    } else if (status == conduit::IntentStatus::kFound && record.kind != kCarryWritten &&
               record.kind != kUploading && record.kind != kFinished) {
        wrong = "its stage " + std::to_string(record.kind) + " is not known";
    } else if (status == conduit::IntentStatus::kFound && !record.records.empty()) {
        wrong = "it names handheld records, which a balances record never does";
    } else if (status == conduit::IntentStatus::kFound && record.kind == kFinished && !record.mark.empty()) {
        wrong = "it says the upload finished but still names balances";
    }
    std::istringstream lines(record.mark);
    int number = 0;
    for (std::string line;
         status == conduit::IntentStatus::kFound && wrong.empty() && std::getline(lines, line);) {
        ++number;
        Entry entry;
        if (!ParseLine(line, entry.index, entry.base, entry.carry, entry.name)) {
            wrong = "its line " + std::to_string(number) + " is not an account's balance";
            break;
        }
        // An account renamed or removed since has nothing carried: its transactions' amounts went
        // with the account the download replaced.
        if (strcasecmp(NameOf(block, entry.index).c_str(), entry.name.c_str()) != 0) continue;
        // In stage 2 the carry written in the line is replaced by the handheld's balance less the
        // base: a base of 100.00 and a handheld balance of 130.00 carry 30.00. In stage 1 the
        // line's carry is kept.
        if (record.kind == kUploading) {
            Amount balance, carried;
            if (!BalanceOf(block, entry.index, balance) ||
                !AddSignedCents(balance, Negated(entry.base), carried)) {
                conduit::LogLineF(conduit::kLogError,
                                  "The balance of the account '%s' could not be carried over from the upload "
                                  "the last sync did not finish: it is not a valid amount",
                                  entry.name.c_str());
                // Only this account loses its carry; the record as a whole still loads.
                continue;
            }
            entry.carry = carried;
        }
        entries_.push_back(entry);
    }
    if (status == conduit::IntentStatus::kFound && wrong.empty()) {
        // Set even when there are no entries, as with a stage 3 record, so that AddToDownloaded
        // writes its stage 1 record over it.
        present_ = true;
        return true;
    }
    entries_.clear();
    // The whole sync stops here, before any balance is downloaded and anything is uploaded: the
    // download would lose what the record carries, an upload would count it again.
    if (status == conduit::IntentStatus::kUnreadable) {
        conduit::LogLineF(conduit::kLogError,
                          "The balances record %s (%s) could not be read: %s. Nothing was uploaded and no "
                          "balance was downloaded; check the disk it lies on, then synchronize again.",
                          path_.c_str(), kRecordMeaning, ReasonAfter(path_, error).c_str());
    } else {
        conduit::LogLineF(
            conduit::kLogError,
            "The balances record %s (%s) is damaged: %s. Nothing was uploaded and no balance was "
            "downloaded; restore the file from a backup, or remove it to synchronize without it "
            "(the balances then come from the desktop alone and may lack what that upload "
            "added).",
            path_.c_str(), kRecordMeaning, wrong.c_str());
    }
    return false;
}

// For an account in downloaded, the carry is added onto the desktop balance in the block, and the
// base becomes that desktop balance: 200.00 downloaded with 30.00 carried leaves 230.00 in the
// block and a base of 200.00. Entries whose block balance does not parse keep their loaded base
// and carry.
bool BalanceCarry::AddToDownloaded(BYTE* block, unsigned downloaded) {
    if (path_.empty()) return true;
    bool carried = false;
    for (Entry& entry : entries_) {
        Amount balance;
        if (!BalanceOf(block, entry.index, balance)) continue;
        if (downloaded & (1u << entry.index)) {
            Amount sum;
            if (!AddSignedCents(balance, entry.carry, sum) || !SetBalance(block, entry.index, sum)) {
                conduit::LogLineF(conduit::kLogError,
                                  "The balance of the account '%s' could not be carried over from the upload "
                                  "the last sync did not finish: it would not fit",
                                  entry.name.c_str());
                // The block keeps the plain downloaded balance, so this account no longer carries
                // anything.
                entry.carry = {};
            }
            entry.base = balance;
        } else {
            // Not on the desktop: the handheld's balance still holds what is carried.
            AddSignedCents(balance, Negated(entry.carry), entry.base);
        }
        carried = carried || entry.carry.cents != 0;
    }
    // No record is written when none was loaded and nothing is carried; otherwise stage 1 replaces
    // whatever was there.
    if (!present_ && !carried) return true;
    return Write(kCarryWritten);
}

// Rebuilds entries_ from every named account whose balance parses. Each base is the stored balance
// less any carry held for that index, so 230.00 with 30.00 carried records a base of 200.00. The
// new entries carry zero, and accounts that are no longer named drop out of the record.
bool BalanceCarry::BeginUpload(const BYTE* block) {
    if (path_.empty()) return true;
    std::vector<Entry> bases;
    for (int index = 1; index <= kMaxAccountIndex; ++index) {
        Entry entry;
        entry.index = index;
        entry.name = NameOf(block, index);
        if (entry.name.empty()) continue;
        Amount balance;
        if (!BalanceOf(block, index, balance)) continue;  // refused by the upload, which says so
        entry.base = balance;
        for (const Entry& held : entries_)
            if (held.index == index) AddSignedCents(balance, Negated(held.carry), entry.base);
        bases.push_back(entry);
    }
    entries_ = bases;
    return Write(kUploading);
}

bool BalanceCarry::Finish() {
    if (path_.empty()) return true;
    entries_.clear();
    hhs::FileSystem& fs = hhs::CurrentFileSystem();
    hhs::FileInfo info;
    const DWORD looked = fs.GetInfo(path_, info);
    // With no record on disk there is nothing to mark or remove; any other result from GetInfo
    // goes on to the write and the removal.
    if (hhs::IsNoSuchFile(looked)) return true;
    // A record left in stage 2 would make the next sync carry the whole finished upload again: it
    // is first rewritten to say the upload finished, then removed. Either step alone is enough.
    conduit::UploadIntent finished;
    finished.kind = kFinished;
    finished.handheld = handheld_;
    std::string markError;
    const bool marked = conduit::WriteUploadIntent(path_, finished, &markError);
    const DWORD removed = fs.Remove(path_);
    // A record that is already gone counts as removed. When the stage 3 write failed, only the
    // folder flush lets the removal outlive a power cut.
    if (removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND) {
        // Once it says the upload finished, a power cut that brings the record back harms nothing.
        if (marked) return true;
        const DWORD flushed = hhs::FlushFolderOf(fs, path_);
        if (flushed == ERROR_SUCCESS) return true;
        conduit::LogLineF(conduit::kLogError,
                          "Unable to make the removal of the balances record %s durable (%s); should the "
                          "computer lose power before its disk stores it, remove the file before the next "
                          "sync, which would otherwise count what this upload added to the balances again",
                          path_.c_str(), hhs::FileErrorText(flushed).c_str());
        return false;
    }
    if (marked) {
        conduit::LogLineF(conduit::kLogError,
                          "Unable to remove the balances record %s (%s); it now says that the upload "
                          "finished, so the next sync carries nothing over and removes it",
                          path_.c_str(), hhs::FileErrorText(removed).c_str());
        return false;
    }
    conduit::LogLineF(conduit::kLogError,
                      "Unable to record in %s that the upload finished (%s) or to remove it (%s); remove "
                      "the file before the next sync, which would otherwise count what this upload added "
                      "to the balances again",
                      path_.c_str(), ReasonAfter(path_, markError).c_str(),
                      hhs::FileErrorText(removed).c_str());
    return false;
}

// Writes one line per entry: index 2, base 200.00, carry 30.00 and name "Savings" become "2 20000
// 0 3000 0 Savings\n". present_ is set only when the write succeeds, so a failure leaves it as it
// was.
bool BalanceCarry::Write(std::uint16_t stage) {
    conduit::UploadIntent record;
    record.kind = stage;
    record.handheld = handheld_;
    for (const Entry& entry : entries_)
        record.mark += std::to_string(entry.index) + " " + AmountField(entry.base) + " " +
                       AmountField(entry.carry) + " " + entry.name + "\n";
    std::string error;
    if (conduit::WriteUploadIntent(path_, record, &error)) {
        present_ = true;
        return true;
    }
    conduit::LogLineF(conduit::kLogError,
                      "Unable to record the balances the upload starts from (%s); nothing was uploaded",
                      error.c_str());
    return false;
}

}  // namespace finance
