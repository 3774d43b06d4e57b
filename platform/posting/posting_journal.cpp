#include "posting_journal.h"

#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "error_codes.h"
#include "hhs/crc32.h"
#include "win_file.h"
#include "win_path.h"

namespace postshim {
namespace {

constexpr std::string_view kRecordEnd = "\r\n\r\n";
constexpr std::uint64_t kMaxJournal = 1ull << 32;

}  // namespace

std::uint32_t JournalRecordCheck(std::string_view posted) {
    return hhs::Crc32(posted.data(), posted.size());
}

long CheckJournal(const DataFolder& data, DWORD& records, FileFailure& failure) {
    std::vector<std::uint32_t> none;
    return CheckJournal(data, records, failure, ~DWORD{0}, none);
}

long CheckJournal(const DataFolder& data, DWORD& records, FileFailure& failure, DWORD first,
                  std::vector<std::uint32_t>& checks) {
    records = 0;
    checks.clear();
    const std::string name = DataFile(data, "posted.jnl");
    const std::string path = hhs::ToPosixPath(name);
    hhs::FileInfo info;
    const DWORD found = hhs::CurrentFileSystem().GetInfo(path, info);
    if (hhs::IsNoSuchFile(found)) return POSTSHIM_OK;
    std::vector<std::uint8_t> bytes;
    if (found != ERROR_SUCCESS || !hhs::ReadWholeFile(path, bytes, nullptr, kMaxJournal)) {
        failure = {found != ERROR_SUCCESS ? found : ERROR_READ_FAULT, name};
        return POSTSHIM_FILE_ERROR;
    }
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t whole = 0, lastStart = 0;
    std::vector<std::size_t> starts;  // of the records from `first` on
    for (std::size_t at = text.find(kRecordEnd); at != std::string_view::npos;
         at = text.find(kRecordEnd, whole)) {
        lastStart = whole;
        if (records >= first) starts.push_back(whole);
        whole = at + kRecordEnd.size();
        ++records;
    }
    // A record is text and never holds a NUL byte: the last one holding one was torn by a power cut
    // while its post wrote (the sectors it lost read as zeros), so it goes like one cut off. Only the
    // last can be: every post before it was flushed before it returned.
    if (records > 0 && text.substr(lastStart, whole - lastStart).find('\0') != std::string_view::npos) {
        whole = lastStart;
        --records;
        if (!starts.empty() && starts.back() == lastStart) starts.pop_back();
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        // The record as posted: up to the line end of its last line (the empty line after it is the
        // journal's), each CR LF read as LF.
        const std::size_t end = (i + 1 < starts.size() ? starts[i + 1] : whole) - 2;
        std::string posted;
        for (std::size_t at = starts[i]; at < end; ++at)
            if (!(text[at] == '\r' && at + 1 < end && text[at + 1] == '\n')) posted += text[at];
        checks.push_back(JournalRecordCheck(posted));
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
