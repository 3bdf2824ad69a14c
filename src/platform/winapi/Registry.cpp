/*
 * Keeps the registry as a tree of shared Nodes under seven fixed root ids, with all of it guarded
 * by one mutex in a function-local Store. Each call resolves its HKEY through Store::resolve,
 * either to a root, which carries KEY_ALL_ACCESS, or to a handle entry recording the node and the
 * rights asked for at opening. A handle's shared_ptr keeps its node alive after deletion, and the
 * node's deleted flag then makes later calls fail. Paths are split on backslashes and walked one
 * case-folded child at a time. Values and children keep insertion order, which is the order the
 * enumeration calls index.
 */
#include "platform/winapi/Registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform::winapi {

namespace {

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Node {
    std::u16string name;
    std::vector<std::shared_ptr<Node>> children;
    std::vector<Value> values;
    // These are the rights an open or create on this key may ask for; new nodes start at
    // KEY_ALL_ACCESS.
    REGSAM allowed = KEY_ALL_ACCESS;
    // RegDeleteKeyW sets this when it unlinks the node, so handles still open on it get
    // ERROR_KEY_DELETED.
    bool deleted = false;
};

struct Open {
    std::shared_ptr<Node> node;
    REGSAM granted = 0;
};

// Folds only ASCII A to Z, so "Run" matches "RUN" but other letters must match exactly.
bool sameName(const std::u16string& a, const std::u16string& b) {
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
               return fold(x) == fold(y);
           });
}

struct Store {
    std::mutex lock;
    std::map<std::uintptr_t, std::shared_ptr<Node>> roots;
    std::map<std::uintptr_t, Open> handles;
    // Handle ids start at 0x1000 and advance by 4, and they are never reused, so a closed id stays
    // invalid.
    std::uintptr_t next = 0x1000;

    Store() { reset(); }
    void reset() {
        roots.clear();
        handles.clear();
        // Makes fresh empty roots at the ids HKEY_CLASSES_ROOT through HKEY_DYN_DATA. The handle
        // map is cleared first, so no old handle id resolves afterwards.
        for (std::uint32_t k = 0x80000000u; k <= 0x80000006u; ++k) roots[k] = std::make_shared<Node>();
    }
    // The key behind a handle with the rights it was opened with.
    bool resolve(HKEY key, Open& out) {
        auto id = reinterpret_cast<std::uintptr_t>(key);
        if (auto r = roots.find(id); r != roots.end()) {
            // Roots need no open call, so they always grant KEY_ALL_ACCESS.
            out = {r->second, KEY_ALL_ACCESS};
            return true;
        }
        auto h = handles.find(id);
        if (h == handles.end()) return false;
        out = h->second;
        return true;
    }
    HKEY add(std::shared_ptr<Node> node, REGSAM granted) {
        std::uintptr_t id = next;
        next += 4;
        // Records the rights that were asked for, not those of the key; callers have already
        // checked them with allows.
        handles[id] = {std::move(node), granted};
        return reinterpret_cast<HKEY>(id);
    }
};

Store& store() {
    static Store s;
    return s;
}

// Empty parts are dropped, so "a\\\\b\\" and "\\a\\b" both give {a, b}. A null or empty path gives
// no parts, which walk reads as the start key itself.
std::vector<std::u16string> splitPath(LPCWSTR path) {
    std::vector<std::u16string> parts;
    if (!path) return parts;
    std::u16string p(path), part;
    for (char16_t c : p) {
        if (c == u'\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// The first match wins, which matters only when registryAddUncheckedKey has added a duplicate
// name.
std::shared_ptr<Node> child(const Node& node, const std::u16string& name) {
    for (const auto& c : node.children)
        if (sameName(c->name, name)) return c;
    return nullptr;
}

std::shared_ptr<Node> walk(std::shared_ptr<Node> node, LPCWSTR path) {
    for (const auto& part : splitPath(path)) {
        // Stops at the first missing part and creates nothing.
        if (!(node = child(*node, part))) return nullptr;
    }
    return node;
}

Value* findValue(Node& node, LPCWSTR name) {
    // A null name selects the value with the empty name.
    std::u16string n = name ? name : u"";
    for (auto& v : node.values)
        if (sameName(v.name, n)) return &v;
    return nullptr;
}

// Compares only the low 16 bits and DELETE, and other bits are ignored. Example: allowed KEY_READ
// (0x20019) refuses KEY_WRITE (0x20006) because 0x6 is not within 0x19, yet it grants KEY_READ
// itself.
bool allows(REGSAM allowed, REGSAM wanted) { return (wanted & 0xFFFF & ~allowed) == 0 && (wanted & DELETE & ~allowed) == 0; }

// Copies a name and its NUL when `*length` units hold it; the length becomes the name's.
LONG nameOut(const std::u16string& name, LPWSTR buffer, DWORD* length) {
    // On entry *length counts units including the NUL, and on success it excludes it. For example,
    // "abc" needs at least 4 and leaves 3. On ERROR_MORE_DATA the length stays as passed.
    if (!buffer || !length) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    if (name.size() + 1 > *length) return static_cast<LONG>(ERROR_MORE_DATA);
    name.copy(buffer, name.size());
    buffer[name.size()] = 0;
    *length = static_cast<DWORD>(name.size());
    return 0;
}

constexpr LONG err(DWORD code) { return static_cast<LONG>(code); }

}  // namespace

// Declares s, guard and open in the caller's scope and holds the store lock for the rest of the
// call, returning from the caller on failure. A right of 0 skips the rights test; otherwise any
// one granted bit of it passes.
#define REG_OPEN_OR_FAIL(key, open, right)                              \
    auto& s = store();                                                  \
    std::lock_guard<std::mutex> guard(s.lock);                          \
    Open open;                                                          \
    if (!s.resolve(key, open)) return err(ERROR_INVALID_HANDLE);        \
    if (open.node->deleted) return err(ERROR_KEY_DELETED);              \
    if ((right) && !(open.granted & (right))) return err(ERROR_ACCESS_DENIED)

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM sam, HKEY* result) {
    if (!result) return err(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    REG_OPEN_OR_FAIL(key, open, 0);
    auto target = walk(open.node, subKey);
    if (!target) return err(ERROR_FILE_NOT_FOUND);
    // The target key's own rights decide here, not the rights of the handle it is opened from.
    if (!allows(target->allowed, sam)) return err(ERROR_ACCESS_DENIED);
    *result = s.add(target, sam);
    return 0;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM sam, void*, HKEY* result,
                     DWORD* disposition) {
    if (!result) return err(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    REG_OPEN_OR_FAIL(key, open, 0);
    auto node = open.node;
    bool created = false;
    REGSAM rights = open.granted;  // the handle's rights decide for its own key, then each key's own
    const auto parts = splitPath(subKey);
    // Lengths are checked before anything is made, so a part that is too long leaves the tree
    // unchanged.
    for (const auto& part : parts)
        if (part.size() > MAX_KEY_NAME_LENGTH) return err(ERROR_INVALID_PARAMETER);
    for (const auto& part : parts) {
        auto next = child(*node, part);
        if (!next) {
            // Keys created for earlier parts before this refusal stay in the tree.
            if (!(rights & KEY_CREATE_SUB_KEY)) return err(ERROR_ACCESS_DENIED);
            next = std::make_shared<Node>();
            next->name = part;
            node->children.push_back(next);
            created = true;
        }
        node = next;
        // The next level is judged by this key's rights, so a key just made (KEY_ALL_ACCESS) lets
        // deeper ones be created.
        rights = node->allowed;
    }
    if (!allows(node->allowed, sam)) return err(ERROR_ACCESS_DENIED);
    // Reports REG_CREATED_NEW_KEY if any part was made, even when the earlier parts already
    // existed.
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = s.add(node, sam);
    return 0;
}

LONG RegCloseKey(HKEY key) {
    auto& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    auto id = reinterpret_cast<std::uintptr_t>(key);
    // Roots are never closed; closing one succeeds and changes nothing.
    if (s.roots.count(id)) return 0;
    return s.handles.erase(id) ? 0 : err(ERROR_INVALID_HANDLE);
}

LONG RegFlushKey(HKEY key) {
    REG_OPEN_OR_FAIL(key, open, 0);
    return 0;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    REG_OPEN_OR_FAIL(key, open, 0);
    auto parts = splitPath(subKey);
    // With an empty path, the start key itself cannot be deleted this way.
    if (parts.empty()) return err(ERROR_BADKEY);
    auto parent = open.node;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (!(parent = child(*parent, parts[i]))) return err(ERROR_FILE_NOT_FOUND);
    auto target = child(*parent, parts.back());
    if (!target) return err(ERROR_FILE_NOT_FOUND);
    // Refuses keys that still have subkeys and keys whose own rights lack DELETE.
    if (!target->children.empty() || !(target->allowed & DELETE)) return err(ERROR_ACCESS_DENIED);
    // The node lives on for open handles, and the flag makes them fail rather than act on an
    // unlinked key.
    target->deleted = true;
    std::erase(parent->children, target);
    return 0;
}

LONG RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    REG_OPEN_OR_FAIL(key, open, KEY_SET_VALUE);
    Value* v = findValue(*open.node, valueName);
    if (!v) return err(ERROR_FILE_NOT_FOUND);
    auto& values = open.node->values;
    // Turns the pointer from findValue back into an index, and the values after it shift down one
    // place.
    values.erase(values.begin() + (v - values.data()));
    return 0;
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    REG_OPEN_OR_FAIL(key, open, KEY_SET_VALUE);
    // Null data with a size of 0 stores an empty value.
    if (!data && size) return err(ERROR_INVALID_PARAMETER);
    Value* v = findValue(*open.node, valueName);
    if (!v) {
        // New values go to the end, which is where RegEnumValueW finds them.
        open.node->values.push_back({valueName ? valueName : u"", type, {}});
        v = &open.node->values.back();
    }
    v->type = type;
    v->data.assign(data, data + size);
    return 0;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    REG_OPEN_OR_FAIL(key, open, KEY_QUERY_VALUE);
    const Value* v = findValue(*open.node, valueName);
    if (!v) return err(ERROR_FILE_NOT_FOUND);
    if (type) *type = v->type;
    // With data but no size, the call cannot know how much room the buffer has.
    if (data && !size) return err(ERROR_INVALID_PARAMETER);
    if (!size) return 0;
    const auto needed = static_cast<DWORD>(v->data.size());
    // Example: a 6-byte value with *size 4 sets *size to 6 and copies nothing.
    if (data && *size < needed) {
        *size = needed;
        return err(ERROR_MORE_DATA);
    }
    // Without data, the call reports only the size.
    if (data && needed) std::memcpy(data, v->data.data(), needed);
    *size = needed;
    return 0;
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR, DWORD* classLength, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLength,
                      DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength, DWORD* maxValueLength,
                      DWORD* securityDescriptor, FILETIME* lastWriteTime) {
    REG_OPEN_OR_FAIL(key, open, KEY_QUERY_VALUE);
    const Node& n = *open.node;
    // The name maxima count UTF-16 units without the NUL, and the data maximum counts bytes.
    std::size_t maxSub = 0, maxName = 0, maxData = 0;
    for (const auto& c : n.children) maxSub = std::max(maxSub, c->name.size());
    for (const auto& v : n.values) {
        maxName = std::max(maxName, v.name.size());
        maxData = std::max(maxData, v.data.size());
    }
    // The store keeps no classes, security descriptors or write times, so those report zero.
    if (classLength) *classLength = 0;
    if (subKeys) *subKeys = static_cast<DWORD>(n.children.size());
    if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(maxSub);
    if (maxClassLength) *maxClassLength = 0;
    if (values) *values = static_cast<DWORD>(n.values.size());
    if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(maxName);
    if (maxValueLength) *maxValueLength = static_cast<DWORD>(maxData);
    if (securityDescriptor) *securityDescriptor = 0;
    if (lastWriteTime) *lastWriteTime = FILETIME{};
    return 0;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, LPWSTR, DWORD*, FILETIME*) {
    REG_OPEN_OR_FAIL(key, open, KEY_ENUMERATE_SUB_KEYS);
    // Indices follow creation order, and deleting a key shifts the later ones down.
    if (index >= open.node->children.size()) return err(ERROR_NO_MORE_ITEMS);
    return nameOut(open.node->children[index]->name, name, nameLength);
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, DWORD* type, BYTE*, DWORD*) {
    REG_OPEN_OR_FAIL(key, open, KEY_QUERY_VALUE);
    if (index >= open.node->values.size()) return err(ERROR_NO_MORE_ITEMS);
    const Value& v = open.node->values[index];
    // Gives only the type and the name here; value data is not returned.
    if (type) *type = v.type;
    return nameOut(v.name, name, nameLength);
}

#undef REG_OPEN_OR_FAIL

// Test hook: walks from any resolvable handle and replaces the target's rights wholesale with the
// mask that RegOpenKeyExW and RegCreateKeyExW test against.
LONG registrySetAccess(HKEY key, LPCWSTR subKey, REGSAM allowed) {
    auto& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    Open open;
    if (!s.resolve(key, open)) return err(ERROR_INVALID_HANDLE);
    auto target = walk(open.node, subKey);
    if (!target) return err(ERROR_FILE_NOT_FOUND);
    target->allowed = allowed;
    return 0;
}

// Appends straight to the children with no length limit and no duplicate check, so two children
// can share a name.
LONG registryAddUncheckedKey(HKEY key, LPCWSTR name) {
    auto& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    Open open;
    if (!s.resolve(key, open)) return err(ERROR_INVALID_HANDLE);
    auto made = std::make_shared<Node>();
    made->name = name ? name : u"";
    open.node->children.push_back(made);
    return 0;
}

// Every handle made before this becomes invalid.
void registryReset() {
    auto& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    s.reset();
}

// Reads only FORMAT_MESSAGE_FROM_SYSTEM from flags, and size counts UTF-16 units including the
// NUL.
DWORD FormatMessageW(DWORD flags, const void*, DWORD messageId, DWORD, LPWSTR buffer, DWORD size, void*) {
    static const std::map<DWORD, const char16_t*> texts = {
        {0, u"The operation completed successfully."},
        {1, u"Incorrect function."},
        {2, u"The system cannot find the file specified."},
        {3, u"The system cannot find the path specified."},
        {5, u"Access is denied."},
        {6, u"The handle is invalid."},
        {8, u"Not enough memory resources are available to process this command."},
        {87, u"The parameter is incorrect."},
        {122, u"The data area passed to a system call is too small."},
        {234, u"More data is available."},
        {259, u"No more data is available."},
        {1009, u"The configuration registry database is corrupt."},
        {1010, u"The configuration registry key is invalid."},
        {1011, u"The configuration registry key could not be opened."},
        {1012, u"The configuration registry key could not be read."},
        {1013, u"The configuration registry key could not be written."},
        {1018, u"Illegal operation attempted on a registry key that has been marked for deletion."},
    };
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto it = texts.find(messageId);
    if (it == texts.end()) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    std::u16string text = std::u16string(it->second) + u"\r\n";
    // Example: code 5 gives "Access is denied." plus "\r\n", which is 19 units, so size must be at
    // least 20 and 19 is returned.
    if (text.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
}

}  // namespace platform::winapi
