// Codecs of the engine's math values: ky::Vec3<float> {"x", "y", "z"},
// ky::Quat<float> {"x", "y", "z", "w"}, ky::Mat4 {"m00" .. "m33", mIJ being
// float 4*I+J}, each field a float through the float conversions, and
// ky::BitVec as a vector of `Bool` packed least significant bit first.
#pragma once

#include "trelproto/codec/CodecFor.h"

namespace ky {
template <class T> struct Vec3;
template <class T> struct Quat;
struct Mat4;
class BitVec;
} // namespace ky

namespace trelproto {

// Record bindings against a struct schema; null for any other kind.
const EncoderImpl* buildVec3Encoder(const WireType* type);
const DecoderImpl* buildVec3Decoder(const WireType* type);
const EncoderImpl* buildQuatEncoder(const WireType* type);
const DecoderImpl* buildQuatDecoder(const WireType* type);
const EncoderImpl* buildMat4Encoder(const WireType* type);
const DecoderImpl* buildMat4Decoder(const WireType* type);

template <> struct CodecTraits<ky::Vec3<float>> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

template <> struct CodecTraits<ky::Quat<float>> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

template <> struct CodecTraits<ky::Mat4> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

// The count is the highest set bit plus one (0 when none), then bit i in byte
// i / 8 at bit i % 8. Not interchangeable with std::vector<bool>'s packing.
template <> struct CodecTraits<ky::BitVec> {
    static const WireType* schema();
    static const EncoderImpl* encoder(const WireType* type);
    static const DecoderImpl* decoder(const WireType* type);
};

} // namespace trelproto
