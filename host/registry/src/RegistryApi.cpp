// The registry functions over the process's tree of keys.
#include <host/kernel.h>
#include <host/registry.h>

#include <algorithm>
#include <cstring>

#include "RegistryTree.h"

using host::registry::Key;
using host::registry::Tree;
using host::registry::Value;

namespace {

// Rights each operation needs of the handle it is given.
constexpr REGSAM needQuery = KEY_QUERY_VALUE;
constexpr REGSAM needSet = KEY_SET_VALUE;
// Asked for only when a key may have to be made: by createKey once its first walk finds nothing,
// and by RegSetValueA when it is given a subkey.
constexpr REGSAM needCreate = KEY_CREATE_SUB_KEY;
constexpr REGSAM needEnumerate = KEY_ENUMERATE_SUB_KEYS;

// Everything this registry can grant; MAXIMUM_ALLOWED gets all of it.
REGSAM grantedAccess(REGSAM asked) {
    // Any other request is stored as it stands and decides what keyFor lets through later:
    // KEY_READ (0x20019) contains the query and enumerate bits but not KEY_SET_VALUE, so setting a
    // value through such a handle gives ERROR_ACCESS_DENIED.
    return (asked & MAXIMUM_ALLOWED) ? KEY_ALL_ACCESS : asked;
}

// Either an error and a null key, or ERROR_SUCCESS and the key; callers test error before they
// touch key.
struct Access {
    LONG error = ERROR_SUCCESS;
    std::shared_ptr<Key> key;
};

// The live key behind a handle that carries the rights asked for.
Access keyFor(Tree& tree, HKEY handle, REGSAM rights) {
    // The caller holds tree.lock. Rights are tested before deletion, so a handle lacking a right
    // on a deleted key answers ERROR_ACCESS_DENIED, not ERROR_KEY_DELETED. Rights of 0 pass for
    // every handle that resolves.
    const Tree::Open* open = tree.resolve(handle);
    if (!open) return {ERROR_INVALID_HANDLE, nullptr};
    if ((open->access & rights) != rights) return {ERROR_ACCESS_DENIED, nullptr};
    if (open->key->deleted) return {ERROR_KEY_DELETED, nullptr};
    return {ERROR_SUCCESS, open->key};
}

// Walks the path twice, first only looking and then creating, so that an existing key opens
// without the create right. Both walks run under one hold of the lock, so no other thread can make
// or delete the key between them.
LONG createKey(HKEY hKey, LPCSTR subKey, REGSAM access, PHKEY result, LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    Access at = keyFor(tree, hKey, 0);
    if (at.error != ERROR_SUCCESS) return at.error;
    std::shared_ptr<Key> reached;
    bool created = false;
    LONG error = tree.walk(at.key, subKey, false, reached, nullptr);
    // Only a missing key leads to the creating walk; any other error of the first walk goes back
    // to the caller unchanged.
    if (error == ERROR_FILE_NOT_FOUND) {
        // Opening an existing key needs no right on the parent; making one does.
        at = keyFor(tree, hKey, needCreate);
        if (at.error != ERROR_SUCCESS) return at.error;
        error = tree.walk(at.key, subKey, true, reached, &created);
    }
    if (error != ERROR_SUCCESS) return error;
    *result = tree.openHandle(reached, grantedAccess(access));
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

// The parent handle needs no particular right, only a live key. The access asked for is recorded
// in the new handle and checked when that handle is used.
LONG openKey(HKEY hKey, LPCSTR subKey, REGSAM access, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    Access at = keyFor(tree, hKey, 0);
    if (at.error != ERROR_SUCCESS) return at.error;
    std::shared_ptr<Key> reached;
    LONG error = tree.walk(at.key, subKey, false, reached, nullptr);
    if (error != ERROR_SUCCESS) return error;
    *result = tree.openHandle(reached, grantedAccess(access));
    return ERROR_SUCCESS;
}

// Overwrites an existing value in place, so it keeps its position in the enumeration and the
// spelling of its name; a new one goes to the end. The caller holds tree.lock and has checked the
// rights.
void storeValue(Key& key, const char* name, DWORD type, const BYTE* data, DWORD size) {
    std::string valueName = name ? name : "";
    Value* value = key.findValue(valueName);
    if (!value) {
        key.values.push_back(Value{valueName, REG_NONE, {}});
        // Taken after push_back, which may move the whole vector and invalidate earlier pointers
        // into it.
        value = &key.values.back();
    }
    value->type = type;
    value->data.assign(data, data + size);
}

// Copies a value's bytes out with the platform's size rules: with no buffer only the size, with a
// small one ERROR_MORE_DATA and the size needed.
LONG copyOut(const std::vector<BYTE>& bytes, LPBYTE data, LPDWORD size) {
    DWORD needed = static_cast<DWORD>(bytes.size());
    if (!data) {
        // With both pointers null this still succeeds, so a caller can merely test that a value
        // exists.
        if (size) *size = needed;
        return ERROR_SUCCESS;
    }
    if (!size) return ERROR_INVALID_PARAMETER;
    // The buffer size must be read before *size is overwritten with the size needed. For a value
    // of 6 bytes and a buffer of 4, *size becomes 6, nothing is copied and ERROR_MORE_DATA
    // returns.
    DWORD room = *size;
    *size = needed;
    if (room < needed) return ERROR_MORE_DATA;
    // An empty vector may have a null data pointer, which memcpy must not be given.
    if (needed) std::memcpy(data, bytes.data(), needed);
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return createKey(hKey, lpSubKey, MAXIMUM_ALLOWED, phkResult, nullptr);
}

// The unnamed parameters (reserved, class, options and security attributes) are ignored.
extern "C" LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                                LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    return createKey(hKey, lpSubKey, samDesired, phkResult, lpdwDisposition);
}

extern "C" LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    return openKey(hKey, lpSubKey, MAXIMUM_ALLOWED, phkResult);
}

extern "C" LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired,
                              PHKEY phkResult) {
    return openKey(hKey, lpSubKey, samDesired, phkResult);
}

extern "C" LONG RegSetValueA(HKEY hKey, LPCSTR lpSubKey, DWORD dwType, LPCSTR lpData, DWORD) {
    if (dwType != REG_SZ) return ERROR_INVALID_PARAMETER;
    if (!lpData) return ERROR_INVALID_PARAMETER;
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    bool below = lpSubKey && *lpSubKey;
    // With a subkey the handle needs the create right even if that subkey exists already; without
    // one the value lands on the handle's own key and the set right is needed.
    Access at = keyFor(tree, hKey, below ? needCreate : needSet);
    if (at.error != ERROR_SUCCESS) return at.error;
    std::shared_ptr<Key> target = at.key;
    if (below) {
        LONG error = tree.walk(at.key, lpSubKey, true, target, nullptr);
        if (error != ERROR_SUCCESS) return error;
    }
    // The terminating zero is stored too, so "abc" takes 4 bytes.
    storeValue(*target, "", REG_SZ, reinterpret_cast<const BYTE*>(lpData),
               static_cast<DWORD>(std::strlen(lpData) + 1));
    return ERROR_SUCCESS;
}

extern "C" LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType,
                               const BYTE* lpData, DWORD cbData) {
    // Null data with a size of 0 is accepted and stores an empty value.
    if (!lpData && cbData) return ERROR_NOACCESS;
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    Access at = keyFor(tree, hKey, needSet);
    if (at.error != ERROR_SUCCESS) return at.error;
    if (lpValueName && std::strlen(lpValueName) > 16383) return ERROR_INVALID_PARAMETER;
    // Type and bytes are stored as given: no check that they fit each other, and no terminating
    // zero added to strings.
    storeValue(*at.key, lpValueName, dwType, lpData, cbData);
    return ERROR_SUCCESS;
}

extern "C" LONG RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    // The query right is checked on the handle passed in, not on the subkey the walk reaches.
    Access at = keyFor(tree, hKey, needQuery);
    if (at.error != ERROR_SUCCESS) return at.error;
    std::shared_ptr<Key> target = at.key;
    LONG error = tree.walk(at.key, lpSubKey, false, target, nullptr);
    if (error != ERROR_SUCCESS) return error;
    // Stands in for a missing default value: a single zero byte, so the caller reads "" with a
    // size of 1.
    static const std::vector<BYTE> empty{0};
    const Value* value = target->findValue("");
    if (value && value->type != REG_SZ && value->type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
    const std::vector<BYTE>& bytes = value ? value->data : empty;
    // copyOut works on a DWORD while the caller's size is a LONG, hence the local copy. It is 0
    // without lpcbData, which the first check allows only when lpData is null as well.
    DWORD size = lpcbData ? static_cast<DWORD>(*lpcbData) : 0;
    error = copyOut(bytes, reinterpret_cast<LPBYTE>(lpData), &size);
    // Written back on ERROR_MORE_DATA too, since that is how the caller learns the size needed.
    if (lpcbData) *lpcbData = static_cast<LONG>(size);
    return error;
}

extern "C" LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType,
                                 LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    Access at = keyFor(tree, hKey, needQuery);
    if (at.error != ERROR_SUCCESS) return at.error;
    const Value* value = at.key->findValue(lpValueName ? lpValueName : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    // Set before the copy, so the type is known even when copyOut reports ERROR_MORE_DATA.
    if (lpType) *lpType = value->type;
    return copyOut(value->data, lpData, lpcbData);
}

extern "C" LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                              LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    Access at = keyFor(tree, hKey, needEnumerate);
    if (at.error != ERROR_SUCCESS) return at.error;
    // The index is a position in the current list. Deleting a subkey moves the later ones down by
    // one, so a loop that deletes as it goes must ask for index 0 again.
    if (dwIndex >= at.key->children.size()) return ERROR_NO_MORE_ITEMS;
    const std::string& name = at.key->children[dwIndex]->name;
    // Equality fails as well because the zero needs room: "abc" needs a buffer of 4. *lpcchName is
    // left unchanged here and does not report the size needed.
    if (*lpcchName <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    // Keys carry no class name and no write time here.
    if (lpClass && lpcchClass && *lpcchClass) *lpClass = '\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

// On success *lpcchValueName changes from buffer size to name length, so a loop must reset it
// before each call: after "Path" it holds 4, too little for another name of four characters.
extern "C" LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                              LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    Access at = keyFor(tree, hKey, needQuery);
    if (at.error != ERROR_SUCCESS) return at.error;
    if (dwIndex >= at.key->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& value = at.key->values[dwIndex];
    if (*lpcchValueName <= value.name.size()) return ERROR_MORE_DATA;
    std::memcpy(lpValueName, value.name.c_str(), value.name.size() + 1);
    *lpcchValueName = static_cast<DWORD>(value.name.size());
    if (lpType) *lpType = value.type;
    // If the data does not fit, name, length and type have already been written; the caller can
    // retry the same index with a larger buffer.
    return copyOut(value.data, lpData, lpcbData);
}

extern "C" LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    // An empty name would delete the key the handle stands for; the library never asks that,
    // and refusing it keeps a caller's slip from removing a whole tree's parent.
    if (!lpSubKey || !*lpSubKey) return ERROR_BADKEY;
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    // No right is asked of the handle; what protects a key is the test for permanent keys and
    // subkeys below.
    Access at = keyFor(tree, hKey, 0);
    if (at.error != ERROR_SUCCESS) return at.error;
    std::shared_ptr<Key> target;
    LONG error = tree.walk(at.key, lpSubKey, false, target, nullptr);
    if (error != ERROR_SUCCESS) return error;
    if (target->permanent || !target->children.empty()) return ERROR_ACCESS_DENIED;
    auto& siblings = target->parent->children;
    // Finds the key by identity, not by name. The local target still holds a reference after the
    // erase, so the key outlives its removal from the tree.
    siblings.erase(std::find(siblings.begin(), siblings.end(), target));
    // Handles still open share this Key object, and keyFor reads the flag to answer
    // ERROR_KEY_DELETED.
    target->deleted = true;
    return ERROR_SUCCESS;
}

extern "C" LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    Access at = keyFor(tree, hKey, needSet);
    if (at.error != ERROR_SUCCESS) return at.error;
    auto& values = at.key->values;
    // A null or empty name means the default value. Erasing it or any other value moves the later
    // ones down one index.
    std::string_view name = lpValueName ? lpValueName : "";
    auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) {
        return host::registry::namesEqual(v.name, name);
    });
    if (it == values.end()) return ERROR_FILE_NOT_FOUND;
    values.erase(it);
    return ERROR_SUCCESS;
}

extern "C" LONG RegCloseKey(HKEY hKey) {
    Tree& tree = Tree::instance();
    std::lock_guard<std::mutex> guard(tree.lock);
    // Goes straight to the tree instead of through keyFor, so a handle to a deleted key can still
    // be closed.
    if (tree.closeHandle(hKey)) return ERROR_SUCCESS;
    // The roots are never opened, so closing one is allowed and changes nothing.
    return tree.resolve(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
