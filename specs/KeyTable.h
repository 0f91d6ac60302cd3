// The key tables that spec parses are written as, and the readings of one
// JSON member they apply. Internal to the specs library.
//
// Readings (an absent member includes one whose value is null):
//   number   the member as a number, the field's value when absent or not
//            numeric; stored as a float within the key's content range
//            (ky/ContentRanges.h), as are the other float readings
//   degrees  a number in degrees stored in radians (times 0.017453292, the
//            single-precision value of pi/180); absent keeps the field
//   zero     a number whose default is 0 rather than the field's value
//   flag     absent keeps the field; numbers are true when not 0, texts,
//            arrays and objects when not empty
//   text     absent keeps the field; booleans "true"/"false", numbers,
//            arrays and objects their compact JSON text
//   nullText a text whose default is the four letters "null"
//   custom   a function of the record, the whole spec object and the parse's
//            context, for keys with readings of their own
//   member   (a row of just a key and a member) the reading follows the
//            member's type: a float as a number, an int32_t truncated (see
//            toInt32), a bool as a flag, a string as a text; every one keeps
//            the field when absent or not convertible
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

#include "ky/ContentRanges.h"
#include "ky/Json.h"
#include "ky/Ref.h"
#include "ky/StringRange.h"

namespace vorl {
class ChangeWatcher;
class SpecLib;
}  // namespace vorl

namespace key_table {

constexpr float kRadiansPerDegree = 0.017453292f;

struct Context {
    ky::StringRange name;
    vorl::SpecLib* lib = nullptr;
    ky::RefNoCount<vorl::ChangeWatcher> watcher;
};

enum class Reading { Number, Degrees, Zero, Flag, Text, NullText, Custom, Member };

template <class T>
struct Field {
    using Custom = void (*)(T& spec, const ky::Json& json, const Context& context);

    const char* key;
    std::variant<float T::*, int32_t T::*, bool T::*, std::string T::*, Custom> member;
    Reading reading = Reading::Member;
};

template <class T>
constexpr Field<T> number(const char* key, float T::*m) { return {key, m, Reading::Number}; }
template <class T>
constexpr Field<T> degrees(const char* key, float T::*m) { return {key, m, Reading::Degrees}; }
template <class T>
constexpr Field<T> zero(const char* key, float T::*m) { return {key, m, Reading::Zero}; }
template <class T>
constexpr Field<T> flag(const char* key, bool T::*m) { return {key, m, Reading::Flag}; }
template <class T>
constexpr Field<T> text(const char* key, std::string T::*m) { return {key, m, Reading::Text}; }
template <class T>
constexpr Field<T> nullText(const char* key, std::string T::*m) { return {key, m, Reading::NullText}; }
template <class T>
constexpr Field<T> custom(const char* key, typename Field<T>::Custom f) { return {key, f, Reading::Custom}; }

// A number truncated toward zero into 32 signed bits; values outside them
// (and NaN) keep `current` rather than convert with undefined behaviour.
int32_t truncatedInt(double value, int32_t current);
// The member as such a number; `def` when it is no number or out of range
// (spec files come from mods).
int32_t toInt32(const ky::Json& value, int32_t def);

// Throws std::runtime_error(typeName + "::parse received non-object Json").
void requireObject(const ky::Json& json, const char* typeName);

template <class T>
void readField(T& spec, const ky::Json& json, const Field<T>& f, const Context& context)
{
    if (f.reading == Reading::Custom) {
        std::get<typename Field<T>::Custom>(f.member)(spec, json, context);
        return;
    }
    ky::Json value = json.get(f.key);
    switch (f.reading) {
    case Reading::Number: {
        float& v = spec.*std::get<float T::*>(f.member);
        double d;
        if (ky::contentNumber(value, d))
            v = ky::contentFloat(f.key, d, v);
        break;
    }
    case Reading::Degrees: {
        float& v = spec.*std::get<float T::*>(f.member);
        double d;
        if (ky::contentNumber(value, d))
            v = ky::contentFloat(f.key, d, v / kRadiansPerDegree) * kRadiansPerDegree;
        else if (!value.isNull())
            v = (v / kRadiansPerDegree) * kRadiansPerDegree;
        break;
    }
    case Reading::Zero: {
        double d;
        spec.*std::get<float T::*>(f.member) = ky::contentNumber(value, d) ? ky::contentFloat(f.key, d, 0.0f) : 0.0f;
        break;
    }
    case Reading::Flag: {
        bool& v = spec.*std::get<bool T::*>(f.member);
        v = value.toBool(v);
        break;
    }
    case Reading::Text: {
        std::string& v = spec.*std::get<std::string T::*>(f.member);
        if (!value.isNull())
            v = value.toString();
        break;
    }
    case Reading::NullText: spec.*std::get<std::string T::*>(f.member) = value.toString("null"); break;
    case Reading::Custom: break;
    case Reading::Member:
        std::visit(
            [&](auto member) {
                if constexpr (!std::is_same_v<decltype(member), typename Field<T>::Custom>) {
                    auto& field = spec.*member;
                    using M = std::remove_reference_t<decltype(field)>;
                    double d;
                    if constexpr (std::is_same_v<M, float>) {
                        if (ky::contentNumber(value, d))
                            field = ky::contentFloat(f.key, d, field);
                    } else if constexpr (std::is_same_v<M, int32_t>)
                        field = toInt32(value, field);
                    else if constexpr (std::is_same_v<M, bool>)
                        field = value.toBool(field);
                    else
                        field = value.toString(field.c_str());
                }
            },
            f.member);
        break;
    }
}

// Reads the table's keys in its order.
template <class T>
void readFields(T& spec, const ky::Json& json, std::type_identity_t<std::span<const Field<T>>> fields,
                const Context& context = {})
{
    for (const Field<T>& f : fields)
        readField(spec, json, f, context);
}

}  // namespace key_table
