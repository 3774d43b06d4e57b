// PalmDOC records: any bytes given to the decompressor decode within the output's room and never
// past it, with the same result and the same bytes as the earlier byte-at-a-time decompressor;
// any text without zero bytes compresses and decodes back, coded exactly as the earlier
// compressor and the plain window search code it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "doc_compress.h"
#include "doc_compress_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // First two bytes: the output's room; the rest: the record.
    const DWORD room = static_cast<DWORD>((data[0] << 8 | data[1]) % 8192);
    const BYTE* record = data + 2;
    const DWORD length = static_cast<DWORD>(size - 2);
    std::vector<BYTE> out(room + 16, 0xA5);
    DWORD produced = room;
    const BOOL ok = DecompressDocRecord(record, length, out.data(), &produced);
    if (produced > room) std::abort();
    for (size_t i = room; i < out.size(); ++i)
        if (out[i] != 0xA5) std::abort();
    std::vector<BYTE> before(room + 1);
    DWORD producedBefore = room;
    const BOOL okBefore = doc_reference::Decompress(record, length, before.data(), &producedBefore);
    if (ok != okBefore || produced != producedBefore || std::memcmp(out.data(), before.data(), produced) != 0)
        std::abort();

    // The same bytes as a text without zero bytes.
    std::vector<BYTE> text(record, record + length);
    for (BYTE& b : text)
        if (b == 0) b = 0x20;
    std::vector<BYTE> coded(DocCompressBound(length) + 16, 0x5A);
    const DWORD n = CompressDocRecord(text.data(), length, coded.data());
    if (n > DocCompressBound(length)) std::abort();
    for (size_t i = DocCompressBound(length); i < coded.size(); ++i)
        if (coded[i] != 0x5A) std::abort();
    std::vector<BYTE> back(length);
    DWORD backSize = length;
    if (!DecompressDocRecord(coded.data(), n, back.data(), &backSize) || backSize != length || back != text)
        std::abort();
    std::vector<BYTE> reference(DocCompressBound(length) + 1);
    const DWORD m = doc_reference::CompressIndexed(text.data(), length, reference.data());
    if (m != n || std::memcmp(reference.data(), coded.data(), n) != 0) std::abort();
    if (length <= 600) {
        const DWORD k = doc_reference::CompressPlainSearch(text.data(), length, reference.data());
        if (k != n || std::memcmp(reference.data(), coded.data(), n) != 0) std::abort();
    }
    return 0;
}
