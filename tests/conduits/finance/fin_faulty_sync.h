// The finance conduit linked in with every file call of a sync (the conduit's, the posting
// library's and the handheld folder's) going through a fault-injecting file system, the pending
// transactions of a two-account handheld, and what a run left: on the desktop, marked, balances.
#pragma once
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "change_log.h"
#include "faulty_file_system.h"
#include "fin_inprocess_run.h"
#include "sync_host.h"
#include "win_file.h"

namespace fintest {

constexpr DWORD kUpload = 0x400;

// How a failure line names a call of the fault-injecting file system.
inline const char* OpName(hhs::FaultOp op) {
    switch (op) {
        case hhs::FaultOp::kWrite:
            return "write";
        case hhs::FaultOp::kFlush:
            return "flush";
        case hhs::FaultOp::kOpen:
            return "open";
        case hhs::FaultOp::kRename:
            return "rename";
        case hhs::FaultOp::kRemove:
            return "removal";
        default:
            return "call";
    }
}

inline std::string Memo(int i) {
    return "full-memo-" + std::to_string(1000 + i);
}

class FaultySync : public InProcessFinance {
protected:
    void TearDown() override {
        hhs::sync::UseFileSystem(nullptr);
        InProcessFinance::TearDown();
    }
    // Writes under `folder` fail with "disk full" (or `error`) from the K-th on.
    static hhs::Fault FullFrom(std::uint64_t k, const std::string& folder, DWORD error = ERROR_DISK_FULL) {
        return hhs::Fault::FailNth(hhs::FaultOp::kWrite, k, error).AndEveryLater().OnlyPaths(folder);
    }
    long RunWith(hhs::FaultyFileSystem& faulty) {
        hhs::ScopedFileSystem use(faulty);
        hhs::sync::UseFileSystem(&faulty);
        const long result = Run();
        hhs::sync::UseFileSystem(nullptr);
        return result;
    }
    // The upload settings of `format` and the desktop's accounts; the handheld's accounts and
    // `transactions` pending, each with its own memo (Memo(first + i)).
    void Put(int format, const std::string& desktopAccounts, const std::vector<Account>& accounts,
             std::vector<Transaction> transactions, int first = 0) {
        MakeKey(kUpload | FormatBits(format));
        PutDesktopData({{"mervane.ini", "Version=99\n"}, {"accounts.txt", desktopAccounts}});
        for (std::size_t i = 0; i < transactions.size(); ++i)
            transactions[i].memo = Memo(first + static_cast<int>(i));
        PutHandheld(accounts, transactions);
    }
    // `count` transactions pending in two accounts, nothing on the desktop, no intent.
    void Fresh(int format, int count) {
        namespace fs = std::filesystem;
        for (const fs::path& folder : {fs::path(env_.handheld()), fs::path(Export(""))}) {
            fs::remove_all(folder);
            fs::create_directories(folder);
        }
        for (const auto& entry : fs::directory_iterator(env_.user()))
            if (entry.path().filename() != "HotSync.log") fs::remove_all(entry.path());
        fs::remove(DesktopData("posted.jnl"));
        std::vector<Transaction> transactions;
        for (int i = 0; i < count; ++i) {
            Transaction t;
            t.account = i % 5 < 3 ? 1 : 2;
            t.kind = i % 4 == 0 ? 1 : 0;
            t.amount = std::to_string(3 + i % 50) + ".75";
            t.payee = "Payee " + std::to_string(i % 6);
            transactions.push_back(t);
        }
        Put(format, "Checking\tBank\t1,000.00\t12/01/2026\t\nVisa\tCCard\t0.00\t\t500.00\n",
            {{1, "Checking", 0, "1,000.00"}, {2, "Visa", 2, "0.00", "500.00"}}, transactions);
    }
    // What is wrong with transactions first..first+count-1 on the desktop ("" when each is there
    // once and marked uploaded, with no intent and no empty export file left).
    std::string Harm(bool posting, int count, int first = 0) const {
        std::vector<std::string> memos;
        for (int i = first; i < first + count; ++i) memos.push_back(Memo(i));
        return UploadHarm(posting, memos);
    }
    bool NothingUploaded() const {
        for (const auto& t : Transactions())
            if (!t.NotUploaded()) return false;
        return true;
    }
    std::string Balances() const { return HandheldBalances(); }
};

}  // namespace fintest
