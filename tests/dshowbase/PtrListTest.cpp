// The pointer list and its cache of free nodes.
#include <dshowbase/PtrList.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int*> contents(const TypedPtrList<int>& list) {
    std::vector<int*> out;
    // The loop has no step of its own: getNext returns the item at p and moves p on, leaving it
    // null after the last item.
    for (PtrList::Position p = list.headPosition(); p;) {
        out.push_back(list.getNext(p));
    }
    return out;
}

TEST(PtrList, KeepsOrderAndRemovesAnywhere) {
    int a = 1, b = 2, c = 3;
    TypedPtrList<int> list("test");
    EXPECT_EQ(list.removeHead(), nullptr);
    list.addTail(&a);
    PtrList::Position middle = list.addTail(&b);
    list.addTail(&c);
    EXPECT_EQ(list.count(), 3);
    // A position is the node's identity: find gives back the same one that addTail returned.
    EXPECT_EQ(list.find(&b), middle);
    EXPECT_EQ(list.find(nullptr), nullptr);
    EXPECT_EQ(list.remove(middle), &b);
    EXPECT_EQ(contents(list), (std::vector<int*>{&a, &c}));
    EXPECT_EQ(list.remove(list.find(&c)), &c);
    EXPECT_EQ(list.remove(nullptr), nullptr);
    // The tail was just removed, so this checks that the list's end moved back to a; otherwise b
    // would be linked behind a node no longer in the list.
    list.addTail(&b);
    EXPECT_EQ(contents(list), (std::vector<int*>{&a, &b}));
    EXPECT_EQ(list.removeHead(), &a);
    EXPECT_EQ(list.removeHead(), &b);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.headPosition(), nullptr);
}

TEST(PtrList, AddsAnotherListInItsOrder) {
    int a = 1, b = 2, c = 3;
    TypedPtrList<int> first("first"), second("second");
    first.addTail(&a);
    second.addTail(&b);
    second.addTail(&c);
    EXPECT_TRUE(first.addTailList(second));
    EXPECT_EQ(contents(first), (std::vector<int*>{&a, &b, &c}));
    // The pointers are copied into new entries of first, so second keeps both of its own.
    EXPECT_EQ(second.count(), 2);
}

TEST(PtrList, CachesTenFreeNodesAndReusesThem) {
    std::vector<int> values(15);
    TypedPtrList<int> list("cache");
    for (int& v : values) {
        list.addTail(&v);
    }
    EXPECT_EQ(list.nodesAllocated(), 15);
    // A null return ends the loop, which works because no null item was added.
    while (list.removeHead()) {
    }
    // Fifteen nodes were released but the cache stops at ten, so the other five are not kept.
    EXPECT_EQ(list.cachedNodes(), 10);

    for (int i = 0; i < 10; ++i) {
        list.addTail(&values[i]);
    }
    EXPECT_EQ(list.nodesAllocated(), 15);  // all ten from the cache
    EXPECT_EQ(list.cachedNodes(), 0);
    list.addTail(&values[10]);
    // The counter is a running total that removals do not lower. With the cache used up, one more
    // item needs a sixteenth allocation.
    EXPECT_EQ(list.nodesAllocated(), 16);
}

TEST(PtrList, RemoveAllLeavesTheCacheAlone) {
    int a = 1;
    TypedPtrList<int> list("all");
    for (int i = 0; i < 5; ++i) {
        // The same pointer may be in the list several times, each time with its own node.
        list.addTail(&a);
    }
    list.removeHead();
    list.removeHead();
    EXPECT_EQ(list.cachedNodes(), 2);
    list.removeAll();
    EXPECT_EQ(list.count(), 0);
    // Two nodes were cached by removeHead. The three dropped by removeAll do not join them, or the
    // count would be 5.
    EXPECT_EQ(list.cachedNodes(), 2);
    EXPECT_EQ(list.headPosition(), nullptr);
    list.addTail(&a);
    EXPECT_EQ(contents(list), (std::vector<int*>{&a}));
}

}  // namespace
