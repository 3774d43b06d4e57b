/*
 * Builds new info blocks (byte 0 set to 100, both pending flags 1) and stamps the sync date as
 * month/day/year from UTC fields.
 */
#include "expense_app_info.h"

#include <cstdio>
#include <cstring>

namespace tbconduit {

ExpenseAppInfo NewExpenseAppInfo() {
    ExpenseAppInfo info{};
    info[0] = 100;
    info[kAppInfoTransactionsPending] = 1;
    info[kAppInfoListsChanged] = 1;
    return info;
}

std::string ShortDateText(std::time_t utc) {
    std::tm parts{};
    gmtime_r(&utc, &parts);
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d/%d", parts.tm_mon + 1, parts.tm_mday, parts.tm_year + 1900);
    return text;
}

void StampSyncDate(ExpenseAppInfo& info, std::time_t utc) {
    const std::string text = ShortDateText(utc);
    std::memset(info.data() + kAppInfoSyncDate, 0, kAppInfoSyncDateSize);
    // At most 10 text bytes fill offsets 4 to 13, and the memset leaves offset 14 zero as the
    // terminator.
    std::memcpy(info.data() + kAppInfoSyncDate, text.data(), std::min(text.size(), kAppInfoSyncDateSize - 1));
}

}  // namespace tbconduit
