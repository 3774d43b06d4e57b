// PalmDOC record compression and decompression.
#include "doc_compress.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr DWORD kWindowSize = 2047;  // farthest distance a copy pair can express
constexpr DWORD kMinMatch = 3;
constexpr DWORD kMaxMatch = 10;
constexpr DWORD kMaxRun = 8;

static_assert(std::endian::native == std::endian::little,
              "the eight-byte compare counts matching bytes from the low end");

bool NeedsLiteralRun(BYTE x) {
    return x >= 0x80 || (x >= 0x01 && x <= 0x08);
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
    explicit CodedOutput(BYTE* output) : out_(output) {}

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
        } else if (NeedsLiteralRun(x)) {
            if (runLength_ == 0) runCount_ = out_++;
            *out_++ = x;
            *runCount_ = static_cast<BYTE>(++runLength_);
            if (runLength_ == kMaxRun) runLength_ = 0;
        } else {
            runLength_ = 0;
            *out_++ = x;
        }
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
    bool spacePending_ = false;
};

// Chains of earlier positions by the hash of their first three bytes, newest first. A position
// enters only once the coding has passed it, so a search sees exactly the positions before its
// own. Entries hold position + 1 (0: none); the chain links live in a ring twice the window's
// size, so a link is never overwritten while its position is still inside the window.
class MatchFinder {
public:
    // A short record gets a smaller table, so that clearing it stays cheap next to the coding.
    MatchFinder(const BYTE* source, DWORD length)
        : src_(source),
          length_(length),
          shift_(32 - std::clamp(static_cast<int>(std::bit_width(length)), kMinHashBits, kMaxHashBits)) {
        std::memset(head_, 0, sizeof head_[0] << (32 - shift_));
    }

    // The hash only groups positions; every candidate is compared in full, so the choice of
    // hash changes the speed and never the output.
    unsigned Hash(const BYTE* p) const { return ((Load32(p) << 8) * 2654435761u) >> shift_; }

    // Leftmost p in [windowStart, q) whose match with q has the greatest length up to `cap`
    // (3 <= cap, q + cap < length); returns that length, or 0 when no p matches three bytes.
    // The walk goes from the newest position back, so an older position of equal length wins.
    DWORD Find(unsigned h, DWORD windowStart, DWORD q, DWORD cap, DWORD* where) const {
        DWORD best = kMinMatch - 1;
        DWORD at = 0;
        const BYTE* target = src_ + q;
        std::uint32_t entry = head_[h];
        if (q + 8 <= length_) {
            const std::uint64_t wanted = Load64(target);
            while (entry > windowStart) {
                const DWORD p = entry - 1;
                const std::uint64_t diff = Load64(src_ + p) ^ wanted;
                DWORD n =
                    diff != 0 ? static_cast<DWORD>(std::countr_zero(diff)) >> 3 : MatchBeyondEight(p, q, cap);
                n = std::min(n, cap);
                const bool better = n >= best;
                best = better ? n : best;
                at = better ? p : at;
                entry = prev_[p & kRingMask];
            }
        } else {
            while (entry > windowStart) {
                const DWORD p = entry - 1;
                DWORD n = 0;
                while (n < cap && src_[p + n] == target[n]) ++n;
                if (n >= best) {
                    best = n;
                    at = p;
                }
                entry = prev_[p & kRingMask];
            }
        }
        *where = at;
        return best >= kMinMatch ? best : 0;
    }

    void Insert(unsigned h, DWORD p) {
        prev_[p & kRingMask] = head_[h];
        head_[h] = p + 1;
    }

private:
    DWORD MatchBeyondEight(DWORD p, DWORD q, DWORD cap) const {
        DWORD n = 8;
        while (n < cap && src_[p + n] == src_[q + n]) ++n;
        return n;
    }

    static constexpr int kMinHashBits = 6;
    static constexpr int kMaxHashBits = 12;
    static constexpr DWORD kRingMask = 4095;
    static_assert(kRingMask + 1 > kWindowSize + 1);

    const BYTE* src_;
    DWORD length_;
    int shift_;
    std::uint32_t head_[1 << kMaxHashBits];
    std::uint32_t prev_[kRingMask + 1];
};

}  // namespace

DWORD CompressDocRecord(const BYTE* source, DWORD length, BYTE* output) {
    if (length == 0) return 0;
    CodedOutput out(output);
    MatchFinder finder(source, length);
    // A search needs three bytes to match and one more behind them (the greedy lengthening stops
    // one byte short of the record's end), so it runs while q + 4 <= length. Later searches look
    // only at positions before their own, so positions from length - 4 on are never entered.
    const DWORD searchEnd = length >= 4 ? length - 3 : 0;
    const DWORD insertEnd = length >= 4 ? length - 4 : 0;
    DWORD q = 0;
    while (q < searchEnd) {
        const DWORD cap = std::min<DWORD>(kMaxMatch, length - q - 1);
        const unsigned h = finder.Hash(source + q);
        DWORD where = 0;
        const DWORD m = finder.Find(h, q > kWindowSize ? q - kWindowSize : 0, q, cap, &where);
        if (q < insertEnd) finder.Insert(h, q);
        if (m != 0) {
            out.Copy(q - where, m);
            const DWORD end = std::min(q + m, insertEnd);
            for (DWORD p = q + 1; p < end; ++p) finder.Insert(finder.Hash(source + p), p);
            q += m;
        } else {
            out.Byte(source[q]);
            ++q;
        }
    }
    for (; q < length; ++q) out.Byte(source[q]);
    return static_cast<DWORD>(out.Finish() - output);
}

BOOL DecompressDocRecord(const BYTE* record, DWORD recordLength, BYTE* output, DWORD* size) {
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
