// An expense sync whose settings cannot be read (no room for the hive's lock file, an I/O error, a
// refused open) stops before it touches the handheld or the data file, says which file and why,
// and saves nothing: the data file's path is never replaced by the default folder.
#include "conduit_interface.h"
#include "expense_fixture.h"
#include "readable_test_name.h"
#include "settings_read_sweep.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace {

class ExpenseSettingsRead : public expense_testing::ExpenseFolders,
                            public ::testing::WithParamInterface<testsupport::SettingsFault> {};

TEST_P(ExpenseSettingsRead, EachFailedReadStopsTheSyncAndChangesNothing) {
    // The key, four texts, the password, the option word and the data file's time: eight reads of
    // the hive, each with its lock file.
    testsupport::SweepSettingsReads({root.string(), "current_user.reg",
                                     [this] { return RunConduit(&OpenConduit); }, [this] { return Log(); }},
                                    GetParam(), 8);
}

INSTANTIATE_TEST_SUITE_P(Faults, ExpenseSettingsRead, ::testing::ValuesIn(testsupport::SettingsFaults()),
                         testsupport::NameFromField<&testsupport::SettingsFault::what>());

}  // namespace
