/*
 * Builds and shares codecs that skip a wire value, write its zero value, or handle symbols,
 * varints and schemas. Skip decoders and default encoders come from walking a WireType tree:
 * scalars map to shared objects, and structs go through buildMerged, which folds neighbouring
 * fixed-size fields into one step. Newly built codecs pass through keep into a registry that owns
 * them, while the caches hold plain pointers. Locks nest in one direction, from the type caches to
 * the size and vector caches to the registries, and new code must keep that order.
 */
#include "trelproto/codec/Codec.h"

#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireType.h"
#include "trelproto/codec/WireTypeIO.h"

namespace trelproto {

namespace {

// Fixed sizes of hostile schemas can be astronomically large (a struct of two
// copies of a struct of two copies of ...); saturate so that a skip of such a
// run fails as short input instead of wrapping around.
constexpr uint64_t kHugeSize = std::numeric_limits<uint64_t>::max() / 4;

// The earlier tests short-circuit, so a + b is evaluated only when both operands are below 2^62
// and cannot wrap. A total that reaches kHugeSize stays there: kHugeSize plus 8 is still
// kHugeSize.
uint64_t addSizes(uint64_t a, uint64_t b)
{
    return (a >= kHugeSize || b >= kHugeSize || a + b >= kHugeSize) ? kHugeSize : a + b;
}

template <class Codec> class Registry {
public:
    void add(const Codec* codec)
    {
        std::lock_guard<std::mutex> lock(mutex);
        owned.emplace_back(codec);
    }

private:
    std::mutex mutex;
    std::vector<std::unique_ptr<const Codec>> owned;
};

Registry<EncoderImpl>& encoderRegistry() { static auto* r = new Registry<EncoderImpl>; return *r; }
Registry<DecoderImpl>& decoderRegistry() { static auto* r = new Registry<DecoderImpl>; return *r; }

// Hands a fresh heap object to the registry and returns it for use. Overload resolution on
// registerCodec picks the encoder or decoder list from the object's base class.
template <class Codec> const Codec* keep(Codec* codec)
{
    registerCodec(codec);
    return codec;
}

class NopEncoderImpl final : public EncoderImpl {
public:
    void encode(const void*, ByteArray&, SymbolEncodeTable&) const override {}
    bool blitSize(uint64_t& n) const override { n = 0; return true; }
    bool fixedSize(uint64_t& n) const override { n = 0; return true; }
};

class NopDecoderImpl final : public DecoderImpl {
public:
    void decode(void*, Reader&, SymbolDecodeTable&) const override {}
    bool blitSize(uint64_t& n) const override { n = 0; return true; }
    bool fixedSize(uint64_t& n) const override { n = 0; return true; }
};

// Reports blitSize but leaves fixedSize false, because fixedSize promises that the value is not
// looked at and this codec copies it.
template <int N> class FixedBlitEncoder final : public EncoderImpl {
public:
    void encode(const void* value, ByteArray& out, SymbolEncodeTable&) const override { writeBytes(out, value, N); }
    bool blitSize(uint64_t& n) const override { n = N; return true; }
};

template <int N> class FixedBlitDecoder final : public DecoderImpl {
public:
    void decode(void* target, Reader& in, SymbolDecodeTable&) const override { readBytes(in, target, N); }
    bool blitSize(uint64_t& n) const override { n = N; return true; }
};

class ZerosEncoderImpl final : public EncoderImpl {
public:
    explicit ZerosEncoderImpl(uint64_t count) : count(count) {}
    void encode(const void*, ByteArray& out, SymbolEncodeTable&) const override { out.insert(out.end(), count, 0); }
    bool fixedSize(uint64_t& n) const override { n = count; return true; }

private:
    uint64_t count;
};

class FixedSkipDecoderImpl final : public DecoderImpl {
public:
    explicit FixedSkipDecoderImpl(uint64_t count) : count(count) {}
    void decode(void*, Reader& in, SymbolDecodeTable&) const override { skipBytes(in, count); }
    bool fixedSize(uint64_t& n) const override { n = count; return true; }

private:
    uint64_t count;
};

// Serves VarInt as well as VarUInt: zigzag changes the number, not the continuation-bit framing,
// so one varint read finds the end of either.
class VarIntSkipDecoderImpl final : public DecoderImpl {
public:
    void decode(void*, Reader& in, SymbolDecodeTable&) const override { readVarUInt64(in); }
};

class SymbolSkipDecoderImpl final : public DecoderImpl {
public:
    // Still read through the table: a new name defined here is referred to later.
    void decode(void*, Reader& in, SymbolDecodeTable& symbols) const override { symbols.read(in); }
};

class StringSkipDecoderImpl final : public DecoderImpl {
public:
    void decode(void*, Reader& in, SymbolDecodeTable&) const override { skipBytes(in, readVarUInt32(in)); }
};

class StructSkipDecoderImpl final : public DecoderImpl {
public:
    explicit StructSkipDecoderImpl(std::vector<const DecoderImpl*> parts) : parts(std::move(parts)) {}
    void decode(void*, Reader& in, SymbolDecodeTable& symbols) const override
    {
        for (const DecoderImpl* p : parts)
            p->decode(nullptr, in, symbols);
    }

private:
    std::vector<const DecoderImpl*> parts;
};

// Elements without a fixed size take at least one byte each (a varint, a
// symbol, a length, a count, a member name), so the count is checked against
// the bytes left before looping.
class VectorSkipDecoderImpl final : public DecoderImpl {
public:
    explicit VectorSkipDecoderImpl(const DecoderImpl* element) : element(element) {}
    void decode(void*, Reader& in, SymbolDecodeTable& symbols) const override
    {
        uint64_t count = readVarUInt64(in);
        require(in, count);
        for (uint64_t i = 0; i < count; ++i)
            element->decode(nullptr, in, symbols);
    }

private:
    const DecoderImpl* element;
};

class VectorFixedSkipDecoderImpl final : public DecoderImpl {
public:
    explicit VectorFixedSkipDecoderImpl(uint64_t elementSize) : elementSize(elementSize) {}
    void decode(void*, Reader& in, SymbolDecodeTable&) const override
    {
        uint64_t count = readVarUInt64(in);
        // Zero-size elements occupy no bytes, so any count is accepted, and leaving early avoids
        // dividing by zero below.
        if (elementSize == 0)
            return;
        // Dividing instead of multiplying keeps a huge count from wrapping. With 20 bytes left and
        // 8-byte elements, 20 / 8 is 2, so a count of 3 throws and a count of 2 advances 16 bytes.
        if (count > in.remaining() / elementSize)
            throwShort();
        in.pos += count * elementSize;
    }

private:
    uint64_t elementSize;
};

class VectorBoolSkipDecoderImpl final : public DecoderImpl {
public:
    void decode(void*, Reader& in, SymbolDecodeTable&) const override
    {
        uint64_t count = readVarUInt64(in);
        // Bools are packed eight to a byte, with a partial byte rounded up: 10 bools take 10 / 8 +
        // 1 = 2 bytes. Adding 7 before dividing would wrap for counts near the 64-bit limit.
        skipBytes(in, count / 8 + (count % 8 != 0));
    }
};

class UnionSkipDecoderImpl final : public DecoderImpl {
public:
    explicit UnionSkipDecoderImpl(std::unordered_map<const ky::Symbol*, const DecoderImpl*> members)
        : members(std::move(members)) {}
    void decode(void*, Reader& in, SymbolDecodeTable& symbols) const override
    {
        auto it = members.find(symbols.read(in));
        if (it == members.end())
            throw net::MessageMalformed();  // no way to know how long its payload is
        it->second->decode(nullptr, in, symbols);
    }

private:
    std::unordered_map<const ky::Symbol*, const DecoderImpl*> members;
};

// Writes id 0 without consulting the symbol table. It reports no fixed size, so buildMerged keeps
// it as a separate part instead of adding it to a run of zeros.
class SymbolDefaultEncoderImpl final : public EncoderImpl {
public:
    void encode(const void*, ByteArray& out, SymbolEncodeTable&) const override { out.push_back(0); }
};

class StringDefaultEncoderImpl final : public EncoderImpl {
public:
    void encode(const void*, ByteArray& out, SymbolEncodeTable&) const override { out.push_back(0); }
};

class StructDefaultEncoderImpl final : public EncoderImpl {
public:
    explicit StructDefaultEncoderImpl(std::vector<const EncoderImpl*> parts) : parts(std::move(parts)) {}
    void encode(const void*, ByteArray& out, SymbolEncodeTable& symbols) const override
    {
        for (const EncoderImpl* p : parts)
            p->encode(nullptr, out, symbols);
    }

private:
    std::vector<const EncoderImpl*> parts;
};

class SymbolEncoderImpl final : public EncoderImpl {
public:
    void encode(const void* value, ByteArray& out, SymbolEncodeTable& symbols) const override
    {
        symbols.write(*static_cast<const SymbolRef*>(value), out);
    }
};

class SymbolDecoderImpl final : public DecoderImpl {
public:
    void decode(void* target, Reader& in, SymbolDecodeTable& symbols) const override
    {
        *static_cast<SymbolRef*>(target) = SymbolRef(symbols.read(in));
    }
};

class VarUIntEncoderImpl final : public EncoderImpl {
public:
    void encode(const void* value, ByteArray& out, SymbolEncodeTable&) const override
    {
        writeVarUInt64(out, *static_cast<const uint64_t*>(value));
    }
};

class VarUIntDecoderImpl final : public DecoderImpl {
public:
    void decode(void* target, Reader& in, SymbolDecodeTable&) const override
    {
        *static_cast<uint64_t*>(target) = readVarUInt64(in);
    }
};

class WireTypeEncoder final : public EncoderImpl {
public:
    void encode(const void* value, ByteArray& out, SymbolEncodeTable& symbols) const override
    {
        writeWireType(*static_cast<const WireType* const*>(value), out, symbols);
    }
};

class WireTypeDecoder final : public DecoderImpl {
public:
    void decode(void* target, Reader& in, SymbolDecodeTable& symbols) const override
    {
        *static_cast<const WireType**>(target) = readWireType(in, symbols);
    }
};

template <class Codec> class SizeCache {
public:
    // Holding the lock across make() means a size is built at most once, even when threads ask
    // together. make must not call back into the same cache, since this mutex is not recursive.
    template <class Make> const Codec* get(uint64_t n, Make&& make)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto [it, inserted] = codecs.try_emplace(n, nullptr);
        if (inserted)
            it->second = keep(make());
        return it->second;
    }

private:
    std::mutex mutex;
    std::unordered_map<uint64_t, const Codec*> codecs;
};

// Skip decoders recurse into themselves while building, hence the recursive lock.
struct SkipCache {
    std::recursive_mutex mutex;
    std::unordered_map<const WireType*, const DecoderImpl*> decoders;
};

SkipCache& skipCache() { static auto* c = new SkipCache; return *c; }

struct DefaultCache {
    std::recursive_mutex mutex;
    std::unordered_map<const WireType*, const EncoderImpl*> encoders;
};

DefaultCache& defaultCache() { static auto* c = new DefaultCache; return *c; }

const DecoderImpl* buildSkipDecoder(const WireType* type)
{
    switch (type->kind) {
    case WireKind::Scalar:
        switch (type->scalar) {
        case ScalarKind::Bool: case ScalarKind::Byte: case ScalarKind::Int8:
            return fixedSkipDecoder(1);
        case ScalarKind::UInt16: case ScalarKind::Int16:
            return fixedSkipDecoder(2);
        case ScalarKind::UInt32: case ScalarKind::Int32: case ScalarKind::Float32:
            return fixedSkipDecoder(4);
        case ScalarKind::UInt64: case ScalarKind::Int64: case ScalarKind::Float64:
            return fixedSkipDecoder(8);
        case ScalarKind::VarUInt: case ScalarKind::VarInt: {
            static const VarIntSkipDecoderImpl varIntSkip;
            return &varIntSkip;
        }
        case ScalarKind::Symbol: {
            static const SymbolSkipDecoderImpl symbolSkip;
            return &symbolSkip;
        }
        case ScalarKind::String: {
            static const StringSkipDecoderImpl stringSkip;
            return &stringSkip;
        }
        case ScalarKind::Void:
            return nopDecoder();
        }
        return nullptr;
    case WireKind::Enum:
        return skipDecoderFor(type->inner);
    case WireKind::Struct:
        return buildStructSkipDecoder(type);
    case WireKind::Vector: {
        // This test has to come before the general path. A lone Bool skips as one byte, so the
        // fixed-size route would consume 10 bytes for a vector of 10 bools instead of 2.
        if (type->inner->isScalar(ScalarKind::Bool)) {
            static const VectorBoolSkipDecoderImpl boolSkip;
            return &boolSkip;
        }
        const DecoderImpl* element = skipDecoderFor(type->inner);
        if (!element)
            return nullptr;
        uint64_t n;
        // A fixed element size lets the vector be skipped by arithmetic instead of a loop. The
        // cache key is the size alone, so vectors of Int32 and of Float32 share one decoder.
        if (element->fixedSize(n)) {
            static SizeCache<DecoderImpl> fixedVectors;
            return fixedVectors.get(n, [&] { return new VectorFixedSkipDecoderImpl(n); });
        }
        static std::mutex vectorMutex;
        static std::unordered_map<const DecoderImpl*, const DecoderImpl*> vectors;
        // Taken only after the element decoder is resolved: a vector of vectors re-enters this
        // function while resolving it, and locking this non-recursive mutex earlier would
        // deadlock. Element types that share a skip decoder also share the vector decoder.
        std::lock_guard<std::mutex> lock(vectorMutex);
        auto [it, inserted] = vectors.try_emplace(element, nullptr);
        if (inserted)
            it->second = keep(new VectorSkipDecoderImpl(element));
        return it->second;
    }
    case WireKind::Union: {
        std::unordered_map<const ky::Symbol*, const DecoderImpl*> members;
        for (const auto& m : type->members) {
            const DecoderImpl* d = skipDecoderFor(m.type);
            if (!d)
                return nullptr;
            members[m.name.get()] = d;  // a later member of the same name wins
        }
        return keep(new UnionSkipDecoderImpl(std::move(members)));
    }
    }
    return nullptr;
}

// The struct skip and struct default builders share one shape: runs of
// fixed-size parts merge into one, and a single part stands for the whole.
template <class Codec, class PartFor, class Fixed, class Make>
const Codec* buildMerged(const WireType* type, PartFor&& partFor, Fixed&& fixed, Make&& make)
{
    // parts lists the steps in wire order, and pending totals the fixed-size fields since the last
    // variable one. For UInt32, UInt16, String, Bool, pending goes 4, 6, is flushed before the
    // String, then reaches 1 and is flushed at the end: three parts.
    std::vector<const Codec*> parts;
    uint64_t pending = 0;
    for (const auto& f : type->fields) {
        const Codec* p = partFor(f.type);
        // One field without a codec rules out the whole struct. A struct with a union field, for
        // example, has no default encoder.
        if (!p)
            return nullptr;
        uint64_t n;
        if (p->fixedSize(n)) {
            pending = addSizes(pending, n);
            continue;
        }
        // The run goes in ahead of the variable part because parts execute in wire order. A
        // pending of 0, from no fields or only Void ones, adds nothing.
        if (pending) {
            parts.push_back(fixed(pending));
            pending = 0;
        }
        parts.push_back(p);
    }
    // Either all fields were fixed-size or there were none. The result still reports fixedSize, so
    // an enclosing struct can fold it into its own run. An empty struct asks for 0 bytes and gets
    // the no-op codec.
    if (parts.empty())
        return fixed(pending);
    if (pending)
        parts.push_back(fixed(pending));
    // A struct adds no framing of its own, so one that holds only a String can use the string's
    // codec directly, with no wrapper.
    if (parts.size() == 1)
        return parts[0];
    return keep(make(std::move(parts)));
}

} // namespace

void registerCodec(const EncoderImpl* codec) { encoderRegistry().add(codec); }
void registerCodec(const DecoderImpl* codec) { decoderRegistry().add(codec); }

const EncoderImpl* nopEncoder() { static const NopEncoderImpl c; return &c; }
const DecoderImpl* nopDecoder() { static const NopDecoderImpl c; return &c; }

const EncoderImpl* fixedBlitEncoder(int n)
{
    static const FixedBlitEncoder<1> one;
    static const FixedBlitEncoder<4> four;
    // The cast gives the conditional a common type, since the two instantiations are unrelated
    // classes sharing only a base. Widths other than 1 and 4 return null.
    return n == 1 ? static_cast<const EncoderImpl*>(&one) : n == 4 ? &four : nullptr;
}

const DecoderImpl* fixedBlitDecoder(int n)
{
    static const FixedBlitDecoder<1> one;
    static const FixedBlitDecoder<4> four;
    return n == 1 ? static_cast<const DecoderImpl*>(&one) : n == 4 ? &four : nullptr;
}

const EncoderImpl* zerosEncoder(uint64_t n)
{
    static const ZerosEncoderImpl z1(1), z2(2), z4(4), z8(8);
    switch (n) {
    case 0: return nopEncoder();
    case 1: return &z1;
    case 2: return &z2;
    case 4: return &z4;
    case 8: return &z8;
    }
    // Reached for sizes other than 0 and the scalar widths, such as the 12 bytes of three merged
    // UInt32 fields. The sizes handled above take no lock.
    static SizeCache<EncoderImpl> cache;
    return cache.get(n, [n] { return new ZerosEncoderImpl(n); });
}

const DecoderImpl* fixedSkipDecoder(uint64_t n)
{
    static const FixedSkipDecoderImpl s1(1), s2(2), s4(4), s8(8);
    switch (n) {
    case 0: return nopDecoder();
    case 1: return &s1;
    case 2: return &s2;
    case 4: return &s4;
    case 8: return &s8;
    }
    static SizeCache<DecoderImpl> cache;
    return cache.get(n, [n] { return new FixedSkipDecoderImpl(n); });
}

const DecoderImpl* skipDecoderFor(const WireType* type)
{
    if (!type)
        return nullptr;
    SkipCache& cache = skipCache();
    std::lock_guard<std::recursive_mutex> lock(cache.mutex);
    auto it = cache.decoders.find(type);
    if (it != cache.decoders.end())
        return it->second;
    // Building re-enters this function for nested types and can rehash the map, so the result is
    // added by a fresh emplace, not through an earlier iterator. The lock spans the build, so two
    // threads do not build one type twice.
    const DecoderImpl* d = buildSkipDecoder(type);
    cache.decoders.emplace(type, d);
    return d;
}

// The result is not cached here: a struct with more than one part adds a new decoder to the
// registry on each call. Go through skipDecoderFor for repeated lookups.
const DecoderImpl* buildStructSkipDecoder(const WireType* structType)
{
    return buildMerged<DecoderImpl>(
        structType, [](const WireType* t) { return skipDecoderFor(t); },
        [](uint64_t n) { return fixedSkipDecoder(n); },
        [](std::vector<const DecoderImpl*> parts) { return new StructSkipDecoderImpl(std::move(parts)); });
}

// Varints belong with the one-byte kinds because 0 encodes as a single 00 byte, and zigzag maps 0
// to 0. An index that matches no listed kind gives null.
const EncoderImpl* defaultScalarEncoder(int64_t scalarIndex)
{
    switch (scalarIndex) {
    case int64_t(ScalarKind::Bool): case int64_t(ScalarKind::Byte): case int64_t(ScalarKind::Int8):
    case int64_t(ScalarKind::VarUInt): case int64_t(ScalarKind::VarInt):
        return zerosEncoder(1);
    case int64_t(ScalarKind::UInt16): case int64_t(ScalarKind::Int16):
        return zerosEncoder(2);
    case int64_t(ScalarKind::UInt32): case int64_t(ScalarKind::Int32): case int64_t(ScalarKind::Float32):
        return zerosEncoder(4);
    case int64_t(ScalarKind::UInt64): case int64_t(ScalarKind::Int64): case int64_t(ScalarKind::Float64):
        return zerosEncoder(8);
    case int64_t(ScalarKind::Symbol): {
        static const SymbolDefaultEncoderImpl c;
        return &c;
    }
    case int64_t(ScalarKind::String): {
        static const StringDefaultEncoderImpl c;
        return &c;
    }
    case int64_t(ScalarKind::Void):
        return nopEncoder();
    }
    return nullptr;
}

const EncoderImpl* defaultEncoderFor(const WireType* type)
{
    if (!type)
        return nullptr;
    switch (type->kind) {
    case WireKind::Scalar: return defaultScalarEncoder(int64_t(type->scalar));
    case WireKind::Enum: return defaultEncoderFor(type->inner);
    case WireKind::Struct: return buildStructDefaultEncoder(type);
    // The element type is not consulted, so a vector of unions has a default although a union has
    // none. The single zero byte is fixed-size and merges with its neighbours: a vector followed
    // by a UInt32 becomes 5 zero bytes.
    case WireKind::Vector: return zerosEncoder(1);  // the empty count
    case WireKind::Union: return nullptr;
    }
    return nullptr;
}

const EncoderImpl* buildStructDefaultEncoder(const WireType* structType)
{
    return buildMerged<EncoderImpl>(
        structType, [](const WireType* t) { return cachedDefaultEncoder(t); },
        [](uint64_t n) { return zerosEncoder(n); },
        [](std::vector<const EncoderImpl*> parts) { return new StructDefaultEncoderImpl(std::move(parts)); });
}

const EncoderImpl* cachedDefaultEncoder(const WireType* type)
{
    if (!type)
        return nullptr;
    DefaultCache& cache = defaultCache();
    std::lock_guard<std::recursive_mutex> lock(cache.mutex);
    auto it = cache.encoders.find(type);
    if (it != cache.encoders.end())
        return it->second;
    // For a struct this calls back into cachedDefaultEncoder for each field while the lock is
    // held, which is why the mutex is recursive. A null answer is stored too, so a type with no
    // default is examined once.
    const EncoderImpl* e = defaultEncoderFor(type);
    cache.encoders.emplace(type, e);
    return e;
}

// These accessors return function-local statics and bypass keep: the registry wraps pointers in
// unique_ptr, so only codecs made with new belong there.
const EncoderImpl* symbolEncoder() { static const SymbolEncoderImpl c; return &c; }
const DecoderImpl* symbolDecoder() { static const SymbolDecoderImpl c; return &c; }
const EncoderImpl* varUIntEncoder() { static const VarUIntEncoderImpl c; return &c; }
const DecoderImpl* varUIntDecoder() { static const VarUIntDecoderImpl c; return &c; }
const EncoderImpl* wireTypeEncoder() { static const WireTypeEncoder c; return &c; }
const DecoderImpl* wireTypeDecoder() { static const WireTypeDecoder c; return &c; }

} // namespace trelproto
