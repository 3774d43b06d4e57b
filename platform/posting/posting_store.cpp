#include "posting_store.h"

#include <cstring>

#include "sha256.h"
#include "text_file.h"

namespace postshim {
namespace {

constexpr std::size_t kMaxLine = 1023;

bool HasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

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

std::string DataFile(const DataFolder& data, const char* fileName) {
    std::string path = data.folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return path + fileName;
}

long OpenDataFolder(const char* cookiePath, DataFolder& out) {
    out = {};
    hhs::TextFile cookie;
    if (!cookiePath || !cookie.Open(cookiePath, "rt")) return POSTSHIM_MISSING_LIBRARY;
    std::string line;
    while (cookie.ReadLine(line, kMaxLine)) {
        if (line.rfind("DataFolder=", 0) == 0) out.folder = line.substr(std::strlen("DataFolder="));
    }
    if (out.folder.empty()) return POSTSHIM_MISSING_LIBRARY;

    hhs::TextFile settings;
    if (!settings.Open(DataFile(out, "mervane.ini").c_str(), "rt")) return POSTSHIM_FILE_MISSING;
    while (settings.ReadLine(line, kMaxLine)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || equals == 0) return POSTSHIM_FILE_DAMAGED;
        out.settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    if (settings.LastError() != 0) return POSTSHIM_FILE_ERROR;
    const auto version = out.settings.find("Version");
    if (version == out.settings.end()) return POSTSHIM_FILE_DAMAGED;
    if (version->second != "99") return POSTSHIM_FILE_NEEDS_CONVERT;
    if (hhs::TextFileExists(DataFile(out, "mervane.lck").c_str())) return POSTSHIM_FILE_IN_USE;
    return POSTSHIM_OK;
}

long TestErrorFor(const DataFolder& data, const char* call) {
    const auto found = data.settings.find(std::string("TestError") + call);
    if (found == data.settings.end()) return POSTSHIM_OK;
    char* end = nullptr;
    const long value = std::strtol(found->second.c_str(), &end, 10);
    return end && *end == '\0' ? value : POSTSHIM_GENERIC_ERROR;
}

bool NeedsPassword(const DataFolder& data) {
    return data.settings.count("PasswordSha256") != 0;
}

bool PasswordMatches(const DataFolder& data, const char* password) {
    const auto hash = data.settings.find("PasswordSha256");
    if (hash == data.settings.end()) return true;
    if (!password) return false;
    const auto salt = data.settings.find("PasswordSalt");
    const std::string salted = (salt == data.settings.end() ? std::string() : salt->second) + password;
    return Sha256Hex(salted) == hash->second;
}

long ReadList(const DataFolder& data, const char* fileName, std::size_t fields,
              std::vector<std::vector<std::string>>& rows) {
    rows.clear();
    const std::string path = DataFile(data, fileName);
    if (!hhs::TextFileExists(path.c_str())) return POSTSHIM_OK;
    hhs::TextFile file;
    if (!file.Open(path.c_str(), "rt")) return POSTSHIM_FILE_ERROR;
    std::string line;
    while (file.ReadLine(line, kMaxLine + 1)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.size() > kMaxLine) return POSTSHIM_FILE_DAMAGED;
        std::vector<std::string> row = Split(line, '\t');
        if (row.size() != fields || row[0].empty()) return POSTSHIM_FILE_DAMAGED;
        for (const std::string& field : row)
            if (HasControlCharacter(field)) return POSTSHIM_FILE_DAMAGED;
        rows.push_back(std::move(row));
    }
    return file.LastError() == 0 ? POSTSHIM_OK : POSTSHIM_FILE_ERROR;
}

long AppendToJournal(const DataFolder& data, const std::string& record) {
    hhs::TextFile journal;
    if (!journal.Open(DataFile(data, "posted.jnl").c_str(), "a+t")) return POSTSHIM_FILE_ERROR;
    std::string entry = record;
    if (!entry.empty() && entry.back() != '\n') entry += '\n';
    entry += '\n';
    if (!journal.Write(entry) || !journal.Flush()) return POSTSHIM_FILE_ERROR;
    return POSTSHIM_OK;
}

}  // namespace postshim
