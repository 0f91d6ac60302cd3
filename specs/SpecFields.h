// The table form of a spec reader: one row per key, naming the member it
// fills and so its reading (number, integer, truth value or text). Every key
// is read with the member's current value as its default, so a missing key,
// null or a value that does not convert keeps the create default. Used by the
// readers of this folder only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "ky/Json.h"

namespace spec_fields {

// The number of `value` truncated toward zero; `def` when it is no number,
// NaN or outside 32 bits (spec files come from mods, and converting an
// out-of-range double is undefined behaviour), as key_table::truncatedInt.
int32_t toInt32(const ky::Json& value, int32_t def);

// Throws std::runtime_error(typeName + "::parse received non-object Json").
void requireObject(const ky::Json& json, const char* typeName);

template <class T>
struct Field {
    const char* key;
    std::variant<float T::*, int32_t T::*, bool T::*, std::string T::*> member;
};

template <class T>
void readFields(T& spec, const ky::Json& json, std::span<const Field<T>> fields)
{
    for (const Field<T>& f : fields) {
        ky::Json value = json.get(f.key);
        std::visit(
            [&](auto member) {
                auto& field = spec.*member;
                using M = std::remove_reference_t<decltype(field)>;
                if constexpr (std::is_same_v<M, float>)
                    field = float(value.toNumber(field));
                else if constexpr (std::is_same_v<M, int32_t>)
                    field = toInt32(value, field);
                else if constexpr (std::is_same_v<M, bool>)
                    field = value.toBool(field);
                else
                    field = value.toString(field.c_str());
            },
            f.member);
    }
}

}  // namespace spec_fields
