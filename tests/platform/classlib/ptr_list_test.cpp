// Pointer lists: positions stay valid across other insertions and removals, nodes are reused.
#include "cl_ptr_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Walks head to tail. GetNext returns the element at pos and moves pos on, so the loop stops once
// it has handed out the tail and pos has become nullptr.
std::vector<long> Contents(const CPtrList& list) {
    std::vector<long> out;
    for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        out.push_back(reinterpret_cast<long>(list.GetNext(pos)));
    }
    return out;
}

// Walks tail to head through the prev links but inserts each value at the front, so the result is
// in head-to-tail order. It equals Contents only when every prev link mirrors a next link.
std::vector<long> ContentsBackward(const CPtrList& list) {
    std::vector<long> out;
    for (POSITION pos = list.GetTailPosition(); pos != nullptr;) {
        out.insert(out.begin(), reinterpret_cast<long>(list.GetPrev(pos)));
    }
    return out;
}

// Elements are opaque pointers; small integers cast to void* serve as recognisable tags and are
// never dereferenced.
void* P(long v) {
    return reinterpret_cast<void*>(v);
}

TEST(PtrListTest, InsertsAndRemovesAroundStablePositions) {
    CPtrList list(3);  // small blocks so that several blocks are used
    // Trace: [2], then [1,2], then [1,2,4]; 3 after two gives [1,2,3,4], then 0 goes before the
    // head and 5 after four. The six nodes span two blocks of three.
    POSITION two = list.AddTail(P(2));
    list.AddHead(P(1));
    POSITION four = list.AddTail(P(4));
    list.InsertAfter(two, P(3));
    list.InsertBefore(list.GetHeadPosition(), P(0));
    list.InsertAfter(four, P(5));
    EXPECT_EQ(Contents(list), (std::vector<long>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ContentsBackward(list), Contents(list));

    // Removing 3, then the head 0 and the tail 5, leaves [1,2,4] and frees one middle node and one
    // node from each end.
    list.RemoveAt(list.Find(P(3)));
    list.RemoveHead();
    list.RemoveTail();
    // The positions taken at the start still name their elements.
    EXPECT_EQ(list.GetAt(two), P(2));
    EXPECT_EQ(list.GetAt(four), P(4));
    EXPECT_EQ(Contents(list), (std::vector<long>{1, 2, 4}));
    EXPECT_EQ(ContentsBackward(list), Contents(list));
    EXPECT_EQ(list.GetCount(), 3);

    // Nodes freed above are reused; the list still links both ways.
    for (long v = 10; v < 20; ++v) list.InsertBefore(four, P(v));
    EXPECT_EQ(list.GetCount(), 13);
    EXPECT_EQ(ContentsBackward(list), Contents(list));
    // The ten inserts before four leave 4 last and raise the count from 3 to 13.
    EXPECT_EQ(list.GetTail(), P(4));
}

TEST(PtrListTest, FindAndFindIndex) {
    CPtrList list;
    for (long v : {7, 8, 7, 9}) list.AddTail(P(v));
    POSITION first = list.Find(P(7));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, list.GetHeadPosition());
    // Find with a start position searches only after it, so it skips the head 7 and stops at index
    // 2; from there no 7 is left.
    POSITION second = list.Find(P(7), first);
    EXPECT_EQ(second, list.FindIndex(2));
    EXPECT_EQ(list.Find(P(7), second), nullptr);
    EXPECT_EQ(list.Find(P(42)), nullptr);
    EXPECT_EQ(list.GetAt(list.FindIndex(3)), P(9));
    // FindIndex is zero-based, so 4 is one past the last of four elements; a negative index also
    // gives nullptr.
    EXPECT_EQ(list.FindIndex(4), nullptr);
    EXPECT_EQ(list.FindIndex(-1), nullptr);
}

TEST(PtrListTest, EmptyingAndRemovingFromEmpty) {
    CPtrList list;
    // Removing from an empty list returns nullptr rather than failing.
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.RemoveTail(), nullptr);
    for (long v = 0; v < 25; ++v) list.AddHead(P(v));
    // After RemoveAll both ends are nullptr and the list still accepts new elements.
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    list.AddTail(P(1));
    EXPECT_EQ(Contents(list), (std::vector<long>{1}));
}

TEST(ObjectBaseTest, RunTimeClassNamesAndKinds) {
    CObList list;
    EXPECT_STREQ(list.GetRuntimeClass()->m_lpszClassName, "CObList");
    // IsKindOf follows the base chain upward only: CObList counts as CPtrList and CObject, but a
    // plain CPtrList is not a CObList.
    EXPECT_TRUE(list.IsKindOf(RUNTIME_CLASS(CPtrList)));
    EXPECT_TRUE(list.IsKindOf(RUNTIME_CLASS(CObject)));
    CPtrList plain;
    EXPECT_FALSE(plain.IsKindOf(RUNTIME_CLASS(CObList)));
}

}  // namespace
