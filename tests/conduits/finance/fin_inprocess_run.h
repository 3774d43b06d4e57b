// The finance conduit linked into the test: the fixture's folders, the sync layer's faults reset,
// and one OpenConduit run for the fixture's user.
#pragma once
#include <cstring>

#include "conduit_interface.h"
#include "fin_fixture.h"
#include "sync_testing.h"

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties* properties);

namespace fintest {

class InProcessFinance : public FinanceFolders {
public:
    using FinanceFolders::FinanceFolders;
    void SetUp() override {
        FinanceFolders::SetUp();
        hhs::sync::testing::ResetFaults();
    }
    void TearDown() override {
        hhs::sync::testing::ResetFaults();
        FinanceFolders::TearDown();
    }
    // One sync; the log lines of the run replace those before.
    long Run() {
        SyncProperties properties{};
        std::strcpy(properties.registryKey, kKey);
        std::strcpy(properties.userFolder, env_.user().c_str());
        hhs::sync::ClearLogLines();
        return OpenConduit(nullptr, &properties);
    }
};

}  // namespace fintest
