// Runs each conduit in a process of its own, so a conduit that crashes (a null pointer, an abort)
// ends only that process: the host names it, marks the run not clean and runs the next conduit.
// The conduit's process keeps its copies of the folder locks until it ends (programs it starts with
// exec get none), so the folders stay locked while it runs. The process runs in a process group
// of its own; when it ends, whatever it started and left running in that group is killed, and
// when the host is ended by SIGTERM, SIGINT or SIGHUP it kills that group first.
#pragma once
#include <functional>
#include <string>

#include "win_types.h"

namespace synchost {

// What the child sends back when the conduit returned.
struct ConduitReport {
    long result = 0;       // OpenConduit's or ConfigureConduit's result
    int skippedFiles = 0;  // handheld files the conduit met that could not be read
    int confirmed = 0;     // ConfigureConduit: the confirmed field and sync type it left
    int syncType = 0;
    int unloggedLines = 0;  // log lines the log file did not take, and why (hhs::sync::TakeLogWriteFailure)
    DWORD logError = 0;
    int failureLines = 0;  // lines the conduit logged that say what failed (not progress or its end line)
    int settingsUnreadable = 0;  // 1: the host could not read the registry, so the conduit was not run
};

struct ConduitOutcome {
    enum class Kind {
        kReturned,    // the conduit returned; `report` holds what it returned
        kKilled,      // the process ended by signal `signal` (a crash, or killed from outside)
        kExited,      // the process ended with `exitStatus` before the conduit returned
        kNotStarted,  // no process could be made (`why` says why)
    };
    Kind kind = Kind::kNotStarted;
    ConduitReport report;
    int signal = 0;
    int exitStatus = 0;
    std::string why;
};

// Runs `work` in a child process and waits for the process, not for its children: what it
// started is ended with it. Standard output is flushed before the fork (so nothing buffered is
// printed twice) and is line-buffered in the child (so every line the conduit's run printed
// before a crash is out).
ConduitOutcome RunInChildProcess(const std::function<ConduitReport()>& work);

// One line for an outcome other than kReturned, e.g. "crashed with signal 11 (Segmentation fault)".
std::string DescribeFailure(const ConduitOutcome& outcome);

}  // namespace synchost
