#include "posting_journal.h"

#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "win_file.h"
#include "win_path.h"

namespace postshim {
namespace {

constexpr std::string_view kRecordEnd = "\r\n\r\n";
constexpr std::uint64_t kMaxJournal = 1ull << 32;

}  // namespace

long CheckJournal(const DataFolder& data, DWORD& records, FileFailure& failure) {
    records = 0;
    const std::string name = DataFile(data, "posted.jnl");
    const std::string path = hhs::ToPosixPath(name);
    hhs::FileInfo info;
    const DWORD found = hhs::CurrentFileSystem().GetInfo(path, info);
    if (found == ERROR_FILE_NOT_FOUND || found == ERROR_PATH_NOT_FOUND) return POSTSHIM_OK;
    std::vector<std::uint8_t> bytes;
    if (found != ERROR_SUCCESS || !hhs::ReadWholeFile(path, bytes, nullptr, kMaxJournal)) {
        failure = {found != ERROR_SUCCESS ? found : ERROR_READ_FAULT, name};
        return POSTSHIM_FILE_ERROR;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t whole = 0, lastStart = 0;
    for (std::size_t at = text.find(kRecordEnd); at != std::string_view::npos;
         at = text.find(kRecordEnd, whole)) {
        lastStart = whole;
        whole = at + kRecordEnd.size();
        ++records;
    }
    // A record is text and never holds a NUL byte: the last one holding one was torn by a power cut
    // while its post wrote (the sectors it lost read as zeros), so it goes like one cut off. Only the
    // last can be: every post before it was flushed before it returned.
    if (records > 0 && text.substr(lastStart, whole - lastStart).find('\0') != std::string_view::npos) {
        whole = lastStart;
        --records;
    }
    DWORD cutError = ERROR_SUCCESS;
    if (whole < text.size() && !hhs::CutFileAtomically(path, whole, nullptr, &cutError)) {
        // The cut writes a copy of the kept records: a disk with no room for it is said as such.
        failure = {cutError, name};
        return cutError == ERROR_DISK_FULL ? POSTSHIM_DISK_FULL : POSTSHIM_FILE_ERROR;
    }
    return POSTSHIM_OK;
}

}  // namespace postshim
