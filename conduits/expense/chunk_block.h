// ChunkBlock: the record format of the three handheld expense databases, a length word followed
// by tagged chunks. Big-endian throughout.
//
// | offset | size | meaning                                                            |
// |--------|------|--------------------------------------------------------------------|
// | 0      | 2    | total length of the block, header included (0: the memory's size) |
// | 2      | 2    | 0                                                                  |
// | 4      | ...  | chunks until the total length                                      |
//
// A chunk: BE16 data length, BE16 tag, the data, then 0-3 padding bytes so that the next chunk
// starts at a multiple of 4 from the data start. Texts are stored with their terminating zero.
//
// Blocks read from the handheld are outside input: every walk is bounded by the bytes really
// there, and a chunk whose length runs past the block is never returned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win_types.h"

namespace tbconduit {

constexpr std::size_t kChunkHeaderSize = 4;
constexpr std::size_t kChunkBlockHeaderSize = 4;
constexpr std::size_t kChunkBlockMaxLength = 0xFFFF;  // the length word is 16 bits

// Results of ChunkBlockSet.
constexpr int kChunkSetDone = 0;
constexpr int kChunkSetExists = 2;       // the tag is there and replace was off
constexpr int kChunkSetOutOfMemory = 4;  // the block cannot grow (memory, or past 64 KB)

// The movable memory block holding one record; its size is the memory's size.
struct ChunkBlock {
    std::vector<BYTE> bytes;
};

constexpr std::size_t PaddedChunkLength(std::size_t dataLength) {
    return (dataLength + 3) & ~std::size_t{3};
}

// A new block of 4 bytes with total length 4; none when memory is exhausted.
std::optional<ChunkBlock> ChunkBlockNew();

WORD ChunkBlockGetLength(const ChunkBlock& block);
void ChunkBlockSetLength(ChunkBlock& block, WORD length);

// Finds `tag` in `size` bytes at `bytes`: the walk covers the total length of the length word,
// or all `size` bytes when the word is 0, and never more than `size`. TRUE with the data's offset
// from the block start and its length when found (the first match wins).
BOOL ChunkBlockFindInBuffer(const BYTE* bytes, std::size_t size, WORD tag, std::size_t* dataOffset,
                            WORD* dataLength);
BOOL ChunkBlockFind(const ChunkBlock& block, WORD tag, std::size_t* dataOffset, WORD* dataLength);

// Sets chunk `tag` to `length` bytes from `source` (a block, whole when length is 0) or `data`.
// Returns kChunkSetDone, kChunkSetExists or kChunkSetOutOfMemory (the old chunk is then gone).
int ChunkBlockSet(ChunkBlock& block, WORD tag, const ChunkBlock* source, const void* data, std::size_t length,
                  bool replace);

// TRUE when a chunk of `tag` was removed.
BOOL ChunkBlockDelete(ChunkBlock& block, WORD tag);

// Cuts the chunk whose data starts at `dataOffset` (its header before it, `paddedLength` data
// bytes) out of the block and shrinks it.
void ChunkBlockRemoveBytes(ChunkBlock& block, std::size_t dataOffset, std::size_t paddedLength);

// Conveniences over the above for the passes.
// A text chunk: the text and its terminating zero.
int ChunkBlockSetText(ChunkBlock& block, WORD tag, const std::string& text);
// The chunk's data as a text, cut at its first zero (or at the chunk's end); none when absent.
std::optional<std::string> ChunkBlockGetText(const ChunkBlock& block, WORD tag);
// The chunk's data bytes; none when absent.
std::optional<std::vector<BYTE>> ChunkBlockGetData(const ChunkBlock& block, WORD tag);

}  // namespace tbconduit
