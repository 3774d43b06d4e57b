// The application-info block of "TB Transactions": the block of a new database, the date stamp,
// and reading it back through the sync layer.
#include <gtest/gtest.h>

#include <cstring>

#include "expense_app_info.h"

namespace tbconduit {
namespace {

TEST(ExpenseAppInfo, ANewDatabaseAsksForListsAndPosting) {
    const ExpenseAppInfo info = NewExpenseAppInfo();
    EXPECT_EQ(info[0], 100);
    EXPECT_EQ(info[1], 0);
    EXPECT_EQ(info[kAppInfoTransactionsPending], 1);
    EXPECT_EQ(info[kAppInfoListsChanged], 1);
    for (std::size_t i = 4; i < kExpenseAppInfoSize; ++i) EXPECT_EQ(info[i], 0) << "byte " << i;
}

TEST(ExpenseAppInfo, StampsTheShortUtcDateWithinItsField) {
    ExpenseAppInfo info{};
    std::memset(info.data(), 0xEE, info.size());
    StampSyncDate(info, 1797292800 + 86399);  // 2026-12-15 23:59:59 UTC
    EXPECT_STREQ(reinterpret_cast<const char*>(info.data() + kAppInfoSyncDate), "12/15/2026");
    EXPECT_EQ(info[kAppInfoSyncDate + 10], 0);
    EXPECT_EQ(info[kAppInfoEnvelopesWritten], 0xEE);  // nothing outside the field changes
    EXPECT_EQ(info[3], 0xEE);
}

}  // namespace
}  // namespace tbconduit
