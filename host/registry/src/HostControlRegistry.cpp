// The registry's part of the control extension: a text dump of a subtree.
#include <host/hostctl.h>
#include <host/registry.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "RegistryTree.h"

using host::registry::Key;
using host::registry::Tree;
using host::registry::Value;

namespace {

// Writes one value as a line of name=data, with @ for the default value. A REG_DWORD is shown as a
// number only when it holds exactly four bytes; otherwise it falls through to the byte list, where
// type 3 with bytes 01 02 ff reads hex(3):01,02,ff.
void dumpValue(const Value& value, std::string& out) {
    out += value.name.empty() ? std::string("@") : "\"" + value.name + "\"";
    out += '=';
    char word[32];
    if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
        // Text up to its terminating zero, as a reader of the value sees it.
        size_t length = 0;
        while (length < value.data.size() && value.data[length]) ++length;
        out += '"';
        out.append(reinterpret_cast<const char*>(value.data.data()), length);
        out += '"';
    } else if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number;
        std::memcpy(&number, value.data.data(), 4);
        std::snprintf(word, sizeof(word), "dword:%08x", number);
        out += word;
    } else {
        std::snprintf(word, sizeof(word), "hex(%u):", static_cast<unsigned>(value.type));
        out += word;
        for (size_t i = 0; i < value.data.size(); ++i) {
            std::snprintf(word, sizeof(word), i ? ",%02x" : "%02x", value.data[i]);
            out += word;
        }
    }
    out += '\n';
}

// Recurses depth first, a key's values before its subkeys. With an empty path the top key reads []
// and its children get no leading backslash.
void dumpKey(const Key& key, const std::string& path, std::string& out) {
    out += "[" + path + "]\n";
    for (const Value& value : key.values) dumpValue(value, out);
    for (const auto& child : key.children)
        dumpKey(*child, path.empty() ? child->name : path + "\\" + child->name, out);
}

}  // namespace

// Returns the full text length without the terminating zero, even when out is null or too small:
// 25 characters with size 10 leave 9 and a zero in out and return 25. Failure returns 0 and leaves
// out untouched; even an empty key yields a header line, so 0 is never a success.
extern "C" DWORD HostRegistryDump(HKEY root, const char* path, char* out, DWORD size) {
    std::string text;
    {
        Tree& tree = Tree::instance();
        std::lock_guard<std::mutex> guard(tree.lock);
        const Tree::Open* open = tree.resolve(root);
        if (!open || open->key->deleted) return 0;
        std::shared_ptr<Key> key;
        if (tree.walk(open->key, path, false, key, nullptr) != ERROR_SUCCESS) return 0;
        dumpKey(*key, path ? path : "", text);
    }
    if (out && size) {
        size_t n = std::min<size_t>(text.size(), size - 1);
        std::memcpy(out, text.data(), n);
        out[n] = '\0';
    }
    return static_cast<DWORD>(text.size());
}
