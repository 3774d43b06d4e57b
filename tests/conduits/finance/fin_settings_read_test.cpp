// A finance sync whose settings cannot be read (no room for the hive's lock file, an I/O error, a
// refused open) stops before it touches the handheld or the desktop, says which file and why, and
// saves nothing: a QIF-mode user's settings are never taken for the defaults (posting mode).
#include <gtest/gtest.h>

#include "fin_inprocess_run.h"
#include "readable_test_name.h"
#include "settings_read_sweep.h"

namespace {

using fintest::FormatBits;
using fintest::Transaction;

constexpr DWORD kUpload = 0x400;

class FinanceSettingsRead : public fintest::InProcessFinance,
                            public ::testing::WithParamInterface<testsupport::SettingsFault> {};

TEST_P(FinanceSettingsRead, EachFailedReadStopsTheSyncAndChangesNothing) {
    MakeKey(kUpload | FormatBits(0), "secret");
    std::vector<Transaction> transactions(3);
    for (std::size_t i = 0; i < transactions.size(); ++i) {
        transactions[i].account = 1;
        transactions[i].memo = "memo " + std::to_string(i);
    }
    PutHandheld({{1, "Checking", 0, "10.00"}}, transactions);
    // The key, four texts, the password and the option word: seven reads of the hive, each with
    // its lock file.
    testsupport::SweepSettingsReads(
        {env_.root(), "current_user.reg", [this] { return Run(); }, [this] { return Log(); }}, GetParam(), 7);
}

INSTANTIATE_TEST_SUITE_P(Faults, FinanceSettingsRead, ::testing::ValuesIn(testsupport::SettingsFaults()),
                         testsupport::NameFromField<&testsupport::SettingsFault::what>());

}  // namespace
