// Converters between desktop files and handheld PalmDOC records.
//
//   class                   base               produces
//   CTextToDocImage         CDocConverter      a whole database image from a text (BuildDocImage)
//   CTextToDocRecords       CTextToDocImage    record 0, then one text record per call (download)
//   CDocImageToDocRecords   CTextToDocImage    the stored records of a desktop image, one per call
//   CDocImageToText         CDocConverter      the text of a whole database image
//   CDocRecordsToText       CDocImageToText    the text, built from one handheld record per call (upload)
#pragma once
#include <vector>

#include "doc_image.h"
#include "doc_text.h"
#include "win_types.h"

// Source kinds and directions of CreateDocConverter.
constexpr int kDocSourceText = 1;
constexpr int kDocSourceImage = 2;
constexpr int kDocSourceRecords = 3;
constexpr int kDocToText = 1;
constexpr int kDocToImage = 2;
constexpr int kDocToRecords = 3;

// Output kinds.
constexpr int kDocOutputText = 1;
constexpr int kDocOutputHandheld = 2;

// Longest text a PalmDOC database can carry: 65535 records at most, record 0 included.
constexpr DWORD kDocMaxTextLength = 65534u * kDocTextRecordSize;

class CDocConverter {
public:
    explicit CDocConverter(int outputKind = kDocOutputHandheld) : outputKind_(outputKind) {}
    virtual ~CDocConverter() = default;
    CDocConverter(const CDocConverter&) = delete;
    CDocConverter& operator=(const CDocConverter&) = delete;

    // Produces the next output block from the source; the base produces none.
    virtual void Convert(BYTE* source, DWORD size);
    // Database name, at most 31 characters; the base ignores it.
    virtual void SetName(const char* name);
    // Records produced so far.
    virtual int GetRecordIndex() const;
    // Records that the conversion produces or consumes.
    virtual int GetRecordCount(const BYTE* source, DWORD size) const;

    // The output block: none (HasOutput() false) until a conversion produced one. A text can be
    // empty and still be an output.
    bool HasOutput() const { return hasOutput_; }
    const BYTE* GetOutput() const { return hasOutput_ ? output_.data() : nullptr; }
    DWORD GetOutputSize() const { return hasOutput_ ? static_cast<DWORD>(output_.size()) : 0; }
    int GetOutputKind() const { return outputKind_; }

    void SetLineJoinMode(int mode) { lineJoinMode_ = mode; }
    int GetLineJoinMode() const { return lineJoinMode_; }
    void SetCompress(BOOL compress) { compress_ = compress; }
    BOOL GetCompress() const { return compress_; }

protected:
    // Releases the previous output and makes a new one of `size` bytes; nullptr (and no output)
    // when memory is short.
    BYTE* NewOutput(DWORD size);
    void ReleaseOutput();
    // Shortens the output to the bytes actually written.
    void SetOutputSize(DWORD size);
    // Takes `block` as the output.
    void SetOutput(std::vector<BYTE>&& block);

    int lineJoinMode_ = kLineJoinNever;
    BOOL compress_ = FALSE;

private:
    std::vector<BYTE> output_;
    bool hasOutput_ = false;
    int outputKind_;
};

class CTextToDocImage : public CDocConverter {
public:
    void Convert(BYTE* source, DWORD size) override;
    void SetName(const char* name) override;
    const char* GetName() const { return name_; }

protected:
    char name_[kDocNameSize] = {};
};

class CTextToDocRecords : public CTextToDocImage {
public:
    // The first call converts the line endings of `source` in place; later calls read the
    // converted text from the same buffer.
    void Convert(BYTE* source, DWORD size) override;
    int GetRecordIndex() const override { return recordIndex_; }
    int GetRecordCount(const BYTE* source, DWORD size) const override;

private:
    int recordIndex_ = 0;
    bool lengthKnown_ = false;
    DWORD textLength_ = 0;
};

class CDocImageToDocRecords : public CTextToDocImage {
public:
    // Copies the next stored record of the image byte for byte. A record outside the image gives
    // no output.
    void Convert(BYTE* source, DWORD size) override;
    int GetRecordIndex() const override { return recordIndex_; }
    int GetRecordCount(const BYTE* source, DWORD size) const override;

private:
    int recordIndex_ = 0;
};

class CDocImageToText : public CDocConverter {
public:
    CDocImageToText() : CDocConverter(kDocOutputText) {}
    void Convert(BYTE* source, DWORD size) override;
};

class CDocRecordsToText : public CDocImageToText {
public:
    // Takes one handheld record per call, record 0 first; the text is the output once the last
    // text record that record 0 counts has been given.
    void Convert(BYTE* source, DWORD size) override;
    int GetRecordCount(const BYTE* source, DWORD size) const override;

private:
    int recordsSeen_ = 0;
    BYTE version_ = 0;  // low byte of record 0's version
    DWORD textLength_ = 0;
    WORD textRecordCount_ = 0;
    std::vector<BYTE> text_;
};

// A new converter for the source kind and direction, or nullptr for a combination that has none
// (or a text longer than a PalmDOC database can carry). A source block that is a PalmDOC image
// counts as an image whatever kind the caller gives. The caller owns the converter.
CDocConverter* CreateDocConverter(const BYTE* source, DWORD size, int sourceKind, int direction);

// Converts `text` (line endings in place) into a whole database image named `name` with both
// times set to `timestamp`. FALSE, with `image` empty, when the text is too long for a database or
// memory is short.
BOOL BuildDocImage(BYTE* text, DWORD length, const char* name, int lineJoinMode, BOOL compress,
                   DWORD timestamp, std::vector<BYTE>& image);

// Appends text decoded from one text record to `text`, which never grows past `textLength`
// bytes: version byte 1 copies, 2 decompresses. FALSE when a compressed record does not decode
// within the room left (nothing is then added).
BOOL AppendDocTextRecord(BYTE version, const BYTE* record, DWORD length, DWORD textLength,
                         std::vector<BYTE>& text);

// The handheld text with CR LF for every LF.
std::vector<BYTE> LfToCrLf(const std::vector<BYTE>& text);
