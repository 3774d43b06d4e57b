#include "demo_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

// Setup programs started so far and not yet seen to end.
std::vector<pid_t>& StartedSetups() {
    static std::vector<pid_t> pids;
    return pids;
}

void ReapFinishedSetups() {
    auto& pids = StartedSetups();
    for (auto it = pids.begin(); it != pids.end();) {
        int status = 0;
        pid_t r = waitpid(*it, &status, WNOHANG);
        it = (r == *it || (r < 0 && errno == ECHILD)) ? pids.erase(it) : it + 1;
    }
}

}  // namespace

BOOL GetOwnExecutablePath(char* out, std::size_t size) {
    if (!out || size == 0) return FALSE;
    std::memset(out, 0, size);
    // One byte more than fits tells a path that does not fit from one that just fits.
    std::vector<char> buffer(size + 1);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= size) return FALSE;
    std::memcpy(out, buffer.data(), static_cast<std::size_t>(n));
    return TRUE;
}

BOOL LaunchDemoSetup(const char* path) {
    if (!path || !*path) return FALSE;
    ReapFinishedSetups();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) return FALSE;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return FALSE;
    }
    // Nothing of the sampler's own goes along: no input, no descriptor above the standard ones.
    // Its own session (detached from the sampler), a clean signal mask and default handlers.
    // When any of this cannot be arranged the program is not started at all.
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    int rc = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes, &noSignals);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &allSignals);
    if (rc == 0) {
        rc = posix_spawnattr_setflags(&attributes,
                                      POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    char* argv[] = {const_cast<char*>(path), nullptr};
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return FALSE;
    StartedSetups().push_back(pid);
    return TRUE;
}
