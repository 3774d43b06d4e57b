/*
 * Nodes come from blocks of blockSize_ nodes, each block made by one allocation. Unused nodes are
 * threaded through their `next` field into the free list freeNodes_. NewNode pops from that list
 * and FreeNode pushes back onto it, and these two alone change count_. head_ and tail_ frame the
 * live chain. Blocks are returned only by the destructor, so RemoveAll keeps the memory for reuse.
 */
#include "cl_ptr_list.h"

#include <new>

// Gives each class its run-time class; CObList reports CPtrList as its base.
IMPLEMENT_DYNAMIC(CPtrList, CObject)
IMPLEMENT_DYNAMIC(CObList, CPtrList)

struct CListNode {
    CListNode* next;
    CListNode* prev;
    void* data;
};

// The header and its node array share one allocation, and Nodes() points just past the header.
struct CPtrList::Block {
    Block* nextBlock;
    // followed by blockSize_ nodes
    CListNode* Nodes() { return reinterpret_cast<CListNode*>(this + 1); }
};

// A zero or negative block size falls back to 10 nodes per block.
CPtrList::CPtrList(int blockSize) : blockSize_(blockSize > 0 ? blockSize : 10) {}

// Frees only the node blocks; the elements the nodes point to are never deleted.
CPtrList::~CPtrList() {
    Block* block = blocks_;
    while (block != nullptr) {
        Block* next = block->nextBlock;
        ::operator delete(block);
        block = next;
    }
}

CListNode* CPtrList::NewNode(CListNode* prev, CListNode* next, void* element) {
    if (freeNodes_ == nullptr) {
        // One more block of nodes, chained onto the free list.
        void* raw = ::operator new(sizeof(Block) + sizeof(CListNode) * static_cast<std::size_t>(blockSize_));
        Block* block = static_cast<Block*>(raw);
        block->nextBlock = blocks_;
        blocks_ = block;
        CListNode* nodes = block->Nodes();
        // Pushing from the last node back to the first makes the free list hand out nodes[0]
        // first.
        for (int i = blockSize_ - 1; i >= 0; --i) {
            nodes[i].next = freeNodes_;
            freeNodes_ = &nodes[i];
        }
    }
    CListNode* node = freeNodes_;
    freeNodes_ = node->next;
    node->prev = prev;
    node->next = next;
    node->data = element;
    // Counting here makes every insert path, including InsertBefore and InsertAfter, keep count_
    // right.
    ++count_;
    return node;
}

void CPtrList::FreeNode(CListNode* node) {
    node->next = freeNodes_;
    node->prev = nullptr;
    node->data = nullptr;
    freeNodes_ = node;
    --count_;
}

void* CPtrList::GetHead() const {
    return head_ != nullptr ? head_->data : nullptr;
}

void* CPtrList::GetTail() const {
    return tail_ != nullptr ? tail_->data : nullptr;
}

// `pos` must be non-null; at the tail it becomes nullptr, which ends a walk loop.
void* CPtrList::GetNext(POSITION& pos) const {
    CListNode* node = pos;
    pos = node->next;
    return node->data;
}

void* CPtrList::GetPrev(POSITION& pos) const {
    CListNode* node = pos;
    pos = node->prev;
    return node->data;
}

void* CPtrList::GetAt(POSITION pos) const {
    return pos->data;
}

void CPtrList::SetAt(POSITION pos, void* element) {
    pos->data = element;
}

POSITION CPtrList::AddHead(void* element) {
    CListNode* node = NewNode(nullptr, head_, element);
    if (head_ != nullptr) {
        head_->prev = node;
    } else {
        tail_ = node;
    }
    head_ = node;
    return node;
}

POSITION CPtrList::AddTail(void* element) {
    CListNode* node = NewNode(tail_, nullptr, element);
    if (tail_ != nullptr) {
        tail_->next = node;
    } else {
        head_ = node;
    }
    tail_ = node;
    return node;
}

POSITION CPtrList::InsertBefore(POSITION pos, void* element) {
    // A null `pos` or the head goes to AddHead, which updates head_; past that check pos->prev is
    // non-null.
    if (pos == nullptr || pos == head_) return AddHead(element);
    CListNode* node = NewNode(pos->prev, pos, element);
    pos->prev->next = node;
    pos->prev = node;
    return node;
}

POSITION CPtrList::InsertAfter(POSITION pos, void* element) {
    // A null `pos` or the tail goes to AddTail, so pos->next is non-null below.
    if (pos == nullptr || pos == tail_) return AddTail(element);
    CListNode* node = NewNode(pos, pos->next, element);
    pos->next->prev = node;
    pos->next = node;
    return node;
}

void* CPtrList::RemoveHead() {
    // An empty list yields nullptr, as does a stored null element, so the result alone cannot tell
    // these apart.
    if (head_ == nullptr) return nullptr;
    void* element = head_->data;
    RemoveAt(head_);
    return element;
}

void* CPtrList::RemoveTail() {
    if (tail_ == nullptr) return nullptr;
    void* element = tail_->data;
    RemoveAt(tail_);
    return element;
}

void CPtrList::RemoveAt(POSITION pos) {
    if (pos == nullptr) return;
    // A missing neighbour means `pos` is at an end, so head_ or tail_ moves instead; removing a
    // lone node leaves both nullptr.
    if (pos->prev != nullptr) {
        pos->prev->next = pos->next;
    } else {
        head_ = pos->next;
    }
    if (pos->next != nullptr) {
        pos->next->prev = pos->prev;
    } else {
        tail_ = pos->prev;
    }
    // The node goes back to the free list, so `pos` is dead and may come back from the next
    // insert.
    FreeNode(pos);
}

void CPtrList::RemoveAll() {
    while (head_ != nullptr) RemoveAt(head_);
}

POSITION CPtrList::Find(const void* element, POSITION startAfter) const {
    // Compares pointer values, not contents; passing the previous result as startAfter finds the
    // next duplicate.
    for (CListNode* node = startAfter != nullptr ? startAfter->next : head_; node != nullptr;
         node = node->next) {
        if (node->data == element) return node;
    }
    return nullptr;
}

POSITION CPtrList::FindIndex(int index) const {
    // Walks `index` links from the head, so FindIndex(2) returns head->next->next.
    if (index < 0 || index >= count_) return nullptr;
    CListNode* node = head_;
    while (index-- > 0) node = node->next;
    return node;
}
