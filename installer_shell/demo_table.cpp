#include "demo_table.h"

#include <cstring>
#include <string>

namespace {

// Index = position of the radio button in its group (tab order).
constexpr const char* kDemoTable[kDemoCount] = {
    "Orbit\\setup.exe",    "Budget Pilot\\setup.exe", "Pocket Mervane\\setup.exe", "Tabrio\\setup.exe",
    "Scribbet\\setup.exe", "Platewise\\setup.exe",    "Wendaway\\setup.exe",
};

}  // namespace

const char* DemoSetupRelativePath(int demoIndex) {
    return demoIndex >= 0 && demoIndex < kDemoCount ? kDemoTable[demoIndex] : nullptr;
}

bool BuildDemoSetupPath(std::string_view modulePath, int demoIndex, char* out, std::size_t size) {
    if (!out || size == 0) return false;
    std::memset(out, 0, size);
    const char* demo = DemoSetupRelativePath(demoIndex);
    if (!demo) return false;
    std::size_t slash = modulePath.rfind('/');
    std::string path(slash == std::string_view::npos ? modulePath : modulePath.substr(0, slash));
    path += "/installers/";
    // Only the table's own separators become '/': a backslash is an ordinary character in the
    // executable's folder name and must not turn that folder into another one.
    for (const char* c = demo; *c; ++c) path += *c == '\\' ? '/' : *c;
    if (path.size() + 1 > size) return false;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return true;
}
