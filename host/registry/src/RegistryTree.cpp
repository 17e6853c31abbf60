// The registry's tree of keys and its handle table.
#include "RegistryTree.h"

#include <algorithm>
#include <cctype>

namespace host::registry {

namespace {

// Orders names by upper-cased bytes, giving the sign of a three-way comparison; both key and value
// lookup and the sorted order of children rest on it.
int compareNames(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // The cast matters because toupper is undefined for negative values, which bytes above 127
        // would be where char is signed.
        int ca = std::toupper(static_cast<unsigned char>(a[i]));
        int cb = std::toupper(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With equal common parts the shorter name sorts first, so "Run" comes before "RunOnce".
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Sets only the upward link; the caller must still put the key among the parent's children, which
// is what owns it.
std::shared_ptr<Key> makeKey(std::string name, Key* parent) {
    auto key = std::make_shared<Key>();
    key->name = std::move(name);
    key->parent = parent;
    return key;
}

// The platform limits a key name to 255 characters.
constexpr size_t maxKeyName = 255;

}  // namespace

bool namesEqual(std::string_view a, std::string_view b) {
    return compareNames(a, b) == 0;
}

Key* Key::findChild(std::string_view childName) const {
    for (const auto& child : children)
        if (namesEqual(child->name, childName)) return child.get();
    return nullptr;
}

// The result points into the values vector, so adding or removing a value can invalidate it.
Value* Key::findValue(std::string_view valueName) {
    for (Value& value : values)
        if (namesEqual(value.name, valueName)) return &value;
    return nullptr;
}

Tree& Tree::instance() {
    // Never destroyed: modules unloaded at exit may still close their keys.
    static Tree* tree = new Tree;
    return *tree;
}

Tree::Tree() {
    machine_ = makeKey("HKEY_LOCAL_MACHINE", nullptr);
    user_ = makeKey("HKEY_CURRENT_USER", nullptr);
    std::shared_ptr<Key> software = makeKey("Software", machine_.get());
    machine_->children.push_back(software);
    // The same Key object hangs in the tree and in classes_, so HKEY_CLASSES_ROOT and the path
    // Software\Classes below the machine root show the same data.
    classes_ = makeKey("Classes", software.get());
    software->children.push_back(classes_);
    machine_->permanent = user_->permanent = classes_->permanent = true;
}

// An entry found in handles_ is returned by address, so a later openHandle or closeHandle can
// leave it dangling; copy the key out first.
const Tree::Open* Tree::resolve(HKEY handle) const {
    static const Open roots[3] = {
        {classes_, KEY_ALL_ACCESS}, {user_, KEY_ALL_ACCESS}, {machine_, KEY_ALL_ACCESS}};
    auto value = reinterpret_cast<ULONG_PTR>(handle);
    // The low digits index the array: 0x80000001 gives roots[1], the user root.
    if (value >= 0x80000000u && value <= 0x80000002u) return &roots[value - 0x80000000u];
    for (const auto& [id, open] : handles_)
        if (id == value) return &open;
    return nullptr;
}

// Ids rise by 4 from 0x100 and are not reused after closing.
HKEY Tree::openHandle(std::shared_ptr<Key> key, REGSAM access) {
    ULONG_PTR id = nextHandle_;
    nextHandle_ += 4;
    handles_.push_back({id, Open{std::move(key), access}});
    return reinterpret_cast<HKEY>(id);
}

bool Tree::closeHandle(HKEY handle) {
    auto value = reinterpret_cast<ULONG_PTR>(handle);
    auto it = std::find_if(handles_.begin(), handles_.end(),
                           [value](const auto& entry) { return entry.first == value; });
    // The predefined roots have no table entry, so closing one gives false.
    if (it == handles_.end()) return false;
    handles_.erase(it);
    return true;
}

// Recovers the owning pointer from a raw one by searching the parent's children; null means the
// parent no longer lists the key.
std::shared_ptr<Key> Tree::sharedOf(Key* key) const {
    if (!key->parent) return key == machine_.get() ? machine_ : user_;
    for (const auto& child : key->parent->children)
        if (child.get() == key) return child;
    return nullptr;
}

// On failure `reached` is left alone, but keys already made for earlier parts stay in the tree.
LONG Tree::walk(const std::shared_ptr<Key>& from, const char* path, bool create,
                std::shared_ptr<Key>& reached, bool* created) {
    if (created) *created = false;
    if (from->deleted) return ERROR_KEY_DELETED;
    std::shared_ptr<Key> at = from;
    std::string_view rest = path ? path : "";
    // A path names keys below the handle; a leading separator is not a key name.
    if (!rest.empty() && rest.front() == '\\') return ERROR_BAD_PATHNAME;
    while (!rest.empty()) {
        size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (part.empty()) continue;  // doubled or trailing separators name nothing
        if (part.size() > maxKeyName) return ERROR_INVALID_PARAMETER;
        Key* child = at->findChild(part);
        if (child) {
            at = sharedOf(child);
            continue;
        }
        if (!create) return ERROR_FILE_NOT_FOUND;
        std::shared_ptr<Key> made = makeKey(std::string(part), at.get());
        // Inserting before the first greater name keeps the children sorted.
        auto place = std::find_if(at->children.begin(), at->children.end(),
                                  [&](const auto& c) { return compareNames(c->name, part) > 0; });
        at->children.insert(place, made);
        at = made;
        // Only separators may remain for this to be the last key: for "A\B" making A leaves "B",
        // so just making B sets the flag.
        if (created && rest.find_first_not_of('\\') == std::string_view::npos) *created = true;
    }
    reached = at;
    return ERROR_SUCCESS;
}

}  // namespace host::registry
