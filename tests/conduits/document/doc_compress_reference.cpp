// The PalmDOC compressor and decompressor as they stood before the table-reusing compressor and
// the run-copying decompressor replaced them: a frozen copy that tests, benchmarks and the fuzz
// target hold the shipped code against. Do not tune it; its output is the definition of correct.
#include "doc_compress_reference.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace doc_reference {
namespace {

constexpr DWORD kWindowSize = 2047;  // farthest distance a copy pair can express
constexpr DWORD kMinMatch = 3;
constexpr DWORD kMaxMatch = 10;
constexpr int kMaxRun = 8;

bool NeedsLiteralRun(BYTE x) {
    return x >= 0x80 || (x >= 0x01 && x <= 0x08);
}

// Writes the coded bytes: copy pairs, single bytes, the space-plus-character form and literal
// runs. A space is held back one byte so that it can merge with a following 0x40..0x7F byte, and
// bytes that need escaping are gathered into runs of up to eight.
class CodedOutput {
public:
    explicit CodedOutput(BYTE* output) : out_(output) {}

    void Copy(DWORD distance, DWORD length) {
        FlushPendingSpace();
        FlushRun();
        const DWORD c = (distance << 3) | (length - kMinMatch);
        out_[size_++] = static_cast<BYTE>(0x80 + (c >> 8));
        out_[size_++] = static_cast<BYTE>(c & 0xFF);
    }

    void Byte(BYTE x) {
        if (spacePending_) {
            spacePending_ = false;
            if (x >= 0x40 && x <= 0x7F) {
                out_[size_++] = static_cast<BYTE>(x | 0x80);
                return;
            }
            out_[size_++] = 0x20;
            if (x == 0x20) {
                spacePending_ = true;
            } else if (NeedsLiteralRun(x)) {
                out_[size_++] = 0x01;
                out_[size_++] = x;
            } else {
                out_[size_++] = x;
            }
            return;
        }
        if (x == 0x20) {
            FlushRun();
            spacePending_ = true;
        } else if (NeedsLiteralRun(x)) {
            run_[runLength_++] = x;
            if (runLength_ == kMaxRun) FlushRun();
        } else {
            FlushRun();
            out_[size_++] = x;
        }
    }

    DWORD Finish() {
        FlushPendingSpace();
        FlushRun();
        return size_;
    }

private:
    void FlushPendingSpace() {
        if (spacePending_) {
            out_[size_++] = 0x20;
            spacePending_ = false;
        }
    }
    void FlushRun() {
        if (runLength_ == 0) return;
        out_[size_++] = static_cast<BYTE>(runLength_);
        std::memcpy(out_ + size_, run_, runLength_);
        size_ += runLength_;
        runLength_ = 0;
    }

    BYTE* out_;
    DWORD size_ = 0;
    bool spacePending_ = false;
    BYTE run_[kMaxRun] = {};
    int runLength_ = 0;
};

// Index of every position of a record by the hash of its first three bytes: chains link each
// position to the next one with the same hash. Built in one pass before coding. A lookup walks
// q's chain from the oldest position still inside the window towards q, so the first position
// found for a length is the leftmost one; q itself ends every walk.
static_assert(std::endian::native == std::endian::little,
              "the eight-byte compare counts matching bytes from the low end");

class TrigramIndex {
public:
    TrigramIndex(const BYTE* source, DWORD length)
        : src_(source), length_(length), positions_(length >= kMinMatch ? length - kMinMatch + 1 : 0) {
        hash_.resize(positions_);
        next_.resize(positions_);
        std::fill(std::begin(head_), std::end(head_), -1);
        std::int32_t last[kBuckets];
        for (DWORD p = 0; p < positions_; ++p) {
            const unsigned h = Hash(p);
            hash_[p] = static_cast<std::uint16_t>(h);
            next_[p] = -1;
            if (head_[h] < 0) {
                head_[h] = static_cast<std::int32_t>(p);
            } else {
                next_[last[h]] = static_cast<std::int32_t>(p);
            }
            last[h] = static_cast<std::int32_t>(p);
        }
    }

    // Leftmost p in [windowStart, q) whose match with q has the longest length up to `cap`
    // (cap >= 3, q + cap < length); returns that length, or 0 when no p matches three bytes.
    DWORD Find(DWORD windowStart, DWORD q, DWORD cap, DWORD* where) {
        const unsigned h = hash_[q];
        auto p = static_cast<DWORD>(head_[h]);
        while (p < windowStart) p = static_cast<DWORD>(next_[p]);
        head_[h] = static_cast<std::int32_t>(p);  // positions before the window never return to it
        DWORD best = kMinMatch - 1;
        const BYTE* target = src_ + q;
        if (q + 8 <= length_) {
            // Common case: compare eight bytes at once and choose without branches, so the walk
            // costs little more than following the chain.
            std::uint64_t wanted;
            std::memcpy(&wanted, target, 8);
            for (; p < q; p = static_cast<DWORD>(next_[p])) {
                std::uint64_t got;
                std::memcpy(&got, src_ + p, 8);
                const std::uint64_t diff = got ^ wanted;
                DWORD n =
                    diff != 0 ? static_cast<DWORD>(__builtin_ctzll(diff)) >> 3 : MatchBeyondEight(p, q, cap);
                n = std::min(n, cap);
                const bool better = n > best;
                best = better ? n : best;
                *where = better ? p : *where;
                if (best == cap) break;
            }
        } else {
            for (; p < q; p = static_cast<DWORD>(next_[p])) {
                DWORD n = 0;
                while (n < cap && src_[p + n] == target[n]) ++n;
                if (n > best) {
                    best = n;
                    *where = p;
                    if (best == cap) break;
                }
            }
        }
        return best >= kMinMatch ? best : 0;
    }

private:
    DWORD MatchBeyondEight(DWORD p, DWORD q, DWORD cap) const {
        DWORD n = 8;
        while (n < cap && src_[p + n] == src_[q + n]) ++n;
        return n;
    }

    static constexpr int kHashBits = 12;
    static constexpr int kBuckets = 1 << kHashBits;
    unsigned Hash(DWORD p) const {
        const std::uint32_t v = src_[p] | (src_[p + 1] << 8) | (src_[p + 2] << 16);
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    const BYTE* src_;
    DWORD length_;
    DWORD positions_;
    std::vector<std::uint16_t> hash_;
    std::vector<std::int32_t> next_;
    std::int32_t head_[kBuckets];
};

}  // namespace

long FindWindowMatch(const BYTE* window, DWORD windowLength, const BYTE* pattern, DWORD patternLength) {
    if (patternLength == 0) return 0;
    if (patternLength > windowLength) return -1;
    DWORD skip[256];
    for (DWORD& s : skip) s = patternLength;
    for (DWORD i = 0; i + 1 < patternLength; ++i) skip[pattern[i]] = patternLength - 1 - i;
    DWORD start = 0;
    while (start + patternLength <= windowLength) {
        DWORD i = patternLength;
        while (i > 0 && window[start + i - 1] == pattern[i - 1]) --i;
        if (i == 0) return static_cast<long>(start);
        start += skip[window[start + patternLength - 1]];
    }
    return -1;
}

DWORD CompressPlainSearch(const BYTE* source, DWORD length, BYTE* output) {
    if (length == 0) return 0;
    CodedOutput out(output);
    DWORD q = 0;                           // next byte to code
    DWORD w = 0;                           // window start
    DWORD e = std::min<DWORD>(3, length);  // end of the string being tried
    while (q < length) {
        if (q - w > kWindowSize) w = q - kWindowSize;
        if (e - q < kMinMatch) e = std::min(q + kMinMatch, length);
        const long found = FindWindowMatch(source + w, e - w, source + q, e - q);
        const DWORD at = w + static_cast<DWORD>(found);  // the string itself is inside the window
        if (at < q && e - q <= kMaxMatch && e != length) {
            w = at;  // the longer string can only occur from here on
            ++e;
            continue;
        }
        if (e - q >= kMinMatch + 1) {
            const DWORD m = e - q - 1;  // found at w by the step before
            out.Copy(q - w, m);
            q += m;
        } else {
            out.Byte(source[q]);
            ++q;
        }
        w = 0;
        if (e != length) ++e;
    }
    return out.Finish();
}

DWORD CompressIndexed(const BYTE* source, DWORD length, BYTE* output) {
    if (length == 0) return 0;
    CodedOutput out(output);
    TrigramIndex index(source, length);
    DWORD q = 0;
    while (q < length) {
        // The greedy lengthening stops one byte short of the record's end and at kMaxMatch, so
        // the usable length is capped; among the earlier positions reaching it the leftmost wins.
        const DWORD cap = std::min<DWORD>(kMaxMatch, length - q - 1);
        DWORD m = 0;
        DWORD where = 0;
        if (cap >= kMinMatch) m = index.Find(q > kWindowSize ? q - kWindowSize : 0, q, cap, &where);
        if (m != 0) {
            out.Copy(q - where, m);
            q += m;
        } else {
            out.Byte(source[q]);
            ++q;
        }
    }
    return out.Finish();
}

BOOL Decompress(const BYTE* record, DWORD recordLength, BYTE* output, DWORD* size) {
    const DWORD room = *size;
    DWORD n = 0;
    DWORD i = 0;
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

}  // namespace doc_reference
