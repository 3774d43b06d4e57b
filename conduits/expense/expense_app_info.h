// ExpenseAppInfo: the 24-byte application-info block of "TB Transactions".
//
// | offset | size | meaning                                                                  |
// |--------|------|--------------------------------------------------------------------------|
// | 0      | 2    | 100, 0 when the conduit creates the database; not read                   |
// | 2      | 1    | transactions pending on the handheld; cleared after a successful run     |
// | 3      | 1    | lists changed on the handheld; read, never cleared                       |
// | 4      | 11   | date text of the last synchronisation (short date of the UTC date)       |
// | 15     | 1    | 0                                                                        |
// | 16     | 1    | 1 when the envelope or transaction pass wrote handheld records           |
// | 17     | 1    | 1 when the list pass wrote handheld records                              |
// | 18     | 6    | 0                                                                        |
#pragma once
#include <array>
#include <cstddef>
#include <ctime>
#include <string>

#include "win_types.h"

namespace tbconduit {

constexpr std::size_t kExpenseAppInfoSize = 24;
constexpr std::size_t kAppInfoTransactionsPending = 2;
constexpr std::size_t kAppInfoListsChanged = 3;
constexpr std::size_t kAppInfoSyncDate = 4;
constexpr std::size_t kAppInfoSyncDateSize = 11;
constexpr std::size_t kAppInfoEnvelopesWritten = 16;
constexpr std::size_t kAppInfoListsWritten = 17;

using ExpenseAppInfo = std::array<BYTE, kExpenseAppInfoSize>;

// The block a newly created "TB Transactions" gets: 100, 0, 1, 1, then zeros, so that the first
// synchronisation sends the lists and posts.
ExpenseAppInfo NewExpenseAppInfo();

// The system's short date of a UTC date ("12/15/2026"), at most 10 characters.
std::string ShortDateText(std::time_t utc);

// Puts the short date text at offset 4, cut to 10 characters and terminated.
void StampSyncDate(ExpenseAppInfo& info, std::time_t utc);

}  // namespace tbconduit
