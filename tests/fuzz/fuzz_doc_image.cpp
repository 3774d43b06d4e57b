// Desktop PalmDOC files from anywhere: the image-to-records and image-to-text converters, and the
// handheld records-to-text converter fed the image's records, stay inside their buffers whatever
// the record list and record 0 claim.
#include <cstdint>
#include <memory>
#include <vector>

#include "doc_converter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<BYTE> image(data, data + size);
    const DWORD n = static_cast<DWORD>(size);
    {
        std::unique_ptr<CDocConverter> c(CreateDocConverter(image.data(), n, kDocSourceText, kDocToRecords));
        if (!c) return 0;
        int count = c->GetRecordCount(image.data(), n);
        for (int i = 0; i < count; ++i) {
            c->Convert(image.data(), n);
            if (i == 0) count = c->GetRecordCount(image.data(), n);
        }
    }
    {
        std::unique_ptr<CDocConverter> c(CreateDocConverter(image.data(), n, kDocSourceText, kDocToText));
        if (c) c->Convert(image.data(), n);
    }
    if (IsDocImage(image.data(), n)) {
        std::unique_ptr<CDocConverter> c(CreateDocConverter(nullptr, 0, kDocSourceRecords, kDocToText));
        const DWORD records = DocImageRecordCount(image.data(), n);
        for (DWORD i = 0; i < records; ++i) {
            DWORD offset = 0, length = 0;
            if (!DocImageRecordSpan(image.data(), n, i, &offset, &length)) break;
            std::vector<BYTE> record(image.begin() + offset, image.begin() + offset + length);
            c->Convert(record.data(), length);
        }
    }
    return 0;
}
