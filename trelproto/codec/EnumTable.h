// EnumTable<E>: an enumeration's value names, written once beside the
// enumeration and read by everything that names its values: its wire schema,
// its printer, the history dumps and its spec-text reader.
//
//   enum class WeaponStance : int32_t { AtWill = 0, ReturnFire = 1, HoldFire = 2 };
//   template <> struct trelproto::EnumTable<WeaponStance> {
//       static constexpr WeaponStance last = WeaponStance::HoldFire;
//       static constexpr std::string_view names[] = {"AtWill", "ReturnFire", "HoldFire"};
//   };
//
// Values run from 0 to `last` without gaps, and names[i] names value i; the
// size of `names` is checked against `last` wherever the table is used, so an
// enumerator added without its name does not compile. Optional members, read
// only by the text reader:
//   textPrefix  the prefix text may start with, matched in any letter case
//               ("ORDER_"); without it, none.
//   textNames   the spellings text uses when they differ from `names`, in
//               value order; "" for a value text cannot name.
//   notInText   values text cannot name although they have a name.
//   unknownText the lead of the ERROR line that a text naming nothing logs:
//               unknownText, the text after any prefix, and "]", as in
//               "armorTypeFromString encountered unknown value [". Without
//               it the reader is silent and its caller reports.
// Values outside 0 to `last` are carried and stored unchanged: they have no
// name and print as their signed number.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <string_view>

#include "trelproto/codec/EnumText.h"

namespace trelproto {

struct WireType;

template <class E> struct EnumTable;

template <class E>
concept TabledEnum = requires {
    EnumTable<E>::last;
    EnumTable<E>::names;
};

// The number of values, 0 to `last`.
template <TabledEnum E> constexpr size_t enumCount()
{
    using T = EnumTable<E>;
    static_assert(std::size(T::names) == size_t(T::last) + 1, "EnumTable: one name per value from 0 to last");
    return std::size(T::names);
}

// The value's name; empty outside the enumeration.
template <TabledEnum E> constexpr std::string_view enumName(E value)
{
    int64_t v = int64_t(value);
    return v >= 0 && uint64_t(v) < enumCount<E>() ? EnumTable<E>::names[v] : std::string_view();
}

// Writes names[value], or the value as a signed decimal number when it has none.
void printEnumName(std::ostream& out, const std::string_view* names, size_t count, int32_t value);

template <TabledEnum E> void printEnum(std::ostream& out, E value)
{
    printEnumName(out, EnumTable<E>::names, enumCount<E>(), int32_t(value));
}

// Interns the enumeration schema over `VarInt` naming value i names[i].
const WireType* buildEnumTableWireType(const std::string_view* names, size_t count);

// The enumeration's schema; built once. It is also the enumeration's own
// schema (EnumSchema, trelproto/codec/ScalarCodecs.h) unless its header names another.
template <TabledEnum E> const WireType* enumTableWireType()
{
    static const WireType* type = buildEnumTableWireType(EnumTable<E>::names, enumCount<E>());
    return type;
}

template <class E> struct EnumSchema;
template <TabledEnum E> struct EnumSchema<E> {
    static const WireType* get() { return enumTableWireType<E>(); }
};

namespace detail {

template <class E> constexpr std::string_view textPrefixOf()
{
    if constexpr (requires { EnumTable<E>::textPrefix; })
        return EnumTable<E>::textPrefix;
    else
        return {};
}

template <class E> constexpr std::string_view textNameOf(size_t i)
{
    using T = EnumTable<E>;
    if constexpr (requires { T::notInText; })
        for (E e : T::notInText)
            if (size_t(e) == i)
                return {};
    if constexpr (requires { T::textNames; }) {
        static_assert(std::size(T::textNames) == enumCount<E>(), "EnumTable: one text name per value");
        return T::textNames[i];
    } else {
        return T::names[i];
    }
}

template <class E> constexpr size_t textNameCount()
{
    size_t n = 0;
    for (size_t i = 0; i < enumCount<E>(); ++i)
        n += textNameOf<E>(i).empty() ? 0 : 1;
    return n;
}

template <class E> constexpr auto textEntries()
{
    std::array<EnumTextEntry, textNameCount<E>()> entries{};
    size_t n = 0;
    for (size_t i = 0; i < enumCount<E>(); ++i)
        if (!textNameOf<E>(i).empty())
            entries[n++] = {textNameOf<E>(i), int32_t(i)};
    return entries;
}

} // namespace detail

// Logs at ERROR: lead, text, "]".
void logUnknownEnumText(std::string_view lead, std::string_view text);

// Spec text: the optional prefix, then a name text may use, both in any
// letter case. False, leaving `out` alone, for anything else, which is logged
// when the table has an `unknownText`.
template <TabledEnum E> bool enumFromText(std::string_view text, E& out)
{
    static constexpr auto entries = detail::textEntries<E>();
    int32_t v;
    if (!enumFromText(text, detail::textPrefixOf<E>(), entries.data(), entries.size(), v)) {
        if constexpr (requires { EnumTable<E>::unknownText; })
            logUnknownEnumText(EnumTable<E>::unknownText, withoutEnumPrefix(text, detail::textPrefixOf<E>()));
        return false;
    }
    out = E(v);
    return true;
}

} // namespace trelproto
