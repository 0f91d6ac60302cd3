/*
 * Encodes and decodes arrays as a varint count followed by the elements, in three forms: one codec
 * call per element, one block copy, or bits packed eight to a byte. The first two know no element
 * type: they reach the vector through a view or resize function and a byte size, while the bool
 * pair works on std::vector<bool> itself. A decoder reads the count, checks it, charges the
 * message's budget and only then grows the array. The least element size used by that check comes
 * from the element's schema when the decoder is built.
 */
#include "trelproto/codec/VectorCodec.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "trelproto/codec/SymbolTable.h"

namespace trelproto {

namespace {

class VectorEncoderImpl final : public EncoderImpl {
public:
    VectorEncoderImpl(const EncoderImpl* element, VectorViewFn view, uint64_t stride)
        : element(element), view(view), stride(stride) {}
    void encode(const void* value, ByteArray& out, SymbolEncodeTable& symbols) const override
    {
        uint64_t count;
        // For an empty vector p is null, so it is stepped only inside the loop, which then does
        // not run.
        const char* p = static_cast<const char*>(view(value, count));
        writeVarUInt64(out, count);
        for (uint64_t i = 0; i < count; ++i)
            element->encode(p + i * stride, out, symbols);
    }

private:
    const EncoderImpl* element;
    VectorViewFn view;
    uint64_t stride;
};

// Before the array grows: the count must fit in the bytes left (or, for
// elements of no wire bytes, under the per-array cap), and the elements'
// memory must fit in the message's budget. Every element costs at least one
// unit, so a loop over empty elements is paid for as well.
void checkCount(Reader& in, uint64_t count, uint64_t minBytesEach, uint64_t stride)
{
    // The zero case is split off first because the other branch divides by the minimum. Dividing
    // the bytes left, instead of multiplying the count, cannot overflow: with 10 bytes left and 4
    // bytes each, 10 / 4 = 2, so a count of 3 is refused.
    if (minBytesEach == 0) {
        if (count > kMaxEmptyElements)
            throwMalformed();
    } else if (count > in.remaining() / minBytesEach) {
        throwShort();
    }
    chargeBudget(in, count, stride ? stride : 1);
}

class VectorDecoderImpl final : public DecoderImpl {
public:
    VectorDecoderImpl(const DecoderImpl* element, uint64_t minBytes, VectorResizeFn resize, uint64_t stride)
        : element(element), minBytes(minBytes), resize(resize), stride(stride) {}
    void decode(void* target, Reader& in, SymbolDecodeTable& symbols) const override
    {
        uint64_t count = readVarUInt64(in);
        checkCount(in, count, minBytes, stride);
        // The resize function from CodecTraits clears the vector first, so elements decode into
        // value-initialised slots and never over values of an earlier message.
        char* p = static_cast<char*>(resize(target, count));
        for (uint64_t i = 0; i < count; ++i)
            element->decode(p + i * stride, in, symbols);
    }

private:
    const DecoderImpl* element;
    // The element as the sender writes it, whereas stride is the element as it lies in memory
    // here; checkCount needs both.
    uint64_t minBytes;
    VectorResizeFn resize;
    uint64_t stride;
};

// CodecTraits picks the block form only when the element codec reports a blit size equal to
// sizeof(T), so the elements lie back to back in memory just as they do on the wire.
class VectorBlitEncoder final : public EncoderImpl {
public:
    VectorBlitEncoder(VectorViewFn view, uint64_t size) : view(view), size(size) {}
    void encode(const void* value, ByteArray& out, SymbolEncodeTable&) const override
    {
        uint64_t count;
        const void* p = view(value, count);
        writeVarUInt64(out, count);
        if (count)
            writeBytes(out, p, count * size);
    }

private:
    VectorViewFn view;
    uint64_t size;
};

class VectorBlitDecoder final : public DecoderImpl {
public:
    VectorBlitDecoder(VectorResizeFn resize, uint64_t size) : resize(resize), size(size) {}
    void decode(void* target, Reader& in, SymbolDecodeTable&) const override
    {
        uint64_t count = readVarUInt64(in);
        // Wire size and memory size are the same here. The check also keeps count * size below
        // from overflowing, since count is at most the bytes left divided by size.
        checkCount(in, count, size, size);
        void* p = resize(target, count);
        readBytes(in, p, count * size);
    }

private:
    VectorResizeFn resize;
    uint64_t size;
};

// The elements of std::vector<bool> have no addresses of their own, so a view and a stride cannot
// reach them. The codec holds no state, which lets one static instance serve every caller.
class VectorBoolEncoderImpl final : public EncoderImpl {
public:
    void encode(const void* value, ByteArray& out, SymbolEncodeTable&) const override
    {
        const auto& v = *static_cast<const std::vector<bool>*>(value);
        uint64_t n = v.size();
        writeVarUInt64(out, n);
        for (uint64_t start = 0; start < n; start += 8) {
            uint64_t k = n - start < 8 ? n - start : 8;  // elements in this byte
            uint8_t byte = 0;
            // The first element of a byte takes the highest of its k bits. With n = 10, the second
            // byte has k = 2: element 8 goes to bit 1, element 9 to bit 0, and the upper six bits
            // stay 0.
            for (uint64_t j = 0; j < k; ++j)
                if (v[start + j])
                    byte |= uint8_t(1u << (k - 1 - j));
            out.push_back(byte);
        }
    }
};

class VectorBoolDecoderImpl final : public DecoderImpl {
public:
    void decode(void* target, Reader& in, SymbolDecodeTable&) const override
    {
        auto& v = *static_cast<std::vector<bool>*>(target);
        v.clear();
        uint64_t n = readVarUInt64(in);
        // Rounds up without computing n + 7, which would wrap for a count near 2^64; n = 10 gives
        // 1 + 1 = 2 bytes.
        uint64_t bytes = n / 8 + (n % 8 != 0);
        // Covers the whole packed run at once, because the loop below reads in.bytes directly with
        // no check of its own.
        require(in, bytes);
        chargeBudget(in, bytes);  // the packed bits take what they took on the wire
        v.reserve(size_t(n));
        for (uint64_t start = 0; start < n; start += 8) {
            uint64_t k = n - start < 8 ? n - start : 8;
            uint8_t byte = in.bytes[in.pos++];
            for (uint64_t j = 0; j < k; ++j)
                v.push_back((byte >> (k - 1 - j)) & 1);
        }
    }
};

} // namespace

const EncoderImpl* newVectorEncoder(const EncoderImpl* element, VectorViewFn view, uint64_t stride)
{
    const EncoderImpl* c = new VectorEncoderImpl(element, view, stride);
    registerCodec(c);
    return c;
}

const DecoderImpl* newVectorDecoder(const DecoderImpl* element, const WireType* elementWire, VectorResizeFn resize,
                                    uint64_t stride)
{
    const DecoderImpl* c = new VectorDecoderImpl(element, minWireBytes(elementWire), resize, stride);
    registerCodec(c);
    return c;
}

const EncoderImpl* newVectorBlitEncoder(VectorViewFn view, uint64_t elementSize)
{
    const EncoderImpl* c = new VectorBlitEncoder(view, elementSize);
    registerCodec(c);
    return c;
}

const DecoderImpl* newVectorBlitDecoder(VectorResizeFn resize, uint64_t elementSize)
{
    const DecoderImpl* c = new VectorBlitDecoder(resize, elementSize);
    registerCodec(c);
    return c;
}

namespace {

// Declared ahead because the two functions call each other: minWireBytes computes a node it has
// not seen, and the computation asks it for the children.
uint64_t computeMinWireBytes(const WireType* type);

} // namespace

// Memoised per node: schemas share nodes, and a walk that revisited them could
// take exponential time on a hostile schema.
uint64_t minWireBytes(const WireType* type)
{
    if (!type)
        return 0;
    // Recursive because the computation calls back into minWireBytes on the same thread with the
    // lock held; a plain mutex would deadlock. The keys stay valid because interned nodes are
    // never freed.
    static std::recursive_mutex mutex;
    static auto* known = new std::unordered_map<const WireType*, uint64_t>;
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = known->find(type);
    if (it != known->end())
        return it->second;
    // Nested calls insert into the map and may rehash it, so the iterator above is not used after
    // this.
    uint64_t n = computeMinWireBytes(type);
    known->emplace(type, n);
    return n;
}

namespace {

uint64_t computeMinWireBytes(const WireType* type)
{
    switch (type->kind) {
    case WireKind::Scalar:
        switch (type->scalar) {
        case ScalarKind::UInt16: case ScalarKind::Int16: return 2;
        case ScalarKind::UInt32: case ScalarKind::Int32: case ScalarKind::Float32: return 4;
        case ScalarKind::UInt64: case ScalarKind::Int64: case ScalarKind::Float64: return 8;
        case ScalarKind::Void: return 0;
        // One byte is exact for Bool, Byte and Int8 and a lower bound for the rest: an empty
        // String is just its length varint.
        default: return 1;
        }
    case WireKind::Enum:
        return minWireBytes(type->inner);
    case WireKind::Struct: {
        uint64_t sum = 0;
        for (const auto& f : type->fields) {
            sum += minWireBytes(f.type);
            // The result may thus be less than the true minimum: three Float32 fields return 8
            // after the second, though a value takes 12. That only loosens the count check; it
            // never refuses a valid array.
            if (sum >= 8)
                return sum;  // enough to bound any count; avoids walking huge shared schemas
        }
        return sum;
    }
    // The element count or the member name takes at least one byte, even when nothing follows it.
    case WireKind::Vector:
    case WireKind::Union:
        return 1;
    }
    return 1;
}

} // namespace

const EncoderImpl* CodecTraits<std::vector<bool>>::encoder(const WireType* type)
{
    static const VectorBoolEncoderImpl codec;
    // The kind is tested before inner is followed, because inner stays null in struct, union and
    // scalar nodes.
    return type && type->kind == WireKind::Vector && type->inner->isScalar(ScalarKind::Bool) ? &codec : nullptr;
}

const DecoderImpl* CodecTraits<std::vector<bool>>::decoder(const WireType* type)
{
    static const VectorBoolDecoderImpl codec;
    return type && type->kind == WireKind::Vector && type->inner->isScalar(ScalarKind::Bool) ? &codec : nullptr;
}

} // namespace trelproto
