/*
 * A doubly linked list of untyped pointers that never frees or references the objects it stores.
 * Removed nodes go to a bounded cache, a singly linked chain from which addTail draws before it
 * allocates.
 */
#include <dshowbase/PtrList.h>

#include <new>

PtrList::PtrList(const char*) {}

PtrList::~PtrList() {
    // Frees only the nodes in the list; the cached ones form a separate chain, deleted by the loop
    // below.
    removeAll();
    while (cache_) {
        Node* next = cache_->next;
        delete cache_;
        cache_ = next;
    }
    cacheCount_ = 0;
}

PtrList::Node* PtrList::takeNode() {
    if (cache_) {
        Node* node = cache_;
        cache_ = node->next;
        --cacheCount_;
        return node;
    }
    Node* node = new (std::nothrow) Node;
    if (node) {
        // Counts heap allocations only: reuse from the cache adds nothing, and deleting a node
        // subtracts nothing.
        ++nodesAllocated_;
    }
    return node;
}

void PtrList::giveBackNode(Node* node) {
    if (cacheCount_ < kCacheLimit) {
        node->next = cache_;
        node->previous = nullptr;
        node->object = nullptr;
        cache_ = node;
        ++cacheCount_;
    } else {
        delete node;
    }
}

PtrList::Position PtrList::addTail(void* object) {
    Node* node = takeNode();
    if (!node) {
        return nullptr;
    }
    node->object = object;
    node->next = nullptr;
    node->previous = last_;
    if (last_) {
        last_->next = node;
    } else {
        first_ = node;
    }
    last_ = node;
    ++count_;
    return node;
}

// Appends in order, sharing the object pointers. On failure the entries already added stay, so the
// caller must discard or clear a partial list, as PinEnumerator::Clone does.
bool PtrList::addTailList(const PtrList& other) {
    for (Node* node = other.first_; node; node = node->next) {
        if (!addTail(node->object)) {
            return false;
        }
    }
    return true;
}

void* PtrList::removeHead() {
    return first_ ? remove(first_) : nullptr;
}

// The position must be a live node of this list and is invalid afterwards, since its node is
// cached or deleted.
void* PtrList::remove(Position position) {
    if (!position) {
        return nullptr;
    }
    if (position->previous) {
        position->previous->next = position->next;
    } else {
        first_ = position->next;
    }
    if (position->next) {
        position->next->previous = position->previous;
    } else {
        last_ = position->previous;
    }
    // Read before giveBackNode, which clears or deletes the node.
    void* object = position->object;
    --count_;
    giveBackNode(position);
    return object;
}

// Linear search by address, returning the first match.
PtrList::Position PtrList::find(void* object) const {
    for (Node* node = first_; node; node = node->next) {
        if (node->object == object) {
            return node;
        }
    }
    return nullptr;
}

void* PtrList::getNext(Position& position) const {
    if (!position) {
        return nullptr;
    }
    void* object = position->object;
    // Advancing before the return lets the caller remove the node just visited and still continue.
    position = position->next;
    return object;
}

void PtrList::removeAll() {
    Node* node = first_;
    while (node) {
        Node* next = node->next;
        delete node;
        node = next;
    }
    first_ = last_ = nullptr;
    count_ = 0;
}
