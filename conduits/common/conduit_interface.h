// What passes between the sync manager host and a conduit library: the records given to
// OpenConduit and ConfigureConduit, the progress callback and the four exports' signatures.
// Shared by the conduits (conduits/common) and the host (tools/synchost).
#pragma once
#include <cstddef>
#include <cstdint>

#include "win_types.h"

// Both records keep their byte layout exactly: every field lies at its offset, naturally aligned
// (so no packing is needed). The sync-properties record is 1190 bytes; the struct adds 2 bytes of
// tail padding after it.

// Sync-properties record, filled by the host for OpenConduit.
struct SyncProperties {
    std::int32_t syncType;  // +0: 6 = do nothing, any other value = full synchronisation
    char userFolder[256];   // +4: the HotSync user folder, zero-terminated
    char reserved[674];     // +260: zero
    char registryKey[256];  // +934: key of the conduit's settings under HKEY_CURRENT_USER
};

// Configuration record, 524 bytes, given to ConfigureConduit.
struct ConduitConfig {
    char userFolder[256];    // +0
    char registryKey[256];   // +256
    char reserved[4];        // +512: zero
    std::int32_t confirmed;  // +516: 0 on entry, 1 when the user confirmed the dialog
    std::int32_t syncType;   // +520: presets the dialog; the new choice after confirmation
};
static_assert(sizeof(SyncProperties) == 1192 && offsetof(SyncProperties, userFolder) == 4 &&
              offsetof(SyncProperties, reserved) == 260 && offsetof(SyncProperties, registryKey) == 934);
static_assert(sizeof(ConduitConfig) == 524 && offsetof(ConduitConfig, registryKey) == 256 &&
              offsetof(ConduitConfig, confirmed) == 516 && offsetof(ConduitConfig, syncType) == 520);

constexpr std::int32_t kSyncTypeDoNothing = 6;
constexpr DWORD kConduitVersion = 257;  // 0x0101

// Progress callback the host passes to OpenConduit (a conduit may ignore it).
using ConduitProgressFn = long (*)(const char* text);

// The exports every conduit library has, looked up by these names.
using OpenConduitFn = long (*)(ConduitProgressFn progress, SyncProperties* properties);
using GetConduitNameFn = long (*)(char* buffer, WORD size);
using GetConduitVersionFn = DWORD (*)();
using ConfigureConduitFn = long (*)(ConduitConfig* config);

// Marks a conduit's export: C linkage, undecorated name, visible outside the library.
#define CONDUIT_EXPORT extern "C" __attribute__((visibility("default")))
