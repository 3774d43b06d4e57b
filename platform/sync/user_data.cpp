// User data of the sync root folder.
//
// Users file "users.txt" in the sync root folder, a text file, one user per line:
//   <id> TAB <name> TAB <folder>
// id: decimal 1..4294967295; name: 1..98 bytes; folder: 1..258 bytes, the user's folder
// relative to the sync root unless it is absolute (a POSIX path, or a Windows path with a drive
// letter or a leading backslash). Empty lines and lines that
// begin with '#' are ignored; a CR before the LF is dropped. A line that breaks these rules, or
// repeats an id, is left out.
#include <cstring>

#include "atomic_file.h"
#include "sync_state.h"
#include "win_file.h"
#include "win_path.h"

namespace {

constexpr const char* kUsersFileName = "users.txt";
constexpr std::size_t kMaxNameLength = 98;        // buffer of 99
constexpr std::size_t kMaxFolderLength = 258;     // buffer of 259
constexpr std::size_t kMaxIdentityLength = 4095;  // a handheld folder's path, buffer of 4096

struct User {
    DWORD id;
    std::string name;
    std::string folder;
};

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

bool ParseId(const std::string& text, DWORD& id) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 0xFFFFFFFFu) return false;
    id = static_cast<DWORD>(value);
    return true;
}

// False when no sync root is known or the users file cannot be read; the cause (the file layer's
// code, ERROR_PATH_NOT_FOUND without a sync root) is then the thread's last error.
bool ReadUsers(std::vector<User>& users) {
    users.clear();
    const std::string root = hhs::sync::detail::ResolvedSession().syncRoot;
    if (root.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::vector<std::uint8_t> bytes;
    DWORD cause = ERROR_SUCCESS;
    if (!hhs::ReadWholeFile(hhs::CurrentFileSystem(), hhs::JoinPath(root, kUsersFileName), bytes, nullptr,
                            hhs::kDefaultWholeFileLimit, &cause)) {
        SetLastError(cause);
        return false;
    }
    std::string text(bytes.begin(), bytes.end());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields = SplitTabs(line);
        User user{};
        if (fields.size() != 3 || !ParseId(fields[0], user.id)) continue;
        user.name = fields[1];
        user.folder = fields[2];
        if (user.name.empty() || user.name.size() > kMaxNameLength) continue;
        if (user.folder.empty() || user.folder.size() > kMaxFolderLength) continue;
        if (user.name.find('\0') != std::string::npos || user.folder.find('\0') != std::string::npos)
            continue;
        bool repeated = false;
        for (const User& u : users) repeated |= u.id == user.id;
        if (!repeated) users.push_back(std::move(user));
    }
    return true;
}

const User* FindUser(const std::vector<User>& users, DWORD id) {
    for (const User& u : users)
        if (u.id == id) return &u;
    return nullptr;
}

// Copies `text` when it fits with its zero; `size` in = room, out = length written or room needed.
long CopyOut(const std::string& text, char* buffer, short* size) {
    if (!size) return SYNC_ERR_BAD_ARGUMENT;
    const std::size_t needed = text.size() + 1;
    if (!buffer || *size <= 0 || static_cast<std::size_t>(*size) < needed) {
        *size = static_cast<short>(needed);
        return SYNC_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *size = static_cast<short>(text.size());
    return 0;
}

// The full POSIX path of a user's folder.
std::string FullFolder(const std::string& folder) {
    return hhs::sync::UserFolderPath(folder);
}

}  // namespace

extern "C" int UserDataGetUserCount() {
    std::vector<User> users;
    if (!ReadUsers(users)) return -static_cast<int>(SYNC_ERR_NOT_FOUND);
    return static_cast<int>(users.size());
}

extern "C" long UserDataGetUserId(int index, DWORD* id) {
    std::vector<User> users;
    if (!id) return SYNC_ERR_BAD_ARGUMENT;
    if (!ReadUsers(users) || index < 0 || static_cast<std::size_t>(index) >= users.size())
        return SYNC_ERR_NOT_FOUND;
    *id = users[index].id;
    return 0;
}

extern "C" long UserDataGetUserName(DWORD id, char* buffer, short* size) {
    std::vector<User> users;
    const User* user = ReadUsers(users) ? FindUser(users, id) : nullptr;
    if (!user) return SYNC_ERR_NOT_FOUND;
    return CopyOut(user->name, buffer, size);
}

extern "C" long UserDataGetUserFolder(DWORD id, char* buffer, short* size) {
    std::vector<User> users;
    const User* user = ReadUsers(users) ? FindUser(users, id) : nullptr;
    if (!user) return 0;
    long r = CopyOut(user->folder, buffer, size);
    return r ? -r : static_cast<long>(user->folder.size());
}

namespace {

// A folder of the session given out: its length, 0 when there is none, or a negative error.
long CopyFolderOut(const std::string& folder, std::size_t limit, char* buffer, short* size) {
    if (folder.empty()) return 0;
    if (folder.size() > limit) return -SYNC_ERR_BUFFER_TOO_SMALL;
    long r = CopyOut(folder, buffer, size);
    return r ? -r : static_cast<long>(folder.size());
}

}  // namespace

extern "C" long UserDataGetRootFolder(char* buffer, short* size) {
    return CopyFolderOut(hhs::sync::detail::ResolvedSession().syncRoot, kMaxFolderLength, buffer, size);
}

extern "C" long SyncReadHandheldIdentity(char* buffer, short* size) {
    return CopyFolderOut(hhs::sync::detail::ResolvedSession().handheldFolder, kMaxIdentityLength, buffer,
                         size);
}

extern "C" long UserDataGetIdFromFolder(const char* folder, DWORD* id) {
    if (!folder || !id) return SYNC_ERR_BAD_ARGUMENT;
    std::vector<User> users;
    if (!ReadUsers(users)) return SYNC_ERR_NOT_FOUND;
    const std::string given = folder;
    const std::string givenFull = FullFolder(given);
    for (const User& u : users) {
        if (u.folder == given || (!givenFull.empty() && FullFolder(u.folder) == givenFull)) {
            *id = u.id;
            return 0;
        }
    }
    return SYNC_ERR_NOT_FOUND;
}
