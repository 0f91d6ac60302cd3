// ky::Json values, accessors and the object member map. Reading and writing
// text live in JsonReader.cpp and JsonWriter.cpp.
#include "ky/Json.h"

#include "ky/JsonData.h"
#include "ky/JsonText.h"
#include "ky/Log.h"
#include "ky/Fatal.h"
#include "ky/StringRange.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>

namespace ky {

namespace {

// The result borrows the range's bytes, so it must not be kept past the call that received the
// range.
std::string_view view(const StringRange& r)
{
    return std::string_view(r.begin(), r.size());
}

void logMisuse(const char* what, Json::Type type)
{
    LogPrinter(LOG_Error).stream() << what << type << ", ignoring.";
}

// Reached when type_ holds a value outside the enum: each switch below returns for every named
// type and then falls through to here. Being noreturn, it lets those functions end without a
// return value.
[[noreturn]] void badType()
{
    fatal("unexpected type for Json value");
}

// These casts are unchecked. The caller must have tested type_ first, since for a null, boolean or
// number the payload word is not a pointer at all.
JsonArrayData* arrayData(JsonData* d) { return static_cast<JsonArrayData*>(d); }
JsonObjectData* objectData(JsonData* d) { return static_cast<JsonObjectData*>(d); }
JsonStringData* stringData(JsonData* d) { return static_cast<JsonStringData*>(d); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and assignment

Json::Json(Type type, JsonData* data) noexcept : type_(type)
{
    payload_.data = data;
    data->addRef();
}

Json::Json(const StringRange& text) : Json(TYPE_String, JsonStringData::make(view(text))) {}

Json::Json(const char* text) : Json(StringRange(text)) {}

Json::Json(const std::string& text) : Json(TYPE_String, JsonStringData::make(text)) {}

Json::Json(std::string&& text) : Json(TYPE_String, JsonStringData::make(text)) {}

Json::Json(const Json& other) noexcept : type_(other.type_), payload_(other.payload_)
{
    // This test relies on the enum order: the types with a counted payload start at TYPE_String,
    // and everything below it keeps its value in the payload word itself. A new type has to go on
    // the proper side of that line.
    if (type_ >= TYPE_String)
        payload_.data->addRef();
}

Json& Json::operator=(const Json& other) noexcept
{
    // Take the new reference first: other may live inside our own payload.
    if (other.type_ >= TYPE_String)
        other.payload_.data->addRef();
    // The old payload is remembered and released last, because the release may destroy the
    // container that other sits in; by then both of its fields have been read. On self-assignment
    // the extra reference and the release cancel out.
    Type oldType = type_;
    auto oldPayload = payload_;
    type_ = other.type_;
    payload_ = other.payload_;
    if (oldType >= TYPE_String)
        oldPayload.data->release();
    return *this;
}

Json& Json::operator=(Json&& other) noexcept
{
    // Without this test a self-move would set the value's own type to null below and then release
    // its payload, losing the value.
    if (this == &other)
        return *this;
    Type oldType = type_;
    auto oldPayload = payload_;
    type_ = other.type_;
    payload_ = other.payload_;
    // other gives up its payload before the release below. If that release destroys the container
    // holding other, its destructor then finds a null and does not drop the reference that has
    // just moved here.
    other.type_ = TYPE_Null;
    if (oldType >= TYPE_String)
        oldPayload.data->release();
    return *this;
}

Json::~Json()
{
    if (type_ >= TYPE_String)
        payload_.data->release();
}

Json Json::makeArray(uint64_t count)
{
    // count serves twice: first as the room reserved behind the payload object, where the sequence
    // is still empty, then as the size that fills that room. An array that later grows past count
    // moves its elements elsewhere.
    Json result = JsonArrayData::makeValue(count);
    arrayData(result.payload_.data)->elements.resize(count);
    return result;
}

Json Json::makeObject()
{
    return JsonObjectData::makeValue(0);
}

Json Json::asArray(const Json& value)
{
    // An array comes back sharing its payload, so a push_back on the result also shows in value.
    // In the other cases the result is a fresh array that can be changed freely.
    if (value.type_ == TYPE_Array)
        return value;
    Json result = makeArray();
    if (value.type_ != TYPE_Null)
        arrayData(result.payload_.data)->elements.push_back(value);
    return result;
}

// ---------------------------------------------------------------------------
// Reading accessors

bool Json::toBool(bool def) const
{
    switch (type_) {
    case TYPE_Null: return def;
    case TYPE_Boolean: return payload_.boolean;
    case TYPE_Number: return payload_.number != 0;  // NaN is true
    // Only emptiness counts, so the texts "false" and "0" both give true.
    case TYPE_String: return !stringData(payload_.data)->text().empty();
    case TYPE_Array: return !arrayData(payload_.data)->elements.empty();
    case TYPE_Object: return objectData(payload_.data)->size() != 0;
    }
    badType();
}

double Json::toNumber(double def) const
{
    switch (type_) {
    case TYPE_Null: return def;
    case TYPE_Boolean: return payload_.boolean ? 1.0 : 0.0;
    case TYPE_Number: return payload_.number;
    case TYPE_String: {
        double value;
        // Text that does not parse gives def rather than 0. value has no initial value and is read
        // only when the parse succeeds.
        return json_text::parseWholeNumber(stringData(payload_.data)->text(), value) ? value : def;
    }
    case TYPE_Array:
    case TYPE_Object: return def;
    }
    badType();
}

std::string Json::toString(const char* def) const
{
    switch (type_) {
    // def stands in for a null value only, and may itself be a null pointer, which gives an empty
    // string.
    case TYPE_Null: return def ? std::string(def) : std::string();
    case TYPE_Boolean: return payload_.boolean ? "true" : "false";
    case TYPE_String: return std::string(stringData(payload_.data)->text());
    // These types share the compact writer, whereas a string above is returned as its bare text.
    case TYPE_Number:
    case TYPE_Array:
    case TYPE_Object: {
        std::string text;
        json_text::writeCompact(*this, text);
        return text;
    }
    }
    badType();
}

uint64_t Json::size() const
{
    return type_ == TYPE_Array ? arrayData(payload_.data)->elements.size() : 0;
}

Json Json::at(uint64_t index, const Json& def) const
{
    if (type_ != TYPE_Array)
        return def;
    const auto& elements = arrayData(payload_.data)->elements;
    // The element is returned as a copy that shares its payload: a push_back on a returned array
    // changes the stored one, while assigning to the result leaves this array alone.
    return index < elements.size() ? elements[index] : def;
}

bool Json::has(const StringRange& key) const
{
    return type_ == TYPE_Object && objectData(payload_.data)->find(view(key)) != nullptr;
}

Json Json::get(const StringRange& key, const Json& def) const
{
    if (type_ != TYPE_Object)
        return def;
    const Json* found = static_cast<const JsonObjectData*>(payload_.data)->find(view(key));
    // def answers for an absent key. A member that is present with a null value returns that null
    // instead.
    return found ? *found : def;
}

Json::ObjectIterator Json::object_begin() const
{
    if (type_ != TYPE_Object) {
        logMisuse("Attempted Json::object_begin()-ing on a non-object JSON object of type ", type_);
        return nullptr;
    }
    // The iterators point straight into the member storage, so adding or removing a member during
    // a walk can leave them dangling. For a non-object, both ends are null and a loop over them
    // runs zero times.
    return objectData(payload_.data)->members().data();
}

Json::ObjectIterator Json::object_end() const
{
    if (type_ != TYPE_Object) {
        logMisuse("Attempted Json::object_end()-ing on a non-object JSON object of type ", type_);
        return nullptr;
    }
    const auto& members = objectData(payload_.data)->members();
    return members.data() + members.size();
}

// ---------------------------------------------------------------------------
// Changing accessors

void Json::push_back(const Json& value)
{
    if (type_ != TYPE_Array) {
        logMisuse("Attempted Json::push_back()-ing an element on a non-array JSON object of type ", type_);
        return;
    }
    arrayData(payload_.data)->elements.push_back(value);
}

void Json::set(uint64_t index, const Json& value)
{
    if (type_ != TYPE_Array) {
        logMisuse("Attempted Json::set()-ing an element on a non-array JSON object of type ", type_);
        return;
    }
    auto& elements = arrayData(payload_.data)->elements;
    // index + 1 must not wrap: an index no array could reach fails like any
    // allocation that cannot be made.
    if (index >= SIZE_MAX / sizeof(Json) / 2)
        throw std::length_error("Json array index too large");
    // Setting index 5 in an array of two elements grows it to six: 2, 3 and 4 become null and 5
    // takes the value.
    if (index >= elements.size()) {
        // value may be an element of this very array: keep it alive across
        // the reallocation.
        Json keep = value;
        elements.resize(index + 1);
        elements[index] = std::move(keep);
        return;
    }
    elements[index] = value;
}

void Json::set(const StringRange& key, const Json& value)
{
    if (type_ != TYPE_Object) {
        logMisuse("Attempted Json::set()-ing a key on a non-object JSON object of type ", type_);
        return;
    }
    auto* d = objectData(payload_.data);
    if (value.type_ == TYPE_Null)
        d->erase(view(key));
    else
        d->put(view(key), value);
}

void Json::apply(const Json& other)
{
    if (type_ != TYPE_Object) {
        logMisuse("Attempted Json::apply()-ing on a non-object JSON object of type ", type_);
        return;
    }
    if (other.type_ != TYPE_Object) {
        logMisuse("Attempted Json::apply()-ing using a non-object JSON object of type ", other.type_);
        return;
    }
    // Applying an object to itself changes nothing, and would walk the
    // members while replacing them.
    if (other.payload_.data == payload_.data)
        return;
    auto* d = objectData(payload_.data);
    // This goes to put directly, so a null member of other is stored here as a null. It does not
    // remove the key, as set with a null value would.
    for (const Member& m : objectData(other.payload_.data)->members())
        d->put(m.first, m.second);
}

// ---------------------------------------------------------------------------
// Printing

std::ostream& operator<<(std::ostream& out, Json::Type type)
{
    // Indexed by the enum value, so the order must match Json::Type, and a new type needs an entry
    // here as well as a new upper bound below. A number outside the range, such as 7, prints as
    // Json::Type(7).
    static const char* const kNames[] = {"TYPE_Null",   "TYPE_Boolean", "TYPE_Number",
                                         "TYPE_String", "TYPE_Array",   "TYPE_Object"};
    if (type >= 0 && type <= Json::TYPE_Object)
        return out << kNames[type];
    return out << "Json::Type(" << static_cast<int32_t>(type) << ")";
}

std::ostream& operator<<(std::ostream& out, const Json& value)
{
    value.write(out, -1, 0);
    return out;
}

// ---------------------------------------------------------------------------
// JsonStringData

JsonStringData* JsonStringData::make(std::string_view text, JsonArena* arena)
{
    // The limit keeps the size sum below from wrapping round to a small allocation.
    if (text.size() > SIZE_MAX / 2)
        throw std::length_error("Json string too large");
    void* memory = JsonArena::allocateIn(arena, sizeof(JsonStringData) + text.size());
    auto* d = new (memory) JsonStringData(text.size());
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    // No terminator is written after the text, so readers have to go by the stored length.
    if (!text.empty())
        std::memcpy(reinterpret_cast<char*>(d + 1), text.data(), text.size());
    return d;
}

// ---------------------------------------------------------------------------
// Containers with trailing storage

namespace {

// One allocation holding a payload object followed by room for n items.
template <class Data, class Item>
void* allocateWithRoom(size_t n, JsonArena* arena)
{
    static_assert(sizeof(Data) % alignof(Item) == 0, "trailing items must stay aligned");
    static_assert(alignof(Data) <= 8 && alignof(Item) <= 8, "payload room is 8-aligned");
    // Dividing the limit instead of multiplying n means the check itself cannot overflow, and the
    // size computed after it cannot either.
    if (n > (SIZE_MAX / 2 - sizeof(Data)) / sizeof(Item))
        throw std::length_error("Json container too large");
    return JsonArena::allocateIn(arena, sizeof(Data) + n * sizeof(Item));
}

}  // namespace

// The items start right behind this object, so it may only be constructed in memory that
// allocateWithRoom sized for the same capacity. With capacity 0 there is no trailing room and the
// sequence is given null.
JsonArrayData::JsonArrayData(size_t inlineCapacity)
    : elements(inlineCapacity ? reinterpret_cast<Json*>(this + 1) : nullptr, inlineCapacity)
{
}

Json JsonArrayData::makeValue(size_t inlineCapacity, JsonArena* arena)
{
    void* memory = allocateWithRoom<JsonArrayData, Json>(inlineCapacity, arena);
    return Json(Json::TYPE_Array, new (memory) JsonArrayData(inlineCapacity));
}

JsonObjectData::JsonObjectData(size_t inlineCapacity)
    : members_(inlineCapacity ? reinterpret_cast<Json::Member*>(this + 1) : nullptr, inlineCapacity)
{
}

Json JsonObjectData::makeValue(size_t inlineCapacity, JsonArena* arena)
{
    void* memory = allocateWithRoom<JsonObjectData, Json::Member>(inlineCapacity, arena);
    return Json(Json::TYPE_Object, new (memory) JsonObjectData(inlineCapacity));
}

// ---------------------------------------------------------------------------
// JsonObjectData

uint32_t JsonObjectData::hashKey(std::string_view key)
{
    size_t h = std::hash<std::string_view>()(key);
    // Mixes the upper half into the lower before cutting to 32 bits, so that both halves count:
    // 0x0000000500000003 gives 3 ^ 5 = 6.
    return static_cast<uint32_t>(h ^ (h >> 32));
}

long JsonObjectData::findPos(std::string_view key, uint32_t hash) const
{
    // Without an index the members are scanned in order and hash is ignored, which is why callers
    // pass 0 in that case.
    if (index_.empty()) {
        for (size_t i = 0; i < members_.size(); ++i) {
            const std::string& k = members_[i].first;
            if (k.size() == key.size() && std::string_view(k) == key)
                return static_cast<long>(i);
        }
        return -1;
    }
    // The table size is a power of two, so the mask replaces a modulo. pos1 is the member's
    // position plus one, leaving 0 to mark a free slot. At least half the slots stay free, so a
    // search for an absent key does reach one and the loop ends.
    size_t mask = index_.size() - 1;
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
        const Slot& slot = index_[s];
        if (slot.pos1 == 0)
            return -1;
        if (slot.hash == hash && std::string_view(members_[slot.pos1 - 1].first) == key)
            return static_cast<long>(slot.pos1 - 1);
    }
}

// The key must not be indexed yet and a slot must be free, as neither is checked. With 16 slots,
// hash 0x2F starts at slot 15 and, if that is taken, goes on at slot 0.
void JsonObjectData::indexInsert(uint32_t hash, uint32_t pos)
{
    size_t mask = index_.size() - 1;
    size_t s = hash & mask;
    while (index_[s].pos1 != 0)
        s = (s + 1) & mask;
    index_[s] = Slot{hash, pos + 1};
}

void JsonObjectData::rebuildIndex()
{
    // Picks the smallest power of two, from 16 up, that is at least twice the member count: 20
    // members need 40, so 64 slots. Old entries are wiped first, so this also corrects positions
    // that an erase has changed.
    size_t want = 16;
    while (want < members_.size() * 2)
        want *= 2;
    index_.assign(want, Slot{0, 0});
    for (size_t i = 0; i < members_.size(); ++i)
        indexInsert(hashKey(members_[i].first), static_cast<uint32_t>(i));
}

const Json* JsonObjectData::find(std::string_view key) const
{
    long pos = findPos(key, index_.empty() ? 0 : hashKey(key));
    // The pointer reaches into the member storage and holds only until a member is added or
    // removed.
    return pos < 0 ? nullptr : &members_[pos].second;
}

Json* JsonObjectData::find(std::string_view key)
{
    long pos = findPos(key, index_.empty() ? 0 : hashKey(key));
    return pos < 0 ? nullptr : &members_[pos].second;
}

void JsonObjectData::put(std::string_view key, const Json& value)
{
    uint32_t hash = index_.empty() ? 0 : hashKey(key);
    long pos = findPos(key, hash);
    if (pos >= 0) {
        members_[pos].second = value;
        return;
    }
    // Copy value before the vector may reallocate: it may be one of our members.
    Json keep = value;
    members_.emplace_back(std::string(key), std::move(keep));
    // A new member goes into the existing index while the table stays at most half full: 64 slots
    // take 32 members, and the 33rd causes a rebuild to 128. The first index is built once the
    // count passes kLinearMembers. hash may be 0 from the scan case, but it is used only where an
    // index already existed.
    if (!index_.empty() && members_.size() * 2 <= index_.size())
        indexInsert(hash, static_cast<uint32_t>(members_.size() - 1));
    else if (members_.size() > kLinearMembers)
        rebuildIndex();
}

void JsonObjectData::put(std::string&& key, Json&& value)
{
    // key is hashed and searched through a view of its bytes, so it may be moved from only after
    // the search. When the key already exists, the stored one stays and just the value is moved
    // in.
    uint32_t hash = index_.empty() ? 0 : hashKey(key);
    long pos = findPos(key, hash);
    if (pos >= 0) {
        members_[pos].second = std::move(value);
        return;
    }
    members_.emplace_back(std::move(key), std::move(value));
    if (!index_.empty() && members_.size() * 2 <= index_.size())
        indexInsert(hash, static_cast<uint32_t>(members_.size() - 1));
    else if (members_.size() > kLinearMembers)
        rebuildIndex();
}

bool JsonObjectData::erase(std::string_view key)
{
    uint32_t hash = index_.empty() ? 0 : hashKey(key);
    long pos = findPos(key, hash);
    if (pos < 0)
        return false;
    size_t last = members_.size() - 1;
    // The removed value is released only after the map is consistent again:
    // its destruction may run arbitrary payload releases but never touches us.
    Json removed = std::move(members_[pos].second);
    // The last member fills the gap, so nothing else shifts, but the order changes: removing b
    // from a, b, c, d leaves a, d, c. When the removed member is the last one, the test avoids
    // moving it onto itself.
    if (static_cast<size_t>(pos) != last)
        members_[pos] = std::move(members_[last]);
    members_.pop_back();
    // Emptying one slot would not do: it could cut the probe path to keys stored beyond it, and
    // the moved member's recorded position is out of date. The index is therefore rebuilt, at a
    // cost that grows with the member count, or dropped when a scan is enough again.
    if (!index_.empty()) {
        if (members_.size() <= kLinearMembers)
            index_.clear();
        else
            rebuildIndex();
    }
    return true;
}

}  // namespace ky
