// Loading a conduit library by file name and calling its exports, for the sync manager host and
// its tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "conduit_interface.h"

namespace synchost {

// One loaded conduit library; unloads it when destroyed.
class LoadedConduit {
public:
    LoadedConduit() = default;
    ~LoadedConduit();
    LoadedConduit(LoadedConduit&& other) noexcept;
    LoadedConduit& operator=(LoadedConduit&& other) noexcept;
    LoadedConduit(const LoadedConduit&) = delete;
    LoadedConduit& operator=(const LoadedConduit&) = delete;

    // Loads `path` (mapped with hhs::ToPosixPath) and looks up the four exports. False with
    // `error` set ("cannot load ...", "... has no export GetConduitName") on failure.
    bool Load(const std::string& path, std::string& error);

    std::string Name() const;  // GetConduitName into a 256-byte buffer
    DWORD Version() const;
    long Open(std::int32_t syncType, const std::string& userFolder, const std::string& registryKey,
              ConduitProgressFn progress) const;
    long Configure(ConduitConfig& config) const;

private:
    void* library_ = nullptr;
    OpenConduitFn open_ = nullptr;
    GetConduitNameFn name_ = nullptr;
    GetConduitVersionFn version_ = nullptr;
    ConfigureConduitFn configure_ = nullptr;
};

// Fills a sync-properties record byte for byte (texts cut to 255 bytes, the rest zero).
SyncProperties MakeSyncProperties(std::int32_t syncType, const std::string& userFolder,
                                  const std::string& registryKey);

// One line of the conduits file.
struct ConduitEntry {
    std::string library;      // path, relative ones taken from the conduits file's folder
    std::string registryKey;  // under HKEY_CURRENT_USER
};

// Reads the conduits file: one conduit per line, "<library path> <registry key>", each field
// either without blanks or in double quotes; '#' starts a comment line. False with `error`
// naming the file and line on a malformed line.
bool ReadConduitsFile(const std::string& path, std::vector<ConduitEntry>& entries, std::string& error);

}  // namespace synchost
