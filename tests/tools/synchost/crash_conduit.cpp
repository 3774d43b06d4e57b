// A conduit whose OpenConduit writes a log line and a progress text, then writes through a null
// pointer: the host must name it, keep what it printed and still run the conduits after it.
#include <cstring>

#include "conduit_interface.h"
#include "sync_api.h"

CONDUIT_EXPORT long GetConduitName(char* buffer, WORD size) {
    if (!buffer || size == 0) return -1;
    std::memset(buffer, 0, size);
    std::strncpy(buffer, "Crashing Conduit", size - 1u);
    return 0;
}

CONDUIT_EXPORT DWORD GetConduitVersion() {
    return kConduitVersion;
}

CONDUIT_EXPORT long ConfigureConduit(ConduitConfig*) {
    return 0;
}

CONDUIT_EXPORT long OpenConduit(ConduitProgressFn progress, SyncProperties*) {
    LogAddLine("Crashing conduit starts", -1, 0);
    if (progress) progress("about to crash");
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
