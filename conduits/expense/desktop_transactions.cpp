/*
 * Gathers every folder name, then each folder's envelope names, into one list before walking each
 * envelope's transactions, because the library's iterations share one selection. DesktopStillOpen
 * probes the file with TBXGetNumFolders, where a negative count means the library closed it. The
 * first such finding after WatchDesktopFile logs the loss once, through the shared watch. The
 * walks check after each fetch so that a closed file's empty answers never pass for an empty
 * desktop.
 */
#include "desktop_transactions.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "data_file_cause.h"
#include "hhs/bounded_text.h"
#include "win_file.h"

namespace tbconduit {
namespace {

constexpr int kFolderNameSize = 256;

std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    // A failed start gives an empty list; the caller's DesktopStillOpen check tells a closed file
    // from a desktop with no folders.
    if (TBXBeginFolderListIteration() != 1) return names;
    char name[kFolderNameSize] = {};
    std::int32_t envelopes = 0, isDefault = 0;
    while (TBXGetNextFolder(name, &envelopes, &isDefault) > 0) names.emplace_back(name);
    return names;
}

std::vector<std::string> EnvelopeNames(const std::string& folder) {
    std::vector<std::string> names;
    if (TBXBeginEnvIter(folder.c_str()) != 1) return names;
    TBXEnvelopeRecord envelope{};
    while (TBXGetNextEnvelope(&envelope) > 0 && DesktopStillOpen())
        names.push_back(hhs::BoundedText(envelope.name, sizeof envelope.name));
    return names;
}

// The data file of this run and whether its loss was said.
struct DesktopWatch {
    std::string path;
    bool lossSaid = false;
};

DesktopWatch& Watch() {
    // This is a function-local static, so one watch is shared by every call in the process.
    static DesktopWatch watch;
    return watch;
}

}  // namespace

bool DesktopStillOpen() {
    if (TBXGetNumFolders() >= 0) return true;
    // Read before anything else runs: the library left the cause as the last error of its failed
    // call, and the next file call would replace it.
    const DWORD cause = GetLastError();
    DesktopWatch& watch = Watch();
    if (!watch.path.empty() && !watch.lossSaid) {
        watch.lossSaid = true;
        LogDataFileLost(watch.path.c_str(), cause);
    }
    return false;
}

void WatchDesktopFile(const char* path) {
    // The watch is reset with lossSaid false, so a newly watched file's loss is logged again;
    // nullptr leaves an empty path, which is never logged.
    Watch() = DesktopWatch{path ? path : "", false};
}

bool ForEachDesktopTransaction(const std::function<void(std::int32_t, const TBXTransRecord&)>& visit) {
    std::vector<std::pair<std::string, std::string>> envelopes;
    for (const std::string& folder : FolderNames())
        for (std::string& envelope : EnvelopeNames(folder))
            envelopes.emplace_back(folder, std::move(envelope));
    if (!DesktopStillOpen()) return false;
    for (const auto& [folder, envelope] : envelopes) {
        if (TBXBeginTransIter(folder.c_str(), envelope.c_str()) != 1) continue;
        TBXTransRecord record{};
        // The record is cleared before each fetch, so fields the library leaves unfilled never
        // carry over from the previous transaction.
        for (std::int32_t id; (id = TBXGetNextTrans(&record)) > 0 && DesktopStillOpen();
             record = TBXTransRecord{})
            visit(id, record);
    }
    // A close during the last fetch ends the loop just like the real end, so openness is asked
    // once more.
    return DesktopStillOpen();
}

std::int32_t LastDesktopTransactionId() {
    std::int32_t last = 0;
    const bool whole =
        ForEachDesktopTransaction([&](std::int32_t id, const TBXTransRecord&) { last = std::max(last, id); });
    // Ids 3, 7 and 5 give 7, and no transactions give 0; a walk cut short gives -1 even when ids
    // were seen.
    return whole ? last : -1;
}

}  // namespace tbconduit
