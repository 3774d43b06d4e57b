// Fault injection and call counting for the sync library, installed as its call observer.
#include "sync_testing.h"

#include <array>
#include <mutex>
#include <vector>

namespace hhs::sync::testing {
namespace {

// One armed failure: it matches a call by kind and, when databaseName is not empty, only calls on
// that database; calls on other databases neither count it down nor fire it.
struct Fault {
    SyncCall call;
    // FailCall stores nth - 1 here, so 0 means the next matching call fails. With nth = 3 this is
    // 2: the first two matching calls bring it to 1 and then 0, and the third call fails and
    // removes the fault.
    int remaining;  // calls to let pass before failing; -1 = fail every call
    long error;
    std::string databaseName;
};

// Installed as the library's call observer: a non-zero answer from BeforeCall is returned by the
// library call in place of doing its work.
class FaultObserver final : public SyncCallObserver {
public:
    // Every call is counted before any fault is looked at, so failed calls show in CallCount too.
    // Each matching fault is advanced in the same pass; when several fire at once, the earliest
    // added gives the error, but every one-shot fault that fired is still erased.
    long BeforeCall(SyncCall call, const std::string& databaseName) override {
        std::lock_guard lock(mutex_);
        ++counts_[static_cast<std::size_t>(call)];
        long result = 0;
        for (auto it = faults_.begin(); it != faults_.end();) {
            if (it->call != call || (!it->databaseName.empty() && it->databaseName != databaseName)) {
                ++it;
                continue;
            }
            if (it->remaining < 0) {
                if (!result) result = it->error;
                ++it;
            } else if (it->remaining == 0) {
                if (!result) result = it->error;
                it = faults_.erase(it);
            } else {
                --it->remaining;
                ++it;
            }
        }
        return result;
    }
    // Adds up across unregistrations until Reset.
    void ClosedAtUnregister(int count) override {
        std::lock_guard lock(mutex_);
        leftOpen_ += count;
    }

    void Add(Fault fault) {
        std::lock_guard lock(mutex_);
        faults_.push_back(std::move(fault));
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        faults_.clear();
        counts_.fill(0);
        leftOpen_ = 0;
    }
    int Count(SyncCall call) {
        std::lock_guard lock(mutex_);
        return counts_[static_cast<std::size_t>(call)];
    }
    int LeftOpen() {
        std::lock_guard lock(mutex_);
        return leftOpen_;
    }

private:
    std::mutex mutex_;
    std::vector<Fault> faults_;
    std::array<int, static_cast<std::size_t>(SyncCall::kCount_)> counts_{};
    int leftOpen_ = 0;
};

// Installed on first use and kept for the rest of the test program.
FaultObserver& Observer() {
    // The observer is created once, on first use, and never deleted, so the pointer handed to
    // SetCallObserver stays valid for the rest of the program.
    static FaultObserver* const observer = [] {
        auto* made = new FaultObserver();
        SetCallObserver(made);
        return made;
    }();
    return *observer;
}

}  // namespace

void FailCall(SyncCall call, int nth, long error, const std::string& databaseName) {
    // With nth 0 or negative, remaining is -1, and the fault fails every matching call until
    // reset.
    Observer().Add({call, nth <= 0 ? -1 : nth - 1, error, databaseName});
}

void ResetFaults() {
    Observer().Reset();
    // Registrations and open databases left by an earlier test are dropped here as well, after the
    // faults and counters.
    DiscardSession();
}

int CallCount(SyncCall call) {
    return Observer().Count(call);
}

int OpenDatabaseCount() {
    return hhs::sync::OpenDatabaseCount();
}

int DatabasesLeftOpenAtUnregister() {
    return Observer().LeftOpen();
}

bool IsRegistered() {
    return IsConduitRegistered();
}

}  // namespace hhs::sync::testing
