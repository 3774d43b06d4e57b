// Scans of damaged pages read no byte of an entry before its start and size are known to lie in the
// page: the salvage's page map, verify's node checks and salvage itself, on pages whose entry count
// says more entries follow where the page (or its entry area) has ended. The page map is also shown a
// page laid right before an unreadable memory page, so a read past its end fails in any build.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "idx_layout.h"
#include "idx_salvage_pages.h"
#include "idx_test_support.h"
#include "tree_checker_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A little-endian node page whose entries (of the given sizes, key number 1, each its record's last
// piece) lie back to back from offset 18, with an entry count one above the entries written.
Bytes PageOfEntries(std::int16_t level, const std::vector<int>& sizes) {
    Bytes page(kIdxPageSize, 0);
    idxtest::Put32(page, kIdxNodeLeftmostChild, level > 0 ? 1 : 0, false);
    idxtest::Put32(page, kIdxNodeRightSibling, 0xFFFFFFFFu, false);
    idxtest::Put32(page, kIdxNodeLeftSibling, 0xFFFFFFFFu, false);
    idxtest::Put16(page, kIdxNodeLevel, static_cast<std::uint16_t>(level), false);
    idxtest::Put16(page, kIdxNodeCount, static_cast<std::uint16_t>(sizes.size() + 1), false);
    std::size_t offset = kIdxNodeHeaderSize;
    for (const int size : sizes) {
        page[offset] = static_cast<std::uint8_t>(size - 1);
        page[offset + kIdxEntryKeyNumber] = 1;
        page[offset + kIdxEntryTag] = kIdxLastPieceBit;
        idxtest::Put32(page, offset + kIdxEntryPosition, 1, false);
        if (level > 0) idxtest::Put32(page, offset + static_cast<std::size_t>(size) - 4, 1, false);
        offset += static_cast<std::size_t>(size);
    }
    idxtest::Put16(page, kIdxNodeFree, static_cast<std::uint16_t>(kIdxPageSize - offset), false);
    return page;
}

// The fuzz finding kept in the salvage target's corpus (inner_ends_at_page_end): an inner node whose
// entries end exactly at the page end.
Bytes InnerEndingAtPageEnd() {
    return PageOfEntries(1, {256, 256, 256, 238});
}

// A leaf whose entries fill all but the entry area's last byte, where a length byte 0 claims one
// byte: the entry fits, but its key number would lie past the page.
Bytes LeafWithOneByteEntryAtAreaEnd() {
    Bytes page = PageOfEntries(0, {256, 256, 256, 237});
    page[kIdxPageSize - 1] = 0;
    idxtest::Put16(page, kIdxNodeFree, 0, false);
    return page;
}

// A new little-endian file whose page 0 (the root leaf) is replaced by `page`; key 1 holds 4-byte
// integers.
Bytes FileWithPage0(const Bytes& page) {
    Bytes image = idxtest::NewFileImage(false, 2, {{1, kIdxKeyInt32}});
    std::memcpy(image.data() + kIdxHeaderBlockSize, page.data(), kIdxPageSize);
    return image;
}

// 1024 bytes that end where an unreadable memory page begins.
class GuardedPage {
public:
    GuardedPage() {
        const long system = sysconf(_SC_PAGESIZE);
        size_ = static_cast<std::size_t>(system) * 2;
        void* at = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t*>(at);
        if (mprotect(base_ + system, static_cast<std::size_t>(system), PROT_NONE) != 0) return;
        bytes_ = base_ + system - kIdxPageSize;
    }
    ~GuardedPage() {
        if (base_ != nullptr) munmap(base_, size_);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;
    std::uint8_t* bytes() const { return bytes_; }

private:
    std::uint8_t* base_ = nullptr;
    std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
};

TEST(SalvageBounds, PageMapStopsBeforeAnEntryThatWouldStartAtThePageEnd) {
    GuardedPage guarded;
    ASSERT_NE(guarded.bytes(), nullptr);
    const Bytes page = InnerEndingAtPageEnd();
    std::memcpy(guarded.bytes(), page.data(), kIdxPageSize);
    IdxNodeToMemory(guarded.bytes(), kIdxMachineOrder);  // a little-endian file on this machine
    IdxFile file;
    treecheck::ZeroBlock(&file);
    file.byteOrderWord = 1;
    IdxSalvagePages pages;
    EXPECT_FALSE(pages.Note(&file, 3, guarded.bytes(), true));  // an inner node, not a destroyed page
}

class SalvageBoundsFile : public ::testing::Test {
protected:
    void SetUp() override {
        treecheck::ZeroBlock(&f_);
        path_ = dir_.File("damaged.tbx");
    }
    void TearDown() override {
        if (IdxCheckOpen(&f_) == 'O') IdxClose(&f_);
    }
    idxtest::TempDir dir_;
    std::string path_;
    IdxFile f_;
};

// The fuzz finding as the salvage target laid it out: behind a sound header, as page 0.
TEST_F(SalvageBoundsFile, SalvageOfAnInnerNodeEndingAtThePageEndReadsNothingPastIt) {
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, FileWithPage0(InnerEndingAtPageEnd())));
    const std::string salvaged = dir_.File("new.tbx");
    IdxSalvageSummary summary{};
    const IdxStatus st = IdxSalvageToNewFileWithSummary(path_.c_str(), salvaged.c_str(), nullptr, &summary);
    EXPECT_TRUE(st == IDX_OK || st == IDX_ERR_DAMAGED_NODE) << st;
    ASSERT_EQ(IdxOpenForMaintenance(&f_, salvaged.c_str(), 1), IDX_OK);
    EXPECT_EQ(IdxVerify(&f_), IDX_OK);
}

TEST_F(SalvageBoundsFile, VerifyReportsAnEntryCutAtTheAreaEndWithoutReadingPastThePage) {
    ASSERT_TRUE(idxtest::WriteFileBytes(path_, FileWithPage0(LeafWithOneByteEntryAtAreaEnd())));
    ASSERT_EQ(IdxOpenForMaintenance(&f_, path_.c_str(), 1), IDX_OK);
    EXPECT_EQ(IdxVerify(&f_), IDX_ERR_NOT_FOUND);
    EXPECT_EQ(f_.verify.findingPage, 0);
    EXPECT_EQ(f_.verify.findingCode, -210);
}

}  // namespace
