// Unions: a record holding one of several alternatives, written as the active
// member's name (a `Symbol`) and then its payload. The receiver matches members
// by name; a member it does not know arrives as its member "invalid", with the
// payload consumed, so the stream stays in step.
//
//   struct TargetPayload {
//       std::variant<trelproto::Empty, unsigned int, float, trelproto::Empty> value;
//       static constexpr const char* kMemberNames[] = {"Spot", "Entity", "Radius", "invalid"};
//   };
//   template <> struct trelproto::CodecTraits<TargetPayload> : trelproto::UnionCodec<TargetPayload> {};
//
// The member "invalid" is local only: it is never part of a schema this build
// writes. Include this header in .cpp files only.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include "trelproto/codec/Codec.h"
#include "trelproto/codec/CodecCache.h"
#include "trelproto/codec/CodecFor.h"
#include "trelproto/codec/Name.h"
#include "trelproto/codec/WireType.h"
#include "trelproto/codec/WireValues.h"

namespace trelproto {

// The payload of members that carry nothing: the `Void` scalar.
struct Empty {
    friend bool operator==(const Empty&, const Empty&) { return true; }
};

template <> struct CodecTraits<Empty> {
    static const WireType* schema() { return scalarWireType(ScalarKind::Void); }
    static const EncoderImpl* encoder(const WireType* t) { return cachedDefaultEncoder(t); }
    static const DecoderImpl* decoder(const WireType* t) { return cachedSkipDecoder(t); }
};

constexpr uint64_t kNoMember = ~uint64_t(0);

// (value) -> active member key and its payload.
using UnionActiveFn = void (*)(const void* value, uint64_t& key, const void*& payload);
// (target, key) -> payload of member `key`, made active (a fresh default payload when it was not).
using UnionSelectFn = void* (*)(void* target, uint64_t key);

struct UnionMemberBinding {
    SymbolRef name;
    const WireType* type;  // this build's payload schema
    const EncoderImpl* (*encoder)(const WireType*);
    const DecoderImpl* (*decoder)(const WireType*);
};

struct UnionLayout {
    std::vector<UnionMemberBinding> members;  // index = member key
    uint64_t fallback = kNoMember;            // key of the member "invalid", if any
    UnionActiveFn active = nullptr;
    UnionSelectFn select = nullptr;
};

// Members in order, "invalid" left out.
const WireType* buildUnionWireType(const UnionLayout& layout);
// Null for a schema that is not a union.
const EncoderImpl* buildUnionEncoder(const UnionLayout& layout, const WireType* schema);
const DecoderImpl* buildUnionDecoder(const UnionLayout& layout, const WireType* sender);

namespace detail {

template <class T, class V> struct VariantUnion;

template <class T, class... A> struct VariantUnion<T, std::variant<A...>> {
    using Variant = std::variant<A...>;
    static_assert(sizeof...(A) == std::size(T::kMemberNames), "one name per alternative");

    template <size_t I> static const void* payloadOf(const Variant& v) { return &std::get<I>(v); }
    template <size_t I> static void* activate(Variant& v)
    {
        // An invalid member is made afresh even over an invalid one, so it
        // forgets an index past the union's that the value held before.
        if (v.index() != I || isInvalidMember<std::variant_alternative_t<I, Variant>>)
            v.template emplace<I>();
        return &std::get<I>(v);
    }

    static void* select(void* target, uint64_t key)
    {
        Variant& v = static_cast<T*>(target)->value;
        return selectAt(v, key, std::index_sequence_for<A...>());
    }

    template <size_t... I> static void* selectAt(Variant& v, uint64_t key, std::index_sequence<I...>)
    {
        static constexpr void* (*table[])(Variant&) = {&activate<I>...};
        return key < sizeof...(A) ? table[key](v) : nullptr;
    }

    template <size_t... I> static const void* (*const* payloadTable(std::index_sequence<I...>))(const Variant&)
    {
        static constexpr const void* (*table[])(const Variant&) = {&payloadOf<I>...};
        return table;
    }

    static UnionLayout* build()
    {
        auto* l = new UnionLayout;
        addMembers(*l, std::index_sequence_for<A...>());
        l->active = &activeImpl;
        l->select = &select;
        return l;
    }

    static void activeImpl(const void* value, uint64_t& key, const void*& payload)
    {
        const Variant& v = static_cast<const T*>(value)->value;
        if (v.valueless_by_exception()) {
            key = kNoMember;
            payload = nullptr;
            return;
        }
        key = v.index();
        payload = payloadTable(std::index_sequence_for<A...>())[key](v);
    }

    template <size_t... I> static void addMembers(UnionLayout& l, std::index_sequence<I...>)
    {
        (addMember<I, A>(l), ...);
    }

    template <size_t I, class P> static void addMember(UnionLayout& l)
    {
        const char* name = T::kMemberNames[I];
        if (std::strcmp(name, "invalid") == 0 && l.fallback == kNoMember)
            l.fallback = I;
        l.members.push_back({internName(name), wireTypeOf<P>(), &encoderFor<P>, &decoderFor<P>});
    }
};

} // namespace detail

template <class T> struct UnionCodec {
    using Impl = detail::VariantUnion<T, decltype(T::value)>;

    static const UnionLayout& layout()
    {
        static const UnionLayout* l = Impl::build();
        return *l;
    }

    static const WireType* schema()
    {
        static const WireType* type = buildUnionWireType(layout());
        return type;
    }

    static const EncoderImpl* encoder(const WireType* type)
    {
        static auto* cache = new CodecCache<EncoderImpl>;
        return cache->get(type, [](const WireType* t) { return buildUnionEncoder(layout(), t); });
    }

    static const DecoderImpl* decoder(const WireType* type)
    {
        static auto* cache = new CodecCache<DecoderImpl>;
        return cache->get(type, [](const WireType* t) { return buildUnionDecoder(layout(), t); });
    }
};

} // namespace trelproto
