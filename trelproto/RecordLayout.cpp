#include "trelproto/RecordLayout.h"

#include "trelproto/Codec.h"
#include "trelproto/WireType.h"

namespace trelproto {

namespace {

constexpr int64_t kNoField = -1;

template <class Codec> struct Entry {
    int64_t offset;  // kNoField: wire data that belongs to no local field
    const Codec* codec;
};

// When every entry block-copies a field and together they tile the record from
// its start, the record's memory is its wire form: arrays of it move as one
// block (three float fields of a ky::Vec3, say).
template <class Codec> uint64_t tiledBlitSize(const std::vector<Entry<Codec>>& entries)
{
    uint64_t next = 0;
    for (const auto& e : entries) {
        uint64_t n;
        if (e.offset != int64_t(next) || !e.codec->blitSize(n))
            return 0;
        next += n;
    }
    return next;
}

class StructEncoderImpl final : public EncoderImpl {
public:
    explicit StructEncoderImpl(std::vector<Entry<EncoderImpl>> entries)
        : entries(std::move(entries)), blit(tiledBlitSize(this->entries)) {}
    void encode(const void* value, ByteArray& out, SymbolEncodeTable& symbols) const override
    {
        const char* base = static_cast<const char*>(value);
        for (const auto& e : entries)
            e.codec->encode(e.offset == kNoField ? nullptr : base + e.offset, out, symbols);
    }
    bool blitSize(uint64_t& n) const override
    {
        n = blit;
        return blit != 0;
    }

private:
    std::vector<Entry<EncoderImpl>> entries;
    uint64_t blit;
};

class StructDecoderImpl final : public DecoderImpl {
public:
    explicit StructDecoderImpl(std::vector<Entry<DecoderImpl>> entries)
        : entries(std::move(entries)), blit(tiledBlitSize(this->entries)) {}
    void decode(void* target, Reader& in, SymbolDecodeTable& symbols) const override
    {
        char* base = static_cast<char*>(target);
        for (const auto& e : entries)
            e.codec->decode(e.offset == kNoField ? nullptr : base + e.offset, in, symbols);
    }
    bool blitSize(uint64_t& n) const override
    {
        n = blit;
        return blit != 0;
    }

private:
    std::vector<Entry<DecoderImpl>> entries;
    uint64_t blit;
};

const FieldBinding* findField(const RecordLayout& layout, const ky::Symbol* name)
{
    for (const auto& f : layout.fields)
        if (f.name.get() == name)
            return &f;
    return nullptr;
}

// No entries: the no-op codec. One entry for the field at the record's start:
// that field's codec itself, so a one-field record can be block-copied in arrays.
template <class Codec, class Impl>
const Codec* finish(std::vector<Entry<Codec>>&& entries, const Codec* nop)
{
    if (entries.empty())
        return nop;
    if (entries.size() == 1 && entries[0].offset == 0)
        return entries[0].codec;
    const Codec* codec = new Impl(std::move(entries));
    registerCodec(codec);
    return codec;
}

} // namespace

const WireType* buildRecordWireType(const RecordLayout& layout)
{
    std::vector<FieldSpec> fields;
    for (const auto& f : layout.fields)
        fields.emplace_back(f.type, f.name);
    return internStructWireType(std::move(fields));
}

const DecoderImpl* buildRecordDecoder(const RecordLayout& layout, const WireType* sender)
{
    if (!sender || sender->kind != WireKind::Struct)
        return nullptr;
    std::vector<Entry<DecoderImpl>> entries;
    for (const auto& wire : sender->fields) {
        const FieldBinding* local = findField(layout, wire.name.get());
        const DecoderImpl* d = local ? local->decoder(wire.type) : nullptr;
        if (d) {
            entries.push_back({int64_t(local->offset), d});
            continue;
        }
        const DecoderImpl* skip = skipDecoderFor(wire.type);
        if (!skip)
            return nullptr;  // a field we can neither read nor step over
        entries.push_back({kNoField, skip});
    }
    return finish<DecoderImpl, StructDecoderImpl>(std::move(entries), nopDecoder());
}

const EncoderImpl* buildRecordEncoder(const RecordLayout& layout, const WireType* schema)
{
    if (!schema || schema->kind != WireKind::Struct)
        return nullptr;
    std::vector<Entry<EncoderImpl>> entries;
    for (const auto& wire : schema->fields) {
        const FieldBinding* local = findField(layout, wire.name.get());
        const EncoderImpl* e = local ? local->encoder(wire.type) : nullptr;
        if (e) {
            entries.push_back({int64_t(local->offset), e});
            continue;
        }
        const EncoderImpl* def = cachedDefaultEncoder(wire.type);
        if (!def)
            return nullptr;  // a union field we do not have: there is no zero value to write
        entries.push_back({kNoField, def});
    }
    return finish<EncoderImpl, StructEncoderImpl>(std::move(entries), nopEncoder());
}

bool recordLayoutEquals(const RecordLayout& layout, const void* a, const void* b)
{
    const char* pa = static_cast<const char*>(a);
    const char* pb = static_cast<const char*>(b);
    for (const auto& f : layout.fields)
        if (!f.equals(pa + f.offset, pb + f.offset))
            return false;
    return true;
}

} // namespace trelproto
