#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "trelproto/codec/CodecFor.h"

namespace trelproto::test {

// A value through the encoder of its own schema.
template <class T> Bytes encodeOwn(const T& value)
{
    const EncoderImpl* e = encoderFor<T>(wireTypeOf<T>());
    return e ? encodeWith(e, &value) : Bytes{};
}

// Bytes written with `schema` read into `target`; returns the bytes consumed.
template <class T> uint64_t decodeAs(const WireType* schema, T& target, const Bytes& bytes)
{
    return decodeWith(decoderFor<T>(schema), &target, bytes);
}

template <class T> uint64_t decodeOwn(T& target, const Bytes& bytes) { return decodeAs(wireTypeOf<T>(), target, bytes); }

// A new symbol on a fresh stream: its id, its length and its bytes.
inline Bytes newSymbol(uint8_t id, const std::string& text)
{
    Bytes b{id, uint8_t(text.size())};
    for (char c : text)
        b.push_back(uint8_t(c));
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    size_t n = 0;
    for (const auto& p : parts)
        n += p.size();
    Bytes out;
    out.reserve(n);
    for (const auto& p : parts)
        for (uint8_t b : p)
            out.push_back(b);
    return out;
}

inline Bytes zeros(size_t n) { return Bytes(n, 0); }

} // namespace trelproto::test
