// The processes that hold a folder's lock file, as /proc shows them to this user, and whether
// each is provably what a killed synchronisation of this program left behind: nothing read from
// the lock file itself (which anyone who can write the folder can fill) decides that.
#pragma once
#include <string>
#include <vector>

namespace hhs::sync::detail {

struct LockHolder {
    long pid = 0;
    long group = 0;
    unsigned long long start = 0;  // start-time field of /proc/<pid>/stat
    bool sameUser = false;         // real and effective user ids are this process's
    bool sameProgram = false;      // runs this process's executable (the host's conduit runner)
    bool conduitProcess = false;   // named kConduitProcessName: a sync's child process, or forked by one
    std::string runs;              // its command line, for the user to tell it by

    // Forked from a sync host of this program as its conduit's process, or forked by one: what a
    // killed sync left. Holding the lock is what made it a holder. A sync host itself never is (it
    // holds its lock live, whatever its lock file says).
    bool Ours() const { return sameUser && sameProgram && conduitProcess; }
};

// The name (/proc/<pid>/comm) a sync's child process takes when it goes on with the sync's locks
// (ContinueSyncInChildProcess); what it forks inherits it, and exec replaces it.
inline constexpr char kConduitProcessName[] = "sync-conduit";

// Names the calling process kConduitProcessName.
void NameConduitProcess();

// The start time of process `pid` and its group; false when there is no such process, or it has
// ended and waits to be reaped.
bool ProcessStart(long pid, unsigned long long* start, long* group);

// Every process this user may look into that holds an open-file-description lock through an
// open file that is `lockPath` (same device and inode). Processes of other accounts cannot be
// looked into (unless this process runs as root) and are not found.
std::vector<LockHolder> FindLockHolders(const std::string& lockPath);

// What process `pid` runs now, for the user to tell it by: its command line (or "[name]"), cut to a
// line's length, printable.
std::string CommandLineOf(long pid);

// Sends SIGKILL to `holder` through a process descriptor opened and then checked against its
// start time, so that a process id given to another process since is never signalled, and
// against what makes it ours (LockHolder::Ours), so that one that has run another program since
// it was found is not either. False when nothing was sent (it had ended or is no longer ours, or
// the kernel offers no process descriptors).
bool EndLockHolder(const LockHolder& holder);

}  // namespace hhs::sync::detail
