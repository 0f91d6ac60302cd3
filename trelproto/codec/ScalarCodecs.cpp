/*
 * Moves one local number, flag or string to or from its wire form, using codecs looked up
 * beforehand by storage and wire kind. Integers pass through a 64-bit middle form: loadInt widens
 * by local storage and writeInt narrows to the wire, while readInt widens by wire kind and
 * storeBits narrows to the local size. Numeric codecs sit in one table per storage, indexed by
 * wire kind, with null where no conversion exists; pick reads a table after baseScalar has stepped
 * through enumerations. The codecs hold no state, so one instance serves many fields, and names
 * depend on the stream's symbol table passed into the call.
 */
#include "trelproto/codec/ScalarCodecs.h"

#include <array>
#include <cmath>
#include <cstring>

#include "trelproto/codec/Codec.h"
#include "trelproto/codec/SymbolTable.h"

namespace trelproto {

namespace {

using K = ScalarKind;
using S = ScalarStorage;

constexpr bool isSignedKind(K k) { return k == K::Int8 || k == K::Int16 || k == K::Int32 || k == K::Int64 || k == K::VarInt; }
constexpr bool isFloatKind(K k) { return k == K::Float32 || k == K::Float64; }
constexpr bool isSignedStorage(S s) { return s == S::Int32 || s == S::Enum32 || s == S::Int64; }

// The default covers both 32-bit integers, enumerations and Float32.
constexpr size_t storageSize(S s)
{
    switch (s) {
    case S::UInt8: case S::Bool: return 1;
    case S::UInt64: case S::Int64: return 8;
    default: return 4;
    }
}

// Float to integer toward zero; NaN and out-of-range give the most negative value.
int32_t trunc32(float f)
{
    double d = f;
    // The test is negated so that NaN, which fails both comparisons, takes the early return.
    // Casting an out-of-range value would be undefined behaviour. The lower bound is exclusive
    // because anything above it truncates to INT32_MIN or more.
    if (!(d > -2147483649.0 && d < 2147483648.0))
        return INT32_MIN;
    return int32_t(d);
}

int64_t trunc64(float f)
{
    double d = f;
    // Here the lower bound is inclusive: -2^63 is exact as a double, while -2^63 - 1 is not. The
    // upper bound 2^63 is already one too large for int64_t.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        return INT64_MIN;
    return int64_t(d);
}

// Below 2^63 as trunc64 keeping the bit pattern (-1.0 gives 2^64 - 1); up to
// 2^64 through an offset; 2^64 and above, infinity and NaN give 2^63.
uint64_t toU64(float f)
{
    double d = f;
    // Negative infinity also comes this way; trunc64 makes it INT64_MIN, whose bits read as 2^63.
    if (d < 9223372036854775808.0)
        return uint64_t(trunc64(f));
    // A direct cast to int64_t would overflow from 2^63 on, so that much is taken off first and
    // added back as an integer: 1.5 * 2^63 becomes 2^62, then 2^63 + 2^62. NaN fails this
    // comparison too and reaches the last return.
    if (d < 18446744073709551616.0)
        return uint64_t(int64_t(d - 9223372036854775808.0)) + 0x8000000000000000ULL;
    return 0x8000000000000000ULL;
}

// The local value, widened: integers to 64 bits (sign-extended for signed
// storage), floats as themselves.
template <S St> uint64_t loadInt(const void* value)
{
    switch (St) {
    case S::UInt8: case S::Bool: {
        uint8_t b;
        std::memcpy(&b, value, 1);
        return b;
    }
    case S::UInt32: {
        uint32_t v;
        std::memcpy(&v, value, 4);
        return v;
    }
    // Going through int64_t copies the sign upward: -5 becomes 0xFFFFFFFFFFFFFFFB, so a 64-bit or
    // VarInt wire kind still carries -5.
    case S::Int32: case S::Enum32: {
        int32_t v;
        std::memcpy(&v, value, 4);
        return uint64_t(int64_t(v));
    }
    default: {
        uint64_t v;
        std::memcpy(&v, value, 8);
        return v;
    }
    }
}

template <S St, K Kd> class ScalarEncoder final : public EncoderImpl {
public:
    void encode(const void* value, ByteArray& out, SymbolEncodeTable&) const override
    {
        // Kinds that can exceed the int32_t range go through 64 bits: 3e9 sent as UInt32 survives
        // trunc64, whereas trunc32 would turn it into INT32_MIN. The kinds left to the last branch
        // keep the low bits of the trunc32 result, so 300.0 sent as Byte is written as 44.
        if constexpr (St == S::Float32) {
            float f;
            std::memcpy(&f, value, 4);
            if constexpr (Kd == K::Float32)
                writeFloat32(out, f);
            else if constexpr (Kd == K::Float64)
                writeFloat64(out, double(f));
            else if constexpr (Kd == K::UInt32 || Kd == K::Int64 || Kd == K::VarInt)
                writeInt(out, uint64_t(trunc64(f)));
            else if constexpr (Kd == K::UInt64 || Kd == K::VarUInt)
                writeInt(out, toU64(f));
            else
                writeInt(out, uint64_t(int64_t(trunc32(f))));
        } else {
            uint64_t v = loadInt<St>(value);
            // The widened bits carry no sign of their own, so the storage decides how to read
            // them. Without the cast, a local -1 would be sent as about 1.8e19.
            if constexpr (Kd == K::Float32)
                writeFloat32(out, isSignedStorage(St) ? float(int64_t(v)) : float(v));
            else if constexpr (Kd == K::Float64)
                writeFloat64(out, isSignedStorage(St) ? double(int64_t(v)) : double(v));
            else
                writeInt(out, v);
        }
    }

private:
    static void writeInt(ByteArray& out, uint64_t v)
    {
        // Fixed kinds keep only their low bits: -1 goes out as 65535 in UInt16. VarUInt keeps all
        // 64, so an Int32 of -1 is sent as 2^64 - 1. Float kinds are handled in encode and do not
        // get here.
        switch (Kd) {
        case K::Bool: case K::Byte: case K::Int8: writeUInt8(out, uint8_t(v)); break;
        case K::UInt16: case K::Int16: writeUInt16(out, uint16_t(v)); break;
        case K::UInt32: case K::Int32: writeUInt32(out, uint32_t(v)); break;
        case K::UInt64: case K::Int64: writeUInt64(out, v); break;
        case K::VarUInt: writeVarUInt64(out, v); break;
        case K::VarInt: writeVarInt64(out, int64_t(v)); break;
        default: break;
        }
    }
};

// Widens by the signedness of the wire kind, not of the local storage. The byte FF gives 255 as
// Byte but 2^64 - 1 as Int8, which storeBits then cuts to -1 for an Int32 field.
template <K Kd> uint64_t readInt(Reader& in)
{
    switch (Kd) {
    case K::Bool: case K::Byte: return readUInt8(in);
    case K::Int8: return uint64_t(int64_t(int8_t(readUInt8(in))));
    case K::UInt16: return readUInt16(in);
    case K::Int16: return uint64_t(int64_t(int16_t(readUInt16(in))));
    case K::UInt32: return readUInt32(in);
    case K::Int32: return uint64_t(int64_t(int32_t(readUInt32(in))));
    case K::UInt64: case K::Int64: return readUInt64(in);
    case K::VarUInt: return readVarUInt64(in);
    case K::VarInt: return uint64_t(readVarInt64(in));
    default: return 0;
    }
}

template <S St> void storeBits(void* target, uint64_t v)
{
    if constexpr (St == S::Bool) {
        bool b = v != 0;  // any non-zero byte is true; a bool object only ever holds 0 or 1
        std::memcpy(target, &b, 1);
    } else {
        // Byte 0 holds the lowest bits, as in a little-endian integer, so copying the first 1, 4
        // or 8 bytes stores the value modulo its width: 300 lands in a UInt8 as 44.
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i)
            bytes[i] = uint8_t(v >> (8 * i));
        std::memcpy(target, bytes, storageSize(St));
    }
}

template <S St, K Kd> class ScalarDecoder final : public DecoderImpl {
public:
    void decode(void* target, Reader& in, SymbolDecodeTable&) const override
    {
        if constexpr (isFloatKind(Kd)) {
            // A Float64 is narrowed before any integer conversion, so 16777217.0 reaches an Int32
            // field as 16777216.
            float f = Kd == K::Float32 ? readFloat32(in) : readFloat64(in);
            if constexpr (St == S::Float32)
                std::memcpy(target, &f, 4);
            else if constexpr (St == S::Bool)
                storeBits<St>(target, f != 0.0f);  // NaN counts as true
            else if constexpr (St == S::UInt32 || St == S::Int64)
                storeBits<St>(target, uint64_t(trunc64(f)));
            else if constexpr (St == S::UInt64)
                storeBits<St>(target, toU64(f));
            else
                storeBits<St>(target, uint64_t(int64_t(trunc32(f))));
        } else {
            uint64_t v = readInt<Kd>(in);
            if constexpr (St == S::Float32) {
                // The wire kind decides the sign here, since readInt has already widened by it.
                float f = isSignedKind(Kd) ? float(int64_t(v)) : float(v);
                std::memcpy(target, &f, 4);
            } else {
                storeBits<St>(target, v);
            }
        }
    }
};

// Decides at compile time which pairs exist. A false result becomes a null table entry, and the
// codec template for that pair is never instantiated.
constexpr bool hasConversion(S st, K kd)
{
    if (kd == K::Symbol || kd == K::String || kd == K::Void)
        return false;
    if (st == S::Enum32 && isFloatKind(kd))
        return false;
    return true;
}

template <S St, size_t... I> std::array<const EncoderImpl*, kScalarKindCount> makeEncoders(std::index_sequence<I...>)
{
    // The kind arrives as the type of the argument, since a function parameter's value cannot be
    // used in if constexpr.
    auto one = [](auto kc) -> const EncoderImpl* {
        constexpr K kd = K(decltype(kc)::value);
        if constexpr (!hasConversion(St, kd)) {
            return nullptr;
        } else {
            // With equal widths the bits are the same for signed and unsigned, so a plain copy
            // replaces the conversion. Bool may be copied out because its object holds only 0 or
            // 1; the decoder table is stricter.
            constexpr bool copy4 = ((St == S::UInt32 || St == S::Int32 || St == S::Enum32) && (kd == K::UInt32 || kd == K::Int32))
                || (St == S::Float32 && kd == K::Float32);
            constexpr bool copy1 = (St == S::UInt8 || St == S::Bool) && (kd == K::Bool || kd == K::Byte || kd == K::Int8);
            if constexpr (copy4)
                return fixedBlitEncoder(4);
            else if constexpr (copy1)
                return fixedBlitEncoder(1);
            else {
                // Each pair has its own static instance, so the pointer in the table stays valid
                // without an owner.
                static const ScalarEncoder<St, kd> codec;
                return &codec;
            }
        }
    };
    // Entries follow the numeric order of ScalarKind, which is what lets pick index by the kind
    // itself.
    return {one(std::integral_constant<int, int(I)>())...};
}

template <S St, size_t... I> std::array<const DecoderImpl*, kScalarKindCount> makeDecoders(std::index_sequence<I...>)
{
    auto one = [](auto kc) -> const DecoderImpl* {
        constexpr K kd = K(decltype(kc)::value);
        if constexpr (!hasConversion(St, kd)) {
            return nullptr;
        } else {
            constexpr bool copy4 = ((St == S::UInt32 || St == S::Int32 || St == S::Enum32) && (kd == K::UInt32 || kd == K::Int32))
                || (St == S::Float32 && kd == K::Float32);
            // Not for bool: a wire byte of 2 must not land in a bool object.
            constexpr bool copy1 = St == S::UInt8 && (kd == K::Bool || kd == K::Byte || kd == K::Int8);
            if constexpr (copy4)
                return fixedBlitDecoder(4);
            else if constexpr (copy1)
                return fixedBlitDecoder(1);
            else {
                static const ScalarDecoder<St, kd> codec;
                return &codec;
            }
        }
    };
    return {one(std::integral_constant<int, int(I)>())...};
}

template <S St> const std::array<const EncoderImpl*, kScalarKindCount>& encoders()
{
    // Built on first use, and the language makes that initialisation thread-safe.
    static const auto table = makeEncoders<St>(std::make_index_sequence<kScalarKindCount>());
    return table;
}

template <S St> const std::array<const DecoderImpl*, kScalarKindCount>& decoders()
{
    static const auto table = makeDecoders<St>(std::make_index_sequence<kScalarKindCount>());
    return table;
}

// Follows enumerations to their base; null unless that is a scalar.
const WireType* baseScalar(const WireType* type)
{
    // An enumeration may rest on another one, so this loops until it meets a different kind of
    // node or null.
    while (type && type->kind == WireKind::Enum)
        type = type->inner;
    return type && type->kind == WireKind::Scalar ? type : nullptr;
}

// Null means either that the type has no scalar base or that the pair has no conversion; callers
// cannot tell the two apart.
template <class Table> auto pick(const Table& table, const WireType* type) -> typename Table::value_type
{
    const WireType* s = baseScalar(type);
    return s ? table[size_t(s->scalar)] : nullptr;
}

class StringEncoderImpl final : public EncoderImpl {
public:
    void encode(const void* value, ByteArray& out, SymbolEncodeTable&) const override
    {
        const std::string& s = *static_cast<const std::string*>(value);
        // The length counts bytes, not characters, and embedded zero bytes are sent like any
        // others.
        writeVarUInt32(out, uint32_t(s.size()));
        writeBytes(out, s.data(), s.size());
    }
};

class StringDecoderImpl final : public DecoderImpl {
public:
    void decode(void* target, Reader& in, SymbolDecodeTable&) const override
    {
        std::string& s = *static_cast<std::string*>(target);
        uint32_t length = readVarUInt32(in);
        require(in, length);  // before allocating
        chargeBudget(in, length);
        // The bytes are copied, so the string does not depend on the reader's buffer afterwards.
        s.assign(reinterpret_cast<const char*>(in.bytes + in.pos), length);
        in.pos += length;
    }
};

class StringSymbolEncoderImpl final : public EncoderImpl {
public:
    void encode(const void* value, ByteArray& out, SymbolEncodeTable& symbols) const override
    {
        const std::string& s = *static_cast<const std::string*>(value);
        // Interning gives equal texts the same symbol address, which is what the table compares to
        // find a name already sent.
        if (s.empty())
            symbols.write(nullptr, out);
        else
            symbols.write(internName(s), out);
    }
};

class StringSymbolDecoderImpl final : public DecoderImpl {
public:
    void decode(void* target, Reader& in, SymbolDecodeTable& symbols) const override
    {
        std::string_view text = nameText(symbols.read(in));
        chargeBudget(in, text.size());  // a name sent once may be copied out at every mention
        static_cast<std::string*>(target)->assign(text.data(), text.size());
    }
};

} // namespace

// Turns the run-time storage value into a template argument. Every enumerator returns from the
// switch, so the final null is only for a value outside the enumeration.
const EncoderImpl* scalarEncoderTable(ScalarStorage storage, const WireType* type)
{
    switch (storage) {
    case S::UInt32: return pick(encoders<S::UInt32>(), type);
    case S::Int32: return pick(encoders<S::Int32>(), type);
    case S::Enum32: return pick(encoders<S::Enum32>(), type);
    case S::Float32: return pick(encoders<S::Float32>(), type);
    case S::UInt8: return pick(encoders<S::UInt8>(), type);
    case S::Bool: return pick(encoders<S::Bool>(), type);
    case S::UInt64: return pick(encoders<S::UInt64>(), type);
    case S::Int64: return pick(encoders<S::Int64>(), type);
    }
    return nullptr;
}

const DecoderImpl* scalarDecoderTable(ScalarStorage storage, const WireType* type)
{
    switch (storage) {
    case S::UInt32: return pick(decoders<S::UInt32>(), type);
    case S::Int32: return pick(decoders<S::Int32>(), type);
    case S::Enum32: return pick(decoders<S::Enum32>(), type);
    case S::Float32: return pick(decoders<S::Float32>(), type);
    case S::UInt8: return pick(decoders<S::UInt8>(), type);
    case S::Bool: return pick(decoders<S::Bool>(), type);
    case S::UInt64: return pick(decoders<S::UInt64>(), type);
    case S::Int64: return pick(decoders<S::Int64>(), type);
    }
    return nullptr;
}

// Text binds to String or Symbol only; a numeric wire type gives null rather than a number
// formatted as text.
const EncoderImpl* stringEncoderTable(const WireType* type)
{
    static const StringEncoderImpl string;
    static const StringSymbolEncoderImpl symbol;
    const WireType* s = baseScalar(type);
    if (s && s->scalar == K::String)
        return &string;
    if (s && s->scalar == K::Symbol)
        return &symbol;
    return nullptr;
}

const DecoderImpl* stringDecoderTable(const WireType* type)
{
    static const StringDecoderImpl string;
    static const StringSymbolDecoderImpl symbol;
    const WireType* s = baseScalar(type);
    if (s && s->scalar == K::String)
        return &string;
    if (s && s->scalar == K::Symbol)
        return &symbol;
    return nullptr;
}

const EncoderImpl* CodecTraits<SymbolRef>::encoder(const WireType* t)
{
    // Tests the type itself instead of going through baseScalar as the string tables do.
    return t && t->isScalar(K::Symbol) ? symbolEncoder() : nullptr;
}

const DecoderImpl* CodecTraits<SymbolRef>::decoder(const WireType* t)
{
    return t && t->isScalar(K::Symbol) ? symbolDecoder() : nullptr;
}

const WireType* buildEnumWireType(ScalarKind base, const EnumEntry* entries, size_t count)
{
    std::vector<EnumValueSpec> values;
    // The cast keeps the bits of negative values: -1 is recorded as 2^64 - 1.
    for (size_t i = 0; i < count; ++i)
        values.push_back({internName(entries[i].name), uint64_t(entries[i].value)});
    return internEnumWireType(scalarWireType(base), std::move(values));
}

} // namespace trelproto
