// The finance conduit linked into the test: the fixture's folders, the sync layer's faults reset,
// and one OpenConduit run for the fixture's user.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "conduit_interface.h"
#include "faulty_file_system.h"
#include "fin_fixture.h"
#include "sync_host.h"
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
    // One sync in a forked child whose file layer (the conduit's and the handheld's) kills it with
    // SIGKILL at `point`; whether it was killed there (false: it ran past the point).
    bool RunKilledAt(const hhs::Fault& point) {
        const pid_t child = fork();
        if (child < 0) return false;
        if (child == 0) {
            hhs::FaultyFileSystem faulty;
            hhs::ScopedFileSystem use(faulty);
            hhs::sync::UseFileSystem(&faulty);
            faulty.Arm(point);
            Run();
            _exit(3);  // the sync passed the kill point by
        }
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
};

}  // namespace fintest
