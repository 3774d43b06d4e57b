// A sync ends what a killed sync left only while it is provably that: a child of this program,
// named as a sync's conduit process, holding the lock. One found so and then turned into another
// program (exec keeps the lock) before the signal is not signalled.
#include "lock_holders.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "readable_test_name.h"

namespace {

using hhs::sync::detail::EndLockHolder;
using hhs::sync::detail::FindLockHolders;
using hhs::sync::detail::LockHolder;

std::string Comm(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// True once `pid` has ended (and is reaped, as it is this process's child).
bool EndsWithin(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

struct HolderCase {
    std::string what;
    bool runsAnotherProgramFirst;  // between being found and the signal
    bool ended;
};

class LockHolderEnd : public ::testing::TestWithParam<HolderCase> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/lockholders-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        lockPath_ = folder_ + "/lock";
    }
    void TearDown() override {
        // Signalled only while unreaped: the id is still the child's.
        if (child_ > 0 && !reaped_) {
            ::kill(child_, SIGKILL);
            EndsWithin(child_, std::chrono::seconds(10));
        }
        std::system(("rm -rf '" + folder_ + "'").c_str());
    }

    // A child of this program named as a sync's conduit process, holding an open-file lock on
    // the lock file; on a byte from `go_` it runs `sleep` (the lock's descriptor is kept).
    void StartHolder() {
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        child_ = ::fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(go[1]);
            hhs::sync::detail::NameConduitProcess();
            const int fd = ::open(lockPath_.c_str(), O_RDWR | O_CREAT, 0600);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_len = 1;
            if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &lock) != 0) ::_exit(1);
            char byte = 1;
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(1);
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        ::close(go[0]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child took the lock";
        ::close(ready[0]);
        go_ = go[1];
    }

    std::string folder_, lockPath_;
    pid_t child_ = -1;
    bool reaped_ = false;
    int go_ = -1;
};

TEST_P(LockHolderEnd, SignalsOnlyWhatIsStillASyncsConduitProcess) {
    StartHolder();
    const std::vector<LockHolder> holders = FindLockHolders(lockPath_);
    ASSERT_EQ(holders.size(), 1u);
    const LockHolder found = holders[0];
    EXPECT_EQ(found.pid, child_);
    ASSERT_TRUE(found.Ours()) << "a child of this program, named as a conduit process, of this user";

    if (GetParam().runsAnotherProgramFirst) {
        char byte = 1;
        ASSERT_EQ(::write(go_, &byte, 1), 1);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Comm(child_) != "sleep" && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(Comm(child_), "sleep");
        ASSERT_EQ(FindLockHolders(lockPath_).size(), 1u) << "the lock outlives the exec";
    }
    EXPECT_EQ(EndLockHolder(found), GetParam().ended);
    reaped_ = EndsWithin(child_, std::chrono::seconds(GetParam().ended ? 30 : 1));
    EXPECT_EQ(reaped_, GetParam().ended);
    ::close(go_);
}

INSTANTIATE_TEST_SUITE_P(Holders, LockHolderEnd,
                         ::testing::Values(HolderCase{"still the conduit process", false, true},
                                           HolderCase{"running another program since", true, false}),
                         testsupport::NameFromField<&HolderCase::what>());

}  // namespace
