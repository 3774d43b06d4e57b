// PalmDOC record compression and decompression.
#include "doc_compress.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr DWORD kWindowSize = 2047;  // farthest distance a copy pair can express
constexpr DWORD kMinMatch = 3;
constexpr DWORD kMaxMatch = 10;
constexpr DWORD kMaxRun = 8;
constexpr DWORD kDocRecordLinks = 4096;  // the text record size

static_assert(std::endian::native == std::endian::little,
              "the eight-byte compare counts matching bytes from the low end");

bool NeedsLiteralRun(BYTE x) {
    return (x >= 0x80) | (x - 1u < 8u);  // 0x80..0xFF, 0x01..0x08
}

std::uint16_t Load16(const BYTE* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

std::uint32_t Load32(const BYTE* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint64_t Load64(const BYTE* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Writes the coded bytes: copy pairs, single bytes, the space-plus-character form and literal
// runs. A space is held back one byte so that it can merge with a following 0x40..0x7F byte.
// Bytes that need escaping go straight to the output behind a count byte that is kept up to
// date, so a run is never gathered and copied again.
class CodedOutput {
public:
    // `spare` takes the count written for a byte outside any run; it lives outside this object
    // so that the object's own fields can stay in registers.
    CodedOutput(BYTE* output, BYTE* spare) : out_(output), spare_(spare) {}

    void Copy(DWORD distance, DWORD length) {
        FlushPendingSpace();
        runLength_ = 0;
        const DWORD c = (distance << 3) | (length - kMinMatch);
        out_[0] = static_cast<BYTE>(0x80 + (c >> 8));
        out_[1] = static_cast<BYTE>(c & 0xFF);
        out_ += 2;
    }

    void Byte(BYTE x) {
        if (spacePending_) {
            // No run is open while a space waits: the space closed it.
            spacePending_ = false;
            if (x >= 0x40 && x <= 0x7F) {
                *out_++ = static_cast<BYTE>(x | 0x80);
            } else if (x == 0x20) {
                *out_++ = 0x20;
                spacePending_ = true;
            } else if (NeedsLiteralRun(x)) {
                out_[0] = 0x20;
                out_[1] = 0x01;
                out_[2] = x;
                out_ += 3;
            } else {
                out_[0] = 0x20;
                out_[1] = x;
                out_ += 2;
            }
            return;
        }
        if (x == 0x20) {
            runLength_ = 0;
            spacePending_ = true;
            return;
        }
        // Any other byte joins or opens a run, or closes it and stands alone. In binary text the
        // kinds follow no pattern a branch could learn, so the choice is made with masks.
        const auto joins = static_cast<DWORD>(NeedsLiteralRun(x));
        const DWORD opens = joins & static_cast<DWORD>(runLength_ == 0);
        const std::uintptr_t openMask = std::uintptr_t{0} - opens;
        const std::uintptr_t joinMask = std::uintptr_t{0} - joins;
        runCount_ = reinterpret_cast<BYTE*>((reinterpret_cast<std::uintptr_t>(runCount_) & ~openMask) |
                                            (reinterpret_cast<std::uintptr_t>(out_) & openMask));
        out_ += opens;
        *out_++ = x;
        const DWORD length = (runLength_ + 1) & (0u - joins);
        BYTE* count = reinterpret_cast<BYTE*>((reinterpret_cast<std::uintptr_t>(runCount_) & joinMask) |
                                              (reinterpret_cast<std::uintptr_t>(spare_) & ~joinMask));
        *count = static_cast<BYTE>(length);
        runLength_ = length & (0u - static_cast<DWORD>(length != kMaxRun));
    }

    BYTE* Finish() {
        FlushPendingSpace();
        return out_;
    }

private:
    void FlushPendingSpace() {
        if (spacePending_) {
            *out_++ = 0x20;
            spacePending_ = false;
        }
    }

    BYTE* out_;
    BYTE* runCount_ = nullptr;  // count byte of the open run
    DWORD runLength_ = 0;       // bytes in the open run; 0 when none is open
    BYTE* spare_;
    bool spacePending_ = false;
};

// One link of a chain: the next two positions of the chain (as entries).
template <typename Pos>
struct Link2 {
    Pos next;
    Pos afterNext;
};

// Chains of the positions of a record by the hash of their first three bytes, newest first,
// built in one pass before the coding: the chain met at a position holds exactly the earlier
// positions a search from there may use. Entries are position + 1, so that entry 0 ends every
// chain, in `Pos`: 16 bits for every record that fits. Each link holds the next two positions of
// its chain, so a search follows two interleaved chains at once and waits half as long on the
// links it loads.
template <typename Pos>
class MatchChains {
public:
    // Positions from `end` on are never searched from and so never needed.
    MatchChains(const BYTE* source, DWORD length, DWORD end, Link2<Pos>* links) : links_(links) {
        // Two to four table entries for each position, so that few chains hold positions of other
        // bytes (in binary text most searches then meet an empty chain); a short record gets a
        // smaller table, so that clearing it stays cheap next to the coding. The hash only groups
        // positions; every candidate is compared in full, so the choice of hash changes the speed
        // and never the output.
        const int bits = std::clamp(static_cast<int>(std::bit_width(length)) + 2, kMinHashBits, kMaxHashBits);
        const int shift = 32 - bits;
        Pos newest[1 << kMaxHashBits];
        std::memset(newest, 0, sizeof newest[0] << bits);
        links_[0] = Link2<Pos>{0, 0};
        // x holds the bytes at p in its low three bytes.
        auto insert = [&](DWORD p, std::uint32_t x) {
            const unsigned h = ((x << 8) * 2654435761u) >> shift;
            const Pos next = newest[h];
            links_[p + 1] = Link2<Pos>{next, links_[next].next};
            newest[h] = static_cast<Pos>(p + 1);
        };
        DWORD p = 0;
        for (; p + 8 <= end; p += 4) {  // four positions from one eight-byte load
            const std::uint64_t x = Load64(source + p);
            insert(p, static_cast<std::uint32_t>(x));
            insert(p + 1, static_cast<std::uint32_t>(x >> 8));
            insert(p + 2, static_cast<std::uint32_t>(x >> 16));
            insert(p + 3, static_cast<std::uint32_t>(x >> 24));
        }
        for (; p < end; ++p) insert(p, Load32(source + p));
    }

    // Leftmost p in [windowStart, q) whose match with q has the greatest length; returns that
    // length, or 0 when no p matches three bytes. `length(p)` gives the match length at p, cut
    // to what the search may use.
    template <typename MatchLength>
    DWORD Find(DWORD q, DWORD windowStart, MatchLength length, DWORD* where) const {
        // Candidates come newest first, so one as long as the best so far lies further left and
        // takes its place.
        DWORD bestLength = 0;
        DWORD bestAt = 0;
        auto consider = [&](DWORD p) {
            const DWORD n = length(p);
            const bool better = n >= bestLength;
            bestLength = better ? n : bestLength;
            bestAt = better ? p : bestAt;
        };
        DWORD a = links_[q + 1].next;
        DWORD b = links_[q + 1].afterNext;
        // Newest first: the walk ends at the first entry outside the window (or 0), in one place
        // whichever of the two chains meets it.
        while (a > windowStart) {
            const Link2<Pos> la = links_[a];
            const Link2<Pos> lb = links_[b];
            consider(a - 1);
            if (b <= windowStart) break;
            consider(b - 1);
            a = la.afterNext;
            b = lb.afterNext;
        }
        *where = bestAt;
        return bestLength >= kMinMatch ? bestLength : 0;
    }

private:
    static constexpr int kMinHashBits = 6;
    static constexpr int kMaxHashBits = 14;
    Link2<Pos>* links_;
};

// Match length at p against q, at most 10: needs q + 10 < length.
struct FullLength {
    static_assert(kMaxMatch == 10, "eight bytes and two compared");
    const BYTE* src;
    std::uint64_t first8;
    std::uint16_t last2;
    FullLength(const BYTE* source, DWORD q)
        : src(source), first8(Load64(source + q)), last2(Load16(source + q + 8)) {}
    DWORD operator()(DWORD p) const {
        const std::uint64_t d = Load64(src + p) ^ first8;
        if (d != 0) [[likely]]
            return static_cast<DWORD>(std::countr_zero(d)) >> 3;
        const std::uint32_t d2 = static_cast<std::uint32_t>(Load16(src + p + 8) ^ last2) | 0x10000u;
        return 8 + (static_cast<DWORD>(std::countr_zero(d2)) >> 3);
    }
};

#if defined(__SSE2__)
// Match length at p against q, at most 10, from one 16-byte compare without a branch: needs
// q + 16 <= length.
struct WideLength {
    static_assert(kMaxMatch == 10, "the low ten bytes of the compare count");
    const BYTE* src;
    __m128i first16;
    WideLength(const BYTE* source, DWORD q)
        : src(source), first16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + q))) {}
    DWORD operator()(DWORD p) const {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + p));
        const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(at, first16)));
        // The equal bytes from the first on are the trailing ones of the mask; adding one turns
        // them into trailing zeros.
        return static_cast<DWORD>(std::countr_zero((same & 0x3FFu) + 1));
    }
};
constexpr DWORD kWideReach = 16;
#else
using WideLength = FullLength;
constexpr DWORD kWideReach = kMaxMatch + 1;
#endif

// Match length at p against q, at most cap, byte by byte: the last positions of a record.
struct ShortLength {
    const BYTE* src;
    DWORD q;
    DWORD cap;
    DWORD operator()(DWORD p) const {
        DWORD n = 0;
        while (n < cap && src[p + n] == src[q + n]) ++n;
        return n;
    }
};

template <typename Pos>
DWORD Compress(const BYTE* source, DWORD length, BYTE* output, Link2<Pos>* links) {
    BYTE spare = 0;
    CodedOutput out(output, &spare);
    // A search needs three bytes to match and one more behind them (the greedy lengthening stops
    // one byte short of the record's end), so it runs while q + 4 <= length.
    const DWORD searchEnd = length >= 4 ? length - 3 : 0;
    const DWORD fullEnd = length > kMaxMatch ? length - kMaxMatch : 0;  // q + 10 < length: matches up to 10
    const DWORD wideEnd = length >= kWideReach ? length - kWideReach + 1 : 0;
    const MatchChains<Pos> chains(source, length, searchEnd, links);
    DWORD q = 0;
    while (q < searchEnd) {
        const DWORD windowStart = q > kWindowSize ? q - kWindowSize : 0;
        DWORD where = 0;
        const DWORD m = q < wideEnd ? chains.Find(q, windowStart, WideLength(source, q), &where)
                        : q < fullEnd
                            ? chains.Find(q, windowStart, FullLength(source, q), &where)
                            : chains.Find(q, windowStart, ShortLength{source, q, length - q - 1}, &where);
        if (m != 0) {
            out.Copy(q - where, m);
            q += m;
        } else {
            out.Byte(source[q]);
            ++q;
        }
    }
    for (; q < length; ++q) out.Byte(source[q]);
    return static_cast<DWORD>(out.Finish() - output);
}

}  // namespace

DWORD CompressDocRecord(const BYTE* source, DWORD length, BYTE* output) {
    if (length == 0) return 0;
    if (length <= kDocRecordLinks) {  // every record the passes make: links on the stack
        Link2<std::uint16_t> links[kDocRecordLinks + 1];
        return Compress(source, length, output, links);
    }
    if (length <= 0xFFFF) {
        std::vector<Link2<std::uint16_t>> links(length + 1);
        return Compress(source, length, output, links.data());
    }
    std::vector<Link2<std::uint32_t>> links(length + 1);
    return Compress(source, length, output, links.data());
}

namespace {

// Room the fast decoding loop keeps: a token reads at most 17 record bytes (a count, a run of
// eight and the eight bytes after it, which hold the plain bytes that follow the run) and writes
// at most 16 output bytes (copies go in 16-byte blocks; what lies past the token's own bytes is
// overwritten by the next token or left beyond the decoded size).
constexpr DWORD kRecordSlack = 17;
constexpr DWORD kOutputSlack = 16;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of each byte of x that is not plain (not 0x09..0x7F).
std::uint64_t NotPlainBytes(std::uint64_t x) {
    const std::uint64_t atLeast9 = ((x & ~kHighBits) + 0x7777777777777777ull) & kHighBits;
    return (~atLeast9 | x) & kHighBits;
}

// Record bytes classified ahead of the decoding, for the literal runs of binary text: each run
// is followed by a group of plain bytes (0x09..0x7F), and the map gives its length with one load,
// a shift and a bit count instead of testing the bytes on the decoding's own chain of dependent
// steps. It covers one aligned block of record bytes (and a little beyond) at a time; bit j
// stands for byte block start + j, set when that byte is not plain.
class GroupMap {
public:
    static constexpr DWORD kBlockBits = 12;
    static constexpr DWORD kBlock = DWORD{1} << kBlockBits;

    bool Covers(DWORD i) const { return (i >> kBlockBits) == block_; }
    DWORD Last() const { return (block_ << kBlockBits) + (kBlock - 1); }

    void Classify(const BYTE* record, DWORD recordLength, DWORD i) {
        block_ = i >> kBlockBits;
        const DWORD start = block_ << kBlockBits;
        const DWORD end = std::min<DWORD>(recordLength, start + kBlock + 64);
        DWORD j = 0;
#if defined(__SSE2__)
        // Sixteen bytes at a time: the plain bytes are those above 8 taken as signed.
        const __m128i eight = _mm_set1_epi8(8);
        for (; start + 8 * j + 16 <= end; j += 2) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(record + start + 8 * j));
            const auto notPlain = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(x, eight)));
            bits_[j] = static_cast<BYTE>(notPlain);
            bits_[j + 1] = static_cast<BYTE>(notPlain >> 8);
        }
#endif
        for (; start + 8 * j + 8 <= end; ++j) bits_[j] = EndBits(Load64(record + start + 8 * j));
        for (; j < sizeof bits_; ++j) bits_[j] = 0xFF;  // a set bit only ends a group early
    }

    // Bits for the bytes from (i & ~7) on, 64 of them; i is covered.
    std::uint64_t WordAt(DWORD i) const {
        return Load64(bits_ + ((i >> 3) & (kBlock / 8 - 1)));
    }

private:
    // One bit per byte of x, set when the byte is not plain: the multiply gathers the high bit
    // of byte j into bit j of the top byte.
    static BYTE EndBits(std::uint64_t x) {
        return static_cast<BYTE>((NotPlainBytes(x) * 0x0002040810204081ull) >> 56);
    }

    DWORD block_ = ~0u;  // none yet: no record is that long
    BYTE bits_[kBlock / 8 + 16];
};

// How many of the eight bytes at p are plain (0x09..0x7F) before the first that is not.
DWORD PlainBytesAt(const BYTE* p) {
    const std::uint64_t notPlain = NotPlainBytes(Load64(p));
    return notPlain != 0 ? static_cast<DWORD>(std::countr_zero(notPlain)) >> 3 : 8;
}

void Copy16(BYTE* to, const BYTE* from) {
    BYTE block[16];
    std::memcpy(block, from, 16);
    std::memcpy(to, block, 16);
}

// Literal runs and the group of plain bytes after each, while runs follow one another as in
// binary text; starts at a run (its count at i, i covered by the map, no further than `last`).
// Each step is chained to the next through bytes already loaded: the next count is the byte
// after the group, taken from the eight group bytes, and the map word a step uses was loaded one
// step before (it still covers the group: at most 33 bytes on).
void DecodeRuns(const BYTE* record, BYTE* output, const GroupMap& map, DWORD last, DWORD outputEnd, DWORD& at,
                DWORD& written) {
    DWORD i = at;
    DWORD n = written;
    DWORD b = record[i];
    std::uint64_t ends = map.WordAt(i);
    DWORD base = i & ~7u;
    for (;;) {
        const std::uint64_t nextEnds = map.WordAt(i);
        const DWORD nextBase = i & ~7u;
        const DWORD group = i + 1 + b;
        std::memcpy(output + n, record + i + 1, 8);
        const std::uint64_t plain = Load64(record + group);
        const auto k = static_cast<DWORD>(std::countr_zero((ends >> (group - base)) | 0x80));  // at most 7
        std::memcpy(output + n + b, &plain, 8);
        n += b + k;
        i = group + k;
        b = static_cast<BYTE>(plain >> (8 * k));
        ends = nextEnds;
        base = nextBase;
        if ((b - 1u >= 8u) | (i > last) | (n > outputEnd)) break;  // one branch: all three are rare
    }
    at = i;
    written = n;
}

// Decodes whole tokens while every token surely fits; the one bounds check per token is the loop
// condition, and a copy that reaches before the output stops the loop. Returns with the record
// ended (`ended` set) or at the first token it leaves to the careful loop.
void DecodeWithSlack(const BYTE* record, DWORD recordLength, BYTE* output, DWORD room, DWORD& at,
                     DWORD& written, bool& ended) {
    if (recordLength < kRecordSlack || room < kOutputSlack) return;
    const DWORD recordEnd = recordLength - kRecordSlack;
    const DWORD outputEnd = room - kOutputSlack;
    GroupMap map;
    DWORD i = at;
    DWORD n = written;
    while (i <= recordEnd && n <= outputEnd) {
        const BYTE b = record[i];
        if (b >= 0x80) {
            if (b >= 0xC0) {
                // A space and a byte, most often the start of a word: its plain bytes follow.
                output[n] = 0x20;
                output[n + 1] = static_cast<BYTE>(b ^ 0x80);
                const DWORD k = PlainBytesAt(record + i + 1);
                std::memcpy(output + n + 2, record + i + 1, 8);
                n += 2 + k;
                i += 1 + k;
                continue;
            }
            const DWORD v = (static_cast<DWORD>(b) << 8) | record[i + 1];
            const DWORD distance = (v >> 3) & 0x7FF;
            const DWORD count = (v & 7) + kMinMatch;
            if (distance - 1 >= n) break;  // 0, or before the output's start: a damaged record
            if (distance >= count) {
                Copy16(output + n, output + n - distance);
            } else {
                for (DWORD k = 0; k < count; ++k) output[n + k] = output[n + k - distance];
            }
            n += count;
            i += 2;
        } else if (b >= 0x09) {
            // Plain bytes come in groups (words between the copies, the bytes between the runs of
            // binary text): take up to eight at once, as many as are plain.
            const DWORD k = PlainBytesAt(record + i);
            std::memcpy(output + n, record + i, 8);
            n += k;
            i += k;
        } else if (b == 0x00) {
            ended = true;
            break;
        } else {
            if (!map.Covers(i)) [[unlikely]]
                map.Classify(record, recordLength, i);
            DecodeRuns(record, output, map, std::min(recordEnd, map.Last()), outputEnd, i, n);
        }
    }
    at = i;
    written = n;
}

}  // namespace

BOOL DecompressDocRecord(const BYTE* record, DWORD recordLength, BYTE* output, DWORD* size) {
    const DWORD room = *size;
    DWORD n = 0;
    DWORD i = 0;
    bool ended = false;
    DecodeWithSlack(record, recordLength, output, room, i, n, ended);
    if (ended) {
        *size = n;
        return TRUE;
    }
    // The last tokens, and any token that would not fit, byte by byte with every bound checked.
    auto fail = [&] {
        *size = n;
        return FALSE;
    };
    while (i < recordLength) {
        const BYTE b = record[i++];
        if (b == 0x00) break;
        if (b <= 0x08) {
            if (b > recordLength - i) return fail();  // run cut off by the record's end
            for (BYTE k = 0; k < b; ++k) {
                if (n >= room) return fail();
                output[n++] = record[i++];
            }
        } else if (b <= 0x7F) {
            if (n >= room) return fail();
            output[n++] = b;
        } else if (b <= 0xBF) {
            if (i >= recordLength) return fail();  // pair cut off by the record's end
            const DWORD v = (static_cast<DWORD>(b) << 8) | record[i++];
            const DWORD distance = (v >> 3) & 0x7FF;
            const DWORD count = (v & 7) + kMinMatch;
            if (distance == 0 || distance > n) return fail();  // reaches before the output
            for (DWORD k = 0; k < count; ++k) {
                if (n >= room) return fail();
                output[n] = output[n - distance];
                ++n;
            }
        } else {
            if (n >= room) return fail();
            output[n++] = 0x20;
            if (n >= room) return fail();
            output[n++] = static_cast<BYTE>(b ^ 0x80);
        }
    }
    *size = n;
    return TRUE;
}
