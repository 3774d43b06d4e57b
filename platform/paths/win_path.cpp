// Path mapping between Windows-style texts and POSIX paths; see win_path.h for the rules.
#include "win_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace hhs {
namespace {

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// HOME comes first, then the account's passwd entry, and "/tmp" when neither gives a folder.
std::string HomeFolder() {
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty()) return home;
    // No HOME (e.g. started by a service manager): fall back to the account's home folder.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to report, hence the 16384-byte fallback.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

std::string WithoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Collapses separator runs in an already '/'-separated text.
std::string CollapseSeparators(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        // Only a '/' after another '/' is dropped: "a//b///c" becomes "a/b/c", and "//x" becomes
        // "/x".
        if (c == '/' && !out.empty() && out.back() == '/') continue;
        out.push_back(c);
    }
    return out;
}

// Resolves "." and ".." of the part after a drive prefix; ".." stops at the drive's root.
std::string ResolveInsideDrive(std::string_view rest) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The `<=` makes the text after the last '/' count as a part too; an empty text runs once with
    // an empty part.
    while (start <= rest.size()) {
        std::size_t end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            // A ".." with nothing left to remove is dropped, so "/../x" gives "/x"; for example
            // "/a/./b/../c/" keeps a and c and returns "/a/c/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (std::string_view part : parts) {
        out.push_back('/');
        out.append(part);
    }
    // Keep a trailing separator ("C:\dir\" names a folder).
    if (!out.empty() && !rest.empty() && rest.back() == '/') out.push_back('/');
    return out;
}

bool NeedsEscape(unsigned char c, bool first) {
    // Separators, the drive colon, the escape sign and control bytes are escaped, and a leading
    // '.', so "." and ".." never come out as names.
    return c == '/' || c == '\\' || c == ':' || c == '%' || c < 0x20 || c == 0x7F || (first && c == '.');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    // -1 marks a character that is not a hex digit; FromSafeFileName then keeps the whole text
    // undecoded.
    return -1;
}

}  // namespace

std::string DriveFolder(char letter) {
    // A non-letter has no drive folder and gives an empty text.
    if (!std::isalpha(static_cast<unsigned char>(letter))) return {};
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    // The variable uses the upper-case letter and the default folder the lower-case one, so "c:"
    // and "C:" map alike.
    const std::string variable = std::string("HHS_DRIVE_") + upper;
    std::string configured = EnvOrEmpty(variable.c_str());
    if (!configured.empty()) return WithoutTrailingSeparators(CollapseSeparators(configured));
    std::string root = EnvOrEmpty("HHS_ROOT");
    // With HOME=/home/u and no HHS_ROOT, drive C becomes /home/u/.hhsuite/drives/c.
    if (root.empty()) root = JoinPath(HomeFolder(), ".hhsuite");
    return WithoutTrailingSeparators(
        CollapseSeparators(JoinPath(JoinPath(root, "drives"), std::string(1, lower))));
}

std::string ConfigFolder() {
    std::string folder = EnvOrEmpty("HHS_CONFIG_DIR");
    if (folder.empty()) {
        const std::string xdg = EnvOrEmpty("XDG_CONFIG_HOME");
        // XDG_CONFIG_HOME is used only when it is absolute.
        folder = (!xdg.empty() && xdg.front() == '/') ? JoinPath(xdg, "hhsuite")
                                                      : JoinPath(HomeFolder(), ".config/hhsuite");
    }
    return WithoutTrailingSeparators(CollapseSeparators(folder));
}

std::string JoinPath(std::string_view a, std::string_view b) {
    while (!b.empty() && IsSeparator(b.front())) b.remove_prefix(1);
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    while (!out.empty() && IsSeparator(out.back())) out.pop_back();
    out.push_back('/');
    out.append(b);
    return out;
}

std::string ToPosixPath(std::string_view path) {
    if (path.empty()) return {};
    // UNC shares and the "\\?\" / "\\.\" prefixes name things this machine has no mapping for.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
        (path[0] == '\\' || path[1] == '\\'))
        return {};

    // "\dir\file" names the root of the current drive on Windows; this suite's current drive is C:.
    std::string slashed = path.front() == '\\' ? "C:" + std::string(path) : std::string(path);
    for (char& c : slashed)
        if (c == '\\') c = '/';

    const bool hasDrive =
        slashed.size() >= 2 && std::isalpha(static_cast<unsigned char>(slashed[0])) && slashed[1] == ':';
    // A text without a drive is only slash-converted and collapsed; its "." and ".." stay as they
    // are.
    if (!hasDrive) return CollapseSeparators(slashed);

    const std::string folder = DriveFolder(slashed[0]);
    // "C:\dir\..\x.txt" gives the rest "/dir/../x.txt", resolved to "/x.txt" and appended to drive
    // C's folder.
    const std::string inside = ResolveInsideDrive(CollapseSeparators(std::string_view(slashed).substr(2)));
    // "C:" and "C:\" name the drive folder itself.
    if (inside.empty()) return folder;
    return CollapseSeparators(folder + inside);
}

std::string ToUserPathStyle(std::string_view path) {
    // Applies the same leading-separator and slash rewriting as ToPosixPath, without drive mapping
    // or resolving; UNC texts come back unchanged.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
        (path[0] == '\\' || path[1] == '\\'))
        return std::string(path);
    std::string out = !path.empty() && path.front() == '\\' ? "C:" + std::string(path) : std::string(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

bool IsSafeFileNameComponent(std::string_view name) {
    // At most 255 bytes, and not "." or "..".
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

std::string ToSafeFileName(std::string_view name) {
    // "%" can never come from escaping, since each escape is three characters, so it marks the
    // empty name unambiguously.
    if (name.empty()) return "%";
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (NeedsEscape(c, i == 0)) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            // Each escaped byte becomes '%' and two upper-case hex digits: ".a:b" gives
            // "%2Ea%3Ab".
            out.push_back(kHex[c & 0x0F]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string FromSafeFileName(std::string_view safeName) {
    if (safeName == "%") return {};
    std::string out;
    out.reserve(safeName.size());
    for (std::size_t i = 0; i < safeName.size(); ++i) {
        if (safeName[i] != '%') {
            out.push_back(safeName[i]);
            continue;
        }
        // An escape cut short or not in hex returns the whole input undecoded rather than part of
        // it.
        if (i + 2 >= safeName.size()) return std::string(safeName);
        const int high = HexValue(safeName[i + 1]);
        const int low = HexValue(safeName[i + 2]);
        if (high < 0 || low < 0) return std::string(safeName);
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

}  // namespace hhs
