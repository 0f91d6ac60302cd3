// Arrays: std::vector<T> against a `Vector` wire type. A 64-bit varint count,
// then the elements; arrays whose element wire form equals its memory form
// move as one block. Every count read from the wire is checked against the
// bytes left, and the elements charged to the message's decode budget at their
// memory stride, before the array is resized. std::vector<bool> is bit-packed.
// Include in .cpp files only.
#pragma once

#include <type_traits>
#include <vector>

#include "trelproto/codec/Codec.h"
#include "trelproto/codec/CodecCache.h"
#include "trelproto/codec/CodecFor.h"
#include "trelproto/codec/WireType.h"

namespace trelproto {

// (value) -> first element (null when empty) and count.
using VectorViewFn = const void* (*)(const void* value, uint64_t& count);
// (target, count) -> first element after resizing to count, new elements
// value-initialised; null for 0.
using VectorResizeFn = void* (*)(void* target, uint64_t count);

// Element-wise codecs, built and registered. `elementWire` lets the decoder
// know the least bytes one element takes, for the count check.
const EncoderImpl* newVectorEncoder(const EncoderImpl* element, VectorViewFn view, uint64_t stride);
const DecoderImpl* newVectorDecoder(const DecoderImpl* element, const WireType* elementWire, VectorResizeFn resize,
                                    uint64_t stride);

// The count, then count × elementSize bytes copied as one block.
const EncoderImpl* newVectorBlitEncoder(VectorViewFn view, uint64_t elementSize);
const DecoderImpl* newVectorBlitDecoder(VectorResizeFn resize, uint64_t elementSize);

// The least number of wire bytes any value of `type` takes.
uint64_t minWireBytes(const WireType* type);

template <class T> struct CodecTraits<std::vector<T>, std::enable_if_t<!std::is_same_v<T, bool>>> {
    static const void* view(const void* value, uint64_t& count)
    {
        const auto& v = *static_cast<const std::vector<T>*>(value);
        count = v.size();
        return v.empty() ? nullptr : v.data();
    }

    static void* resize(void* target, uint64_t count)
    {
        auto& v = *static_cast<std::vector<T>*>(target);
        v.clear();
        v.resize(size_t(count));
        return v.empty() ? nullptr : v.data();
    }

    static const WireType* schema()
    {
        static const WireType* type = internVectorWireType(wireTypeOf<T>());
        return type;
    }

    static const EncoderImpl* encoder(const WireType* type)
    {
        static auto* cache = new CodecCache<EncoderImpl>;
        return cache->get(type, [](const WireType* t) -> const EncoderImpl* {
            if (t->kind != WireKind::Vector)
                return nullptr;
            const EncoderImpl* e = encoderFor<T>(t->inner);
            if (!e)
                return nullptr;
            uint64_t n;
            if (e->blitSize(n) && n == sizeof(T))
                return newVectorBlitEncoder(&view, sizeof(T));
            return newVectorEncoder(e, &view, sizeof(T));
        });
    }

    static const DecoderImpl* decoder(const WireType* type)
    {
        static auto* cache = new CodecCache<DecoderImpl>;
        return cache->get(type, [](const WireType* t) -> const DecoderImpl* {
            if (t->kind != WireKind::Vector)
                return nullptr;
            const DecoderImpl* d = decoderFor<T>(t->inner);
            if (!d)
                return nullptr;
            uint64_t n;
            if (d->blitSize(n) && n == sizeof(T))
                return newVectorBlitDecoder(&resize, sizeof(T));
            return newVectorDecoder(d, t->inner, &resize, sizeof(T));
        });
    }
};

// A std::vector<bool> binds only to a vector of `Bool`: the count, then the
// bits packed eight to a byte, the first element of a full byte in bit 7; the
// last partial byte of r elements holds them in bits r-1 down to 0.
template <> struct CodecTraits<std::vector<bool>> {
    static const WireType* schema() { return boolVectorWireType(); }
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

} // namespace trelproto
