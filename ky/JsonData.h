// The shared payloads behind ky::Json strings, arrays and objects. Most code
// needs only ky/Json.h; this header is for code that walks payloads directly.
#pragma once

#include "ky/Counted.h"
#include "ky/Json.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ky {

// Payloads keep Counted's default destroy (delete) and add no virtuals.
class JsonData : public Counted {};

// The bytes follow the object in the same allocation: one allocation per
// string value, however long.
class JsonStringData : public JsonData {
public:
    static JsonStringData* make(std::string_view text);

    // UTF-8 by convention; nothing checks it.
    std::string_view text() const { return std::string_view(reinterpret_cast<const char*>(this + 1), length); }

    // Pairs with make(): the default destroy deletes through this.
    static void operator delete(void* p) { ::operator delete(p); }

private:
    explicit JsonStringData(size_t n) : length(n) {}
    size_t length;
};

class JsonArrayData : public JsonData {
public:
    std::vector<Json> elements;
};

// A hash map from key to value with unique keys. Members sit in one vector in
// insertion order; removing a member moves the last one into its place.
// Small objects (the common case in specs) are searched linearly; from
// kLinearMembers + 1 members on an open-addressing index of member positions
// is kept beside the vector.
class JsonObjectData : public JsonData {
public:
    static constexpr size_t kLinearMembers = 8;

    const std::vector<Json::Member>& members() const { return members_; }
    size_t size() const { return members_.size(); }
    void reserve(size_t n) { members_.reserve(n); }

    Json* find(std::string_view key);
    const Json* find(std::string_view key) const;
    // Adds the member or replaces the value of an existing one.
    void put(std::string_view key, const Json& value);
    void put(std::string&& key, Json&& value);
    // Returns false when there was no such member.
    bool erase(std::string_view key);

private:
    struct Slot {
        uint32_t hash;
        uint32_t pos1;  // member position + 1; 0 marks an empty slot
    };

    long findPos(std::string_view key, uint32_t hash) const;  // -1 when absent
    void indexInsert(uint32_t hash, uint32_t pos);
    void rebuildIndex();
    static uint32_t hashKey(std::string_view key);

    std::vector<Json::Member> members_;
    std::vector<Slot> index_;  // empty, or a power-of-two table at most half full
};

}  // namespace ky
