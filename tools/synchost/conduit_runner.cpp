/*
 * Loads conduit libraries and reads the conduits file that lists them. Load opens a library with
 * dlopen and resolves four exports into function pointers; Name, Version, Open and Configure call
 * those pointers without checking them, so Load must have succeeded first. MakeSyncProperties
 * builds the record that Open hands to the conduit. ReadConduitsFile reads the whole file, skips
 * blank and comment lines, splits each remaining line with SplitFields, and resolves relative
 * library paths against the file's own folder.
 */
#include "conduit_runner.h"

#include <dlfcn.h>

#include <cstring>
#include <utility>

#include "atomic_file.h"
#include "win_path.h"

namespace synchost {

LoadedConduit::~LoadedConduit() {
    if (library_) dlclose(library_);
}

// The members start null from their initializers, so the swap leaves `other` holding no library
// and its destructor closes nothing.
LoadedConduit::LoadedConduit(LoadedConduit&& other) noexcept {
    *this = std::move(other);
}

LoadedConduit& LoadedConduit::operator=(LoadedConduit&& other) noexcept {
    // Swapping rather than copying hands this object's previous library to `other`, which closes
    // it when it is destroyed.
    std::swap(library_, other.library_);
    std::swap(open_, other.open_);
    std::swap(name_, other.name_);
    std::swap(version_, other.version_);
    std::swap(configure_, other.configure_);
    return *this;
}

bool LoadedConduit::Load(const std::string& path, std::string& error) {
    std::string posix = hhs::ToPosixPath(path);
    // A bare file name means the current folder, never the loader's search path.
    if (posix.find('/') == std::string::npos) posix = "./" + posix;
    // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and not in
    // the middle of a sync.
    void* library = dlopen(posix.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        error = "cannot load conduit library " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    struct Export {
        const char* name;
        void** slot;
    };
    // The slot order must match the casts below: 0 open, 1 name, 2 version, 3 configure.
    void* found[4] = {};
    const Export exports[] = {{"OpenConduit", &found[0]},
                              {"GetConduitName", &found[1]},
                              {"GetConduitVersion", &found[2]},
                              {"ConfigureConduit", &found[3]}};
    for (const Export& e : exports) {
        *e.slot = dlsym(library, e.name);
        if (!*e.slot) {
            error = "conduit library " + path + " has no export " + e.name;
            dlclose(library);
            return false;
        }
    }
    // The previous library is closed only once all four exports are found, so a failed Load leaves
    // this object unchanged.
    if (library_) dlclose(library_);
    library_ = library;
    open_ = reinterpret_cast<OpenConduitFn>(found[0]);
    name_ = reinterpret_cast<GetConduitNameFn>(found[1]);
    version_ = reinterpret_cast<GetConduitVersionFn>(found[2]);
    configure_ = reinterpret_cast<ConfigureConduitFn>(found[3]);
    return true;
}

std::string LoadedConduit::Name() const {
    char buffer[256] = {};
    if (name_(buffer, sizeof buffer) != 0) return {};
    // strnlen caps the length at 256, so a name that fills the buffer with no terminator still
    // yields at most 256 bytes.
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

DWORD LoadedConduit::Version() const {
    return version_();
}

long LoadedConduit::Open(std::int32_t syncType, const std::string& userFolder, const std::string& registryKey,
                         ConduitProgressFn progress) const {
    // The conduit gets a pointer to this stack record, which is valid only for the duration of the
    // call.
    SyncProperties properties = MakeSyncProperties(syncType, userFolder, registryKey);
    return open_(progress, &properties);
}

long LoadedConduit::Configure(ConduitConfig& config) const {
    return configure_(&config);
}

SyncProperties MakeSyncProperties(std::int32_t syncType, const std::string& userFolder,
                                  const std::string& registryKey) {
    SyncProperties p;
    // Zeroing first also clears padding. Copying at most size - 1 bytes keeps the last byte zero,
    // so both texts are always terminated.
    std::memset(&p, 0, sizeof p);
    p.syncType = syncType;
    std::memcpy(p.userFolder, userFolder.data(), std::min(userFolder.size(), sizeof p.userFolder - 1));
    std::memcpy(p.registryKey, registryKey.data(), std::min(registryKey.size(), sizeof p.registryKey - 1));
    return p;
}

namespace {

// Splits a line into blank-separated fields; "..." keeps blanks inside a field. A quote that is
// never closed leaves `unclosedQuote` at its column (1-based) and gives false.
bool SplitFields(const std::string& line, std::vector<std::string>& fields, std::size_t& unclosedQuote) {
    fields.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string field;
        if (line[i] == '"') {
            std::size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                unclosedQuote = i + 1;
                return false;
            }
            field = line.substr(i + 1, close - i - 1);
            // The character after a closing quote is not required to be a blank: `"a"b` gives the
            // two fields a and b.
            i = close + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') field.push_back(line[i++]);
        }
        // An empty quoted field ("") is kept as an empty field; ReadConduitsFile rejects it.
        fields.push_back(field);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    // "dir/f" gives "dir", "/f" gives "/", and a bare "f" gives ".".
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

bool ReadConduitsFile(const std::string& path, std::vector<ConduitEntry>& entries, std::string& error) {
    // On a malformed line this returns false with `entries` still holding the lines before it.
    entries.clear();
    const std::string posix = hhs::ToPosixPath(path);
    std::vector<std::uint8_t> bytes;
    if (!hhs::ReadWholeFile(posix, bytes, &error)) return false;
    const std::string text(bytes.begin(), bytes.end());
    std::size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        ++lineNumber;
        // Lines ending in CRLF are accepted.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t first = line.find_first_not_of(" \t");
        // Only a '#' that is the first non-blank character makes a comment; a later '#' stays part
        // of a field.
        if (first == std::string::npos || line[first] == '#') continue;  // blank or comment
        const std::string where = path + ":" + std::to_string(lineNumber) + ": ";
        std::vector<std::string> fields;
        std::size_t unclosedQuote = 0;
        if (!SplitFields(line, fields, unclosedQuote)) {
            error = where + "the double quote at column " + std::to_string(unclosedQuote) +
                    " is never closed; end the quoted field with another \"";
            return false;
        }
        if (fields.size() != 2 || fields[0].empty() || fields[1].empty()) {
            error = where + "expected <library path> <registry key>, found " + std::to_string(fields.size()) +
                    " field" + (fields.size() == 1 ? "" : "s");
            return false;
        }
        std::string library = hhs::ToPosixPath(fields[0]);
        // For example, conduits file /s/conduits.txt with the line `x/lib.so Key` gives
        // JoinPath("/s", "x/lib.so").
        if (library[0] != '/') library = hhs::JoinPath(FolderOf(posix), library);
        entries.push_back({library, fields[1]});
    }
    return true;
}

}  // namespace synchost
