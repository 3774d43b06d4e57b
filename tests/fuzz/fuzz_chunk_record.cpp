// Chunk records and the application-info block of the handheld expense databases on any input.
// The first two bytes choose a tag; the rest is the record as the handheld sent it. Every walk stays
// inside the record, what is found lies inside it, and the block edits that the passes make on such
// a record (replace a text, delete a chunk) leave a block whose length word matches its bytes and
// whose new text reads back. The application-info block's date stamp touches only its own field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "chunk_block.h"
#include "expense_app_info.h"
#include "transaction_texts.h"

using namespace tbconduit;

// The split walk posts through the expense library, which the fuzz target leaves out: every split
// is taken, so the walk runs to its end.
extern "C" std::int32_t TBXAddSplit(std::int32_t, const TBXSplitRecord*) {
    return 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const WORD tag = static_cast<WORD>((data[0] << 8) | data[1]);
    ChunkBlock block;
    block.bytes.assign(data + 2, data + size);
    block.bytes.shrink_to_fit();

    std::size_t offset = 0;
    WORD length = 0;
    if (ChunkBlockFind(block, tag, &offset, &length) && offset + length > block.bytes.size()) std::abort();
    if (auto text = ChunkBlockGetText(block, tag); text && text->size() > length) std::abort();

    TBXSplitRecord splitTemplate{};
    AddHandheldSplits(1, block, splitTemplate);

    char guests[kAttendeeBufferSize];
    UnpackGuestList(block, guests, sizeof guests);
    if (std::memchr(guests, '\0', sizeof guests) == nullptr) std::abort();

    // Edits as the passes make them, on the record as it came.
    if (block.bytes.size() <= kChunkBlockMaxLength) {
        ChunkBlock edited = block;
        // With the tag twice in the record the first match wins, so the new text may hide behind an
        // older one: only a record holding the tag at most once must read the new text back.
        ChunkBlock once = block;
        ChunkBlockDelete(once, tag);
        const bool duplicated = ChunkBlockFind(once, tag, nullptr, nullptr) != FALSE;
        const std::string text(reinterpret_cast<const char*>(data + 2), std::min<std::size_t>(size - 2, 40));
        if (ChunkBlockSetText(edited, tag, text) == kChunkSetDone) {
            if (ChunkBlockGetLength(edited) != edited.bytes.size()) std::abort();
            auto back = ChunkBlockGetText(edited, tag);
            if (!duplicated && (!back || *back != std::string(text.c_str()))) std::abort();
        }
        ChunkBlockDelete(edited, tag);
    }

    // The application-info block as read from the handheld: the stamp writes only the date field.
    ExpenseAppInfo info{};
    std::memcpy(info.data(), data, std::min(size, info.size()));
    const ExpenseAppInfo before = info;
    std::time_t when = 0;
    std::memcpy(&when, data, std::min(size, sizeof when));
    when = static_cast<std::time_t>(static_cast<std::uint64_t>(when) % 8000000000ULL);  // up to year 2223
    StampSyncDate(info, when);
    for (std::size_t i = 0; i < info.size(); ++i) {
        const bool inDate = i >= kAppInfoSyncDate && i < kAppInfoSyncDate + kAppInfoSyncDateSize;
        if (!inDate && info[i] != before[i]) std::abort();
    }
    if (info[kAppInfoSyncDate + kAppInfoSyncDateSize - 1] != 0) std::abort();
    return 0;
}
