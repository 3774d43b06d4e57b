// Every read of a conduit's settings failing in turn: a sync is run once through a file system that
// keeps the order of opens and reads, which tells how many opens and reads of the settings file
// come before the first touch of anything else (the settings loads, before any work); then, for
// each of them, the folders are put back as they were and the sync runs with that one call
// failing. Each such run must fail, log one line naming the settings file and the cause, and leave
// every file and folder under the test's root as it was (the log file aside): nothing on the
// handheld or the desktop touched, no default written back.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error_codes.h"
#include "faulty_file_system.h"
#include "sync_host.h"
#include "test_folders.h"
#include "win_file.h"

namespace testsupport {

// A FaultyFileSystem that also records, in call order, each open and read with its path.
class OrderedFileSystem : public hhs::FaultyFileSystem {
public:
    struct Call {
        hhs::FaultOp op;
        std::string path;
    };
    DWORD Open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
               HANDLE& handle) override {
        const DWORD r = FaultyFileSystem::Open(path, access, share, disposition, handle);
        Opened(path, r, handle);
        return r;
    }
    DWORD OpenPrivate(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                      HANDLE& handle) override {
        const DWORD r = FaultyFileSystem::OpenPrivate(path, access, share, disposition, handle);
        Opened(path, r, handle);
        return r;
    }
    DWORD Read(HANDLE handle, void* buffer, DWORD count, DWORD& got) override {
        auto it = paths_.find(handle);
        if (it != paths_.end()) calls_.push_back({hhs::FaultOp::kRead, it->second});
        return FaultyFileSystem::Read(handle, buffer, count, got);
    }
    DWORD Close(HANDLE handle) override {
        paths_.erase(handle);
        return FaultyFileSystem::Close(handle);
    }
    const std::vector<Call>& Calls() const { return calls_; }

private:
    void Opened(const std::string& path, DWORD result, HANDLE handle) {
        calls_.push_back({hhs::FaultOp::kOpen, path});
        if (result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS) paths_[handle] = path;
    }
    std::vector<Call> calls_;
    std::unordered_map<HANDLE, std::string> paths_;
};

// The sync layer's own files, which the conduit's work is not: the log file and the folders' locks.
inline bool SyncLayerFile(const std::filesystem::path& path) {
    return path.filename() == hhs::sync::kLogFileName || path.filename() == ".hhsync.lock";
}

// Every folder ("<path>/") and file (with its bytes) under `root`, by path relative to it, but the
// sync layer's own.
inline std::map<std::string, std::string> TakeTree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_directory())
            tree[relative + "/"] = "";
        else if (!SyncLayerFile(entry.path()))
            tree[relative] = ReadFileText(entry.path().string());
    }
    return tree;
}

// Makes the folders under `root` hold exactly `tree` again.
inline void PutTree(const std::string& root, const std::map<std::string, std::string>& tree) {
    for (const auto& entry : std::filesystem::directory_iterator(root))
        std::filesystem::remove_all(entry.path());
    for (const auto& [relative, bytes] : tree) {
        const std::string path = root + "/" + relative;
        if (relative.back() == '/') {
            std::filesystem::create_directories(path);
        } else {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            WriteFileText(path, bytes);
        }
    }
}

// What differs between two trees, one path per line ("" when they are the same).
inline std::string TreeChanges(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
    std::string changes;
    for (const auto& [path, bytes] : before) {
        auto it = after.find(path);
        if (it == after.end())
            changes += "removed " + path + "\n";
        else if (it->second != bytes)
            changes += "changed " + path + "\n";
    }
    for (const auto& [path, bytes] : after)
        if (!before.count(path)) changes += "added " + path + "\n";
    return changes;
}

// One kind of failure of a settings read.
struct SettingsFault {
    std::string what;  // the readable test name
    hhs::FaultOp op;   // kOpen or kRead
    DWORD error;       // what the failed call gives
};

inline const std::vector<SettingsFault>& SettingsFaults() {
    static const std::vector<SettingsFault> faults = {
        {"open finds no space", hhs::FaultOp::kOpen, ERROR_DISK_FULL},
        {"open meets an I/O error", hhs::FaultOp::kOpen, ERROR_READ_FAULT},
        {"open is refused", hhs::FaultOp::kOpen, ERROR_ACCESS_DENIED},
        {"read meets an I/O error", hhs::FaultOp::kRead, ERROR_READ_FAULT},
    };
    return faults;
}

// A sync to sweep: `run` makes one sync and returns its result, `log` gives its lines as
// "code|text"; `root` holds every folder the sync may touch; calls on paths containing
// `settingsFile` are the settings reads.
struct SettingsSweep {
    std::string root;
    std::string settingsFile;
    std::function<long()> run;
    std::function<std::vector<std::string>()> log;
};

// Runs `sync` with every file call of this process (the conduit's, the handheld folder's) going
// through `fileSystem`.
inline long RunThrough(hhs::FaultyFileSystem& fileSystem, const SettingsSweep& sync) {
    hhs::ScopedFileSystem use(fileSystem);
    hhs::sync::UseFileSystem(&fileSystem);
    const long result = sync.run();
    hhs::sync::UseFileSystem(nullptr);
    return result;
}

// How many calls of `op` on the settings file come, from the first of them, before the first open
// of anything but the sync layer's own files (what registering opens before them, the folders'
// locks and the databases' change logs, is the sync layer's too).
inline int SettingsCallsBeforeWork(const SettingsSweep& sync, hhs::FaultOp op) {
    OrderedFileSystem ordered;
    RunThrough(ordered, sync);
    int count = 0;
    bool loading = false;
    for (const OrderedFileSystem::Call& call : ordered.Calls()) {
        const bool settings = call.path.find(sync.settingsFile) != std::string::npos;
        loading = loading || settings;
        if (!loading) continue;
        if (!settings && !SyncLayerFile(call.path) && call.op == hhs::FaultOp::kOpen) break;
        count += settings && call.op == op ? 1 : 0;
    }
    return count;
}

// The sweep itself; `minimumCalls` is how many such calls the sync is known to make at least.
inline void SweepSettingsReads(const SettingsSweep& sync, const SettingsFault& fault, int minimumCalls) {
    const std::map<std::string, std::string> initial = TakeTree(sync.root);
    const int calls = SettingsCallsBeforeWork(sync, fault.op);
    ASSERT_GE(calls, minimumCalls);
    for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE("settings call " + std::to_string(n) + " of " + std::to_string(calls) + " fails");
        PutTree(sync.root, initial);
        hhs::FaultyFileSystem faulty;
        faulty.Arm(hhs::Fault::FailNth(fault.op, static_cast<std::uint64_t>(n), fault.error)
                       .OnlyPaths(sync.settingsFile));
        EXPECT_NE(RunThrough(faulty, sync), 0);
        EXPECT_EQ(faulty.FaultsHit(), 1u);
        int named = 0;
        for (const std::string& line : sync.log())
            named += line.rfind("8|Unable to read the settings in ", 0) == 0 &&
                             line.find(sync.settingsFile) != std::string::npos &&
                             line.find(hhs::FileErrorText(fault.error)) != std::string::npos
                         ? 1
                         : 0;
        EXPECT_EQ(named, 1) << ::testing::PrintToString(sync.log());
        EXPECT_EQ(TreeChanges(initial, TakeTree(sync.root)), "");
    }
}

}  // namespace testsupport
