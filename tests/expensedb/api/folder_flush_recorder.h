// A fault-injecting file system that also notes, against its write log, when each file was created
// and each folder flushed, and can refuse folder flushes: for tests of which names are made durable
// before the steps that rely on them.
#pragma once

#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "win_file.h"

namespace testsupport {

class FolderFlushRecorder : public hhs::FaultyFileSystem {
public:
    enum class StepKind { kCreated, kFolderFlushed };
    struct Step {
        StepKind kind;
        std::string path;
        std::size_t logAt;  // log size when it happened: it comes after every log entry before that
    };

    DWORD Open(const std::string& posixPath, DWORD access, DWORD shareMode, DWORD disposition,
               HANDLE& handle) override {
        const DWORD result = FaultyFileSystem::Open(posixPath, access, shareMode, disposition, handle);
        if (result == ERROR_SUCCESS && disposition == CREATE_NEW)
            steps.push_back({StepKind::kCreated, posixPath, LogSize()});
        return result;
    }
    DWORD FlushFolder(const std::string& folder) override {
        if (refuseFolderFlushes) return ERROR_WRITE_FAULT;
        const DWORD result = FaultyFileSystem::FlushFolder(folder);
        if (result == ERROR_SUCCESS) steps.push_back({StepKind::kFolderFlushed, folder, LogSize()});
        return result;
    }

    // The steps of the kind on `path`, in order.
    std::vector<Step> StepsOn(StepKind kind, const std::string& path) const {
        std::vector<Step> found;
        for (const Step& step : steps)
            if (step.kind == kind && step.path == path) found.push_back(step);
        return found;
    }

    std::vector<Step> steps;
    bool refuseFolderFlushes = false;
};

}  // namespace testsupport
