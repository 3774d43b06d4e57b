// Fuzzes typed-record unpacking and the field-key builders with arbitrary stored records.
// The first input byte picks a record image and the byte order; the rest is the stored record.
#include <cstdint>
#include <cstring>
#include <vector>

#include "indexfile.h"

namespace {

struct Values {
    std::uint8_t bytes4[4];
    std::uint8_t bytes0[1];
    char text32[32];
    char text1[1];
    char text0[1];
    double d;
    float f;
    std::int16_t h;
    std::uint16_t u;
    std::int32_t i;
    std::int32_t l;
    std::uint8_t m[6];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    // Exactly sized copy so any read past the record's length is caught.
    std::vector<std::uint8_t> record(data + 1, data + size);
    Values v{};
    IdxFieldDesc narrow[] = {{'B', 'N', 'N', 4, 0, v.bytes4}, {'S', 'N', 'N', 32, 0, v.text32},
                             {'B', 'N', 'N', 0, 0, v.bytes0}, {'S', 'N', 'N', 1, 0, v.text1},
                             {'S', 'N', 'N', 0, 0, v.text0},  {'L', 'N', 'N', 4, 0, &v.l},
                             {'E', 0, 0, 0, 0, nullptr}};
    IdxFieldDesc all[] = {{'D', 'N', 'N', 8, 0, &v.d},    {'F', 'N', 'N', 4, 0, &v.f},
                          {'H', 'N', 'N', 2, 0, &v.h},    {'U', 'N', 'N', 2, 0, &v.u},
                          {'I', 3, 'D', 4, 7, &v.i},      {'M', 'N', 'N', 6, 0, v.m},
                          {'S', 0, 'U', 32, 6, v.text32}, {'B', 2, 'D', 4, 5, v.bytes4},
                          {'X', 8, 'D', 0, 8, nullptr},   {'E', 0, 0, 0, 0, nullptr}};
    IdxFieldDesc* fields = (selector & 1) ? all : narrow;

    IdxFile file{};
    file.byteOrderWord = (selector & 2) ? 0x01000000u : 1u;
    file.layoutCheck = (selector & 4) ? 0 : 1;
    file.keyTypes[5] = 2;
    file.keyTypes[6] = 0;
    file.keyTypes[7] = 3;
    file.keyTypes[8] = 8;
    std::uint8_t segments[4 * kIdxSegmentSize];
    IdxMakeSegment(segments, 0, 6, 0, false);
    IdxMakeSegment(segments + kIdxSegmentSize, 3, 4, 0, true);
    IdxMakeSegment(segments + 2 * kIdxSegmentSize, 2, 7, 3, false);
    IdxMakeSegment(segments + 3 * kIdxSegmentSize, kIdxSegmentEnd, 0, 0, false);
    file.segmentTables[8] = segments;

    const auto length = static_cast<std::int32_t>(record.size());
    const std::uint16_t width4 = fields[0].width;
    IdxUnpackRecord(record.data(), fields, &file, length);
    if (fields == narrow && narrow[0].width > width4) __builtin_trap();  // the image's width never grows

    std::uint8_t key[256];
    IdxBuildCompoundKey(&file, 8, record.data(), length, all, key);
    IdxBuildCompoundKeyFromValues(&file, 8, all, key);
    for (int index = 0; index < 9; ++index) IdxFieldKeyValue(&file, all[index].keyNumber, all, index, key);

    // Whatever came out packs again within a bounded buffer.
    std::uint8_t out[512];
    IdxPackRecord(&file, out, fields, 0, sizeof out);
    return 0;
}
