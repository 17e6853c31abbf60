// Bitmap lists: ordered lists of records owned by the list.
//
// Handles are checked against the set of live lists, so a destroyed or made-up handle is an
// error result rather than a crash.
#include <krkrn10n.h>

#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "BitmapStorage.h"
#include "DepthConversion.h"

// Ordered lists of bitmap records, where each list owns independent copies of the pictures put
// into it. A handle is the list's own address, and a registry shared by the whole process holds
// the addresses of the live ones. Creating a list registers it, destroying it takes it off the
// registry before the memory goes, and the calls in between look the handle up before they read
// through it. Pictures enter and leave a list through KrBitmapCopy, so a caller's record and a
// list item never share pixels.
struct KrBitmapList {
    // Items live on the heap so their records never move: the storage registry knows each
    // image by the record it belongs to.
    std::vector<std::unique_ptr<kr::LocalBitmap>> items;
};

namespace {

// The mutex guards the set of addresses only. It is released before a list's items are touched, so
// callers must keep two threads from changing one list at once.
class ListRegistry {
  public:
    void add(const KrBitmapList* list) {
        std::lock_guard lock(mutex_);
        lists_.insert(list);
    }
    bool remove(const KrBitmapList* list) {
        std::lock_guard lock(mutex_);
        // The erase count tells whether this call took the handle off, so of two calls with the
        // same handle just one gets true.
        return lists_.erase(list) == 1;
    }
    bool contains(const KrBitmapList* list) {
        std::lock_guard lock(mutex_);
        // Compares the address without reading through it, so a pointer to released memory can be
        // asked about.
        return lists_.count(list) == 1;
    }

  private:
    std::mutex mutex_;
    std::unordered_set<const KrBitmapList*> lists_;
};

ListRegistry& lists() {
    // Created on first use and never deleted, so the registry still works for calls made while
    // static objects are being destroyed.
    static ListRegistry* instance = new ListRegistry;
    return *instance;
}

bool liveList(const KrBitmapList* list) {
    return list != nullptr && lists().contains(list);
}

// Appends a copy of bitmap; the list is unchanged on failure.
int32_t appendCopy(KrBitmapList& list, const KrBitmap& bitmap) {
    auto item = std::make_unique<kr::LocalBitmap>();
    // The copy goes straight into the record at its final heap address; the push_back below moves
    // only the pointer to it.
    int32_t result = KrBitmapCopy(&item->get(), &bitmap);
    if (result != KR_OK) return result;
    list.items.push_back(std::move(item));
    return KR_OK;
}

}  // namespace

extern "C" int32_t KrBitmapListCreate(KrBitmapList** list) {
    if (list == nullptr) return KR_INVALID_PARAM;
    auto* created = new (std::nothrow) KrBitmapList;
    if (created == nullptr) return KR_NO_MEMORY;
    try {
        lists().add(created);
    } catch (const std::bad_alloc&) {
        // An unregistered list would be refused by every other call, so it is freed here, and the
        // caller's pointer is not written.
        delete created;
        return KR_NO_MEMORY;
    }
    *list = created;
    return KR_OK;
}

extern "C" int32_t KrBitmapListAppend(KrBitmapList* list, const KrBitmap* bitmap) {
    if (!liveList(list) || !kr::holdsImage(bitmap)) return KR_INVALID_PARAM;
    try {
        return appendCopy(*list, *bitmap);
    } catch (const std::bad_alloc&) {
        return KR_NO_MEMORY;
    }
}

extern "C" int32_t KrBitmapListCopy(KrBitmapList** newList, const KrBitmapList* source,
                                    int32_t first, int32_t count) {
    if (newList == nullptr || !liveList(source)) return KR_INVALID_PARAM;
    int64_t size = static_cast<int64_t>(source->items.size());
    // first may equal size, which gives an empty list when count is -1 or 0.
    if (first < 0 || first > size || count < -1) return KR_INVALID_PARAM;
    // The sum is made in 64 bits because first + count can exceed int32_t. With 5 items, first 2
    // and count -1, last is 5 and items 2, 3 and 4 are copied.
    int64_t last = count == -1 ? size : static_cast<int64_t>(first) + count;
    if (last > size) return KR_INVALID_PARAM;

    KrBitmapList* copy = nullptr;
    int32_t result = KrBitmapListCreate(&copy);
    if (result != KR_OK) return result;
    try {
        copy->items.reserve(static_cast<size_t>(last - first));
        for (int64_t i = first; i < last && result == KR_OK; ++i)
            result = appendCopy(*copy, source->items[static_cast<size_t>(i)]->get());
    } catch (const std::bad_alloc&) {
        result = KR_NO_MEMORY;
    }
    if (result != KR_OK) {
        // Takes the partial list off the registry and frees the copies made so far.
        KrBitmapListDestroy(copy);
        return result;
    }
    *newList = copy;
    return KR_OK;
}

extern "C" int32_t KrBitmapListChangeBpp(KrBitmapList* list, int32_t bitsPerPixel, int32_t flags,
                                         void* reserved, int32_t reserved2) {
    if (!liveList(list) || reserved != nullptr || reserved2 != 0) return KR_INVALID_PARAM;
    bool direct = bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
    bool palette = kr::paletteDepth(bitsPerPixel);
    // Depth and flags must match as a pair: 8 bits with KR_BPP_PALETTE passes, 8 bits with
    // KR_BPP_DITHER alone does not.
    if (!(direct && flags == KR_BPP_DIRECT) && !(palette && flags == KR_BPP_PALETTE))
        return KR_INVALID_PARAM;
    for (auto& item : list->items) {
        int32_t result = kr::convertDepth(item->get(), bitsPerPixel);
        if (result != KR_OK) return result;
    }
    return KR_OK;
}

extern "C" int32_t KrBitmapListCount(const KrBitmapList* list, int32_t* count) {
    if (!liveList(list) || count == nullptr) return KR_INVALID_PARAM;
    *count = static_cast<int32_t>(list->items.size());
    return KR_OK;
}

extern "C" int32_t KrBitmapListGetItem(const KrBitmapList* list, int32_t index, KrBitmap* bitmap) {
    if (!liveList(list) || bitmap == nullptr || index < 0 ||
        static_cast<size_t>(index) >= list->items.size())
        return KR_INVALID_PARAM;
    return KrBitmapCopy(bitmap, &list->items[static_cast<size_t>(index)]->get());
}

extern "C" int32_t KrBitmapListDestroy(KrBitmapList* list) {
    // Removal comes before the delete, so a second destroy of the same handle stops here instead
    // of freeing twice.
    if (list == nullptr || !lists().remove(list)) return KR_INVALID_PARAM;
    delete list;  // each item releases its image
    return KR_OK;
}
