// The cases of a power-cut sweep over a finance upload: which kind of upload (a QIF file, a new
// QIF file each sync, the posting journal) in which crash mode, with readable test names, and the
// memory file system's folder a sweep's many syncs run in.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "crash_file_system.h"
#include "crash_sweep.h"
#include "win_types.h"

namespace fintest {

constexpr DWORD kUploadFlag = 0x400;

struct UploadCase {
    const char* what;
    DWORD flags;  // the option word
    bool posting;
    hhs::CrashMode mode;
    int pending = -1;  // transactions waiting on the handheld; -1: as many as the sweep puts there
};

inline void PrintTo(const UploadCase& c, std::ostream* out) {
    *out << c.what << ", " << c.mode.label;
}

inline std::string UploadCaseName(const ::testing::TestParamInfo<UploadCase>& info) {
    return testsupport::SweepCaseName(std::string(info.param.what) + " " + info.param.mode.label);
}

struct Upload {
    const char* what;
    DWORD flags;
    bool posting;
    int pending = -1;
};

inline std::vector<UploadCase> UploadCases(std::initializer_list<Upload> uploads,
                                           std::initializer_list<hhs::CrashMode> modes) {
    std::vector<UploadCase> cases;
    for (const Upload& upload : uploads)
        for (const hhs::CrashMode& mode : modes)
            cases.push_back({upload.what, upload.flags, upload.posting, mode, upload.pending});
    return cases;
}

// The sweep's folders live on a memory file system: each state is synchronised again, and the
// flushes of those syncs would take most of the time on a disk.
class SweepFolder {
protected:
    hhs::CrashSweepFolder scratch_;
};

}  // namespace fintest
