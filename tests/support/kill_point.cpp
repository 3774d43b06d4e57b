// Linked into synchost_kill_point, a test-only copy of the sync manager host for kill tests that
// must stop a sync at one exact place of its work (inside one batch's marks, say): a place named
// by what the sync has written, so it is hit the same way in a slow sanitizer build and on a quick
// idle machine, where a kill timed from outside lands too late or too early.
//
// With KILL_POINT_LOG naming a change log file and KILL_POINT_ENTRIES a number, the first sync call
// made once that log holds that many whole entries kills the host and every process it started
// with SIGKILL, before the call runs: the host's process group, which it leads from the start, and
// the group of the conduit process that made the call when the host runs the conduit in one. Without
// them the copy is the host as shipped. With KILL_POINT_CALL naming a kind of sync call instead
// (its number in hhs::sync::SyncCall, e.g. the reset of a database's change marks), the first call
// of that kind kills them the same way, before it runs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "change_log.h"
#include "hhs/byte_order.h"
#include "sync_host.h"

namespace {

// Of a log entry (change_log.h): its body size after its mark and sequence number; its CRC after
// its body.
constexpr std::size_t kBodySizeAt = 8;
constexpr std::uint64_t kCrcSize = 4;

class KillPoint : public hhs::sync::SyncCallObserver {
public:
    KillPoint(std::string log, std::size_t entries, int call, pid_t hostGroup)
        : log_(std::move(log)), entries_(entries), call_(call), hostGroup_(hostGroup) {}

    long BeforeCall(hhs::sync::SyncCall call, const std::string&) override {
        if (call_ >= 0 ? static_cast<int>(call) == call_ : WholeEntries() >= entries_) {
            ::kill(-hostGroup_, SIGKILL);
            ::kill(0, SIGKILL);  // a conduit process leads a group of its own
        }
        return 0;
    }

private:
    // The whole entries the log holds, counted on from where the last look ended (each entry is
    // written whole by one call, so the prefixes chain them); a log gone or made anew since is
    // counted from its start.
    std::size_t WholeEntries() {
        const int fd = ::open(log_.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_ino != inode_ ||
            info.st_size < static_cast<off_t>(next_)) {
            inode_ = fd < 0 ? 0 : info.st_ino;
            next_ = hhs::pdb::kChangeLogHeaderSize;
            counted_ = 0;
        }
        std::uint8_t prefix[hhs::pdb::kEntryPrefixSize];
        while (fd >= 0 && ::pread(fd, prefix, sizeof prefix, static_cast<off_t>(next_)) ==
                              static_cast<ssize_t>(sizeof prefix)) {
            const std::uint64_t end = next_ + sizeof prefix + hhs::GetBe32(prefix + kBodySizeAt) + kCrcSize;
            if (end > static_cast<std::uint64_t>(info.st_size)) break;
            next_ = end;
            ++counted_;
        }
        if (fd >= 0) ::close(fd);
        return counted_;
    }

    std::string log_;
    std::size_t entries_;
    int call_;  // the kind of call that kills, -1 when the log decides
    pid_t hostGroup_;
    ino_t inode_ = 0;
    std::uint64_t next_ = 0;  // where the entry after the counted ones starts
    std::size_t counted_ = 0;
};

// Installs the kill point before the host's main runs.
struct Installer {
    Installer() {
        const char* log = std::getenv("KILL_POINT_LOG");
        const char* entries = std::getenv("KILL_POINT_ENTRIES");
        const char* call = std::getenv("KILL_POINT_CALL");
        if ((!log || !entries) && !call) return;
        const long kind = call ? std::atol(call) : -1;
        if (call && (kind < 0 || kind >= static_cast<long>(hhs::sync::SyncCall::kCount_))) {
            std::fprintf(stderr, "synchost_kill_point: KILL_POINT_CALL must name a kind of sync call\n");
            std::_Exit(2);
        }
        const long count = call ? 1 : std::atol(entries);
        if (count <= 0) {
            std::fprintf(stderr, "synchost_kill_point: KILL_POINT_ENTRIES must be a positive number\n");
            std::_Exit(2);
        }
        // The kill reaches the host's own group only, never the one that started it.
        if (::setpgid(0, 0) != 0) {
            std::perror("synchost_kill_point: unable to lead a process group of its own");
            std::_Exit(2);
        }
        static KillPoint point(log ? log : "", static_cast<std::size_t>(count), static_cast<int>(kind),
                               ::getpid());
        hhs::sync::SetCallObserver(&point);
    }
} installer;

}  // namespace
