// The registry's model: a tree of keys under three roots, and the table of open handles.
#pragma once

#include <host/registry.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace host::registry {

struct Value {
    std::string name;  // "" is the default value
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::string name;
    Key* parent = nullptr;
    bool deleted = false;
    bool permanent = false;  // a root or the classes key behind HKEY_CLASSES_ROOT
    // Children in case-insensitive name order; shared so that open handles keep a deleted key's
    // record alive.
    std::vector<std::shared_ptr<Key>> children;
    std::vector<Value> values;  // in order of first setting

    Key* findChild(std::string_view childName) const;
    Value* findValue(std::string_view valueName);
};

bool namesEqual(std::string_view a, std::string_view b);

// One per process. Every member is called with `lock` held.
class Tree {
  public:
    static Tree& instance();

    std::mutex lock;

    // The key and access behind a handle, or null for a handle that is not open.
    struct Open {
        std::shared_ptr<Key> key;
        REGSAM access = 0;
    };
    const Open* resolve(HKEY handle) const;
    HKEY openHandle(std::shared_ptr<Key> key, REGSAM access);
    bool closeHandle(HKEY handle);

    // Walks `path` below `from`; `create` makes the keys that are missing. Returns an error code
    // and the key reached; `created` tells whether the last key was made.
    LONG walk(const std::shared_ptr<Key>& from, const char* path, bool create,
              std::shared_ptr<Key>& reached, bool* created);
    std::shared_ptr<Key> sharedOf(Key* key) const;

  private:
    Tree();
    std::shared_ptr<Key> machine_, user_, classes_;
    std::vector<std::pair<ULONG_PTR, Open>> handles_;
    ULONG_PTR nextHandle_ = 0x100;
};

}  // namespace host::registry
