// What synchost does for one sync, in the test's process so that a test's file system reaches it:
// the user folder and the handheld folder made (synchost::MakeSyncFolder), the folders locked,
// the conduit linked into the test run, the locks let go.
#pragma once
#include <string>

#include "sync_folders.h"
#include "sync_host.h"

namespace testsupport {

// -1 when a folder cannot be made; the lock's error when the folders cannot be locked; else what
// `runConduit` returned.
template <typename RunConduit>
long HostSyncSteps(const std::string& userFolder, const std::string& handheldFolder,
                   RunConduit&& runConduit) {
    if (!synchost::MakeSyncFolder(userFolder, "user folder", "") ||
        !synchost::MakeSyncFolder(handheldFolder, "handheld folder", ""))
        return -1;
    std::string message;
    if (long r = hhs::sync::BeginSync(0, message)) return r;
    const long result = runConduit();
    hhs::sync::EndSync();
    return result;
}

}  // namespace testsupport
