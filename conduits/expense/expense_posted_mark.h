// Where the data file stood when a synchronisation last finished posting: "<user folder>/
// TBConduit.posted", the last transaction id of the data file then. Record ids only grow, so a
// data file whose transactions later end below it holds fewer than that synchronisation left (it
// was put back to an older copy, or its newest transactions were removed on the desktop). Kept in
// the upload intent's record format (conduits/common/upload_intent.h): kind kPostedMarkKind, start
// the last id, target the data file, no records; replaced atomically through hhs::FileSystem.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "conduit_interface.h"

namespace tbconduit {

inline constexpr std::uint16_t kPostedMarkKind = 2;

std::string PostedMarkPath(const SyncProperties& properties);

// Records `lastId` for `dataFile`; false (logged) when it could not be made durable. Nothing but the
// notice of a shrunk data file relies on it.
bool RecordPostedMark(const std::string& path, const char* dataFile, std::int32_t lastId);

// The last id recorded for `dataFile`; none when there is no mark, it is for another data file, or
// it cannot be read (said in a line: it is then replaced at the next posting).
std::optional<std::int32_t> ReadPostedMark(const std::string& path, const char* dataFile);

}  // namespace tbconduit
