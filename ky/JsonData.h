// The shared payloads behind ky::Json strings, arrays and objects. Most code
// needs only ky/Json.h; this header is for code that walks payloads directly.
//
// Memory: a payload made by the reader is carved from its document's arena,
// any other from the heap; both carry a header word that says which, so a
// payload is freed the same way wherever it lives, by whichever thread drops
// its last reference. ky/JsonArena.h says who keeps arena memory alive (each
// block counts its live payloads: a value kept after its document stays
// valid).
#pragma once

#include "ky/Counted.h"
#include "ky/Json.h"
#include "ky/JsonArena.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ky {

// Payloads keep Counted's default destroy (delete) and add no virtuals; the
// delete frees the room where it was taken (JsonArena::deallocate).
class JsonData : public Counted {
public:
    static void operator delete(void* p) noexcept { JsonArena::deallocate(p); }
};

// The growable array of array elements and object members. Its first block
// may be storage that follows its owner in the owner's own allocation (the
// reader sizes containers exactly, so most never allocate again); growing
// past it moves the contents to the heap, doubling.
template <class T>
class JsonSeq {
public:
    JsonSeq() = default;
    JsonSeq(T* inlineStorage, size_t inlineCapacity)
        : data_(inlineStorage), capacity_(inlineCapacity), inline_(inlineStorage)
    {
    }
    JsonSeq(const JsonSeq&) = delete;
    JsonSeq& operator=(const JsonSeq&) = delete;
    ~JsonSeq()
    {
        clear();
        if (data_ != inline_)
            ::operator delete(data_);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

    void reserve(size_t n)
    {
        if (n > capacity_)
            grow(n);
    }

    // The argument may be an element of this sequence: it is copied before
    // the storage can move.
    void push_back(const T& value) { emplace_back(value); }
    void push_back(T&& value) { emplace_back(std::move(value)); }
    template <class... Args>
    T& emplace_back(Args&&... args)
    {
        if (size_ == capacity_) {
            T made(std::forward<Args>(args)...);
            grow(size_ + 1);
            return *new (data_ + size_++) T(std::move(made));
        }
        return *new (data_ + size_++) T(std::forward<Args>(args)...);
    }
    void pop_back() { data_[--size_].~T(); }

    void resize(size_t n)
    {
        while (size_ > n)
            pop_back();
        reserve(n);
        while (size_ < n)
            new (data_ + size_++) T();
    }
    void clear()
    {
        while (size_ > 0)
            pop_back();
    }

private:
    void grow(size_t need)
    {
        if (need > SIZE_MAX / sizeof(T) / 2)
            throw std::length_error("Json container too large");
        size_t cap = capacity_ * 2 > need ? capacity_ * 2 : need;
        if (cap < 4)
            cap = 4;
        T* fresh = static_cast<T*>(::operator new(cap * sizeof(T)));
        for (size_t i = 0; i < size_; ++i) {
            new (fresh + i) T(std::move(data_[i]));
            data_[i].~T();
        }
        if (data_ != inline_)
            ::operator delete(data_);
        data_ = fresh;
        capacity_ = cap;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    T* inline_ = nullptr;  // the owner's trailing storage, or null
};

// The bytes follow the object in the same allocation: one allocation per
// string value, however long.
class JsonStringData : public JsonData {
public:
    // arena null: on the heap.
    static JsonStringData* make(std::string_view text, JsonArena* arena = nullptr);
    static Json makeValue(std::string_view text, JsonArena* arena) { return Json(Json::TYPE_String, make(text, arena)); }

    // UTF-8 by convention; nothing checks it.
    std::string_view text() const { return std::string_view(reinterpret_cast<const char*>(this + 1), length); }

private:
    explicit JsonStringData(size_t n) : length(n) {}
    size_t length;
};

class JsonArrayData : public JsonData {
public:
    // An empty array with room for inlineCapacity elements in its own
    // allocation, carved from arena unless it is null.
    static Json makeValue(size_t inlineCapacity, JsonArena* arena = nullptr);

    JsonSeq<Json> elements;

private:
    explicit JsonArrayData(size_t inlineCapacity);
};

// A hash map from key to value with unique keys. Members sit in one vector in
// insertion order; removing a member moves the last one into its place.
// Small objects (the common case in specs) are searched linearly; from
// kLinearMembers + 1 members on an open-addressing index of member positions
// is kept beside the vector.
class JsonObjectData : public JsonData {
public:
    static constexpr size_t kLinearMembers = 16;

    // An empty object with room for inlineCapacity members in its own
    // allocation, carved from arena unless it is null.
    static Json makeValue(size_t inlineCapacity, JsonArena* arena = nullptr);

    const JsonSeq<Json::Member>& members() const { return members_; }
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
    explicit JsonObjectData(size_t inlineCapacity);

    JsonSeq<Json::Member> members_;
    std::vector<Slot> index_;  // empty, or a power-of-two table at most half full
};

}  // namespace ky
