#include "cl_system.h"

#include <sys/statvfs.h>

#include <cctype>
#include <string>

#include "win_path.h"

CLocalTime GetLocalDateTime() {
    return GetLocalDateTime(std::time(nullptr));
}

CLocalTime GetLocalDateTime(std::time_t when) {
    std::tm parts{};
    localtime_r(&when, &parts);
    return CLocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                      parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

DWORD GetTickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t ms =
        static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<DWORD>(ms);
}

std::int64_t GetDriveFreeBytes(const char* windowsPath) {
    // A drive path asks its drive's folder; a POSIX path its own folder; anything else drive C.
    std::string folder;
    if (windowsPath != nullptr && windowsPath[0] != '\0' && windowsPath[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(windowsPath[0]))) {
        folder = hhs::DriveFolder(windowsPath[0]);
    } else if (windowsPath != nullptr && windowsPath[0] == '/') {
        folder = hhs::ToPosixPath(windowsPath);
    } else {
        folder = hhs::DriveFolder('C');
    }
    // The folder may not exist yet (nothing was ever stored there): ask the nearest folder above
    // it that does, which lies on the same file system.
    struct statvfs info {};
    for (;;) {
        if (!folder.empty() && statvfs(folder.c_str(), &info) == 0) {
            return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
        }
        std::size_t slash = folder.rfind('/');
        if (folder.empty() || folder == "/" || slash == std::string::npos) return -1;
        folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
    }
}

namespace {

// The linear congruential generator given as the portable example in the C standard: its 15-bit
// results are what callers of a 0..32767 generator expect, whatever the platform's own rand gives.
unsigned long& RandomState() {
    static unsigned long state = 1;
    return state;
}

}  // namespace

void SeedRandom15(unsigned int seed) {
    RandomState() = seed;
}

int Random15() {
    unsigned long& state = RandomState();
    state = (state * 1103515245ul + 12345ul) & 0xFFFFFFFFul;
    return static_cast<int>((state / 65536ul) % 32768ul);
}
