#include "batch_match.h"

#include <map>
#include <set>

#include "expense_upload_intent.h"

namespace tbconduit {
namespace {

// The copies not yet taken, looked up by key, or by key and check; the lowest id first.
class FreeCopies {
public:
    explicit FreeCopies(const std::vector<DesktopCopy>& copies) {
        for (const DesktopCopy& copy : copies) {
            byKey_[copy.key].insert(copy.id);
            checkOf_[copy.id] = copy.check;
        }
    }

    // Takes the first copy under `key` (whose check is `check` when `wantCheck`); 0 when none.
    std::int32_t Take(std::uint32_t key, bool wantCheck, std::uint32_t check) {
        const auto ids = byKey_.find(key);
        if (ids == byKey_.end()) return 0;
        for (auto id = ids->second.begin(); id != ids->second.end(); ++id) {
            if (wantCheck && checkOf_[*id] != check) continue;
            const std::int32_t taken = *id;
            ids->second.erase(id);
            return taken;
        }
        return 0;
    }

private:
    std::map<std::uint32_t, std::set<std::int32_t>> byKey_;
    std::map<std::int32_t, std::uint32_t> checkOf_;
};

}  // namespace

BatchMatch MatchBatch(const std::vector<conduit::IntentRecord>& records,
                      const std::vector<DesktopCopy>& copies) {
    BatchMatch match;
    match.asWritten.assign(records.size(), 0);
    FreeCopies free(copies);
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bool checked = (records[i].flags & kIntentFlagAsWrittenCheck) != 0;
        match.asWritten[i] = free.Take(IntentKey(records[i]), checked, IntentAsWrittenCheck(records[i]));
        match.reached = match.reached || match.asWritten[i] != 0;
    }
    return match;
}

}  // namespace tbconduit
