// Doubly linked list of pointers with stable positions. A POSITION names one node and stays valid
// until that node is removed, whatever else is added or removed around it. Nodes are taken from
// blocks allocated `blockSize` nodes at a time and are reused after removal; the blocks are freed
// with the list.
//
// CPtrList holds void*; CObList holds CObject*. Neither owns what it points to.
//
// Walking:
//   for (POSITION pos = list.GetHeadPosition(); pos != nullptr;) {
//       CObject* element = list.GetNext(pos);   // returns the element, moves pos on
//   }
#pragma once

#include <cstddef>

#include "cl_object.h"

struct CListNode;
using POSITION = CListNode*;

class CPtrList : public CObject {
    DECLARE_DYNAMIC(CPtrList)
public:
    explicit CPtrList(int blockSize = 10);
    ~CPtrList() override;
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    int GetCount() const { return count_; }
    bool IsEmpty() const { return count_ == 0; }

    POSITION GetHeadPosition() const { return head_; }
    POSITION GetTailPosition() const { return tail_; }
    // The head or tail element; the list must not be empty.
    void* GetHead() const;
    void* GetTail() const;

    // The element at `pos`, then pos moves to the next (previous) node, nullptr after the end.
    void* GetNext(POSITION& pos) const;
    void* GetPrev(POSITION& pos) const;
    void* GetAt(POSITION pos) const;
    void SetAt(POSITION pos, void* element);

    POSITION AddHead(void* element);
    POSITION AddTail(void* element);
    // Inserts next to `pos`; a null `pos` inserts at the head (before) or the tail (after).
    POSITION InsertBefore(POSITION pos, void* element);
    POSITION InsertAfter(POSITION pos, void* element);

    // Removing from an empty list is a programming error (the list stays empty, nullptr returned).
    void* RemoveHead();
    void* RemoveTail();
    void RemoveAt(POSITION pos);
    void RemoveAll();

    // First node holding `element`, searching after `startAfter` (from the head when nullptr).
    POSITION Find(const void* element, POSITION startAfter = nullptr) const;
    // Node at 0-based `index`; nullptr when index is negative or not below the count.
    POSITION FindIndex(int index) const;

private:
    CListNode* NewNode(CListNode* prev, CListNode* next, void* element);
    void FreeNode(CListNode* node);

    CListNode* head_ = nullptr;
    CListNode* tail_ = nullptr;
    int count_ = 0;
    CListNode* freeNodes_ = nullptr;
    struct Block;
    Block* blocks_ = nullptr;
    int blockSize_;
};

// The same list over CObject pointers.
class CObList : public CPtrList {
    DECLARE_DYNAMIC(CObList)
public:
    explicit CObList(int blockSize = 10) : CPtrList(blockSize) {}

    CObject* GetHead() const { return static_cast<CObject*>(CPtrList::GetHead()); }
    CObject* GetTail() const { return static_cast<CObject*>(CPtrList::GetTail()); }
    CObject* GetNext(POSITION& pos) const { return static_cast<CObject*>(CPtrList::GetNext(pos)); }
    CObject* GetPrev(POSITION& pos) const { return static_cast<CObject*>(CPtrList::GetPrev(pos)); }
    CObject* GetAt(POSITION pos) const { return static_cast<CObject*>(CPtrList::GetAt(pos)); }
    void SetAt(POSITION pos, CObject* element) { CPtrList::SetAt(pos, element); }
    POSITION AddHead(CObject* element) { return CPtrList::AddHead(element); }
    POSITION AddTail(CObject* element) { return CPtrList::AddTail(element); }
    POSITION InsertBefore(POSITION pos, CObject* element) { return CPtrList::InsertBefore(pos, element); }
    POSITION InsertAfter(POSITION pos, CObject* element) { return CPtrList::InsertAfter(pos, element); }
    CObject* RemoveHead() { return static_cast<CObject*>(CPtrList::RemoveHead()); }
    CObject* RemoveTail() { return static_cast<CObject*>(CPtrList::RemoveTail()); }
};
