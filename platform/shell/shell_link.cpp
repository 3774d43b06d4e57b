// Shell-link files. Layout written (all numbers little-endian):
//
// Header, 76 bytes
//   offset size  field
//   0      4     header size, 0x4C
//   4      16    class id 00021401-0000-0000-C000-000000000046
//   20     4     link flags: 0x02 has link info, 0x04 has name, 0x10 has working dir,
//                0x80 strings are UTF-16 (0x01 target id list, 0x08 relative path,
//                0x20 arguments, 0x40 icon location: never written, skipped when read)
//   24     4     file attributes of the target (0x10 directory, 0x80 normal)
//   28     8     creation time   (100 ns units since 1601-01-01 UTC)
//   36     8     access time
//   44     8     write time
//   52     4     file size of the target (low 32 bits; 0 for a folder)
//   56     4     icon index (0)
//   60     4     show command (1, normal window)
//   64     2     hot key (0)
//   66     10    reserved (0)
// Link info
//   0      4     link info size (whole block)
//   4      4     header size, 0x24 (with the UTF-16 offsets)
//   8      4     flags: 0x01 volume id and local base path
//   12     4     offset of the volume id
//   16     4     offset of the local base path (8-bit, zero-terminated)
//   20     4     offset of the network link (0: none)
//   24     4     offset of the common path suffix (8-bit, zero-terminated, empty)
//   28     4     offset of the local base path in UTF-16
//   32     4     offset of the common path suffix in UTF-16
//   ..           volume id: size (4), drive type (4, 3 = fixed), serial number (4),
//                label offset (4, 0x10), label (zero-terminated, empty); then the strings
// String data (flag order: name, relative path, working dir, arguments, icon location), each a
// 16-bit count of UTF-16 code units and the units without terminator.
// Extra data: a terminal block of four zero bytes.
#include "shell_link.h"

#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "atomic_file.h"
#include "hhs/byte_order.h"
#include "win_path.h"

namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
constexpr std::uint8_t kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kHasTargetIdList = 0x01;
constexpr std::uint32_t kHasLinkInfo = 0x02;
constexpr std::uint32_t kHasName = 0x04;
constexpr std::uint32_t kHasRelativePath = 0x08;
constexpr std::uint32_t kHasWorkingDir = 0x10;
constexpr std::uint32_t kHasArguments = 0x20;
constexpr std::uint32_t kHasIconLocation = 0x40;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kLinkInfoHeaderSize = 0x24;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x01;
constexpr std::uint32_t kVolumeIdSize = 0x11;  // 16 bytes and the empty label's zero

// UTF-8 to UTF-16 code units; a byte that does not start a valid sequence stands for itself.
std::u16string ToUtf16(std::string_view s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = b;
        size_t len = 1;
        if (b >= 0xC2 && b <= 0xDF)
            len = 2, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF)
            len = 3, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4)
            len = 4, cp = b & 0x07;
        bool valid = len == 1 || i + len <= s.size();
        for (size_t k = 1; valid && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) valid = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid || (len > 1 && (cp < 0x80 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))) {
            cp = b;
            len = 1;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string FromUtf16(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

void PutUtf16z(std::string& out, const std::u16string& s) {
    for (char16_t c : s) hhs::AppendLe16(out, c);
    hhs::AppendLe16(out, 0);
}

void PutStringData(std::string& out, const std::string& s) {
    std::u16string u = ToUtf16(s);
    if (u.size() > 0xFFFF) u.resize(0xFFFF);
    hhs::AppendLe16(out, static_cast<std::uint16_t>(u.size()));
    for (char16_t c : u) hhs::AppendLe16(out, c);
}

std::uint64_t FileTimeOf(const struct timespec& t) {
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ull;
    if (t.tv_sec < 0) return 0;
    return (static_cast<std::uint64_t>(t.tv_sec) + kSecondsFrom1601To1970) * 10000000ull +
           static_cast<std::uint64_t>(t.tv_nsec) / 100;
}

// Bounds-checked little-endian reader over an image.
class Reader {
public:
    explicit Reader(const std::string& data) : d_(data) {}
    bool U16(size_t at, std::uint32_t* v) const {
        if (at > d_.size() || d_.size() - at < 2) return false;
        *v = hhs::GetLe16(d_.data() + at);
        return true;
    }
    bool U32(size_t at, std::uint32_t* v) const {
        if (at > d_.size() || d_.size() - at < 4) return false;
        *v = hhs::GetLe32(d_.data() + at);
        return true;
    }
    // 8-bit zero-terminated text at `at`, within [at, end).
    bool Text8(size_t at, size_t end, std::string* out) const {
        if (end > d_.size() || at >= end) return false;
        const size_t zero = d_.find('\0', at);
        if (zero == std::string::npos || zero >= end) return false;
        *out = d_.substr(at, zero - at);
        return true;
    }
    bool Text16z(size_t at, size_t end, std::string* out) const {
        std::u16string u;
        for (size_t p = at;; p += 2) {
            std::uint32_t c = 0;
            if (p + 2 > end || !U16(p, &c)) return false;
            if (c == 0) break;
            u.push_back(static_cast<char16_t>(c));
        }
        *out = FromUtf16(u);
        return true;
    }
    size_t Size() const { return d_.size(); }

private:
    const std::string& d_;
};

}  // namespace

std::string BuildShellLinkImage(const std::string& target, const std::string& description,
                                const std::string& workingDirectory) {
    std::uint32_t attributes = 0x80;
    std::uint64_t created = 0, accessed = 0, written = 0;
    std::uint32_t size = 0;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x80;
        created = FileTimeOf(st.st_ctim);
        accessed = FileTimeOf(st.st_atim);
        written = FileTimeOf(st.st_mtim);
        size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::uint32_t>(st.st_size);
    }
    std::uint32_t flags = kHasLinkInfo | kHasName | kIsUnicode;
    if (!workingDirectory.empty()) flags |= kHasWorkingDir;

    std::string out;
    hhs::AppendLe32(out, kHeaderSize);
    out.append(reinterpret_cast<const char*>(kLinkClsid), sizeof kLinkClsid);
    hhs::AppendLe32(out, flags);
    hhs::AppendLe32(out, attributes);
    hhs::AppendLe64(out, created);
    hhs::AppendLe64(out, accessed);
    hhs::AppendLe64(out, written);
    hhs::AppendLe32(out, size);
    hhs::AppendLe32(out, 0);  // icon index
    hhs::AppendLe32(out, 1);  // show normal
    hhs::AppendLe16(out, 0);  // hot key
    out.append(10, '\0');

    // Link info.
    const size_t info = out.size();
    out.append(kLinkInfoHeaderSize, '\0');
    hhs::PutLe32(out.data() + info + 4, kLinkInfoHeaderSize);
    hhs::PutLe32(out.data() + info + 8, kVolumeIdAndLocalBasePath);
    hhs::PutLe32(out.data() + info + 12, static_cast<std::uint32_t>(out.size() - info));
    hhs::AppendLe32(out, kVolumeIdSize);
    hhs::AppendLe32(out, 3);           // fixed drive
    hhs::AppendLe32(out, 0x48485331);  // serial number
    hhs::AppendLe32(out, 0x10);        // label offset
    out.push_back('\0');               // empty label
    hhs::PutLe32(out.data() + info + 16, static_cast<std::uint32_t>(out.size() - info));
    out.append(target);
    out.push_back('\0');
    hhs::PutLe32(out.data() + info + 24, static_cast<std::uint32_t>(out.size() - info));
    out.push_back('\0');  // empty common path suffix
    if ((out.size() - info) % 2 != 0) out.push_back('\0');
    hhs::PutLe32(out.data() + info + 28, static_cast<std::uint32_t>(out.size() - info));
    PutUtf16z(out, ToUtf16(target));
    hhs::PutLe32(out.data() + info + 32, static_cast<std::uint32_t>(out.size() - info));
    PutUtf16z(out, u"");
    hhs::PutLe32(out.data() + info, static_cast<std::uint32_t>(out.size() - info));

    PutStringData(out, description);
    if (!workingDirectory.empty()) PutStringData(out, workingDirectory);
    hhs::AppendLe32(out, 0);  // terminal block
    return out;
}

bool ParseShellLinkImage(const std::string& image, std::string* target, std::string* description,
                         std::string* workingDirectory) {
    const Reader r(image);
    std::uint32_t headerSize = 0, flags = 0;
    if (!r.U32(0, &headerSize) || headerSize != kHeaderSize || image.size() < kHeaderSize) return false;
    if (image.compare(4, 16, std::string(reinterpret_cast<const char*>(kLinkClsid), 16)) != 0) return false;
    r.U32(20, &flags);
    size_t at = kHeaderSize;
    if (flags & kHasTargetIdList) {
        std::uint32_t idListSize = 0;
        if (!r.U16(at, &idListSize)) return false;
        at += 2 + idListSize;
    }
    target->clear();
    if (flags & kHasLinkInfo) {
        std::uint32_t infoSize = 0, infoHeader = 0, infoFlags = 0, baseOffset = 0, baseOffsetUnicode = 0;
        if (!r.U32(at, &infoSize) || !r.U32(at + 4, &infoHeader) || !r.U32(at + 8, &infoFlags)) return false;
        if (infoSize < 0x1C || at + infoSize > image.size()) return false;
        const size_t end = at + infoSize;
        if (infoFlags & kVolumeIdAndLocalBasePath) {
            if (!r.U32(at + 16, &baseOffset) || baseOffset >= infoSize) return false;
            if (infoHeader >= 0x24 && r.U32(at + 28, &baseOffsetUnicode) && baseOffsetUnicode != 0) {
                if (baseOffsetUnicode >= infoSize || !r.Text16z(at + baseOffsetUnicode, end, target))
                    return false;
            } else if (!r.Text8(at + baseOffset, end, target)) {
                return false;
            }
        }
        at = end;
    }
    auto readString = [&](std::string* out) {
        std::uint32_t count = 0;
        if (!r.U16(at, &count)) return false;
        at += 2;
        const size_t bytes = (flags & kIsUnicode) ? 2u * count : count;
        if (at + bytes > image.size()) return false;
        if (out != nullptr) {
            if (flags & kIsUnicode) {
                std::u16string u;
                for (size_t i = 0; i < count; ++i) {
                    std::uint32_t c = 0;
                    r.U16(at + 2 * i, &c);
                    u.push_back(static_cast<char16_t>(c));
                }
                *out = FromUtf16(u);
            } else {
                *out = image.substr(at, count);
            }
        }
        at += bytes;
        return true;
    };
    description->clear();
    workingDirectory->clear();
    if ((flags & kHasName) && !readString(description)) return false;
    if ((flags & kHasRelativePath) && !readString(nullptr)) return false;
    if ((flags & kHasWorkingDir) && !readString(workingDirectory)) return false;
    if ((flags & kHasArguments) && !readString(nullptr)) return false;
    if ((flags & kHasIconLocation) && !readString(nullptr)) return false;
    return true;
}

HRESULT CShellLink::Create(std::unique_ptr<CShellLink>& link) {
    link.reset();
    if (!IsComInitializedOnThisThread()) return CO_E_NOTINITIALIZED;
    link.reset(new CShellLink);
    return S_OK;
}

namespace {
std::string PosixFolderPath(const char* path) {
    std::string p = hhs::ToPosixPath(path == nullptr ? "" : path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}
}  // namespace

HRESULT CShellLink::SetPath(const char* path) {
    if (path == nullptr) return E_INVALIDARG;
    path_ = PosixFolderPath(path);
    return S_OK;
}

HRESULT CShellLink::SetDescription(const char* description) {
    if (description == nullptr) return E_INVALIDARG;
    description_ = description;
    return S_OK;
}

HRESULT CShellLink::SetWorkingDirectory(const char* folder) {
    if (folder == nullptr) return E_INVALIDARG;
    workingDirectory_ = PosixFolderPath(folder);
    return S_OK;
}

HRESULT CShellLink::Save(const char* file, BOOL) {
    if (file == nullptr || path_.empty()) return E_INVALIDARG;
    const std::string posix = hhs::ToPosixPath(file);
    if (posix.empty()) return E_INVALIDARG;
    const std::string image = BuildShellLinkImage(path_, description_, workingDirectory_);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.data());
    if (!hhs::WriteFileAtomically(posix, std::span<const std::uint8_t>(bytes, image.size()), nullptr)) {
        return E_ACCESSDENIED;
    }
    return S_OK;
}

HRESULT CShellLink::Load(const char* file) {
    if (file == nullptr) return E_INVALIDARG;
    std::vector<std::uint8_t> bytes;
    if (!hhs::ReadWholeFile(hhs::ToPosixPath(file), bytes, nullptr)) return E_FAIL;
    const std::string image(bytes.begin(), bytes.end());
    std::string target, description, working;
    if (!ParseShellLinkImage(image, &target, &description, &working)) return E_FAIL;
    path_ = target;
    description_ = description;
    workingDirectory_ = working;
    return S_OK;
}
