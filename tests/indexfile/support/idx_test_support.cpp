/*
 * Test fixtures for the engine's lower layers. TempDir makes a scratch folder and removes it, and
 * the Put and Get helpers read and write 16- and 32-bit words in either byte order. NewFileImage
 * builds a newly created data file byte by byte with those helpers, and the file helpers move such
 * images to and from disk. BindFile attaches a zeroed control block to one of those files without
 * the upper open procedure, and UnbindFile undoes it. FailNth and ShortenNth build faults for the
 * file double.
 */
#include "idx_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "idx_cache.h"
#include "idx_header.h"
#include "idx_os.h"

namespace idxtest {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& base) {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern is first copied into a
    // writable, zero-terminated buffer.
    std::string pattern = (std::filesystem::path(base) / "idxtest-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    // On failure path_ stays empty, and the destructor takes that to mean there is nothing to
    // remove.
    path_ = made != nullptr ? made : "";
}

std::string MemoryTempBase() {
    // /dev/shm is used only when the process can write to it; otherwise the system temporary
    // folder is used.
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::filesystem::temp_directory_path().string();
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void Put32(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        // Byte i takes the bits from shift upward. For 0x01020304, big-endian gives 01 02 03 04
        // and little-endian gives 04 03 02 01.
        const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
        image[offset + i] = static_cast<std::uint8_t>(value >> shift);
    }
}

void Put16(std::vector<std::uint8_t>& image, std::size_t offset, std::uint16_t value, bool bigEndian) {
    image[offset + (bigEndian ? 1 : 0)] = static_cast<std::uint8_t>(value);
    image[offset + (bigEndian ? 0 : 1)] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t Get32(const std::vector<std::uint8_t>& image, std::size_t offset, bool bigEndian) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
        v |= static_cast<std::uint32_t>(image[offset + i]) << shift;
    }
    return v;
}

std::uint16_t Get16(const std::vector<std::uint8_t>& image, std::size_t offset, bool bigEndian) {
    const std::uint8_t lo = image[offset + (bigEndian ? 1 : 0)];
    const std::uint8_t hi = image[offset + (bigEndian ? 0 : 1)];
    return static_cast<std::uint16_t>(lo | hi << 8);
}

std::vector<std::uint8_t> NewFileImage(bool bigEndian, std::uint32_t changeCounter,
                                       const std::vector<std::pair<int, std::uint8_t>>& keyTypes) {
    // A 1024-byte header is followed by three 1024-byte pages, matching the page count 3 written
    // below.
    std::vector<std::uint8_t> image(4096, 0);
    const std::uint32_t signature[8][2] = {{4, 'V'},  {16, 'A'}, {20, 'L'}, {24, 'I'},
                                           {32, 'D'}, {40, 'A'}, {48, 'T'}, {56, '1'}};
    Put32(image, 0, changeCounter, bigEndian);
    // Each signature character is written as a full 32-bit word at its offset, so which byte holds
    // it depends on the byte order.
    for (const auto& s : signature) Put32(image, s[0], s[1], bigEndian);
    const std::uint8_t order[4] = {static_cast<std::uint8_t>(bigEndian ? 0 : 1), 0, 0,
                                   static_cast<std::uint8_t>(bigEndian ? 1 : 0)};
    std::memcpy(&image[8], order, 4);
    Put32(image, 12, 0, bigEndian);            // root
    Put32(image, 28, 1, bigEndian);            // height
    Put32(image, 36, 1, bigEndian);            // next never-used page
    Put32(image, 44, 1, bigEndian);            // next record number
    Put32(image, 52, 3, bigEndian);            // page count
    Put32(image, 60, 0xFFFFFFFFu, bigEndian);  // free-page list head
    image[192 + 59] = 2;
    // The key type table starts at 192, one byte per key number. keyTypes is applied after key 59
    // is set, so it can override key 59.
    for (const auto& [key, type] : keyTypes) image[192 + key] = type;
    Put32(image, 613, 0xFFFFFFFFu, bigEndian);
    Put32(image, 617, 0xFFFFFFFFu, bigEndian);
    // Page 0: empty root leaf.
    const std::size_t p0 = 1024;
    Put32(image, p0 + 0, 0, bigEndian);
    Put32(image, p0 + 4, 0xFFFFFFFFu, bigEndian);
    Put32(image, p0 + 8, 0xFFFFFFFFu, bigEndian);
    Put16(image, p0 + 12, 0, bigEndian);
    Put16(image, p0 + 14, 0, bigEndian);
    // Page 0's free bytes equal the whole entry area, 1006, which is the value the tree checker
    // requires of an empty node.
    Put16(image, p0 + 16, 1006, bigEndian);
    return image;
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector.
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

IdxStatus BindFile(IdxFile* file, const std::string& path, int writeMode) {
    std::memset(file, 0, sizeof *file);
    file->shareMode = 'E';
    // A failed open shows only as an invalid handle. It is reported as not found before any state
    // is set.
    IdxOsOpenExclusive(file, path.c_str(), 2);
    if (file->fileHandle == INVALID_HANDLE_VALUE) return IDX_ERR_NOT_FOUND;
    IdxSetState(file, 'O');
    file->accessMode = 2;
    file->updateLockState = 'U';
    file->accessLockState = 1;
    file->keyOrder = 1;
    file->layoutCheck = 1;
    IdxBuildCache(file);
    IdxHeader header;
    const IdxStatus status = IdxReadHeader(file, &header);
    if (status == IDX_OK) IdxLoadHeader(file, &header);
    // The write mode is assigned after the header load, so the given mode is the one in force on
    // return.
    file->writeMode = writeMode;
    // The handle stays open even when the header read fails, so callers still need UnbindFile.
    return status;
}

hhs::Fault FailNth(hhs::FaultOp op, std::uint64_t nth, bool fromNthOn) {
    hhs::Fault fault;
    fault.op = op;
    fault.nth = nth;
    fault.fromNthOn = fromNthOn;
    return fault;
}

hhs::Fault ShortenNth(hhs::FaultOp op, std::uint64_t nth, DWORD shortenTo) {
    // Built on FailNth with its default, so only the nth call is shortened, not every call from
    // the nth on.
    hhs::Fault fault = FailNth(op, nth);
    fault.effect = hhs::FaultEffect::kShorten;
    fault.shortenTo = shortenTo;
    return fault;
}

void UnbindFile(IdxFile* file) {
    // Cached pages are discarded before the handle closes, so nothing held in the cache reaches
    // the file.
    IdxDiscardPages(file);
    IdxOsClose(file);
    std::memset(file, 0, sizeof *file);
}

}  // namespace idxtest
