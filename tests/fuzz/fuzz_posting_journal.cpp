// The posting journal's check on any journal: what it keeps is a prefix of the journal that ends
// with a record's end, it counts the records of that prefix, and it gives one check value for each
// of them from the one asked for on, that of the record as it was posted. The first two bytes of
// the input choose that record; the rest is the journal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "hhs/crc32.h"
#include "posting_journal.h"

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/fuzz-journal-XXXXXX";
        return std::string(mkdtemp(pattern) ? pattern : "/tmp");
    }();
    return folder;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const DWORD first = (static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8) % 64;
    const std::string journal(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string path = Folder() + "/posted.jnl";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << journal;
    postshim::DataFolder folder;
    folder.folder = Folder();
    postshim::FileFailure failure;
    DWORD records = 0;
    std::vector<std::uint32_t> checks;
    if (postshim::CheckJournal(folder, records, failure, first, checks) != POSTSHIM_OK) return 0;
    const std::string kept = ReadAll(path);
    if (journal.compare(0, kept.size(), kept) != 0) std::abort();  // a prefix of what was there
    if (!kept.empty() && kept.compare(kept.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
    std::vector<std::string> posted;  // the kept records as posted
    for (std::size_t at = 0, end; at < kept.size(); at = end + 4) {
        end = kept.find("\r\n\r\n", at);
        if (end == std::string::npos) std::abort();
        std::string text;
        const std::string record = kept.substr(at, end + 2 - at);
        for (std::size_t i = 0; i < record.size(); ++i)
            if (!(record[i] == '\r' && i + 1 < record.size() && record[i + 1] == '\n')) text += record[i];
        posted.push_back(text);
    }
    if (posted.size() != records) std::abort();
    if (checks.size() != (records > first ? records - first : 0)) std::abort();
    for (std::size_t i = 0; i < checks.size(); ++i)
        if (checks[i] != hhs::Crc32(posted[first + i].data(), posted[first + i].size())) std::abort();
    return 0;
}
