// Converters between desktop files and handheld PalmDOC records.
#include "doc_converter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "doc_compress.h"
#include "doc_log.h"

namespace {
// A compressed record never decodes to more than five times its length (a two-byte pair gives at
// most ten bytes), so this bounds the room a record needs whatever its header claims.
constexpr DWORD kMaxExpansion = 5;
}  // namespace

// ---- CDocConverter ----

void CDocConverter::Convert(BYTE*, DWORD) {}
void CDocConverter::SetName(const char*) {}
// The base keeps no record count, so it reports 0 however many times Convert ran.
int CDocConverter::GetRecordIndex() const {
    return 0;
}
// One record for any source; the converters that produce several records override this.
int CDocConverter::GetRecordCount(const BYTE*, DWORD) const {
    return 1;
}

BYTE* CDocConverter::NewOutput(DWORD size) {
    // The old block is dropped before allocating, so if allocation fails the converter is left
    // with no output at all rather than the previous block.
    ReleaseOutput();
    try {
        // The block is zero-filled at full size; callers that write fewer bytes trim it afterwards
        // with SetOutputSize.
        output_.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    hasOutput_ = true;
    return output_.data();
}

void CDocConverter::ReleaseOutput() {
    // Swapping with an empty vector frees the storage as well as the contents, unlike clear().
    std::vector<BYTE>().swap(output_);
    hasOutput_ = false;
}

void CDocConverter::SetOutputSize(DWORD size) {
    // This only ever shrinks the block: a size larger than the block, or a call while there is no
    // output, is ignored.
    if (hasOutput_ && size <= output_.size()) output_.resize(size);
}

void CDocConverter::SetOutput(std::vector<BYTE>&& block) {
    output_ = std::move(block);
    hasOutput_ = true;
}

// ---- building records and images ----

BOOL BuildDocImage(BYTE* text, DWORD length, const char* name, int lineJoinMode, BOOL compress,
                   DWORD timestamp, std::vector<BYTE>& image) {
    // Cleared first so that every FALSE return leaves `image` empty.
    image.clear();
    // The length check comes before the line-ending conversion, so a rejected text is left
    // unchanged.
    if (length > kDocMaxTextLength) return FALSE;
    // From here on only the converted length n counts; the slices below are taken from the
    // converted bytes.
    const DWORD n = ConvertLineEndingsForHandheld(text, length, lineJoinMode);
    const DWORD textRecords = DocTextRecordCount(n);
    const DWORD count = textRecords + 1;
    // listEnd is where record data begins: the header, then one list entry for record 0 and each
    // text record.
    const DWORD listEnd = kDocImageHeaderSize + count * kDocRecordListEntrySize;
    // Room for the worst case of every slice, so the room check below always holds.
    const DWORD capacity = listEnd + kDocRecord0Size + (compress ? DocCompressBound(n) : n);
    try {
        image.assign(capacity, 0);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    BYTE* p = image.data();
    // The header is already zero-filled, so copying at most kDocNameSize - 1 bytes leaves the name
    // terminated.
    if (name != nullptr) {
        const size_t nameLength = std::min<size_t>(std::strlen(name), kDocNameSize - 1);
        std::memcpy(p, name, nameLength);
    }
    hhs::PutBe32(p + 36, timestamp);
    hhs::PutBe32(p + 40, timestamp);
    hhs::PutBe32(p + 60, kDocTypeText);
    hhs::PutBe32(p + 64, kDocCreatorReader);
    hhs::PutBe16(p + 76, static_cast<WORD>(count));

    DWORD at = listEnd;
    // The entry records the current value of `at`, so each entry must be added before that
    // record's bytes advance `at`.
    auto addListEntry = [&](DWORD index) {
        BYTE* entry = p + kDocImageHeaderSize + index * kDocRecordListEntrySize;
        hhs::PutBe32(entry, at);
        entry[4] = 0;
        // Unique ids run 0x8000, 0x8001, ... in record order and are written as 24-bit values.
        const DWORD uniqueId = 0x8000 + index;
        hhs::PutBe24(entry + 5, uniqueId);
    };
    addListEntry(0);
    WriteDocRecord0(p + at, compress ? kDocVersionCompressed : kDocVersionPlain, n,
                    static_cast<WORD>(textRecords));
    at += kDocRecord0Size;
    for (DWORD i = 0; i < textRecords; ++i) {
        addListEntry(i + 1);
        const DWORD start = i * kDocTextRecordSize;
        // Only the last slice can be shorter than a full record. For example, with n equal to 2.5
        // record sizes, the third slice is half a record.
        const DWORD slice = std::min(kDocTextRecordSize, n - start);
        if (compress) {
            if (capacity - at < DocCompressBound(slice)) {
                image.clear();
                return FALSE;
            }
            // Advances by the bytes actually produced, which are usually fewer than the bound
            // reserved in `capacity`.
            at += CompressDocRecord(text + start, slice, p + at);
        } else {
            std::memcpy(p + at, text + start, slice);
            at += slice;
        }
    }
    // Trims the worst-case reservation down to the bytes written.
    image.resize(at);
    return TRUE;
}

void CTextToDocImage::Convert(BYTE* source, DWORD size) {
    // Releasing first means a failed build leaves no output instead of a stale image.
    ReleaseOutput();
    std::vector<BYTE> image;
    // BuildDocImage converts `source` in place, so the caller's buffer changes.
    if (BuildDocImage(source, size, name_, lineJoinMode_, compress_, PalmSecondsNow(), image)) {
        SetOutput(std::move(image));
    }
}

void CTextToDocImage::SetName(const char* name) {
    // Zeroing the buffer, then copying at most kDocNameSize - 1 characters, keeps name_ terminated
    // even for long names.
    std::memset(name_, 0, sizeof name_);
    if (name != nullptr) std::strncpy(name_, name, kDocNameSize - 1);
}

void CTextToDocRecords::Convert(BYTE* source, DWORD size) {
    // Line endings are converted only on the record 0 call. Later calls rely on `source` still
    // holding the converted text and on textLength_.
    if (recordIndex_ == 0) {
        textLength_ = ConvertLineEndingsForHandheld(source, size, lineJoinMode_);
        lengthKnown_ = true;
    }
    // Twice a record's size is DocCompressBound of a full slice, so any slice fits.
    BYTE* out = NewOutput(2 * kDocTextRecordSize);
    if (out != nullptr) {
        DWORD written = 0;
        if (recordIndex_ == 0) {
            WriteDocRecord0(out, compress_ ? kDocVersionCompressed : kDocVersionPlain, textLength_,
                            static_cast<WORD>(GetRecordCount(source, size) - 1));
            written = kDocRecord0Size;
        } else {
            const DWORD start = static_cast<DWORD>(recordIndex_ - 1) * kDocTextRecordSize;
            // An index past the end of the text gives an empty slice, which produces a zero-length
            // output.
            const DWORD slice = start < textLength_ ? std::min(kDocTextRecordSize, textLength_ - start) : 0;
            if (compress_) {
                written = CompressDocRecord(source + start, slice, out);
            } else {
                std::memcpy(out, source + start, slice);
                written = slice;
            }
        }
        SetOutputSize(written);
    }
    // The index advances even when allocation failed, so that record is skipped rather than
    // retried.
    ++recordIndex_;
}

int CTextToDocRecords::GetRecordCount(const BYTE*, DWORD size) const {
    // Until record 0 has been converted, the raw size is used. The converted length can differ,
    // and the count then changes.
    const DWORD n = lengthKnown_ ? textLength_ : size;
    return static_cast<int>(DocTextRecordCount(n) + 1);
}

void CDocImageToDocRecords::Convert(BYTE* source, DWORD size) {
    DWORD offset = 0;
    DWORD length = 0;
    const DWORD k = static_cast<DWORD>(recordIndex_);
    // Advanced before the span check, so a damaged record is skipped on the next call rather than
    // hit again.
    ++recordIndex_;
    if (!DocImageRecordSpan(source, size, k, &offset, &length)) {
        ReleaseOutput();  // a damaged image: no record rather than a stale one
        return;
    }
    BYTE* out = NewOutput(length);
    // A zero-length record still gives an output, just an empty one.
    if (out != nullptr && length > 0) std::memcpy(out, source + offset, length);
}

int CDocImageToDocRecords::GetRecordCount(const BYTE* source, DWORD size) const {
    return DocImageRecordCount(source, size);
}

// ---- reading text back ----

BOOL AppendDocTextRecord(BYTE version, const BYTE* record, DWORD length, DWORD textLength,
                         std::vector<BYTE>& text) {
    const DWORD written = static_cast<DWORD>(text.size());
    // roomLeft is 0 once the text has reached its stated length, so later records add nothing.
    const DWORD roomLeft = textLength > written ? textLength - written : 0;
    if (version == kDocVersionPlain) {
        // Plain records are cut to the room left, never rejected.
        const DWORD take = std::min(roomLeft, length);
        text.insert(text.end(), record, record + take);
        return TRUE;
    }
    if (version != kDocVersionCompressed) return TRUE;  // unknown version: adds nothing
    // Room is what is left of the stated length, but never more than the record can decode to.
    const DWORD room =
        static_cast<DWORD>(std::min<unsigned long long>(roomLeft, 1ull * kMaxExpansion * length));
    text.resize(written + room);
    DWORD produced = room;
    const BOOL ok = DecompressDocRecord(record, length, text.data() + written, &produced);
    // On failure any partly decoded bytes are discarded, restoring the text to its earlier length.
    text.resize(ok ? written + produced : written);
    return ok;
}

std::vector<BYTE> LfToCrLf(const std::vector<BYTE>& text) {
    // Counting LFs first lets the reservation be exact: one extra byte per LF.
    const size_t lfCount = static_cast<size_t>(std::count(text.begin(), text.end(), BYTE{0x0A}));
    std::vector<BYTE> out;
    out.reserve(text.size() + lfCount);
    for (BYTE b : text) {
        if (b == 0x0A) out.push_back(0x0D);
        out.push_back(b);
    }
    return out;
}

void CDocImageToText::Convert(BYTE* source, DWORD size) {
    ReleaseOutput();
    DWORD offset = 0;
    DWORD length = 0;
    // Without a readable record 0 there is no output at all.
    if (!DocImageRecordSpan(source, size, 0, &offset, &length)) return;
    const DocRecord0Fields header = ReadDocRecord0(source + offset, length);
    const BYTE version = static_cast<BYTE>(header.version & 0xFF);
    const DWORD stored = DocImageRecordCount(source, size);
    try {
        std::vector<BYTE> text;
        // Bounded both by the count record 0 claims and by the records actually stored, so an
        // inflated header cannot read past the list.
        for (DWORD i = 1; i <= header.textRecordCount && i < stored; ++i) {
            if (!DocImageRecordSpan(source, size, i, &offset, &length)) break;
            // The first bad record stops the loop; the text decoded before it is still the output.
            if (!AppendDocTextRecord(version, source + offset, length, header.textLength, text)) break;
        }
        // Set even when the text is empty, so HasOutput() distinguishes an empty document from a
        // failure.
        SetOutput(LfToCrLf(text));
    } catch (const std::bad_alloc&) {
        ReleaseOutput();
    }
}

void CDocRecordsToText::Convert(BYTE* source, DWORD size) {
    // Post-increment: index numbers this record, and the counter advances even for records that
    // are ignored.
    const int index = recordsSeen_++;
    try {
        if (index == 0) {
            const DocRecord0Fields header = ReadDocRecord0(source, size);
            version_ = static_cast<BYTE>(header.version & 0xFF);
            textLength_ = header.textLength;
            textRecordCount_ = header.textRecordCount;
            text_.clear();
        } else if (index <= textRecordCount_) {
            // A record that fails to decode is logged and adds nothing, but later records still
            // append.
            if (!AppendDocTextRecord(version_, source, size, textLength_, text_)) {
                DocLog(-1, "Decompress returned FALSE!");
            }
        } else {
            return;  // beyond the counted records: adds nothing
        }
        // The output appears when the last counted record arrives. If record 0 counts no text
        // records, this happens on record 0 itself, giving an empty text.
        if (index == textRecordCount_) {
            ReleaseOutput();
            SetOutput(LfToCrLf(text_));
            // Swapping frees the accumulated text once it has been copied into the output.
            std::vector<BYTE>().swap(text_);
        }
    } catch (const std::bad_alloc&) {
        ReleaseOutput();
        DocLog(-1, "Failed to allocate new buffer");
    }
}

int CDocRecordsToText::GetRecordCount(const BYTE*, DWORD) const {
    // This is 0 until record 0 has been converted.
    return textRecordCount_;
}

// ---- choosing a converter ----

CDocConverter* CreateDocConverter(const BYTE* source, DWORD size, int sourceKind, int direction) {
    // The check on the block overrides the caller's kind.
    if (IsDocImage(source, size)) sourceKind = kDocSourceImage;
    const bool tooLongText = sourceKind == kDocSourceText && size > kDocMaxTextLength;
    switch (direction) {
        case kDocToText:
            if (sourceKind == kDocSourceRecords) return new (std::nothrow) CDocRecordsToText;
            if (sourceKind == kDocSourceImage) return new (std::nothrow) CDocImageToText;
            return nullptr;
        case kDocToImage:
            if (tooLongText) return nullptr;
            // Any source that is not an over-long text gets a CTextToDocImage, image sources
            // included.
            return new (std::nothrow) CTextToDocImage;
        case kDocToRecords:
            if (sourceKind == kDocSourceText)
                return tooLongText ? nullptr : new (std::nothrow) CTextToDocRecords;
            if (sourceKind == kDocSourceImage)
                return IsSoundDocImage(source, size) ? new (std::nothrow) CDocImageToDocRecords : nullptr;
            return nullptr;
        default:
            return nullptr;
    }
}
