// Handheld database files from anywhere: parsing never reads outside the bytes, the layout check
// made before the rest of a file is read agrees with the full parse, and a database that parses
// is written back into a file that parses to the same database.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "pdb_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace pdb = hhs::pdb;
    const std::span<const std::uint8_t> bytes(data, size);
    pdb::Database db;
    const pdb::ParseResult parsed = pdb::Parse(bytes, db, nullptr);
    pdb::Database header;
    if (size >= pdb::kHeaderSize && pdb::ParseHeader(bytes, header, nullptr) == pdb::ParseResult::kOk) {
        const std::size_t prefix = pdb::HeaderAndListSize(bytes);
        if (prefix <= size) {
            const bool layoutOk =
                pdb::CheckLayout(bytes.first(prefix), size, nullptr) == pdb::ParseResult::kOk;
            if (layoutOk != (parsed == pdb::ParseResult::kOk)) std::abort();
        }
    }
    if (parsed != pdb::ParseResult::kOk) return 0;
    const std::vector<std::uint8_t> written = pdb::Serialize(db);
    pdb::Database again;
    if (pdb::Parse(written, again, nullptr) != pdb::ParseResult::kOk || !(again == db)) std::abort();
    return 0;
}
