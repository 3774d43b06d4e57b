// Shared fixtures of the engine's tests: temporary folders, data-file images made by hand (not with
// the engine's own serialisers, so tests compare against independent bytes), and a minimal binding
// of a control block to a file for the lower layers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faulty_file_system.h"
#include "idx_file.h"

namespace idxtest {

// A fresh folder under the system's temporary folder, removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    explicit TempDir(const std::string& base);  // under that folder instead
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A folder on a memory file system when there is one (flushes cost nothing), else the temporary one:
// for tests that write many files.
std::string MemoryTempBase();

// Puts a 32-bit value at the offset, little-endian when bigEndian is false, else big-endian.
void Put32(std::vector<std::uint8_t>& image, std::size_t offset, std::uint32_t value, bool bigEndian);
void Put16(std::vector<std::uint8_t>& image, std::size_t offset, std::uint16_t value, bool bigEndian);
std::uint32_t Get32(const std::vector<std::uint8_t>& image, std::size_t offset, bool bigEndian);
std::uint16_t Get16(const std::vector<std::uint8_t>& image, std::size_t offset, bool bigEndian);

// The 4096 bytes of a freshly created data file: header with the create values (change counter as
// given), page 0 an empty root leaf, pages 1 and 2 zero. Key 59 has type 2; extra key types may be set
// through keyTypes (key number -> type).
std::vector<std::uint8_t> NewFileImage(bool bigEndian, std::uint32_t changeCounter = 2,
                                       const std::vector<std::pair<int, std::uint8_t>>& keyTypes = {});

// Writes an image to a file (replacing it); false on failure.
bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

// Binds a zeroed block to an existing file as an exclusive read-write opening would, without the
// open procedure of the upper layers: handle, guards and state 'O', header read and loaded, write
// mode as given, marker armed off, key order 1. Returns the header read's status.
IdxStatus BindFile(IdxFile* file, const std::string& path, int writeMode);
// A fault of the file double: the nth call of op from now fails, or is cut to shortenTo bytes.
hhs::Fault FailNth(hhs::FaultOp op, std::uint64_t nth, bool fromNthOn = false);
hhs::Fault ShortenNth(hhs::FaultOp op, std::uint64_t nth, DWORD shortenTo);

// Closes the handle (pages are not written back) and zeroes the block.
void UnbindFile(IdxFile* file);

}  // namespace idxtest
