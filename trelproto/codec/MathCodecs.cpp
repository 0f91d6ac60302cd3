/*
 * Binds the engine's math values to wire schemas in two ways. Vectors, quaternions and matrices
 * are described once as a RecordLayout of named floats, and the record builders turn that layout
 * and a given schema into an encoder or decoder, fetched through a CodecCache. Bit vectors use no
 * layout: a stateless encoder and decoder pack the bits by hand, and are handed out only when the
 * schema is a vector of Bool.
 */
#include "trelproto/codec/MathCodecs.h"

#include <climits>

#include "ky/BitVec.h"
#include "ky/Mat4.h"
#include "ky/Quat.h"
#include "ky/Vec.h"
#include "trelproto/codec/Codec.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"

namespace trelproto {

namespace {

// Passes a probe object to `describe` so that field addresses become offsets from the probe's
// start. The layout is never freed, so the references kept by the callers stay valid until the
// process ends.
template <class T, class Describe> const RecordLayout& layoutOf(Describe&& describe)
{
    auto* l = new RecordLayout;
    T probe{};
    describe(probe, detail::LayoutBuilder{*l, reinterpret_cast<const char*>(&probe)});
    return *l;
}

const RecordLayout& vec3Layout()
{
    static const RecordLayout& l = layoutOf<ky::Vec3<float>>([](ky::Vec3<float>& v, detail::LayoutBuilder b) {
        b("x", v.x);
        b("y", v.y);
        b("z", v.z);
    });
    return l;
}

const RecordLayout& quatLayout()
{
    static const RecordLayout& l = layoutOf<ky::Quat<float>>([](ky::Quat<float>& q, detail::LayoutBuilder b) {
        b("x", q.x);
        b("y", q.y);
        b("z", q.z);
        b("w", q.w);
    });
    return l;
}

const RecordLayout& mat4Layout()
{
    static const RecordLayout& l = layoutOf<ky::Mat4>([](ky::Mat4& m, detail::LayoutBuilder b) {
        // The names must follow the order of m[]: "m12" is entry 6, that is 4 * 1 + 2. A swapped
        // pair would still bind by name, but to the wrong float.
        static const char* const names[16] = {"m00", "m01", "m02", "m03", "m10", "m11", "m12", "m13",
                                              "m20", "m21", "m22", "m23", "m30", "m31", "m32", "m33"};
        for (int i = 0; i < 16; ++i)
            b(names[i], m.m[i]);
    });
    return l;
}

class BitVecEncoderImpl final : public EncoderImpl {
public:
    void encode(const void* value, ByteArray& out, SymbolEncodeTable& symbols) const override
    {
        const auto& v = *static_cast<const ky::BitVec*>(value);
        // Widening before adding one turns -1, no bit set, into 0 and keeps the largest index from
        // overflowing. Clear bits above the highest set one are not sent.
        uint64_t n = uint64_t(int64_t(v.lastSetBit(0)) + 1);
        varUIntEncoder()->encode(&n, out, symbols);
        uint64_t bytes = (n + 7) / 8;
        // Bits 0 and 9 set give n = 10 and the two bytes 0x01 and 0x02. Shifting bytes out of the
        // word keeps the result independent of the host's byte order.
        for (uint64_t i = 0; i < bytes; ++i)
            out.push_back(uint8_t(v.words()[i / 4] >> (8 * (i % 4))));
    }
};

class BitVecDecoderImpl final : public DecoderImpl {
public:
    void decode(void* target, Reader& in, SymbolDecodeTable& symbols) const override
    {
        auto& v = *static_cast<ky::BitVec*>(target);
        // Drops whatever the target held, so a count of 0 leaves it empty.
        v = ky::BitVec();
        uint64_t n;
        varUIntDecoder()->decode(&n, in, symbols);
        if (n == 0)
            return;
        // Rounds up without computing n + 7, which could wrap for a count near 2^64 from the wire;
        // 10 gives 1 + 1 = 2.
        uint64_t bytes = n / 8 + (n % 8 != 0);
        require(in, bytes);
        uint64_t words = (bytes + 3) / 4;
        // Keeps the bit index 32 * w below within int32_t.
        if (words > uint64_t(INT32_MAX) / 32)
            throwMalformed();
        // Charged before the allocation it pays for, at four units a word.
        chargeBudget(in, words, 4);
        v.reserveWords(int32_t(words));
        for (uint64_t w = 0; w < words; ++w) {
            uint32_t bits = 0;
            // The last word may be partial: five bytes make two words, the second filled from one
            // byte.
            for (uint64_t k = 0; k < 4 && 4 * w + k < bytes; ++k)
                bits |= uint32_t(in.bytes[in.pos + 4 * w + k]) << (8 * k);
            v.setWord(int32_t(32 * w), bits);
        }
        in.pos += bytes;
    }
};

bool isBoolVector(const WireType* t)
{
    return t && t->kind == WireKind::Vector && t->inner->isScalar(ScalarKind::Bool);
}

} // namespace

const EncoderImpl* buildVec3Encoder(const WireType* type) { return buildRecordEncoder(vec3Layout(), type); }
const DecoderImpl* buildVec3Decoder(const WireType* type) { return buildRecordDecoder(vec3Layout(), type); }
const EncoderImpl* buildQuatEncoder(const WireType* type) { return buildRecordEncoder(quatLayout(), type); }
const DecoderImpl* buildQuatDecoder(const WireType* type) { return buildRecordDecoder(quatLayout(), type); }
const EncoderImpl* buildMat4Encoder(const WireType* type) { return buildRecordEncoder(mat4Layout(), type); }
const DecoderImpl* buildMat4Decoder(const WireType* type) { return buildRecordDecoder(mat4Layout(), type); }

const WireType* CodecTraits<ky::Vec3<float>>::schema() { return vec3WireType(); }
const EncoderImpl* CodecTraits<ky::Vec3<float>>::encoder(const WireType* type)
{
    // Never deleted, so the cache outlives the destruction of statics at exit.
    static auto* cache = new CodecCache<EncoderImpl>;
    return cache->get(type, &buildVec3Encoder);
}
const DecoderImpl* CodecTraits<ky::Vec3<float>>::decoder(const WireType* type)
{
    static auto* cache = new CodecCache<DecoderImpl>;
    return cache->get(type, &buildVec3Decoder);
}

const WireType* CodecTraits<ky::Quat<float>>::schema() { return quatWireType(); }
const EncoderImpl* CodecTraits<ky::Quat<float>>::encoder(const WireType* type)
{
    static auto* cache = new CodecCache<EncoderImpl>;
    return cache->get(type, &buildQuatEncoder);
}
const DecoderImpl* CodecTraits<ky::Quat<float>>::decoder(const WireType* type)
{
    static auto* cache = new CodecCache<DecoderImpl>;
    return cache->get(type, &buildQuatDecoder);
}

const WireType* CodecTraits<ky::Mat4>::schema() { return buildMat4WireType(); }
const EncoderImpl* CodecTraits<ky::Mat4>::encoder(const WireType* type)
{
    static auto* cache = new CodecCache<EncoderImpl>;
    return cache->get(type, &buildMat4Encoder);
}
const DecoderImpl* CodecTraits<ky::Mat4>::decoder(const WireType* type)
{
    static auto* cache = new CodecCache<DecoderImpl>;
    return cache->get(type, &buildMat4Decoder);
}

const WireType* CodecTraits<ky::BitVec>::schema() { return boolVectorWireType(); }
const EncoderImpl* CodecTraits<ky::BitVec>::encoder(const WireType* type)
{
    // Holds no state, so one instance serves any accepted schema.
    static const BitVecEncoderImpl codec;
    return isBoolVector(type) ? &codec : nullptr;
}
const DecoderImpl* CodecTraits<ky::BitVec>::decoder(const WireType* type)
{
    static const BitVecDecoderImpl codec;
    return isBoolVector(type) ? &codec : nullptr;
}

} // namespace trelproto
