// Temporary folders and environment for tests of the sync layer, registry and conduits: every
// HHS_* location points into one fresh folder, removed at the end.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class TempFolder {
public:
    // Under `base` when given, else in the temp folder.
    explicit TempFolder(const std::string& base = {}) {
        std::string pattern =
            ((base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base)) /
             "hhs-test-XXXXXX")
                .string();
        char* made = mkdtemp(pattern.data());
        path_ = made ? made : "";
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string Sub(const std::string& name) const {
        std::string p = path_ + "/" + name;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::string path_;
};

// Points HHS_CONFIG_DIR, HHS_HANDHELD_DIR, HHS_SYNC_ROOT and HHS_USER_DIR into a temp folder
// (made under `base` when given).
class TestEnvironment {
public:
    explicit TestEnvironment(const std::string& base = {})
        : root_(base),
          config_(root_.Sub("config")),
          handheld_(root_.Sub("handheld")),
          syncRoot_(root_.Sub("sync")),
          user_(root_.Sub("sync/Demo")) {
        setenv("HHS_CONFIG_DIR", config_.c_str(), 1);
        setenv("HHS_HANDHELD_DIR", handheld_.c_str(), 1);
        setenv("HHS_SYNC_ROOT", syncRoot_.c_str(), 1);
        setenv("HHS_USER_DIR", user_.c_str(), 1);
    }
    ~TestEnvironment() {
        for (const char* name : {"HHS_CONFIG_DIR", "HHS_HANDHELD_DIR", "HHS_SYNC_ROOT", "HHS_USER_DIR"})
            unsetenv(name);
    }
    const std::string& root() const { return root_.path(); }
    const std::string& config() const { return config_; }
    const std::string& handheld() const { return handheld_; }
    const std::string& syncRoot() const { return syncRoot_; }
    const std::string& user() const { return user_; }

private:
    TempFolder root_;
    std::string config_, handheld_, syncRoot_, user_;
};

inline std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace testsupport
