// ky::Json: the one JSON value type of both programs.
//
// A value is 16 bytes: its type and one word of payload (a bool, a double, or
// a pointer to a reference-counted JsonData). Copies share the payload: no
// text, element or member is copied, and there is no copy-on-write, so a
// push_back or set through one copy is seen through every copy.
//
// Reading accessors never fail: a wrong type gives the default the caller
// passes. Changing accessors on the wrong type log one ERROR line and leave
// the value unchanged. Only the reader throws (std::runtime_error).
//
// Text format: one value per document, "//" line comments anywhere white
// space may stand, doubles written with 17 significant digits so that every
// finite double reads back exactly. Nesting of arrays and objects is capped
// at Json::kMaxReadDepth levels on reading so hostile input cannot exhaust
// the stack.
//
// Threads: payload counts are atomic, so copies may be made and dropped on
// any thread; a payload must not be changed while another thread uses it.
//
// Memory: the reader carves a document's payloads from an arena of its own
// (ky/JsonArena.h) whose blocks count their live payloads, so a value kept
// after its document is gone stays valid, on any thread.
#pragma once

#include "ky/StringRange.h"  // keys and texts: every caller passes them

#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>
#include <utility>

namespace ky {

class JsonData;
template <class T> struct Vec3;
template <class T> struct Vec4;
template <class T> struct Quat;
struct Color;
struct AABB;
struct Mat4;

class Json {
public:
    // Values and names are part of the text format of logs ("TYPE_Number").
    enum Type : int32_t {
        TYPE_Null = 0,
        TYPE_Boolean = 1,
        TYPE_Number = 2,
        TYPE_String = 3,
        TYPE_Array = 4,
        TYPE_Object = 5,
    };

    using Member = std::pair<std::string, Json>;
    // Iterates an object's members (key in first, value in second). Order is
    // insertion order until a member is removed; nothing may rely on it.
    using ObjectIterator = const Member*;

    static constexpr int kMaxReadDepth = 256;  // nested arrays/objects the reader accepts

    Json() noexcept : type_(TYPE_Null) { payload_.number = 0; }
    Json(bool value) noexcept : type_(TYPE_Boolean) { payload_.number = 0; payload_.boolean = value; }
    Json(double value) noexcept : type_(TYPE_Number) { payload_.number = value; }
    // Integers are numbers; without this an int would be ambiguous between
    // bool and double.
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    Json(T value) noexcept : Json(static_cast<double>(value)) {}
    Json(const StringRange& text);  // copies the bytes
    // A string literal would otherwise convert to bool, not to a string.
    Json(const char* text);
    Json(const std::string& text);
    Json(std::string&& text);
    // Math values as arrays of numbers (readers in ky/JsonMath.h): [x, y, z];
    // four components in storage order; [min x, y, z, max x, y, z]; a matrix
    // row by row, 3 rows when its last row is 0, 0, 0, 1, else 4.
    Json(const Vec3<float>& v);
    Json(const Vec4<float>& v);
    Json(const Quat<float>& q);
    Json(const Color& c);
    Json(const AABB& box);
    Json(const Mat4& m);

    Json(const Json& other) noexcept;
    Json(Json&& other) noexcept : type_(other.type_), payload_(other.payload_) { other.type_ = TYPE_Null; }
    Json& operator=(const Json& other) noexcept;
    Json& operator=(Json&& other) noexcept;
    ~Json();

    static Json makeArray(uint64_t count = 0);  // count null elements
    static Json makeObject();
    // value itself when it is an array, a new empty array for null, else a
    // new array holding value.
    static Json asArray(const Json& value);

    Type type() const { return type_; }
    bool isNull() const { return type_ == TYPE_Null; }

    bool toBool(bool def = false) const;
    double toNumber(double def = 0.0) const;
    std::string toString(const char* def = "") const;

    uint64_t size() const;  // element count of an array; 0 for every other type
    Json at(uint64_t index, const Json& def = Json()) const;
    bool has(const StringRange& key) const;
    Json get(const StringRange& key, const Json& def = Json()) const;
    ObjectIterator object_begin() const;
    ObjectIterator object_end() const;

    void push_back(const Json& value);
    void set(uint64_t index, const Json& value);       // grows the array with nulls
    void set(const StringRange& key, const Json& value);  // a null value removes the member
    // Lays every member of the object `other` over this object: added when
    // absent, replaced when present. Values are shared, not copied, and
    // nested objects are replaced whole, not merged. Either side not an
    // object logs one ERROR line and changes nothing.
    void apply(const Json& other);

    // indent -1: compact; 0 or more: that many spaces per step. level is the
    // column the value starts at (0 for a whole document).
    void write(std::ostream& out, int indent = -1, int level = 0) const;
    // Reads one value; bytes after it stay in the stream.
    static Json read(std::istream& in);
    // Reads the first value of text; anything after it is ignored.
    static Json parse(const StringRange& text);

    // The shared payload of a string, array or object; null otherwise.
    JsonData* data() const { return type_ >= TYPE_String ? payload_.data : nullptr; }

private:
    friend class JsonArrayData;
    friend class JsonObjectData;
    friend class JsonStringData;
    Json(Type type, JsonData* data) noexcept;  // takes one reference on data

    Type type_;
    union {
        bool boolean;
        double number;
        JsonData* data;
    } payload_;
};

static_assert(sizeof(Json) == 16);

std::ostream& operator<<(std::ostream& out, Json::Type type);
std::ostream& operator<<(std::ostream& out, const Json& value);  // compact text

}  // namespace ky
