// The envelope cache of one run: every desktop envelope and every handheld envelope record the
// passes have met, keyed by folder and envelope name, with a map from handheld record ids. The
// envelope pass fills it; the transaction capture counts into it and the upload reads it.
#pragma once
#include <map>
#include <string>
#include <tuple>

#include "tbxdb2.h"
#include "win_types.h"

namespace tbconduit {

constexpr BYTE kEnvelopePlaced = 0x01;  // matched to or written as a handheld record this run
constexpr BYTE kEnvelopeFromDesktop = 0x02;
constexpr BYTE kEnvelopeSkipped = 0x04;  // clashes with a submitted desktop envelope
constexpr BYTE kEnvelopeDeletedOnHandheld = 0x08;

// Folder and envelope name kept apart (so "AB"+"C" is not "A"+"BC"); placeholders, made for record
// ids the capture cannot name, have a key of their own kind.
struct EnvelopeKey {
    bool placeholder = false;
    std::string folder;
    std::string name;
    bool operator<(const EnvelopeKey& other) const {
        return std::tie(placeholder, folder, name) < std::tie(other.placeholder, other.folder, other.name);
    }
    bool operator==(const EnvelopeKey& other) const = default;
};

struct EnvelopeCacheEntry {
    std::string folder;
    DWORD recordId = 0;
    BYTE flags = 0;
    int pending = 0;  // handheld transactions not yet posted
    int changed = 0;  // handheld transactions changed on the handheld
    TBXEnvelopeRecord envelope{};
};

struct EnvelopeCache {
    std::map<EnvelopeKey, EnvelopeCacheEntry> entries;
    std::map<DWORD, EnvelopeKey> byRecordId;
    int placeholders = 0;
    bool complete = false;  // the desktop envelopes were all read with the data file still open

    // The entry a handheld record id maps to; nullptr when none.
    EnvelopeCacheEntry* ByRecordId(DWORD recordId);
    void Clear() { *this = EnvelopeCache{}; }
};

EnvelopeCache& GetEnvelopeCache();

}  // namespace tbconduit
