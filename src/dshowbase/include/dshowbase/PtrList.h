// A doubly linked list of object pointers that keeps up to ten free nodes for reuse, so that
// lists which grow and shrink all the time (request queues, collections made during a graph
// walk) do not allocate on every entry. Not locked: its owner guards it.
#pragma once

#include <host/types.h>

class PtrList {
  public:
    struct Node {
        Node* previous;
        Node* next;
        void* object;
    };
    // A place in the list; null means none (before the first or after the last entry).
    using Position = Node*;

    static constexpr int kCacheLimit = 10;

    // The label names the list for whoever reads the code; nothing uses it.
    explicit PtrList(const char* label);
    ~PtrList();
    PtrList(const PtrList&) = delete;
    PtrList& operator=(const PtrList&) = delete;

    // Null when no node could be had.
    Position addTail(void* object);
    // Appends every entry of other in its order; false at the first entry that cannot be added.
    bool addTailList(const PtrList& other);
    // The first object, taken off the list; null when the list is empty.
    void* removeHead();
    // Takes the entry at position off the list and returns its object (null for no position).
    void* remove(Position position);
    // The first position holding object, or null.
    Position find(void* object) const;
    Position headPosition() const { return first_; }
    void* get(Position position) const { return position ? position->object : nullptr; }
    // The object at position, and position moved to the one after it.
    void* getNext(Position& position) const;
    // Frees every node at once, without caching them.
    void removeAll();

    LONG count() const { return count_; }
    int cachedNodes() const { return cacheCount_; }
    // How many nodes the list has allocated from the heap over its life.
    LONG nodesAllocated() const { return nodesAllocated_; }

  private:
    Node* takeNode();
    void giveBackNode(Node* node);

    Node* first_ = nullptr;
    Node* last_ = nullptr;
    LONG count_ = 0;
    int cacheCount_ = 0;
    Node* cache_ = nullptr;
    LONG nodesAllocated_ = 0;
};

// The same list holding pointers of one type.
template <typename T>
class TypedPtrList : public PtrList {
  public:
    explicit TypedPtrList(const char* label) : PtrList(label) {}
    Position addTail(T* object) { return PtrList::addTail(object); }
    T* removeHead() { return static_cast<T*>(PtrList::removeHead()); }
    T* remove(Position position) { return static_cast<T*>(PtrList::remove(position)); }
    Position find(T* object) const { return PtrList::find(object); }
    T* get(Position position) const { return static_cast<T*>(PtrList::get(position)); }
    T* getNext(Position& position) const { return static_cast<T*>(PtrList::getNext(position)); }
};
