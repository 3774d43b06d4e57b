/*
 * Reads and writes the desktop program's data folder for the posting library. OpenDataFolder finds
 * the folder through a cookie file's last "DataFolder=" line, loads the settings file into a key
 * map, checks its version and password hash, and then probes the lock file; later calls take the
 * resulting DataFolder and build file paths with DataFile. Passwords are checked against the
 * loaded settings and changed by rewriting the whole settings file atomically. List files become
 * tab-split rows under strict checks. Posted records are appended to a journal that is flushed
 * before success is reported, and when the append created the journal its folder is flushed as
 * well.
 */
#include "posting_store.h"

#include <cstring>

#include "atomic_file.h"
#include "error_codes.h"
#include "text_file.h"
#include "win_file.h"
#include "win_path.h"

namespace postshim {
namespace {

// Longest line taken as data. ReadList asks ReadLine for one character more, so an overlong line
// shows up as longer than this and is refused rather than cut. WriteSettings refuses any
// "key=value" line longer than this.
constexpr std::size_t kMaxLine = 1023;
constexpr const char* kSettingsFile = "mervane.ini";
constexpr const char* kPasswordHash = "PasswordHash";
constexpr const char* kOlderSalt = "PasswordSalt";
constexpr const char* kOlderHash = "PasswordSha256";

// Bytes below 0x20 and DEL count; bytes from 0x80 up pass, so non-ASCII names are kept.
bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Empty fields are kept, which matters for the field count: "a\t\tb" gives "a", "" and "b", a
// trailing tab gives a final empty field, and an empty line gives one empty part.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(separator, start);
        parts.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

// A backslash is added only when the folder does not already end in either separator: "C:\Data"
// gives "C:\Data\accounts.txt", and "/data/" gives "/data/accounts.txt". An empty folder gives the
// bare name.
std::string DataFile(const DataFolder& data, const char* fileName) {
    std::string path = data.folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return path + fileName;
}

namespace {

// The cause is stored only when the caller passed somewhere to keep it; the result is the same
// either way.
long FileError(FileFailure* failure, DWORD error, std::string path) {
    if (failure) *failure = FileFailure{error, std::move(path)};
    return POSTSHIM_FILE_ERROR;
}

// The program holds its data while its lock file is there.
long ProbeLockFile(const DataFolder& data, FileFailure* failure) {
    const std::string path = DataFile(data, "mervane.lck");
    hhs::TextFile probe;
    // A successful open means the lock file exists. Only a "no such file" failure counts as
    // absent; any other failure, such as a denied open, is reported instead of being read as
    // unlocked.
    if (probe.Open(path.c_str(), "rt")) return POSTSHIM_FILE_IN_USE;
    const DWORD error = probe.LastError();
    if (hhs::IsNoSuchFile(error)) return POSTSHIM_OK;
    return FileError(failure, error, path);
}

}  // namespace

long OpenDataFolder(const char* cookiePath, DataFolder& out, FileFailure* failure) {
    // Both outputs are reset first, so a failure never leaves values from an earlier call.
    out = {};
    if (failure) *failure = {};
    hhs::TextFile cookie;
    if (!cookiePath || !cookie.Open(cookiePath, "rt")) return POSTSHIM_MISSING_LIBRARY;
    std::string line;
    while (cookie.ReadLine(line, kMaxLine)) {
        // When several lines match, the last one wins. Text after the '=' is taken as it stands.
        if (line.rfind("DataFolder=", 0) == 0) out.folder = line.substr(std::strlen("DataFolder="));
    }
    if (out.folder.empty()) return POSTSHIM_MISSING_LIBRARY;

    hhs::TextFile settings;
    if (!settings.Open(DataFile(out, kSettingsFile).c_str(), "rt")) return POSTSHIM_FILE_MISSING;
    while (settings.ReadLine(line, kMaxLine)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        // The key ends at the first '=', so a value may itself hold '='. A repeated key keeps its
        // last value.
        if (equals == std::string::npos || equals == 0) return POSTSHIM_FILE_DAMAGED;
        out.settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // ReadLine returns false both at the end and on an error; LastError tells the two apart.
    if (settings.LastError() != 0)
        return FileError(failure, settings.LastError(), DataFile(out, kSettingsFile));
    const auto version = out.settings.find("Version");
    if (version == out.settings.end()) return POSTSHIM_FILE_DAMAGED;
    // Only the exact text "99" is accepted. "099" or "99 " also asks for a conversion.
    if (version->second != "99") return POSTSHIM_FILE_NEEDS_CONVERT;
    const auto hash = out.settings.find(kPasswordHash);
    // Only the current hash form is checked here; the older salt and hash pair is taken as it is.
    if (hash != out.settings.end() && !IsPasswordHash(hash->second)) return POSTSHIM_FILE_DAMAGED;
    // The lock is probed last, so a folder in use still has its settings fully checked and loaded
    // into `out`.
    return ProbeLockFile(out, failure);
}

// For call "Post", "TestErrorPost=-5" returns -5. A value with trailing text such as "12x" gives
// the generic error.
long TestErrorFor(const DataFolder& data, const char* call) {
    const auto found = data.settings.find(std::string("TestError") + call);
    if (found == data.settings.end()) return POSTSHIM_OK;
    char* end = nullptr;
    const long value = std::strtol(found->second.c_str(), &end, 10);
    return end && *end == '\0' ? value : POSTSHIM_GENERIC_ERROR;
}

bool NeedsPassword(const DataFolder& data) {
    return data.settings.count(kPasswordHash) != 0 || data.settings.count(kOlderHash) != 0;
}

bool PasswordMatches(const DataFolder& data, const char* password) {
    // With no stored hash, every password, including null, matches.
    if (!NeedsPassword(data)) return true;
    if (!password) return false;
    if (const auto hash = data.settings.find(kPasswordHash); hash != data.settings.end())
        return PasswordHashMatches(hash->second, password);
    // at() cannot throw here: NeedsPassword held and PasswordHash is absent, so PasswordSha256 is
    // present. A missing salt is passed as an empty text.
    const auto salt = data.settings.find(kOlderSalt);
    return OlderPasswordHashMatches(salt == data.settings.end() ? std::string() : salt->second,
                                    data.settings.at(kOlderHash), password);
}

long WriteSettings(const DataFolder& data) {
    std::string text;
    auto add = [&text](const std::string& key, const std::string& value) {
        text += key + "=" + value + "\r\n";
    };
    // Every entry is checked before any text is built, so nothing is written if one fails. These
    // are the rules OpenDataFolder reads back by: a key starting with '#' would be skipped as a
    // comment, a '=' in the key would move the split, and CR or LF would break the line.
    for (const auto& [key, value] : data.settings) {
        // Read back: a line is cut at the first '=' and ends at CR or LF.
        if (key.empty() || key[0] == '#' || key.find_first_of("=\r\n") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos || key.size() + 1 + value.size() > kMaxLine)
            return POSTSHIM_BAD_PARAMETER;
    }
    // Version goes first and the second loop skips it; the other keys follow in the map's sorted
    // order.
    if (const auto version = data.settings.find("Version"); version != data.settings.end())
        add(version->first, version->second);
    for (const auto& [key, value] : data.settings)
        if (key != "Version") add(key, value);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    return hhs::WritePrivateFileAtomically(hhs::ToPosixPath(DataFile(data, kSettingsFile)), bytes, nullptr)
               ? POSTSHIM_OK
               : POSTSHIM_FILE_ERROR;
}

long SetPassword(DataFolder& data, const char* password, unsigned iterations) {
    // All three password keys are erased first, so afterwards at most the new hash is stored. A
    // null or empty password leaves none, and NeedsPassword becomes false. `data` keeps this
    // change even when the write fails.
    data.settings.erase(kOlderSalt);
    data.settings.erase(kOlderHash);
    data.settings.erase(kPasswordHash);
    if (password && *password) {
        std::string hash = MakePasswordHash(password, iterations);
        if (hash.empty()) return POSTSHIM_INTERNAL_ERROR;
        data.settings[kPasswordHash] = std::move(hash);
    }
    return WriteSettings(data);
}

long ReadList(const DataFolder& data, const char* fileName, std::size_t fields,
              std::vector<std::vector<std::string>>& rows) {
    // Rows are cleared first, so on a damaged or failed read `rows` holds only the lines accepted
    // before the failure.
    rows.clear();
    const std::string path = DataFile(data, fileName);
    // Only a list known not to be there is empty: one that cannot be opened is an error, never
    // taken for a desktop without accounts, categories or classes.
    if (NothingAt(hhs::ToPosixPath(path))) return POSTSHIM_OK;
    hhs::TextFile file;
    if (!file.Open(path.c_str(), "rt")) return POSTSHIM_FILE_ERROR;
    std::string line;
    while (file.ReadLine(line, kMaxLine + 1)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > kMaxLine) return POSTSHIM_FILE_DAMAGED;
        std::vector<std::string> row = Split(line, '\t');
        // The first field is the name; the count must equal `fields` exactly, so an extra trailing
        // tab counts as damage.
        if (row.size() != fields || row[0].empty()) return POSTSHIM_FILE_DAMAGED;
        for (const std::string& field : row)
            if (HasControlCharacter(field)) return POSTSHIM_FILE_DAMAGED;
        rows.push_back(std::move(row));
    }
    // A read error part way through is reported even though some rows were collected.
    return file.LastError() == 0 ? POSTSHIM_OK : POSTSHIM_FILE_ERROR;
}

bool NothingAt(const std::string& posixPath) {
    hhs::FileInfo info;
    // Only a "no such file" result means nothing is there; any other GetInfo failure counts as
    // present.
    const DWORD found = hhs::CurrentFileSystem().GetInfo(posixPath, info);
    return hhs::IsNoSuchFile(found);
}

long AppendToJournal(const DataFolder& data, const std::string& record, FileFailure& failure) {
    const std::string path = DataFile(data, "posted.jnl");
    const std::string posixPath = hhs::ToPosixPath(path);
    // An open for reading that fails is no proof the journal is not there: only a journal known
    // not to be there before is one this post made.
    const bool made = NothingAt(posixPath);
    hhs::TextFile journal;
    // The journal is closed before it is removed. The cause is taken from the journal's last error
    // before that close.
    auto failed = [&] {
        failure = {journal.LastError(), path};
        journal.Close();
        // A journal this post made holds no whole record: it is not left behind empty or torn.
        if (made) hhs::CurrentFileSystem().Remove(posixPath);
        return failure.error == ERROR_DISK_FULL ? POSTSHIM_DISK_FULL : POSTSHIM_FILE_ERROR;
    };
    // "a+t" appends in text mode and creates the journal when it is missing.
    if (!journal.Open(path.c_str(), "a+t")) return failed();
    std::string entry = record;
    // Every record ends in one empty line: "A\nB" becomes "A\nB\n\n", "A\n" becomes "A\n\n", and
    // an empty record becomes "\n".
    if (!entry.empty() && entry.back() != '\n') entry += '\n';
    entry += '\n';
    if (!journal.Write(entry) || !journal.Flush()) return failed();
    // A journal this post made keeps its name only once its folder is flushed: the post is not
    // done before, as the caller marks the transaction on the strength of it.
    if (made) {
        // "/data/posted.jnl" gives "/data", "/posted.jnl" gives "/", and a bare "posted.jnl" gives
        // ".".
        const std::size_t slash = posixPath.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : posixPath.substr(0, slash);
        if (const DWORD r = hhs::CurrentFileSystem().FlushFolder(folder); r != ERROR_SUCCESS) {
            journal.Close();
            hhs::CurrentFileSystem().Remove(posixPath);
            failure = {r, path};
            return r == ERROR_DISK_FULL ? POSTSHIM_DISK_FULL : POSTSHIM_FILE_ERROR;
        }
    }
    return POSTSHIM_OK;
}

}  // namespace postshim
