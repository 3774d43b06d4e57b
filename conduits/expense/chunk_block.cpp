#include "chunk_block.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hhs/byte_order.h"

namespace tbconduit {

std::optional<ChunkBlock> ChunkBlockNew() {
    try {
        ChunkBlock block;
        block.bytes.assign(kChunkBlockHeaderSize, 0);
        ChunkBlockSetLength(block, kChunkBlockHeaderSize);
        return block;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

WORD ChunkBlockGetLength(const ChunkBlock& block) {
    if (block.bytes.size() < 2) return 0;
    return static_cast<WORD>(hhs::GetBe16(block.bytes.data()));
}

void ChunkBlockSetLength(ChunkBlock& block, WORD length) {
    if (block.bytes.size() < kChunkBlockHeaderSize) block.bytes.resize(kChunkBlockHeaderSize, 0);
    hhs::PutBe16(block.bytes.data(), length);
}

BOOL ChunkBlockFindInBuffer(const BYTE* bytes, std::size_t size, WORD tag, std::size_t* dataOffset,
                            WORD* dataLength) {
    if (!bytes || size < kChunkBlockHeaderSize) return FALSE;
    std::size_t total = hhs::GetBe16(bytes);
    if (total == 0 || total > size) total = size;
    std::size_t offset = kChunkBlockHeaderSize;
    while (offset + kChunkHeaderSize <= total) {
        const std::size_t length = hhs::GetBe16(bytes + offset);
        const WORD chunkTag = static_cast<WORD>(hhs::GetBe16(bytes + offset + 2));
        // A chunk whose data runs past the block is damage: nothing at or after it is trusted.
        if (offset + kChunkHeaderSize + length > total) return FALSE;
        if (chunkTag == tag) {
            if (dataOffset) *dataOffset = offset + kChunkHeaderSize;
            if (dataLength) *dataLength = static_cast<WORD>(length);
            return TRUE;
        }
        offset += kChunkHeaderSize + PaddedChunkLength(length);
    }
    return FALSE;
}

namespace {

// Where the next chunk goes: past the last whole chunk, its padding included. A chunk that runs
// past the block and whatever follows it are unreachable for every walk, as are 1-3 stray bytes
// at the end: an append cuts them, or the new chunk would sit where no walk finds it.
std::size_t AppendOffset(const ChunkBlock& block) {
    const BYTE* bytes = block.bytes.data();
    std::size_t total = ChunkBlockGetLength(block);
    if (total == 0 || total > block.bytes.size()) total = block.bytes.size();
    std::size_t offset = kChunkBlockHeaderSize;
    while (offset + kChunkHeaderSize <= total) {
        const std::size_t length = hhs::GetBe16(bytes + offset);
        if (offset + kChunkHeaderSize + length > total) return offset;
        offset += kChunkHeaderSize + PaddedChunkLength(length);
    }
    return offset;
}

}  // namespace

BOOL ChunkBlockFind(const ChunkBlock& block, WORD tag, std::size_t* dataOffset, WORD* dataLength) {
    return ChunkBlockFindInBuffer(block.bytes.data(), block.bytes.size(), tag, dataOffset, dataLength);
}

void ChunkBlockRemoveBytes(ChunkBlock& block, std::size_t dataOffset, std::size_t paddedLength) {
    const std::size_t start = dataOffset - kChunkHeaderSize;
    const std::size_t cut = std::min(kChunkHeaderSize + paddedLength, block.bytes.size() - start);
    // A length word of 0 (or past the memory) stands for the whole memory: it shrinks from there,
    // not from 0, which would leave an empty-looking block.
    std::size_t total = ChunkBlockGetLength(block);
    if (total == 0 || total > block.bytes.size()) total = block.bytes.size();
    block.bytes.erase(block.bytes.begin() + static_cast<std::ptrdiff_t>(start),
                      block.bytes.begin() + static_cast<std::ptrdiff_t>(start + cut));
    ChunkBlockSetLength(
        block, static_cast<WORD>(total >= cut + kChunkBlockHeaderSize ? total - cut : kChunkBlockHeaderSize));
}

int ChunkBlockSet(ChunkBlock& block, WORD tag, const ChunkBlock* source, const void* data, std::size_t length,
                  bool replace) {
    if (source && length == 0) length = source->bytes.size();
    const BYTE* from = source ? source->bytes.data() : static_cast<const BYTE*>(data);
    if (length > 0 && !from) return kChunkSetOutOfMemory;
    if (block.bytes.size() < kChunkBlockHeaderSize) ChunkBlockSetLength(block, kChunkBlockHeaderSize);
    // The block is worked on up to its total length; bytes beyond belong to nobody.
    std::size_t total = ChunkBlockGetLength(block);
    if (total == 0 || total > block.bytes.size()) total = block.bytes.size();
    block.bytes.resize(total);
    ChunkBlockSetLength(block, static_cast<WORD>(total));

    std::size_t offset = 0;
    WORD oldLength = 0;
    if (ChunkBlockFind(block, tag, &offset, &oldLength)) {
        if (!replace) return kChunkSetExists;
        // A last chunk from the handheld may lack its padding: the block grows to hold it first.
        const std::size_t paddedEnd = offset + PaddedChunkLength(length);
        if (PaddedChunkLength(oldLength) == PaddedChunkLength(length) && paddedEnd <= kChunkBlockMaxLength) {
            if (paddedEnd > block.bytes.size()) {
                block.bytes.resize(paddedEnd, 0);
                ChunkBlockSetLength(block, static_cast<WORD>(paddedEnd));
            }
            hhs::PutBe16(block.bytes.data() + offset - kChunkHeaderSize, length);
            if (length) std::memmove(block.bytes.data() + offset, from, length);
            return kChunkSetDone;
        }
        ChunkBlockRemoveBytes(block, offset, PaddedChunkLength(oldLength));
    }
    const std::size_t end = AppendOffset(block);
    const std::size_t grown = end + kChunkHeaderSize + PaddedChunkLength(length);
    if (length > kChunkBlockMaxLength || grown > kChunkBlockMaxLength) return kChunkSetOutOfMemory;
    try {
        std::vector<BYTE> copy(from, from + length);  // the source may live inside this block
        block.bytes.resize(end);
        block.bytes.resize(grown, 0);
        BYTE* at = block.bytes.data() + end;
        hhs::PutBe16(at, length);
        hhs::PutBe16(at + 2, tag);
        if (length) std::memcpy(at + kChunkHeaderSize, copy.data(), length);
    } catch (const std::bad_alloc&) {
        return kChunkSetOutOfMemory;
    }
    ChunkBlockSetLength(block, static_cast<WORD>(grown));
    return kChunkSetDone;
}

BOOL ChunkBlockDelete(ChunkBlock& block, WORD tag) {
    std::size_t offset = 0;
    WORD length = 0;
    if (!ChunkBlockFind(block, tag, &offset, &length)) return FALSE;
    ChunkBlockRemoveBytes(block, offset, PaddedChunkLength(length));
    return TRUE;
}

int ChunkBlockSetText(ChunkBlock& block, WORD tag, const std::string& text) {
    const std::size_t length = std::strlen(text.c_str()) + 1;
    return ChunkBlockSet(block, tag, nullptr, text.c_str(), length, true);
}

std::optional<std::vector<BYTE>> ChunkBlockGetData(const ChunkBlock& block, WORD tag) {
    std::size_t offset = 0;
    WORD length = 0;
    if (!ChunkBlockFind(block, tag, &offset, &length)) return std::nullopt;
    return std::vector<BYTE>(block.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                             block.bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

std::optional<std::string> ChunkBlockGetText(const ChunkBlock& block, WORD tag) {
    std::size_t offset = 0;
    WORD length = 0;
    if (!ChunkBlockFind(block, tag, &offset, &length)) return std::nullopt;
    const char* start = reinterpret_cast<const char*>(block.bytes.data() + offset);
    return std::string(start, strnlen(start, length));
}

}  // namespace tbconduit
