// A file the upload makes keeps its name through a power cut only once its folder is flushed: the
// export file (QIF, text, comma-separated; a new one each sync or the first of its name) and the
// posting journal. The file layer's log shows that flush after the file's first batch is in and
// before any mark of it is written to the handheld, once per file however many batches follow; a
// file that was there already costs no folder flush.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "faulty_file_system.h"
#include "fin_fixture.h"
#include "fin_inprocess_run.h"
#include "fin_upload_batch.h"
#include "readable_test_name.h"
#include "sync_host.h"

namespace {

using fintest::FormatBits;
using fintest::Transaction;

constexpr DWORD kUpload = 0x400;

struct DurableNameCase {
    std::string what;
    DWORD flags;
    std::string file;    // the file the upload writes, in the export folder or the desktop data folder
    std::string before;  // the file of that folder there before the sync ("" none)
    bool posting = false;
};

class DurableNames : public fintest::InProcessFinance, public ::testing::WithParamInterface<DurableNameCase> {
protected:
    std::string Written() const {
        return GetParam().posting ? DesktopData(GetParam().file) : Export(GetParam().file);
    }
};

TEST_P(DurableNames, TheFolderIsFlushedOnceBeforeTheFirstMark) {
    const DurableNameCase& c = GetParam();
    MakeKey(kUpload | c.flags);
    if (c.posting)
        PutDesktopData({{"mervane.ini", "Version=99\n"}, {"accounts.txt", "A\tBank\t10.00\t12/01/2026\t\n"}});
    const bool existed = c.before == c.file;
    if (c.posting && existed)
        testsupport::WriteFileText(Written(), "[Header]<*>\r\nPayee=earlier<*>\r\n\r\n");
    else if (!c.before.empty())
        testsupport::WriteFileText(Export(c.before), "");
    std::vector<Transaction> transactions;
    for (std::size_t i = 0; i < 2 * finance::kUploadBatchSize + 3; ++i) {
        Transaction t;
        t.account = 1;
        t.memo = "m" + std::to_string(i);
        transactions.push_back(t);
    }
    PutHandheld({{1, "A", 0, "10.00"}}, transactions);

    hhs::FaultyFileSystem faulty;
    faulty.RecordNames(true);
    {
        hhs::ScopedFileSystem use(faulty);
        hhs::sync::UseFileSystem(&faulty);
        const long result = Run();
        hhs::sync::UseFileSystem(nullptr);
        ASSERT_EQ(result, 0) << ::testing::PrintToString(Log());
    }
    for (const auto& t : Transactions()) ASSERT_FALSE(t.NotUploaded()) << t.record.memo;

    const std::string folder = Written().substr(0, Written().rfind('/'));
    const std::vector<hhs::FileEvent> log = faulty.Log();
    auto at = [&](auto match) {
        return static_cast<std::size_t>(std::find_if(log.begin(), log.end(), match) - log.begin());
    };
    const std::size_t firstWrite = at(
        [&](const hhs::FileEvent& e) { return e.kind == hhs::FileEventKind::kWrite && e.path == Written(); });
    ASSERT_LT(firstWrite, log.size()) << "the upload wrote nothing to " << Written();
    // The first write to the handheld's transactions after it: the first batch's marks.
    const std::size_t firstMark = static_cast<std::size_t>(
        std::find_if(log.begin() + static_cast<long>(firstWrite), log.end(),
                     [&](const hhs::FileEvent& e) {
                         return e.kind == hhs::FileEventKind::kWrite &&
                                e.path.find("MervaneTransactions") != std::string::npos;
                     }) -
        log.begin());
    const std::size_t folderFlush = at([&](const hhs::FileEvent& e) {
        return e.kind == hhs::FileEventKind::kFlushFolder && e.path == folder;
    });
    const std::size_t folderFlushes =
        static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const auto& e) {
            return e.kind == hhs::FileEventKind::kFlushFolder && e.path == folder;
        }));
    ASSERT_LT(firstMark, log.size()) << "no mark reached the handheld";
    if (existed) {
        EXPECT_EQ(folderFlushes, 0u) << "a file that was there costs no folder flush";
    } else {
        EXPECT_EQ(folderFlushes, 1u) << "once per file, not per batch";
        EXPECT_GT(folderFlush, firstWrite);
        EXPECT_LT(folderFlush, firstMark) << "a mark could outlive the file's name";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DurableNames,
    ::testing::Values(
        DurableNameCase{"a QIF file made by the first upload", FormatBits(0), "transactions.QIF", ""},
        DurableNameCase{"a QIF file appended to", FormatBits(0), "transactions.QIF", "transactions.QIF"},
        DurableNameCase{"a new QIF file each sync", FormatBits(0) | finance::kFlagNewFileEachTime,
                        "transactions1.QIF", "transactions.QIF"},
        DurableNameCase{"a QIF file per account", FormatBits(0) | finance::kFlagFilePerAccount, "A.QIF", ""},
        DurableNameCase{"a comma-separated file", FormatBits(1), "transactions.CSV", ""},
        DurableNameCase{"the posting journal made by the first post", FormatBits(3), "posted.jnl", "", true},
        DurableNameCase{"the posting journal posted to", FormatBits(3), "posted.jnl", "posted.jnl", true}),
    testsupport::NameFromField<&DurableNameCase::what>());

}  // namespace
