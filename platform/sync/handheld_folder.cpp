// Database files of the handheld folder. A database named N is stored as ToSafeFileName(N) + ".pdb"
// so that any name (even "a/b:c" or "..") stays one file inside the folder. Every file access
// goes through the file layer (hhs::CurrentFileSystem).
//
// Symbolic links named like database files are refused, never followed: writing a database back
// replaces its file, so a followed link would silently become a copy beside the file it named.
#include "handheld_folder.h"

#include <algorithm>
#include <cctype>

#include "atomic_file.h"
#include "error_codes.h"
#include "hhs/byte_order.h"
#include "file_system.h"
#include "sync_api.h"
#include "sync_state.h"
#include "win_file.h"
#include "win_path.h"

namespace hhs::sync::detail {
namespace {

constexpr const char* kExtension = ".pdb";
constexpr const char* kLinkRefused =
    "a symbolic link, which is not followed (put the database file itself in the handheld folder)";

// Offsets in a record database's header and record list (table in pdb_format.h).
constexpr std::size_t kRecordCountOffset = 76;
constexpr std::size_t kEntryUniqueIdOffset = 5;

bool HasDatabaseExtension(const std::string& fileName) {
    if (fileName.size() < 5 || fileName[0] == '.') return false;  // hidden and temporary files
    std::string ext = fileName.substr(fileName.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == kExtension;
}

// Why an entry named like a database file is no database file, or empty when it may be one.
const char* NotADatabaseFile(bool isLink, bool isFolder, bool isRegular) {
    if (isLink) return kLinkRefused;
    if (isFolder) return "a folder, not a database file";
    if (!isRegular) return "not a regular file";
    return nullptr;
}

// The ".pdb" entries of the folder in path order. Entries that are not regular files (a folder, a
// FIFO, a link of any kind) are reported and left out.
std::vector<std::string> DatabaseFiles(const std::string& folder, bool report) {
    std::vector<std::string> files;
    std::vector<FolderEntry> entries;
    if (CurrentFileSystem().ListFolder(folder, entries) != ERROR_SUCCESS) return files;
    for (const FolderEntry& entry : entries) {
        if (!HasDatabaseExtension(entry.name)) continue;
        const std::string path = hhs::JoinPath(folder, entry.name);
        if (const char* why = NotADatabaseFile(entry.isLink, entry.isFolder, entry.isRegular)) {
            if (report) ReportSkippedFile(GetState(), path, why);
            continue;
        }
        files.push_back(path);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string PreferredPath(const std::string& folder, const std::string& name) {
    return hhs::JoinPath(folder, hhs::ToSafeFileName(name) + kExtension);
}

// The file name of `path` without its extension.
std::string StemOf(const std::string& path) {
    const std::string file = FileNameOf(path);
    return file.substr(0, file.size() - std::char_traits<char>::length(kExtension));
}

// Whether this library could have given the file `path` to database `name`: the file named after
// it, or one with "_<n>" added (NewDatabasePath).
bool FileNameFits(const std::string& path, const std::string& name) {
    const std::string stem = StemOf(path);
    const std::string safe = hhs::ToSafeFileName(name);
    if (stem == safe) return true;
    if (stem.size() <= safe.size() + 1 || stem.compare(0, safe.size(), safe) != 0 || stem[safe.size()] != '_')
        return false;
    return std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(safe.size()) + 1, stem.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Reports `path` when the database `stored` it holds is not one its file name gives.
void CheckFileName(const std::string& path, const std::string& stored) {
    if (!FileNameFits(path, stored))
        ReportMisnamedFile(GetState(), path, stored, hhs::FromSafeFileName(StemOf(path)));
}

std::string Describe(const std::string& path, DWORD error) {
    return path + ": " + FileErrorText(error);
}

// Reads `count` bytes at the handle's position into `out` (appended).
DWORD ReadExactly(FileSystem& fs, HANDLE handle, std::size_t count, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    out.resize(start + count);
    std::size_t done = 0;
    while (done < count) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(count - done, 1u << 20));
        if (DWORD r = fs.Read(handle, out.data() + start + done, chunk, got)) return r;
        if (got == 0) return ERROR_HANDLE_EOF;  // the file shrank while it was read
        done += got;
    }
    return ERROR_SUCCESS;
}

enum class ReadScope { kHeader, kWhole };

// Reads the header (kHeader) or the whole database file (kWhole), checking the layout against the
// file's size before reading past the record list.
long ReadDatabaseBytes(const std::string& path, ReadScope scope, std::vector<std::uint8_t>& bytes,
                       std::string* error) {
    bytes.clear();
    FileSystem& fs = CurrentFileSystem();
    FileInfo info;
    if (fs.GetInfo(path, info) == ERROR_SUCCESS && info.isLink) {
        if (error) *error = kLinkRefused;
        return SYNC_ERR_FILE_IO;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (DWORD r = fs.Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, handle)) {
        if (error) *error = Describe(path, r);
        return SYNC_ERR_FILE_IO;
    }
    auto finish = [&](long result, const std::string& why) {
        fs.Close(handle);
        if (result && error) *error = why;
        if (result) bytes.clear();
        return result;
    };
    std::uint64_t size = 0, position = 0;
    if (DWORD r = fs.Seek(handle, 0, FILE_END, size); r || fs.Seek(handle, 0, FILE_BEGIN, position))
        return finish(SYNC_ERR_FILE_IO, Describe(path, r ? r : ERROR_READ_FAULT));
    if (size < pdb::kHeaderSize)
        return finish(SYNC_ERR_DAMAGED_DATABASE,
                      "truncated header (" + std::to_string(size) + " of 78 bytes)");
    if (DWORD r = ReadExactly(fs, handle, pdb::kHeaderSize, bytes))
        return finish(SYNC_ERR_FILE_IO, Describe(path, r));
    if (scope == ReadScope::kHeader) return finish(0, {});
    pdb::Database header;
    if (pdb::ParseHeader(bytes, header, nullptr) == pdb::ParseResult::kDamaged)
        return finish(0, {});  // Parse says why
    const std::size_t listSize = pdb::HeaderAndListSize(bytes);
    if (listSize > size) return finish(0, {});
    if (DWORD r = ReadExactly(fs, handle, listSize - pdb::kHeaderSize, bytes))
        return finish(SYNC_ERR_FILE_IO, Describe(path, r));
    std::string why;
    if (pdb::CheckLayout(bytes, size, &why) != pdb::ParseResult::kOk)
        return finish(SYNC_ERR_DAMAGED_DATABASE, why);
    if (DWORD r = ReadExactly(fs, handle, static_cast<std::size_t>(size - listSize), bytes))
        return finish(SYNC_ERR_FILE_IO, Describe(path, r));
    return finish(0, {});
}

long ParseResultCode(pdb::ParseResult result) {
    switch (result) {
        case pdb::ParseResult::kOk:
            return 0;
        case pdb::ParseResult::kUnsupported:
            return SYNC_ERR_UNSUPPORTED;
        case pdb::ParseResult::kDamaged:
            break;
    }
    return SYNC_ERR_DAMAGED_DATABASE;
}

// The name in the header of `path`, or empty when it has none readable.
std::string HeaderName(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    pdb::Database header;
    if (ReadDatabaseBytes(path, ReadScope::kHeader, bytes, nullptr) != 0) return {};
    if (pdb::ParseHeader(bytes, header, nullptr) == pdb::ParseResult::kDamaged) return {};
    return header.name;
}

// Two records of a record database with the same (nonzero) unique id: every lookup by id would
// find only the first, so the file is damaged. Works on the file's own record list, before parsing
// gives ids to records that have none. `bytes` holds a parsed record database.
bool RepeatedUniqueId(const std::vector<std::uint8_t>& bytes, std::string* error) {
    const std::size_t count = hhs::GetBe16(bytes.data() + kRecordCountOffset);
    std::vector<std::pair<std::uint32_t, std::size_t>> ids;  // id, record index
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = pdb::kHeaderSize + i * pdb::kRecordEntrySize;
        const std::uint32_t id = hhs::GetBe24(bytes.data() + entry + kEntryUniqueIdOffset);
        if (id != 0) ids.push_back({id, i});
    }
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 1; i < ids.size(); ++i) {
        if (ids[i].first != ids[i - 1].first) continue;
        if (error)
            *error = "records " + std::to_string(ids[i - 1].second) + " and " +
                     std::to_string(ids[i].second) + " have the same unique id " +
                     std::to_string(ids[i].first);
        return true;
    }
    return false;
}

}  // namespace

long LoadDatabase(const std::string& path, pdb::Database& db, std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (long r = ReadDatabaseBytes(path, ReadScope::kWhole, bytes, error)) return r;
    if (long r = ParseResultCode(pdb::Parse(bytes, db, error))) return r;
    return RepeatedUniqueId(bytes, error) ? SYNC_ERR_DAMAGED_DATABASE : 0;
}

long StoreDatabase(const std::string& path, const pdb::Database& db) {
    std::vector<std::uint8_t> bytes = pdb::Serialize(db);
    return hhs::WriteFileAtomically(path, bytes, nullptr) ? 0 : SYNC_ERR_FILE_IO;
}

std::string FindDatabaseFile(const std::string& folder, const std::string& name, pdb::Database* loaded,
                             long* damaged, std::string* error, bool* heldByAnother) {
    *damaged = 0;
    if (heldByAnother) *heldByAnother = false;
    const std::string preferred = PreferredPath(folder, name);
    std::string otherName;  // the database the file named after this one holds instead
    FileInfo info;
    if (CurrentFileSystem().GetInfo(preferred, info) == ERROR_SUCCESS) {
        if (info.isLink) {
            // Opened, it would be written back as a file in the link's place: refused, and said so.
            ReportSkippedFile(GetState(), preferred, kLinkRefused);
            *damaged = SYNC_ERR_FILE_IO;
            if (error) *error = kLinkRefused;
            return preferred;
        }
        pdb::Database db;
        long r = LoadDatabase(preferred, db, error);
        if (r == 0 && db.name == name) {
            if (loaded) *loaded = std::move(db);
            return preferred;
        }
        if (r != 0) {
            // The file named after this database is unreadable: report that rather than look elsewhere.
            *damaged = r;
            return preferred;
        }
        // A second file of another database ("<it>_<n>.pdb") is ours; anything else may be this
        // database under a damaged or changed name.
        if (!FileNameFits(preferred, db.name)) otherName = db.name;
        CheckFileName(preferred, db.name);
    }
    for (const std::string& path : DatabaseFiles(folder, false)) {
        if (path == preferred || HeaderName(path) != name) continue;
        pdb::Database db;
        if (long r = LoadDatabase(path, db, error)) {
            *damaged = r;
            return path;
        }
        CheckFileName(path, name);
        if (loaded) *loaded = std::move(db);
        return path;
    }
    if (!otherName.empty()) {
        *damaged = SYNC_ERR_DAMAGED_DATABASE;
        if (error) *error = "the file named after it holds the database '" + otherName + "'";
        if (heldByAnother) *heldByAnother = true;
        return preferred;
    }
    return {};
}

void ReportMisnamedFiles(const std::string& folder) {
    for (const std::string& path : DatabaseFiles(folder, false))
        if (const std::string name = HeaderName(path); !name.empty()) CheckFileName(path, name);
}

std::vector<FoundDatabase> ListDatabases(const std::string& folder) {
    std::vector<FoundDatabase> found;
    for (const std::string& path : DatabaseFiles(folder, true)) {
        FoundDatabase entry{path, {}};
        std::string why;
        const long r = LoadDatabase(path, entry.db, &why);
        if (r == SYNC_ERR_UNSUPPORTED) {
            entry.db.records.clear();  // listed with its header (a resource database), never opened
        } else if (r != 0) {
            ReportSkippedFile(GetState(), path, why);
            continue;
        }
        CheckFileName(path, entry.db.name);
        found.push_back(std::move(entry));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundDatabase& a, const FoundDatabase& b) { return a.db.name < b.db.name; });
    // One entry per name, from the file that opening the name would use: the file named after the
    // database when it holds it, else the first file in path order.
    std::vector<FoundDatabase> unique;
    for (FoundDatabase& entry : found) {
        if (!unique.empty() && unique.back().db.name == entry.db.name) {
            if (entry.path == PreferredPath(folder, entry.db.name)) unique.back() = std::move(entry);
            continue;
        }
        unique.push_back(std::move(entry));
    }
    return unique;
}

std::string NewDatabasePath(const std::string& folder, const std::string& name,
                            const std::vector<std::string>& reserved) {
    std::string path = PreferredPath(folder, name);
    FileInfo info;
    auto taken = [&](const std::string& p) {
        return CurrentFileSystem().GetInfo(p, info) == ERROR_SUCCESS ||
               std::find(reserved.begin(), reserved.end(), p) != reserved.end();
    };
    for (int n = 2; taken(path); ++n)
        path = hhs::JoinPath(folder, hhs::ToSafeFileName(name) + "_" + std::to_string(n) + kExtension);
    if (path != PreferredPath(folder, name)) {
        const std::string line = "Handheld database '" + name + "' is stored as '" + StemOf(path) +
                                 kExtension + "': its own file name '" + StemOf(PreferredPath(folder, name)) +
                                 kExtension + "' is taken";
        LogAddLine(line.c_str(), 8, 0);
    }
    return path;
}

}  // namespace hhs::sync::detail
