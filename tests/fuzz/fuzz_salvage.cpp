// Fuzzes salvage: an arbitrary file is salvaged into a new one, which after re-indexing must open
// and verify as sound. The input is written as a data file (its first bytes as the header block), and a
// second variant lays the input over a sound file's pages so leaf-shaped damage is reached quickly.
// Before the salvage the damaged file itself is verified and every key number walked and read, so
// verify's checks and the read paths meet the same damage.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "indexfile.h"

namespace {

// On a memory file system when there is one: every salvage creates, flushes and verifies a file.
std::string TempName(const char* suffix) {
    static const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return dir + "/fuzz_salvage_" + std::to_string(getpid()) + suffix;
}

void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// A salvaged file may hold pieces of records whose other pieces were lost; re-indexing moves them
// into a side file. After that the new file must verify as sound.
void SalvageAndCheck(const std::string& damaged, const std::string& salvaged) {
    const std::string cut = salvaged + ".cut";
    std::remove(salvaged.c_str());
    std::remove(cut.c_str());
    IdxSalvageSummary summary{};
    const IdxStatus st = IdxSalvageToNewFileWithSummary(damaged.c_str(), salvaged.c_str(), nullptr, &summary);
    if (st == IDX_OK || st == IDX_ERR_DAMAGED_NODE) {
        const IdxStatus reindexed = IdxReindex(salvaged.c_str(), cut.c_str(), nullptr, nullptr);
        if (reindexed != IDX_OK && reindexed != IDX_ERR_REINDEX) __builtin_trap();
        static IdxFile file;
        std::memset(static_cast<void*>(&file), 0, sizeof file);
        if (IdxOpenForMaintenance(&file, salvaged.c_str(), 1) != IDX_OK) __builtin_trap();
        if (IdxVerify(&file) != IDX_OK) __builtin_trap();  // salvaged and re-indexed: always sound
        IdxClose(&file);
    }
    std::remove(salvaged.c_str());
    std::remove(cut.c_str());
}

// Salvage by whole records: the new file holds whole records only and must verify as sound at once;
// the side file must open, and every claim in it is one whole leaf entry.
void SalvageWholeAndCheck(const std::string& damaged, const std::string& salvaged) {
    const std::string side = salvaged + ".cut";
    std::remove(salvaged.c_str());
    std::remove(side.c_str());
    IdxSalvageSummary summary{};
    const IdxStatus st = IdxSalvageToNewFiles(damaged.c_str(), salvaged.c_str(), side.c_str(), nullptr,
                                              &summary, nullptr, nullptr);
    if (st == IDX_OK || st == IDX_ERR_DAMAGED_NODE) {
        static IdxFile file;
        std::memset(static_cast<void*>(&file), 0, sizeof file);
        if (IdxOpenForMaintenance(&file, salvaged.c_str(), 1) != IDX_OK) __builtin_trap();
        if (IdxVerify(&file) != IDX_OK) __builtin_trap();
        IdxClose(&file);
        if (summary.piecesSetAside != 0) {
            if (IdxOpenForMaintenance(&file, side.c_str(), 1) != IDX_OK) __builtin_trap();
            std::uint32_t claims = 0;
            static std::uint8_t entry[1024];
            for (IdxStatus found =
                     IdxFindKey(&file, kIdxSalvageClaimKey, kIdxSalvageClaimText, 1, entry, sizeof entry);
                 found == IDX_OK || found == 1;
                 found = IdxNextKey(&file, kIdxSalvageClaimKey, entry, sizeof entry)) {
                if (std::strcmp(static_cast<const char*>(file.keyValue), kIdxSalvageClaimText) != 0) break;
                if (file.fullLength != entry[0] + 1) __builtin_trap();  // a claim is one whole entry
                ++claims;
            }
            if (claims < summary.claimsKept) __builtin_trap();
            IdxClose(&file);
        }
    }
    std::remove(salvaged.c_str());
    std::remove(side.c_str());
}

// Verify, then every key number walked forward with its records read, on the damaged file as it is:
// any status is an answer, only a crash or an overrun is a finding.
void VerifyAndWalk(const std::string& damaged) {
    static IdxFile file;
    std::memset(static_cast<void*>(&file), 0, sizeof file);
    if (IdxOpenForMaintenance(&file, damaged.c_str(), 1) != IDX_OK) return;
    (void)IdxVerify(&file);
    static std::uint8_t record[64 * 1024];
    for (std::uint32_t k = 1; k <= 59; ++k) {
        IdxStatus st = IdxFirstKey(&file, k, record, sizeof record);
        for (int steps = 0; st >= 0 && steps < 512; ++steps) st = IdxNextKey(&file, k, record, sizeof record);
    }
    IdxClose(&file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string damaged = TempName(".tbx"), salvaged = TempName(".new");
    // The input as it is.
    Write(damaged, std::vector<std::uint8_t>(data, data + size));
    VerifyAndWalk(damaged);
    SalvageAndCheck(damaged, salvaged);
    SalvageWholeAndCheck(damaged, salvaged);
    // The input as page 0 behind a sound little-endian header with mixed key types.
    std::vector<std::uint8_t> image(1024, 0);
    const std::uint32_t words[][2] = {
        {0, 2},   {4, 86}, {8, 1},   {12, 0},           {16, 65},           {20, 76},
        {24, 73}, {28, 1}, {32, 68}, {36, 1},           {40, 65},           {44, 1},
        {48, 84}, {52, 3}, {56, 49}, {60, 0xFFFFFFFFu}, {613, 0xFFFFFFFFu}, {617, 0xFFFFFFFFu}};
    for (const auto& w : words) std::memcpy(image.data() + w[0], &w[1], 4);
    for (int k = 1; k <= 54; ++k) image[192 + k] = static_cast<std::uint8_t>(k % 11);
    image[192 + 59] = 2;
    image.insert(image.end(), data, data + size);
    image.resize(((image.size() + 1023) / 1024) * 1024, 0);
    Write(damaged, image);
    VerifyAndWalk(damaged);
    SalvageAndCheck(damaged, salvaged);
    SalvageWholeAndCheck(damaged, salvaged);
    std::remove(damaged.c_str());
    return 0;
}
