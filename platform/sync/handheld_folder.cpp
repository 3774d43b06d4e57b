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
#include "handheld_listing.h"
#include "sync_api.h"
#include "sync_change_log.h"
#include "sync_state.h"
#include "win_file.h"
#include "win_path.h"

namespace hhs::sync::detail {
namespace {

constexpr const char* kExtension = ".pdb";

// Offsets in a record database's header and record list (table in pdb_format.h).
constexpr std::size_t kRecordCountOffset = 76;
constexpr std::size_t kEntryUniqueIdOffset = 5;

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

// Reports `path` when the database `stored` it holds is not one its file name gives, and which
// file is synchronised as `stored` when it is another.
void CheckFileName(const HandheldListing& listing, const std::string& path, const std::string& stored) {
    if (FileNameFits(path, stored)) return;
    const ListedFile* used = listing.FileFor(stored);
    MisnamedFile misnamed{path, stored, hhs::FromSafeFileName(StemOf(path)), {}, false};
    if (used && used->path != path) {
        misnamed.usedInstead = used->path;
        misnamed.usedReadable = used->status == 0;
    }
    ReportMisnamedFile(GetState(), misnamed);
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

enum class ReadScope { kHeader, kHeadAndList, kWhole };

// A first read that takes the header and record list of most files at once.
constexpr std::size_t kFirstReadOfHead = 16 * 1024;

// Reads the header (kHeader), the header and record list (kHeadAndList, in one read when they
// fit in kFirstReadOfHead) or the whole database file (kWhole), checking the layout against the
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
    const std::size_t first = scope == ReadScope::kHeadAndList
                                  ? static_cast<std::size_t>(std::min<std::uint64_t>(size, kFirstReadOfHead))
                                  : pdb::kHeaderSize;
    if (DWORD r = ReadExactly(fs, handle, first, bytes)) return finish(SYNC_ERR_FILE_IO, Describe(path, r));
    if (scope == ReadScope::kHeader) return finish(0, {});
    pdb::Database header;
    if (pdb::ParseHeader(bytes, header, nullptr) == pdb::ParseResult::kDamaged)
        return finish(0, {});  // Parse says why
    const std::size_t listSize = pdb::HeaderAndListSize(bytes);
    if (listSize > size) return finish(0, {});
    if (listSize > bytes.size())
        if (DWORD r = ReadExactly(fs, handle, listSize - bytes.size(), bytes))
            return finish(SYNC_ERR_FILE_IO, Describe(path, r));
    std::string why;
    if (pdb::CheckLayout(bytes, size, &why) != pdb::ParseResult::kOk)
        return finish(SYNC_ERR_DAMAGED_DATABASE, why);
    if (scope == ReadScope::kHeadAndList) {
        bytes.resize(listSize);
        return finish(0, {});
    }
    if (DWORD r = ReadExactly(fs, handle, static_cast<std::size_t>(size - bytes.size()), bytes))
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

bool IsDatabaseFileName(const std::string& fileName) {
    if (fileName.size() < 5 || fileName[0] == '.') return false;  // hidden and temporary files
    std::string ext = fileName.substr(fileName.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == kExtension;
}

const char* WhyNotADatabaseFile(bool isLink, bool isFolder, bool isRegular) {
    if (isLink) return kLinkRefused;
    if (isFolder) return "a folder, not a database file";
    if (!isRegular) return "not a regular file";
    return nullptr;
}

std::string PreferredDatabasePath(const std::string& folder, const std::string& name) {
    return hhs::JoinPath(folder, hhs::ToSafeFileName(name) + kExtension);
}

std::string ReadStoredName(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    pdb::Database header;
    if (ReadDatabaseBytes(path, ReadScope::kHeader, bytes, nullptr) != 0) return {};
    if (pdb::ParseHeader(bytes, header, nullptr) == pdb::ParseResult::kDamaged) return {};
    return header.name;
}

long InspectDatabase(const std::string& path, DatabaseHead& head, std::string* error) {
    head = DatabaseHead{};
    std::vector<std::uint8_t> bytes;
    long r = ReadDatabaseBytes(path, ReadScope::kHeadAndList, bytes, error);
    const pdb::ParseResult parsed =
        r == 0 ? pdb::ParseHeader(bytes, head.header, nullptr) : pdb::ParseResult::kDamaged;
    if (r == 0 && parsed != pdb::ParseResult::kDamaged && pdb::HeaderAndListSize(bytes) <= bytes.size()) {
        if (parsed == pdb::ParseResult::kUnsupported) return SYNC_ERR_UNSUPPORTED;
        const std::size_t count = hhs::GetBe16(bytes.data() + kRecordCountOffset);
        for (std::size_t i = 0; i < count; ++i)
            head.anyRecordDirty |=
                (bytes[pdb::kHeaderSize + i * pdb::kRecordEntrySize + 4] & SYNC_REC_DIRTY) != 0;
        return RepeatedUniqueId(bytes, error) ? SYNC_ERR_DAMAGED_DATABASE : 0;
    }
    // Damaged (or unreadable): said as a whole read says it. The header may still name it.
    head = DatabaseHead{};
    if (r == 0) {
        pdb::Database db;
        r = ParseResultCode(pdb::Parse(bytes, db, error));
    }
    head.header.name = ReadStoredName(path);
    return r ? r : SYNC_ERR_DAMAGED_DATABASE;
}

long LoadDatabase(const std::string& path, pdb::Database& db, std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (long r = ReadDatabaseBytes(path, ReadScope::kWhole, bytes, error)) return r;
    if (long r = ParseResultCode(pdb::Parse(bytes, db, error))) return r;
    return RepeatedUniqueId(bytes, error) ? SYNC_ERR_DAMAGED_DATABASE : 0;
}

long StoreDatabase(const std::string& path, const pdb::Database& db) {
    std::vector<std::uint8_t> bytes = pdb::Serialize(db);
    DWORD failure = ERROR_SUCCESS;
    if (!hhs::WriteFileAtomically(path, bytes, nullptr, &failure)) return FailureOf(failure, path);
    NoteStoredInListing(path, db);
    return 0;
}

namespace {

// The file that holds database `name` by the listing, as FindDatabaseFile describes it, without
// reading the file itself.
struct Lookup {
    const ListedFile* file = nullptr;
    std::string otherName;  // the database the file named after this one holds instead
};

Lookup LookUp(const HandheldListing& listing, const std::string& name) {
    Lookup found;
    const ListedFile* named = listing.At(PreferredDatabasePath(listing.Folder(), name));
    if (named && named->status == 0 && named->storedName != name) {
        // A second file of another database ("<it>_<n>.pdb") is ours; anything else may be this
        // database under a damaged or changed name.
        if (!FileNameFits(named->path, named->storedName)) found.otherName = named->storedName;
        CheckFileName(listing, named->path, named->storedName);
    }
    found.file = listing.FileFor(name);
    if (found.file && found.file != named) CheckFileName(listing, found.file->path, name);
    return found;
}

}  // namespace

std::string FindDatabaseFile(const std::string& folder, const std::string& name, pdb::Database* loaded,
                             long* damaged, std::string* error, bool* heldByAnother) {
    *damaged = 0;
    if (heldByAnother) *heldByAnother = false;
    std::shared_ptr<HandheldListing> listing = ListingOf(folder);
    for (bool readAfresh = false;; readAfresh = true) {
        const Lookup found = LookUp(*listing, name);
        if (!found.file) {
            if (found.otherName.empty()) return {};
            *damaged = SYNC_ERR_DAMAGED_DATABASE;
            if (error) *error = "the file named after it holds the database '" + found.otherName + "'";
            if (heldByAnother) *heldByAnother = true;
            return PreferredDatabasePath(folder, name);
        }
        const ListedFile& file = *found.file;
        if (file.isLink) {
            // Opened, it would be written back as a file in the link's place: refused, and said so.
            ReportSkippedFile(GetState(), file.path, kLinkRefused);
            *damaged = SYNC_ERR_FILE_IO;
            if (error) *error = kLinkRefused;
            return file.path;
        }
        if (file.status != 0) {
            *damaged = file.status;
            if (error) *error = file.why;
            return file.path;
        }
        if (!loaded) return file.path;
        pdb::Database db;
        const long r = LoadDatabase(file.path, db, error);
        if (r == 0 && db.name == name) {
            *loaded = std::move(db);
            return file.path;
        }
        // Another program changed the file since the folder was read: read the folder again. A
        // read that failed is read again too, and said.
        if (!readAfresh) {
            if (r == SYNC_ERR_FILE_IO) {
                const std::string line = "Handheld file '" + FileNameOf(file.path) + "' could not be read (" +
                                         (error ? *error : std::string("a read failed")) +
                                         "); it is read again";
                LogAddLine(line.c_str(), -1, 0);
            }
            ForgetListing();
            listing = ListingOf(folder);
            continue;
        }
        *damaged = r ? r : SYNC_ERR_DAMAGED_DATABASE;
        if (error && r == 0) *error = "it changed while it was read";
        return file.path;
    }
}

void ReportMisnamedFiles(const std::string& folder) {
    const std::shared_ptr<HandheldListing> listing = ListingOf(folder);
    for (const auto& [path, file] : listing->Files())
        if (!file.storedName.empty()) CheckFileName(*listing, path, file.storedName);
}

std::vector<FoundDatabase> ListDatabases(const std::string& folder) {
    const std::shared_ptr<HandheldListing> listing = ListingOf(folder);
    std::vector<FoundDatabase> found;
    for (const auto& [path, file] : listing->Files()) {
        if (file.status != 0 && file.status != SYNC_ERR_UNSUPPORTED) {
            ReportSkippedFile(GetState(), path, file.why);
            continue;
        }
        CheckFileName(*listing, path, file.storedName);
        // One entry per name, from the file that opening the name uses; a resource database is
        // listed with its header, never opened.
        if (listing->FileFor(file.storedName) == &file)
            found.push_back({path, file.header, file.anyRecordDirty});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const FoundDatabase& a, const FoundDatabase& b) { return a.db.name < b.db.name; });
    return found;
}

std::string NewDatabasePath(const std::string& folder, const std::string& name,
                            const std::vector<std::string>& reserved) {
    std::string path = PreferredDatabasePath(folder, name);
    FileInfo info;
    auto taken = [&](const std::string& p) {
        return CurrentFileSystem().GetInfo(p, info) == ERROR_SUCCESS ||
               std::find(reserved.begin(), reserved.end(), p) != reserved.end();
    };
    for (int n = 2; taken(path); ++n)
        path = hhs::JoinPath(folder, hhs::ToSafeFileName(name) + "_" + std::to_string(n) + kExtension);
    if (path != PreferredDatabasePath(folder, name)) {
        const std::string line = "Handheld database '" + name + "' is stored as '" + StemOf(path) +
                                 kExtension + "': its own file name '" +
                                 StemOf(PreferredDatabasePath(folder, name)) + kExtension + "' is taken";
        LogAddLine(line.c_str(), 8, 0);
    }
    return path;
}

}  // namespace hhs::sync::detail
