// The template half of trelproto::RecordCodec. Include only in the .cpp that
// instantiates a record family's codecs.
#pragma once

#include "trelproto/codec/CodecCache.h"
#include "trelproto/codec/RecordCodec.h"
#include "trelproto/codec/RecordLayout.h"
#include "trelproto/codec/WireType.h"

namespace trelproto {

namespace detail {

// Compares with the field type's own ==, behind a signature free of F so that a layout can store
// its address.
template <class F> bool fieldEquals(const void* a, const void* b)
{
    return *static_cast<const F*>(a) == *static_cast<const F*>(b);
}

// Visitor that appends one field to `layout` per call, so call order becomes wire order. `base`
// must be the start of the same object whose fields are passed, or the offsets are meaningless.
struct LayoutBuilder {
    RecordLayout& layout;
    const char* base;

    template <class F> void operator()(const char* name, F& field) { add(name, field, wireTypeOf<F>()); }
    template <class F> void operator()(const char* name, F& field, ScalarKind kind)
    {
        add(name, field, scalarWireType(kind));
    }

    template <class F> void add(const char* name, F& field, const WireType* type)
    {
        uint64_t offset = uint64_t(reinterpret_cast<const char*>(&field) - base);
        // Stores the codec lookup functions, not codecs: the codec is chosen later, against the
        // type the other side's schema gives this field.
        layout.fields.push_back({internName(name), offset, type, &encoderFor<F>, &decoderFor<F>, &fieldEquals<F>});
    }
};

template <class T> const RecordLayout& recordLayout()
{
    static const RecordLayout* layout = [] {
        auto* l = new RecordLayout;
        // Needed only for its field addresses; the offsets remain valid after it is gone.
        T probe{};
        visitFields(probe, LayoutBuilder{*l, reinterpret_cast<const char*>(&probe)});
        return l;
    }();
    return *layout;
}

} // namespace detail

template <class T> const WireType* RecordCodec<T>::schema()
{
    static const WireType* type = buildRecordWireType(detail::recordLayout<T>());
    return type;
}

template <class T> const EncoderImpl* RecordCodec<T>::encoder(const WireType* type)
{
    // One cache per record type and direction. The builder captures nothing, as it reaches the
    // layout through recordLayout<T>().
    static auto* cache = new CodecCache<EncoderImpl>;
    return cache->get(type, [](const WireType* t) { return buildRecordEncoder(detail::recordLayout<T>(), t); });
}

template <class T> const DecoderImpl* RecordCodec<T>::decoder(const WireType* type)
{
    static auto* cache = new CodecCache<DecoderImpl>;
    return cache->get(type, [](const WireType* t) { return buildRecordDecoder(detail::recordLayout<T>(), t); });
}

// Members that visitFields does not list, and padding, have no effect on the result.
template <class T> bool RecordCodec<T>::equals(const T& a, const T& b)
{
    return recordLayoutEquals(detail::recordLayout<T>(), &a, &b);
}

} // namespace trelproto
