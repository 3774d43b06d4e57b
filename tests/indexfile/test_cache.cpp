// The page cache: eviction order and write-back, write modes, two files of opposite byte order
// sharing the cache, failing write-backs, and damaged pages that must not enter the cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "idx_byteorder.h"
#include "idx_cache.h"
#include "idx_keyops.h"
#include "idx_layout.h"
#include "idx_fault_alloc.h"
#include "idx_open.h"
#include "idx_os.h"
#include "idx_page.h"
#include "idx_test_support.h"
#include "readable_test_name.h"

namespace {

// A data file of `pages` pages, each an empty leaf except that its left-sibling word holds the page
// number (so a test can tell pages apart); the page count says all of them exist.
std::vector<std::uint8_t> ManyPages(int pages, bool bigEndian) {
    std::vector<std::uint8_t> image = idxtest::NewFileImage(bigEndian);
    image.resize(1024 + 1024 * static_cast<std::size_t>(pages), 0);
    for (int n = 0; n < pages; ++n) {
        const std::size_t p = 1024 + 1024 * static_cast<std::size_t>(n);
        idxtest::Put32(image, p + 0, 0, bigEndian);
        idxtest::Put32(image, p + 4, 0xFFFFFFFFu, bigEndian);
        idxtest::Put32(image, p + 8, static_cast<std::uint32_t>(n), bigEndian);
        idxtest::Put16(image, p + 12, 0, bigEndian);
        idxtest::Put16(image, p + 14, 0, bigEndian);
        idxtest::Put16(image, p + 16, 1006, bigEndian);
    }
    idxtest::Put32(image, 52, static_cast<std::uint32_t>(pages), bigEndian);
    idxtest::Put32(image, 36, static_cast<std::uint32_t>(pages), bigEndian);
    return image;
}

class Cache : public ::testing::Test {
protected:
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use{faulty};
    idxtest::TempDir dir;
    IdxFile a{}, b{};
    std::string pathA, pathB;

    void SetUp() override { ASSERT_EQ(IDX_OK, IdxInitCache(kIdxDefaultCacheBlocks)); }
    void TearDown() override {
        idxtest::UnbindFile(&a);
        idxtest::UnbindFile(&b);
    }
    void BindA(const std::vector<std::uint8_t>& image, int mode) {
        pathA = dir.File("a.dat");
        ASSERT_TRUE(idxtest::WriteFileBytes(pathA, image));
        ASSERT_EQ(IDX_OK, idxtest::BindFile(&a, pathA, mode));
    }
    void BindB(const std::vector<std::uint8_t>& image, int mode) {
        pathB = dir.File("b.dat");
        ASSERT_TRUE(idxtest::WriteFileBytes(pathB, image));
        ASSERT_EQ(IDX_OK, idxtest::BindFile(&b, pathB, mode));
    }
    // Reads page n into the split buffer (which never trusts its tag) and returns its marker word.
    std::int32_t Read(IdxFile* file, std::int32_t n) {
        EXPECT_EQ(IDX_OK, IdxReadNode(file, &IdxSplitBuffer, n));
        return IdxNodeLeftSibling(IdxSplitBuffer.bytes);
    }
    // Marks page n in the split buffer with a new marker word and writes it through the cache.
    IdxStatus Change(IdxFile* file, std::int32_t n, std::int32_t marker) {
        EXPECT_EQ(IDX_OK, IdxReadNode(file, &IdxSplitBuffer, n));
        IdxNodeSetLeftSibling(IdxSplitBuffer.bytes, marker);
        return IdxWriteNode(file, &IdxSplitBuffer, n);
    }
    std::uint32_t OnDisk(const std::string& path, int n, bool bigEndian) {
        return idxtest::Get32(idxtest::ReadFileBytes(path), 1024 + 1024 * static_cast<std::size_t>(n) + 8,
                              bigEndian);
    }
};

TEST_F(Cache, LeastRecentlyUsedPageIsReadAgainAfterTenOthers) {
    BindA(ManyPages(12, false), 0);
    for (int n = 0; n < 11; ++n) EXPECT_EQ(n, Read(&a, n));
    faulty.ResetCounters();
    EXPECT_EQ(10, Read(&a, 10));
    EXPECT_EQ(0u, faulty.Calls(hhs::FaultOp::kRead)) << "a hit";
    EXPECT_EQ(0, Read(&a, 0));
    EXPECT_EQ(1u, faulty.Calls(hhs::FaultOp::kRead)) << "page 0 was evicted";
}

TEST_F(Cache, DirtyPageReachesTheFileWhenEvictedOrFlushed) {
    BindA(ManyPages(12, false), 0);
    ASSERT_EQ(IDX_OK, Change(&a, 1, 501));
    EXPECT_EQ(1u, OnDisk(pathA, 1, false)) << "mode 0 keeps it dirty";
    for (int n = 2; n < 12; ++n) Read(&a, n);
    EXPECT_EQ(501u, OnDisk(pathA, 1, false));
    ASSERT_EQ(IDX_OK, Change(&a, 2, 502));
    ASSERT_EQ(IDX_OK, IdxFlushPages(&a));
    EXPECT_EQ(502u, OnDisk(pathA, 2, false));
}

TEST_F(Cache, ModeTwoWritesLeavesAtOnceAndKeepsInnerNodesDirty) {
    BindA(ManyPages(4, false), 2);
    ASSERT_EQ(IDX_OK, Change(&a, 1, 601));
    EXPECT_EQ(601u, OnDisk(pathA, 1, false));
    ASSERT_EQ(IDX_OK, IdxReadNode(&a, &IdxSplitBuffer, 2));
    IdxNodeSetLevel(IdxSplitBuffer.bytes, 1);
    IdxNodeSetLeftSibling(IdxSplitBuffer.bytes, 602);
    ASSERT_EQ(IDX_OK, IdxWriteNode(&a, &IdxSplitBuffer, 2));
    EXPECT_EQ(2u, OnDisk(pathA, 2, false));
    ASSERT_EQ(IDX_OK, IdxFlushPages(&a));
    EXPECT_EQ(602u, OnDisk(pathA, 2, false));
}

// Leaf and inner node written in each write mode: which reach the file at once, which stay dirty
// in the cache until flushed.
TEST_F(Cache, EachWriteModeDecidesWhichNodesReachTheFileAtOnce) {
    struct Case {
        int mode;
        bool leafAtOnce;
        bool innerAtOnce;
    };
    const Case cases[] = {
        {0, false, false}, {1, false, false}, {2, true, false}, {3, true, true}, {4, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("write mode " + std::to_string(c.mode));
        BindA(ManyPages(4, false), c.mode);
        ASSERT_EQ(IDX_OK, Change(&a, 1, 801));
        ASSERT_EQ(IDX_OK, IdxReadNode(&a, &IdxSplitBuffer, 2));
        IdxNodeSetLevel(IdxSplitBuffer.bytes, 1);
        IdxNodeSetLeftSibling(IdxSplitBuffer.bytes, 802);
        ASSERT_EQ(IDX_OK, IdxWriteNode(&a, &IdxSplitBuffer, 2));
        EXPECT_EQ(c.leafAtOnce ? 801u : 1u, OnDisk(pathA, 1, false));
        EXPECT_EQ(c.innerAtOnce ? 802u : 2u, OnDisk(pathA, 2, false));
        ASSERT_EQ(IDX_OK, IdxFlushPages(&a));
        EXPECT_EQ(801u, OnDisk(pathA, 1, false));
        EXPECT_EQ(802u, OnDisk(pathA, 2, false));
        idxtest::UnbindFile(&a);
    }
}

TEST_F(Cache, ModeThreeWritesEveryNodeAtOnce) {
    BindA(ManyPages(4, false), 3);
    ASSERT_EQ(IDX_OK, Change(&a, 3, 701));
    EXPECT_EQ(701u, OnDisk(pathA, 3, false));
}

TEST_F(Cache, NegativeCountOrFreeBytesWriteNothing) {
    BindA(ManyPages(4, false), 3);
    faulty.ResetCounters();
    IdxNodeInitEmpty(IdxSplitBuffer.bytes, 0);
    IdxNodeSetEntryCount(IdxSplitBuffer.bytes, -1);
    EXPECT_EQ(IDX_ERR_DAMAGED_NODE, IdxWriteNode(&a, &IdxSplitBuffer, 1));
    IdxNodeSetEntryCount(IdxSplitBuffer.bytes, 0);
    IdxNodeSetFreeBytes(IdxSplitBuffer.bytes, -5);
    EXPECT_EQ(IDX_ERR_DAMAGED_NODE, IdxWriteNode(&a, &IdxSplitBuffer, 1));
    EXPECT_EQ(0u, faulty.Calls(hhs::FaultOp::kWrite));
    EXPECT_EQ(1, Read(&a, 1));
}

TEST_F(Cache, PageBeyondThePageCountIsCachedButReported) {
    BindA(ManyPages(4, false), 0);
    IdxNodeInitEmpty(IdxSplitBuffer.bytes, 0);
    EXPECT_EQ(IDX_ERR_DAMAGED_NODE, IdxWriteNode(&a, &IdxSplitBuffer, 9));
}

TEST_F(Cache, EvictedPagesAreWrittenInTheirOwnFilesByteOrder) {
    BindA(ManyPages(12, false), 0);
    BindB(ManyPages(12, true), 0);
    ASSERT_EQ(IDX_OK, Change(&a, 1, 0x0A0B0C0D));
    ASSERT_EQ(IDX_OK, Change(&b, 1, 0x01020304));
    for (int n = 2; n < 12; ++n) Read(&b, n);  // evicts both dirty pages
    EXPECT_EQ(0x0A0B0C0Du, OnDisk(pathA, 1, false));
    EXPECT_EQ(0x01020304u, OnDisk(pathB, 1, true));
    const std::vector<std::uint8_t> bytesB = idxtest::ReadFileBytes(pathB);
    EXPECT_EQ(1006, idxtest::Get16(bytesB, 2048 + 16, true)) << "whole node header in big-endian";
    EXPECT_EQ(0, Read(&a, 0));
    EXPECT_EQ(0x01020304, Read(&b, 1));
}

TEST_F(Cache, FailedWriteBackAbortsTheReadAndKeepsTheBlockDirty) {
    BindA(ManyPages(12, false), 0);
    ASSERT_EQ(IDX_OK, Change(&a, 1, 801));
    for (int n = 2; n < 11; ++n) Read(&a, n);
    faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, 1));
    EXPECT_EQ(IDX_ERR_WRITE, IdxReadNode(&a, &IdxSplitBuffer, 11));
    EXPECT_EQ(1u, OnDisk(pathA, 1, false));
    ASSERT_EQ(IDX_OK, IdxFlushPages(&a));
    EXPECT_EQ(801u, OnDisk(pathA, 1, false));
}

// A node write whose page could be stored nowhere must not leave the search buffer claiming to
// hold that page: the next read of it has to see the file's page, not the lost change.
TEST_F(Cache, FailedNodeWriteLeavesNoTrustedImageBehind) {
    for (bool withCache : {true, false}) {
        SCOPED_TRACE(withCache ? "eviction write-back fails" : "no cache, page write fails");
        ASSERT_EQ(IDX_OK, IdxInitCache(withCache ? kIdxDefaultCacheBlocks : 0));
        BindA(ManyPages(12, false), 0);
        if (withCache) {
            ASSERT_EQ(IDX_OK, Change(&a, 1, 801));
            for (int n = 2; n < 11; ++n) Read(&a, n);  // page 1, dirty, is now the next to be reused
        }
        // A new image of page 11 built in the search buffer (page 11 is not cached).
        IdxNodeInitEmpty(IdxSearchBuffer.bytes, 0);
        IdxNodeSetLeftSibling(IdxSearchBuffer.bytes, 1111);
        faulty.Arm(idxtest::FailNth(hhs::FaultOp::kWrite, 1));
        EXPECT_EQ(IDX_ERR_WRITE, IdxWriteNode(&a, &IdxSearchBuffer, 11));
        EXPECT_FALSE(IdxTagNames(&IdxSearchBuffer, &a, 11));
        ASSERT_EQ(IDX_OK, IdxReadNode(&a, &IdxSearchBuffer, 11));
        EXPECT_EQ(11, IdxNodeLeftSibling(IdxSearchBuffer.bytes));
        idxtest::UnbindFile(&a);
    }
    ASSERT_EQ(IDX_OK, IdxInitCache(kIdxDefaultCacheBlocks));
}

TEST_F(Cache, ReleaseWritesBackAndFreesTheFilesBlocks) {
    BindA(ManyPages(4, false), 0);
    ASSERT_EQ(IDX_OK, Change(&a, 2, 901));
    EXPECT_EQ(IDX_ERR_NOT_FOUND, IdxFreeCache()) << "a block still has an owner";
    ASSERT_EQ(IDX_OK, IdxReleasePages(&a));
    EXPECT_EQ(901u, OnDisk(pathA, 2, false));
    for (IdxCacheBuffer* block = IdxCacheHead(); block != nullptr; block = block->next)
        EXPECT_EQ(nullptr, block->owner);
    EXPECT_EQ(IDX_OK, IdxFreeCache());
    EXPECT_FALSE(IdxCacheBuilt());
}

TEST_F(Cache, WithoutBlocksNodesGoStraightToTheFile) {
    ASSERT_EQ(IDX_OK, IdxInitCache(0));
    BindA(ManyPages(4, true), 0);
    ASSERT_EQ(IDX_OK, Change(&a, 3, 0x11));
    EXPECT_EQ(0x11u, OnDisk(pathA, 3, true));
    idxtest::UnbindFile(&a);
    ASSERT_EQ(IDX_OK, IdxInitCache(kIdxDefaultCacheBlocks));
}

TEST_F(Cache, BuildFailureLeavesNoCache) {
    ASSERT_EQ(IDX_OK, IdxFreeCache());
    IdxFailAllocation(4);
    IdxFile f{};
    EXPECT_EQ(IDX_ERR_NO_MEMORY, IdxBuildCache(&f));
    EXPECT_FALSE(IdxCacheBuilt());
    EXPECT_EQ(nullptr, IdxCacheHead());
    IdxFailAllocation(0);
    EXPECT_EQ(IDX_OK, IdxBuildCache(&f));
}

struct DamagedNode {
    const char* name;
    void (*damage)(std::vector<std::uint8_t>& image, std::size_t page);
};

void PutEntry(std::vector<std::uint8_t>& image, std::size_t at, std::uint8_t length, std::uint8_t keyNumber) {
    image[at] = length;
    image[at + 1] = keyNumber;
}

TEST_F(Cache, DamagedNodesFromTheFileAreRefusedWithMinus30) {
    const std::vector<DamagedNode> cases = {
        {"entry count above 143", [](auto& im, std::size_t p) { idxtest::Put16(im, p + 14, 144, false); }},
        {"entry count negative", [](auto& im, std::size_t p) { idxtest::Put16(im, p + 14, 0xFFFF, false); }},
        {"free bytes above 1006", [](auto& im, std::size_t p) { idxtest::Put16(im, p + 16, 1007, false); }},
        {"free bytes not matching the entries",
         [](auto& im, std::size_t p) { idxtest::Put16(im, p + 16, 1000, false); }},
        {"level beyond the descent path",
         [](auto& im, std::size_t p) { idxtest::Put16(im, p + 12, 25, false); }},
        {"entry count without entries",
         [](auto& im, std::size_t p) { idxtest::Put16(im, p + 14, 3, false); }},
        {"entry running past the page",
         [](auto& im, std::size_t p) {
             idxtest::Put16(im, p + 14, 2, false);
             idxtest::Put16(im, p + 16, 1006 - 1000, false);
             PutEntry(im, p + 18, 250, 5);
             PutEntry(im, p + 18 + 251, 255, 5);  // 251 + 256 bytes but claims 1000 together
         }},
        {"key number 0",
         [](auto& im, std::size_t p) {
             idxtest::Put16(im, p + 14, 1, false);
             idxtest::Put16(im, p + 16, 1006 - 20, false);
             PutEntry(im, p + 18, 19, 0);
         }},
        {"text key without its zero inside the entry",
         [](auto& im, std::size_t p) {
             idxtest::Put16(im, p + 14, 1, false);
             idxtest::Put16(im, p + 16, 1006 - 10, false);
             PutEntry(im, p + 18, 9, 5);
             std::memset(&im[p + 18 + 7], 'k', 3 + 50);
         }},
        {"inner entry too short for its child",
         [](auto& im, std::size_t p) {
             idxtest::Put16(im, p + 12, 1, false);
             idxtest::Put16(im, p + 14, 1, false);
             idxtest::Put16(im, p + 16, 1006 - 9, false);
             PutEntry(im, p + 18, 8, 5);
             im[p + 18 + 7] = 0;
         }},
    };
    for (const DamagedNode& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image = ManyPages(3, false);
        c.damage(image, 2048);
        BindA(image, 0);
        EXPECT_EQ(IDX_ERR_DAMAGED_NODE, IdxReadNode(&a, &IdxSearchBuffer, 1));
        EXPECT_FALSE(IdxTagNames(&IdxSearchBuffer, &a, 1));
        EXPECT_EQ(IDX_ERR_DAMAGED_NODE, IdxReadNode(&a, &IdxSearchBuffer, 1)) << "not cached either";
        idxtest::UnbindFile(&a);
    }
}

// A page missing from the cache is read from the file straight into the least recently used block.
// When it fails its check, the read (and a look at it where it lies) reports -30 as before, and that
// block holds nothing: not the damaged bytes under its former page's number, and not the damaged page.
TEST_F(Cache, PageFailingItsCheckOnTheDirectReadLeavesItsBlockEmpty) {
    std::vector<std::uint8_t> image = ManyPages(12, false);
    idxtest::Put16(image, 1024 + 1024 * 11 + 14, 144, false);  // page 11: entry count above 143
    BindA(image, 0);
    for (int n = 0; n < kIdxDefaultCacheBlocks; ++n) EXPECT_EQ(n, Read(&a, n));
    EXPECT_EQ(IDX_ERR_DAMAGED_NODE, IdxReadNode(&a, &IdxSearchBuffer, 11));
    EXPECT_FALSE(IdxTagNames(&IdxSearchBuffer, &a, 11));
    EXPECT_EQ(nullptr, IdxCacheFind(&a, 11));
    EXPECT_EQ(nullptr, IdxCacheFind(&a, 0)) << "the block that held page 0 took the read";
    IdxStatus status = IDX_OK;
    EXPECT_EQ(nullptr, IdxPeekNode(&a, 11, &status));
    EXPECT_EQ(IDX_ERR_DAMAGED_NODE, status);
    EXPECT_EQ(nullptr, IdxCacheFind(&a, 11));
    for (int n = 0; n < kIdxDefaultCacheBlocks; ++n) EXPECT_EQ(n, Read(&a, n)) << "page " << n;
    // A sound page looked at where it lies is the cached block itself, checked like any read.
    const std::uint8_t* page = IdxPeekNode(&a, 10, &status);
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(IDX_OK, status);
    EXPECT_EQ(10, IdxNodeLeftSibling(page));
    EXPECT_EQ(IdxCacheFind(&a, 10)->page, page);
}

TEST_F(Cache, SoundNodeWithEntriesIsAccepted) {
    std::vector<std::uint8_t> image = ManyPages(3, false);
    const std::size_t p = 2048;
    idxtest::Put16(image, p + 14, 2, false);
    idxtest::Put16(image, p + 16, 1006 - 20, false);
    PutEntry(image, p + 18, 9, 5);  // key "ab", piece of 1 byte
    std::memcpy(&image[p + 18 + 7], "ab\0x", 4);
    PutEntry(image, p + 28, 9, 5);
    std::memcpy(&image[p + 28 + 7], "cd\0y", 4);
    BindA(image, 0);
    EXPECT_EQ(IDX_OK, IdxReadNode(&a, &IdxSearchBuffer, 1));
    EXPECT_EQ(2, IdxNodeEntryCount(IdxSearchBuffer.bytes));
    EXPECT_TRUE(IdxTagNames(&IdxSearchBuffer, &a, 1));
}

}  // namespace

namespace {

// The list in the order the design gives: head = most recently used; a hit moves its page to the head,
// a miss takes the last block's place and moves it to the head.
struct ReferenceList {
    std::vector<std::int32_t> pages;  // -1: a block holding nothing
    explicit ReferenceList(int blocks) : pages(static_cast<std::size_t>(blocks), -1) {}
    void Use(std::int32_t n) {
        auto at = std::find(pages.begin(), pages.end(), n);
        if (at == pages.end()) at = pages.end() - 1;
        pages.erase(at);
        pages.insert(pages.begin(), n);
    }
};

std::vector<std::int32_t> CachedOrder(const IdxFile* file) {
    std::vector<std::int32_t> out;
    for (const IdxCacheBuffer* block = IdxCacheHead(); block != nullptr; block = block->next)
        out.push_back(block->owner == file ? block->pageNumber : -1);
    return out;
}

struct CacheSize {
    const char* what;
    int blocks;
};

class CacheOrder : public ::testing::TestWithParam<CacheSize> {
protected:
    hhs::FaultyFileSystem faulty;
    hhs::ScopedFileSystem use{faulty};
    idxtest::TempDir dir;
    IdxFile a{};
    void TearDown() override {
        idxtest::UnbindFile(&a);
        IdxInitCache(kIdxDefaultCacheBlocks);
    }
};

// Random reads and writes over more pages than blocks: the list keeps exactly the reference order,
// each page is found in its block (hits never reach the file), and every page read is checked.
TEST_P(CacheOrder, KeepsTheListOrderAndEvictionOfTheDesign) {
    const int blocks = GetParam().blocks;
    ASSERT_EQ(IDX_OK, IdxInitCache(blocks));
    const int pages = blocks + blocks / 2 + 3;
    ASSERT_TRUE(idxtest::WriteFileBytes(dir.File("a.dat"), ManyPages(pages, false)));
    ASSERT_EQ(IDX_OK, idxtest::BindFile(&a, dir.File("a.dat"), 0));
    ReferenceList reference(blocks);
    std::mt19937 rng(static_cast<std::uint32_t>(blocks));
    for (int step = 0; step < 4 * pages + 200 && !HasFailure(); ++step) {
        // Mostly pages of a hot set that fits, now and then any page, so hits and misses alternate.
        const auto n = static_cast<std::int32_t>(rng() % 4 != 0 ? rng() % std::max(1, blocks / 2)
                                                                : rng() % static_cast<unsigned>(pages));
        const bool cached =
            std::find(reference.pages.begin(), reference.pages.end(), n) != reference.pages.end();
        faulty.ResetCounters();
        if (rng() % 3 == 0) {
            ASSERT_EQ(IDX_OK, IdxReadNode(&a, &IdxSplitBuffer, n));
            IdxNodeSetRightSibling(IdxSplitBuffer.bytes, step);
            ASSERT_EQ(IDX_OK, IdxWriteNode(&a, &IdxSplitBuffer, n));
        } else {
            ASSERT_EQ(IDX_OK, IdxReadNode(&a, &IdxSplitBuffer, n));
            ASSERT_EQ(n, IdxNodeLeftSibling(IdxSplitBuffer.bytes));
        }
        if (cached) {
            EXPECT_EQ(0u, faulty.Calls(hhs::FaultOp::kRead)) << "a hit read the file, page " << n;
        }
        reference.Use(n);
        ASSERT_EQ(reference.pages, CachedOrder(&a)) << "after step " << step;
        EXPECT_EQ(&a, IdxCacheFind(&a, n)->owner);
    }
    // A damaged page never enters a block, whatever the count.
    ASSERT_EQ(IDX_OK, IdxFlushPages(&a));
    std::vector<std::uint8_t> image = idxtest::ReadFileBytes(dir.File("a.dat"));
    const std::int32_t victim = pages - 1;
    IdxDiscardPages(&a);
    idxtest::Put16(image, 1024 + 1024 * static_cast<std::size_t>(victim) + 16, 2000, false);
    ASSERT_TRUE(idxtest::WriteFileBytes(dir.File("a.dat"), image));
    EXPECT_EQ(IDX_ERR_DAMAGED_NODE, IdxReadNode(&a, &IdxSplitBuffer, victim));
    EXPECT_EQ(nullptr, IdxCacheFind(&a, victim));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CacheOrder,
                         ::testing::Values(CacheSize{"one block", 1}, CacheSize{"the default ten", 10},
                                           CacheSize{"two thousand blocks", 2000}),
                         testsupport::NameFromField<&CacheSize::what>());

// The count is a parameter: sizing is refused while a file has pages in the cache and takes effect
// for files opened afterwards.
TEST(CacheSizing, IsRefusedWhileAFileHoldsPagesAndAppliesToTheNextOpen) {
    idxtest::TempDir dir;
    const std::string path = dir.File("sized.tbx");
    IdxFile f{};
    ASSERT_EQ(IDX_OK, IdxInitCache(64));
    EXPECT_EQ(64, IdxCacheBlockCount());
    ASSERT_EQ(IDX_OK, IdxCreateFile(&f, path.c_str(), 'E', 1, nullptr));
    const std::int32_t key = 1;
    ASSERT_EQ(IDX_OK, IdxAddKey(&f, 5, "R", 1, &key, 4));
    EXPECT_EQ(IDX_ERR_NOT_FOUND, IdxInitCache(8)) << "a block still belongs to the open file";
    EXPECT_EQ(64, IdxCacheBlockCount());
    std::int32_t back = 0;
    EXPECT_EQ(IDX_OK, IdxFindKey(&f, 5, "R", 1, &back, 4));
    EXPECT_EQ(1, back);
    ASSERT_EQ(IDX_OK, IdxClose(&f));
    EXPECT_EQ(IDX_ERR_BAD_ARGUMENT, IdxInitCache(-1));
    ASSERT_EQ(IDX_OK, IdxInitCache(8));
    std::memset(static_cast<void*>(&f), 0, sizeof f);
    ASSERT_EQ(IDX_OK, IdxOpenWithKeys(&f, path.c_str(), 'E', 2, nullptr));
    EXPECT_EQ(IDX_OK, IdxFindKey(&f, 5, "R", 1, &back, 4));
    int blocks = 0;
    for (const IdxCacheBuffer* block = IdxCacheHead(); block != nullptr; block = block->next) ++blocks;
    EXPECT_EQ(8, blocks);
    ASSERT_EQ(IDX_OK, IdxClose(&f));
    ASSERT_EQ(IDX_OK, IdxInitCache(kIdxDefaultCacheBlocks));
}

}  // namespace
