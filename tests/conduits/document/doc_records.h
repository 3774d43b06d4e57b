// Handheld records of a text as a handheld reader keeps it (record 0, then the text records,
// compressed unless `compress` is false), made by the conduit's own converter.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doc_converter.h"

namespace doc_testing {

inline std::vector<std::vector<std::uint8_t>> DocRecords(std::string text, bool compress = true) {
    std::unique_ptr<CDocConverter> c(CreateDocConverter(reinterpret_cast<const BYTE*>(text.data()),
                                                        static_cast<DWORD>(text.size()), kDocSourceText,
                                                        kDocToRecords));
    c->SetCompress(compress ? TRUE : FALSE);
    c->SetLineJoinMode(kLineJoinNever);
    std::vector<std::vector<std::uint8_t>> records;
    auto* source = reinterpret_cast<BYTE*>(text.data());
    int n = c->GetRecordCount(source, static_cast<DWORD>(text.size()));
    for (int i = 0; i < n; ++i) {
        c->Convert(source, static_cast<DWORD>(text.size()));
        if (i == 0) n = c->GetRecordCount(source, static_cast<DWORD>(text.size()));
        records.emplace_back(c->GetOutput(), c->GetOutput() + c->GetOutputSize());
    }
    return records;
}

}  // namespace doc_testing
