// Page input/output and allocation: reading and writing pages, reserving, allocating and freeing,
// and damaged headers that must never make the engine write without end or hand out a used page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_header.h"
#include "idx_layout.h"
#include "idx_fault_alloc.h"
#include "idx_os.h"
#include "idx_page.h"
#include "idx_test_support.h"

namespace {

// Each test runs with `faulty` installed as the file system for the fixture's lifetime, so every
// read, write and flush of the engine goes through it and can be counted or made to fail. `use` is
// declared after `faulty`, so it is built after it and destroyed before it. Pages are 1024 bytes
// and page n starts at byte 1024 * (n + 1), after the header page.
class Pages : public ::testing::Test {
protected:
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use{faulty};
    idxtest::TempDir dir;
    IdxFile file{};
    std::string path;

    // Writes `image` to data.dat and binds `file` to it. Write mode 3 writes the header at once. A
    // failed ASSERT here leaves only this helper, not the calling test.
    void Bind(std::vector<std::uint8_t> image, int writeMode = 3) {
        path = dir.File("data.dat");
        ASSERT_TRUE(idxtest::WriteFileBytes(path, image));
        ASSERT_EQ(IDX_OK, idxtest::BindFile(&file, path, writeMode));
    }
    void TearDown() override { idxtest::UnbindFile(&file); }
};

// IdxLastStatus also holds the refusal. The zero read and write counts show the check comes before
// any input or output.
TEST_F(Pages, NegativePageIsRefusedWithoutTouchingTheFile) {
    Bind(idxtest::NewFileImage(false));
    // The counters are cleared after Bind so that the reads binding itself did are not counted.
    faulty.ResetCounters();
    std::uint8_t page[kIdxPageSize];
    EXPECT_EQ(IDX_ERR_NEGATIVE_PAGE, IdxReadPage(&file, page, -1));
    EXPECT_EQ(IDX_ERR_NEGATIVE_PAGE, IdxWritePage(&file, page, -1));
    EXPECT_EQ(IDX_ERR_NEGATIVE_PAGE, IdxLastStatus);
    EXPECT_EQ(0u, faulty.Calls(hhs::FaultOp::kRead));
    EXPECT_EQ(0u, faulty.Calls(hhs::FaultOp::kWrite));
}

// The image is cut to 2048 bytes: the header page plus page 0. Reserving grows the file to 4096
// bytes, which is three pages. The header's page count at offset 52 goes from 1 to 3, and the two
// new pages are all zero.
TEST_F(Pages, NewFileOfHeightOneIsReservedToThreePages) {
    std::vector<std::uint8_t> image = idxtest::NewFileImage(false);
    image.resize(2048);
    idxtest::Put32(image, 52, 1, false);  // page count 1: only page 0 exists
    Bind(image);
    ASSERT_EQ(IDX_OK, IdxReservePages(&file));
    EXPECT_EQ(3u, file.pageCount);
    EXPECT_EQ(0u, file.fileExtended) << "mode 3 flushes and writes the header at once";
    const std::vector<std::uint8_t> after = idxtest::ReadFileBytes(path);
    ASSERT_EQ(4096u, after.size());
    EXPECT_EQ(3u, idxtest::Get32(after, 52, false));
    for (std::size_t i = 2048; i < 4096; ++i) ASSERT_EQ(0, after[i]);
    // Already enough: nothing more is written.
    faulty.ResetCounters();
    // The count already covers the height, so a second reserve issues no write at all.
    EXPECT_EQ(IDX_OK, IdxReservePages(&file));
    EXPECT_EQ(0u, faulty.Calls(hhs::FaultOp::kWrite));
}

// In mode 0 the file still grows on disk, to 6144 bytes: the header plus five pages. The header is
// not written, so fileExtended and headerDirty stay set for whoever ends the write bracket.
TEST_F(Pages, ReserveInModeZeroLeavesTheFileExtendedFlagForTheBracket) {
    Bind(idxtest::NewFileImage(false), 0);
    file.height = 3;  // needs 4 reserved pages
    ASSERT_EQ(IDX_OK, IdxReservePages(&file));
    EXPECT_EQ(5u, file.pageCount);
    EXPECT_EQ(1u, file.fileExtended);
    EXPECT_EQ(1u, file.headerDirty);
    EXPECT_EQ(5u * 1024 + 1024, idxtest::ReadFileBytes(path).size());
}

// A new image has three pages, and height 4 asks for two more. The first write goes in and the
// second fails, so the count stops at 4 rather than going back to 3 or on to 5. The failure shows
// in both the result and secondaryStatus.
TEST_F(Pages, FailedReserveWriteStopsAndKeepsTheCount) {
    Bind(idxtest::NewFileImage(false));
    file.height = 4;
    faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, 2));
    EXPECT_EQ(IDX_ERR_WRITE, IdxReservePages(&file));
    EXPECT_EQ(IDX_ERR_WRITE, file.secondaryStatus);
    EXPECT_EQ(4u, file.pageCount) << "one page went in before the failure";
}

// A new image hands out its never-used pages 1 and 2 first, leaving nextUnusedPage at 3. The free
// list is last in, first out. Freeing 1 and then 2 leaves the head at 2, which links to 1.
// Allocating then yields 2 and then 1, and the head ends at 0xFFFFFFFF, the empty list.
TEST_F(Pages, FreeingThenAllocatingReturnsTheFreedPages) {
    Bind(idxtest::NewFileImage(false));
    const std::int32_t first = IdxAllocPage(&file);
    const std::int32_t second = IdxAllocPage(&file);
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, second);
    EXPECT_EQ(3u, file.nextUnusedPage);
    for (std::int32_t page : {first, second}) {
        // IdxFreePage fills in the buffer as a free page linking to the old head. Writing the
        // buffer to the page puts that link where a later allocation can follow it.
        IdxNodeInitEmpty(IdxSplitBuffer.bytes, 0);
        ASSERT_EQ(IDX_OK, IdxFreePage(&file, IdxSplitBuffer.bytes, page));
        ASSERT_EQ(IDX_OK, IdxWriteNode(&file, &IdxSplitBuffer, page));
    }
    EXPECT_EQ(2u, file.freeListHead);
    EXPECT_EQ(2, IdxAllocPage(&file));
    EXPECT_EQ(1u, file.freeListHead);
    EXPECT_EQ(1, IdxAllocPage(&file));
    EXPECT_EQ(0xFFFFFFFFu, file.freeListHead);
    // Mode 3 wrote the header each time.
    EXPECT_EQ(0xFFFFFFFFu, idxtest::Get32(idxtest::ReadFileBytes(path), 60, false));
}

// The first write, the header's, fails. nextUnusedPage stays at 1, so the next allocation hands
// out page 1 again instead of skipping it.
TEST_F(Pages, FailedHeaderWriteFailsTheAllocationAndKeepsThePage) {
    Bind(idxtest::NewFileImage(false));
    faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, 1));
    EXPECT_EQ(-1, IdxAllocPage(&file));
    EXPECT_EQ(1u, file.nextUnusedPage);
    EXPECT_EQ(1, IdxAllocPage(&file));
}

// One header word to overwrite. The trace name, its byte offset in the header and the value put
// there, using the same byte-order flag as the image.
struct DamagedHeader {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
};

// A new image has three pages, and 4096 bytes on disk. Page 0 is the root leaf and pages 1 and 2
// are never used. Damage anywhere but the free-list head (offset 60) must make the reserve report
// a damaged node. A damaged free-list head must make the allocation fail outright. In every case
// there is at most one write and the file keeps its size, so nothing was appended.
TEST_F(Pages, DamagedHeaderNeverWritesWithoutEndNorHandsOutAUsedPage) {
    const std::vector<DamagedHeader> cases = {
        {"next never-used page far beyond the page count", 36, 0x7FFFFFF0u},
        {"next never-used page negative", 36, 0x80000000u},
        {"page count negative", 52, 0xFFFFFFF0u},
        {"page count below next never-used page", 52, 0},
        {"height huge", 28, 1000000u},
        {"free-list head beyond the page count", 60, 50},
        {"free-list head negative but not -1", 60, 0xFFFFFFFEu},
        {"free-list head is the root leaf", 60, 0},
    };
    for (const DamagedHeader& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image = idxtest::NewFileImage(false);
        idxtest::Put32(image, c.offset, c.value, false);
        Bind(image);
        faulty.ResetCounters();
        const IdxStatus reserve = IdxReservePages(&file);
        const std::int32_t page = IdxAllocPage(&file);
        // Pages 1 and 2 are the only pages the new image can hand out. Any other page number would
        // be the root leaf or lie outside the file.
        const bool allocationIsSafe = page == -1 || (page >= 1 && page < 3);
        EXPECT_TRUE(allocationIsSafe) << page;
        if (c.offset != 60) {
            EXPECT_EQ(IDX_ERR_DAMAGED_NODE, reserve);
        } else {
            EXPECT_EQ(-1, page);
        }
        EXPECT_LE(faulty.Calls(hhs::FaultOp::kWrite), 1u) << "at most the header";
        EXPECT_EQ(4096u, idxtest::ReadFileBytes(path).size());
        // `file` is unbound before the next case binds it again.
        idxtest::UnbindFile(&file);
    }
}

// Page 1 is laid out as a free page: leftmost child -1, right sibling 999, left sibling -1, level
// 0xFFFF. The right sibling is the free-list successor, and 999 lies far past the file's three
// pages. The allocation must fail with a damaged-node status and leave the head at 1.
TEST_F(Pages, FreeListPageWhoseSuccessorIsOutsideTheFileIsRefused) {
    std::vector<std::uint8_t> image = idxtest::NewFileImage(false);
    // Page 1 is a free page pointing at page 999.
    const std::size_t p1 = 2048;
    idxtest::Put32(image, p1 + 0, 0xFFFFFFFFu, false);
    idxtest::Put32(image, p1 + 4, 999, false);
    idxtest::Put32(image, p1 + 8, 0xFFFFFFFFu, false);
    idxtest::Put16(image, p1 + 12, 0xFFFF, false);
    // Header free-list head set to page 1.
    idxtest::Put32(image, 60, 1, false);
    Bind(image);
    EXPECT_EQ(-1, IdxAllocPage(&file));
    EXPECT_EQ(IDX_ERR_DAMAGED_NODE, file.status);
    EXPECT_EQ(1u, file.freeListHead) << "list unchanged";
    // Mend the successor: now the page is handed out.
    idxtest::UnbindFile(&file);
    // A successor of 0xFFFFFFFF ends the list, so page 1 is handed out and the list becomes empty.
    idxtest::Put32(image, p1 + 4, 0xFFFFFFFFu, false);
    Bind(image);
    EXPECT_EQ(1, IdxAllocPage(&file));
    EXPECT_EQ(0xFFFFFFFFu, file.freeListHead);
}

// IdxOsFlush and IdxFlushPages return OK even when the flush fails, but they record the failure. A
// later good flush does not clear that record; only IdxResetFlushFailure does. IdxOsFlushStrict
// returns an error on failure as well as recording it.
TEST_F(Pages, IgnoredFlushFailureIsStillRemembered) {
    Bind(idxtest::NewFileImage(false));
    EXPECT_FALSE(IdxFlushFailed(&file));
    // Arming FailNth(kFlush, 1) makes the next flush fail.
    faulty.Arm(idxtest::FailNth(hhs::FaultOp::kFlush, 1));
    EXPECT_EQ(IDX_OK, IdxOsFlush(&file));
    EXPECT_TRUE(IdxFlushFailed(&file));
    EXPECT_EQ(IDX_OK, IdxOsFlushStrict(&file));
    EXPECT_TRUE(IdxFlushFailed(&file)) << "a later good flush does not undo the lost data";
    IdxResetFlushFailure(&file);
    EXPECT_FALSE(IdxFlushFailed(&file));
    faulty.Arm(idxtest::FailNth(hhs::FaultOp::kFlush, 1));
    EXPECT_EQ(IDX_ERR_NOT_FOUND, IdxOsFlushStrict(&file));
    EXPECT_TRUE(IdxFlushFailed(&file));
    IdxResetFlushFailure(&file);
    faulty.Arm(idxtest::FailNth(hhs::FaultOp::kFlush, 1));
    EXPECT_EQ(IDX_OK, IdxFlushPages(&file));
    EXPECT_TRUE(IdxFlushFailed(&file));
}

// Node header and entry fields in a big-endian page: every word and i16 reversed on the way to the
// file, the length, key number and tag bytes left alone.
TEST(NodeLayout, NodeHeaderAndEntryFieldsAreConvertedInBothOrders) {
    std::uint8_t node[kIdxPageSize];
    IdxNodeInitEmpty(node, 2);
    IdxNodeSetLeftmostChild(node, 0x01020304);
    IdxNodeSetRightSibling(node, -1);
    IdxNodeSetLeftSibling(node, 0x0A0B0C0D);
    IdxNodeSetEntryCount(node, 0x0102);
    // The free-byte count is 990, which is 0x03DE. After conversion it appears as the last two
    // header bytes.
    IdxNodeSetFreeBytes(node, 1006 - 16);
    std::uint8_t* entry = IdxNodeEntries(node);
    // With order 0 the entry's first three bytes stay as given, while the position in bytes 3 to 6
    // is reversed.
    IdxEntrySetFixed(entry, 15, 7, 0x83, 0x11223344u, 0);
    IdxEntrySetChildPage(entry, 0x55667788, 0);
    std::uint8_t little[kIdxPageSize];
    std::memcpy(little, node, sizeof node);
    IdxNodeToFile(little, 1);
    EXPECT_EQ(0, std::memcmp(little, node, sizeof node)) << "order 1 converts nothing";

    // The 18-byte header after conversion holds six fields, each with its most significant byte
    // first. They are leftmost child 0x01020304, right sibling -1, left sibling 0x0A0B0C0D, level
    // 2, entry count 0x0102 and free bytes 0x03DE.
    IdxNodeToFile(node, 0);
    const std::vector<std::uint8_t> header(node, node + 18);
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0x0A, 0x0B, 0x0C, 0x0D, 0, 2, 1,
                                         2, 0x03, 0xDE}),
              header);
    EXPECT_EQ((std::vector<std::uint8_t>{15, 7, 0x83, 0x11, 0x22, 0x33, 0x44}),
              std::vector<std::uint8_t>(entry, entry + 7));
    EXPECT_EQ((std::vector<std::uint8_t>{0x55, 0x66, 0x77, 0x88}),
              std::vector<std::uint8_t>(entry + 12, entry + 16));
    // The entry accessors take the byte order as an argument, so they read the converted entry
    // directly.
    EXPECT_EQ(0x11223344u, IdxEntryPosition(entry, 0));
    EXPECT_EQ(0x55667788, IdxEntryChildPage(entry, 0));
    // The header fields are converted back before the header accessors read them.
    IdxNodeToMemory(node, 0);
    EXPECT_EQ(2, IdxNodeLevel(node));
    EXPECT_EQ(0x0102, IdxNodeEntryCount(node));
    EXPECT_EQ(0x01020304, IdxNodeLeftmostChild(node));
}

// Header at once in write modes 1 to 3, only marked dirty in modes 0 and 4, for allocating and
// freeing alike; a freed page becomes a free page pointing at the old list head.
TEST_F(Pages, AllocAndFreeWriteTheHeaderByWriteMode) {
    // Each mode binds a new image and unbinds it at the end of the pass.
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE("write mode " + std::to_string(mode));
        Bind(idxtest::NewFileImage(false), mode);
        const bool atOnce = mode >= 1 && mode <= 3;
        ASSERT_EQ(1, IdxAllocPage(&file));
        // Header offset 36 is the next never-used page. It only reads 2 if the header was written
        // at once.
        EXPECT_EQ(atOnce ? 2u : 1u, idxtest::Get32(idxtest::ReadFileBytes(path), 36, false));
        EXPECT_EQ(atOnce ? 0u : 1u, file.headerDirty);
        // Cleared so that the free step's own dirty flag is checked apart from the allocation's.
        file.headerDirty = 0;
        IdxNodeInitEmpty(IdxSplitBuffer.bytes, 0);
        // Setting the leftmost child to 5 lets the test see IdxFreePage overwrite it with -1.
        IdxNodeSetLeftmostChild(IdxSplitBuffer.bytes, 5);
        ASSERT_EQ(IDX_OK, IdxFreePage(&file, IdxSplitBuffer.bytes, 1));
        EXPECT_EQ(-1, IdxNodeLevel(IdxSplitBuffer.bytes));
        EXPECT_EQ(-1, IdxNodeLeftmostChild(IdxSplitBuffer.bytes));
        EXPECT_EQ(-1, IdxNodeLeftSibling(IdxSplitBuffer.bytes));
        EXPECT_EQ(-1, IdxNodeRightSibling(IdxSplitBuffer.bytes)) << "the old, empty list";
        EXPECT_EQ(1u, file.freeListHead);
        // The free-list head at offset 60 only reads 1 on disk if the header was written at once.
        // Otherwise it still holds the empty list, 0xFFFFFFFF.
        EXPECT_EQ(atOnce ? 1u : 0xFFFFFFFFu, idxtest::Get32(idxtest::ReadFileBytes(path), 60, false));
        EXPECT_EQ(atOnce ? 0u : 1u, file.headerDirty);
        idxtest::UnbindFile(&file);
    }
}

// IdxFailAllocation(2) makes only the second IdxAlloc return null, and that failure is recorded as
// NO_MEMORY in deferredStatus. The third call succeeds again. The allocation count includes the
// failed call.
TEST(Memory, KthAllocationCanBeMadeToFail) {
    IdxFile file{};
    IdxFailAllocation(2);
    void* a = IdxAlloc(&file, 16);
    void* b = IdxAlloc(&file, 16);
    void* c = IdxAlloc(&file, 16);
    EXPECT_NE(nullptr, a);
    EXPECT_EQ(nullptr, b);
    EXPECT_NE(nullptr, c);
    EXPECT_EQ(IDX_ERR_NO_MEMORY, file.deferredStatus);
    EXPECT_EQ(3u, IdxAllocationCount());
    // The failure setting is not tied to a file, so it is cleared before the blocks are freed and
    // the test ends.
    IdxFailAllocation(0);
    IdxFree(a);
    IdxFree(c);
}

}  // namespace
