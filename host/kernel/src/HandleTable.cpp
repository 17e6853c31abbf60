// The process's handle table: slots hold shared references to kernel objects.
#include <host/kobject.h>

#include <cstdint>
#include <mutex>
#include <vector>

namespace host {
namespace {

// Handle value = ((generation << 22) | (index + 1)) << 2: never null, never -1 or -2 (the pseudo
// handles), and a stale handle's generation no longer matches once its slot is reused.
constexpr uint32_t kIndexBits = 22;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationMask = 0xFF;

struct Slot {
    std::shared_ptr<KernelObject> object;
    uint32_t generation = 1;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
};

Table& table() {
    // Never destroyed: modules may close handles from their own unload code.
    static Table* t = new Table;
    return *t;
}

bool decode(HANDLE handle, uint32_t& index, uint32_t& generation) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || (value & 3) != 0 || value > 0xFFFFFFFFu) return false;
    value >>= 2;
    uint32_t slot = static_cast<uint32_t>(value) & kIndexMask;
    if (slot == 0) return false;
    index = slot - 1;
    generation = static_cast<uint32_t>(value >> kIndexBits) & kGenerationMask;
    return true;
}

}  // namespace

HANDLE insertHandle(std::shared_ptr<KernelObject> object) {
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    uint32_t index;
    if (!t.freeSlots.empty()) {
        index = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else {
        if (t.slots.size() >= kIndexMask) return nullptr;
        index = static_cast<uint32_t>(t.slots.size());
        t.slots.emplace_back();
    }
    Slot& slot = t.slots[index];
    slot.object = std::move(object);
    uintptr_t value = ((static_cast<uintptr_t>(slot.generation) << kIndexBits) | (index + 1)) << 2;
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupHandle(HANDLE handle) {
    uint32_t index, generation;
    if (!decode(handle, index, generation)) return nullptr;
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    if (index >= t.slots.size()) return nullptr;
    Slot& slot = t.slots[index];
    if (slot.generation != generation || !slot.object) return nullptr;
    return slot.object;
}

bool removeHandle(HANDLE handle) {
    uint32_t index, generation;
    if (!decode(handle, index, generation)) return false;
    std::shared_ptr<KernelObject> doomed;  // destroyed after the table lock is released
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    if (index >= t.slots.size()) return false;
    Slot& slot = t.slots[index];
    if (slot.generation != generation || !slot.object) return false;
    doomed = std::move(slot.object);
    slot.generation = (slot.generation % kGenerationMask) + 1;
    t.freeSlots.push_back(index);
    return true;
}

}  // namespace host

extern "C" BOOL CloseHandle(HANDLE hObject) {
    if (!host::removeHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
