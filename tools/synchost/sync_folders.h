// The folders the host makes before a synchronisation: the user's folder on the user's first
// synchronisation, as the sync manager does, and the handheld folder when the handheld is first
// connected.
#pragma once
#include <string>

namespace synchost {

// Makes `folder` and every missing folder above it through the current file system, each new name
// made durable (its parent flushed) before anything relies on it: the conduits keep what a sync
// promised the handheld (an upload's intent, a received document) in the user folder, and a
// folder whose name a power cut undid would take all of that with it. True when `folder` is a
// folder at the end; else a line on stderr names the folder (`what`), why, and `remedy`.
bool MakeSyncFolder(const std::string& folder, const char* what, const char* remedy);

}  // namespace synchost
