// ky::DListItem: an intrusive circular doubly linked list node. A list is a
// head node of the same type: empty when the head points to itself, first
// element at head.next, last at head.prev. The list owns nothing; a node must
// be unlinked before it is freed. No locking: the list's owner guards it.
#pragma once

namespace ky {

// T derives from DListItem<T, Tag>; Tag lets one class sit in several lists.
template <class T, class Tag = void>
class DListItem {
public:
    DListItem() : prev(this), next(this) {}
    // Copying a node must not copy its links into someone else's list.
    DListItem(const DListItem&) : prev(this), next(this) {}
    DListItem& operator=(const DListItem&) { return *this; }

    // Links this unlinked node immediately before `at`. Appending to a list is
    // inserting before its head.
    void insertBefore(DListItem* at)
    {
        prev = at->prev;
        next = at;
        prev->next = this;
        at->prev = this;
    }

    // Removes the node from whatever list holds it; harmless when unlinked.
    void unlink()
    {
        prev->next = next;
        next->prev = prev;
        prev = this;
        next = this;
    }

    bool isLinked() const { return next != this; }
    // On a head node: whether the list is empty.
    bool empty() const { return next == this; }

    DListItem* prevItem() const { return prev; }
    DListItem* nextItem() const { return next; }
    // The element a (non-head) node belongs to.
    T* item() { return static_cast<T*>(this); }
    const T* item() const { return static_cast<const T*>(this); }

private:
    DListItem* prev;
    DListItem* next;
};

}  // namespace ky
