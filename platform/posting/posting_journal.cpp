#include "posting_journal.h"

#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "error_codes.h"
#include "win_file.h"
#include "win_path.h"

namespace postshim {
namespace {

constexpr std::string_view kRecordEnd = "\r\n\r\n";
constexpr std::uint64_t kMaxJournal = 1ull << 32;

}  // namespace

long CheckJournal(const DataFolder& data, DWORD& records, JournalFailure& failure) {
    records = 0;
    failure = {};
    const std::string name = JournalFile(data);
    const std::string path = hhs::ToPosixPath(name);
    auto fail = [&](DWORD error, const std::string& what) {
        failure.error = error;
        failure.text = name + what;
        return POSTSHIM_FILE_ERROR;
    };
    hhs::FileInfo info;
    const DWORD found = hhs::CurrentFileSystem().GetInfo(path, info);
    if (found == ERROR_FILE_NOT_FOUND || found == ERROR_PATH_NOT_FOUND) return POSTSHIM_OK;
    if (found != ERROR_SUCCESS) return fail(found, " could not be read: " + hhs::FileErrorText(found));
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!hhs::ReadWholeFile(path, bytes, &error, kMaxJournal))
        return fail(ERROR_READ_FAULT, " could not be read (" + error + ")");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t whole = 0;
    for (std::size_t at = text.find(kRecordEnd); at != std::string_view::npos;
         at = text.find(kRecordEnd, whole)) {
        whole = at + kRecordEnd.size();
        ++records;
    }
    DWORD cutError = ERROR_SUCCESS;
    if (whole < text.size() && !hhs::CutFileAtomically(path, whole, nullptr, &cutError))
        return fail(cutError, " could not be written: " + hhs::FileErrorText(cutError) +
                                  " (a record cut off part way at its end could not be removed)");
    return POSTSHIM_OK;
}

}  // namespace postshim
