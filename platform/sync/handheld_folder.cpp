// Database files of the handheld folder. A database named N is stored as ToSafeFileName(N) + ".pdb"
// so that any name (even "a/b:c" or "..") stays one file inside the folder.
#include "handheld_folder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "atomic_file.h"
#include "sync_api.h"
#include "win_path.h"

namespace hhs::sync::detail {
namespace fs = std::filesystem;
namespace {

constexpr const char* kExtension = ".pdb";

bool HasDatabaseExtension(const std::string& fileName) {
    if (fileName.size() < 5 || fileName[0] == '.') return false;  // hidden and temporary files
    std::string ext = fileName.substr(fileName.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == kExtension;
}

std::vector<std::string> DatabaseFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        std::string fileName = it->path().filename().string();
        if (HasDatabaseExtension(fileName)) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string PreferredPath(const std::string& folder, const std::string& name) {
    return hhs::JoinPath(folder, hhs::ToSafeFileName(name) + kExtension);
}

}  // namespace

long LoadDatabase(const std::string& path, pdb::Database& db, std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (!hhs::ReadWholeFile(path, bytes, error)) return SYNC_ERR_FILE_IO;
    switch (pdb::Parse(bytes, db, error)) {
        case pdb::ParseResult::kOk:
            return 0;
        case pdb::ParseResult::kUnsupported:
            return SYNC_ERR_UNSUPPORTED;
        case pdb::ParseResult::kDamaged:
            break;
    }
    return SYNC_ERR_DAMAGED_DATABASE;
}

long StoreDatabase(const std::string& path, const pdb::Database& db) {
    std::vector<std::uint8_t> bytes = pdb::Serialize(db);
    return hhs::WriteFileAtomically(path, bytes, nullptr) ? 0 : SYNC_ERR_FILE_IO;
}

std::string FindDatabaseFile(const std::string& folder, const std::string& name, pdb::Database* loaded,
                             long* damaged, std::string* error) {
    *damaged = 0;
    const std::string preferred = PreferredPath(folder, name);
    std::error_code ec;
    if (fs::exists(preferred, ec)) {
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
    }
    for (const std::string& path : DatabaseFiles(folder)) {
        if (path == preferred) continue;
        std::vector<std::uint8_t> bytes;
        pdb::Database header;
        if (!hhs::ReadWholeFile(path, bytes, nullptr)) continue;
        if (pdb::ParseHeader(bytes, header, nullptr) == pdb::ParseResult::kDamaged || header.name != name)
            continue;
        pdb::Database db;
        switch (pdb::Parse(bytes, db, error)) {
            case pdb::ParseResult::kOk:
                if (loaded) *loaded = std::move(db);
                return path;
            case pdb::ParseResult::kUnsupported:
                *damaged = SYNC_ERR_UNSUPPORTED;
                return path;
            case pdb::ParseResult::kDamaged:
                *damaged = SYNC_ERR_DAMAGED_DATABASE;
                return path;
        }
    }
    return {};
}

std::vector<FoundDatabase> ListDatabases(const std::string& folder) {
    std::vector<FoundDatabase> found;
    for (const std::string& path : DatabaseFiles(folder)) {
        FoundDatabase entry{path, {}};
        std::vector<std::uint8_t> bytes;
        if (!hhs::ReadWholeFile(path, bytes, nullptr)) continue;
        pdb::ParseResult r = pdb::Parse(bytes, entry.db, nullptr);
        if (r == pdb::ParseResult::kDamaged) continue;
        if (r == pdb::ParseResult::kUnsupported) {
            // Listed with its header (a resource database), never opened.
            if (pdb::ParseHeader(bytes, entry.db, nullptr) == pdb::ParseResult::kDamaged) continue;
            entry.db.records.clear();
        }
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

std::string NewDatabasePath(const std::string& folder, const std::string& name) {
    std::string path = PreferredPath(folder, name);
    std::error_code ec;
    for (int n = 2; fs::exists(path, ec); ++n)
        path = hhs::JoinPath(folder, hhs::ToSafeFileName(name) + "_" + std::to_string(n) + kExtension);
    return path;
}

}  // namespace hhs::sync::detail
