#include "trelproto/codec/RecordLayout.h"

#include <mutex>
#include <unordered_map>

#include "trelproto/codec/Codec.h"
#include "trelproto/codec/WireType.h"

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

// The memory bytes of a run of adjacent block-copied fields, merged when the
// encoder is bound so that the run is one copy.
class BlitRunEncoder final : public EncoderImpl {
public:
    explicit BlitRunEncoder(uint64_t size) : size(size) {}
    void encode(const void* value, ByteArray& out, SymbolEncodeTable&) const override { writeBytes(out, value, size); }
    bool blitSize(uint64_t& n) const override { n = size; return true; }

private:
    uint64_t size;
};

const EncoderImpl* blitRunEncoder(uint64_t n)
{
    static std::mutex mutex;
    static std::unordered_map<uint64_t, const EncoderImpl*> runs;
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, inserted] = runs.try_emplace(n, nullptr);
    if (inserted) {
        it->second = new BlitRunEncoder(n);
        registerCodec(it->second);
    }
    return it->second;
}

// Adjacent block-copied fields become one run, adjacent fixed-size defaults
// one run of zeros; the bytes written are the same, in fewer calls.
std::vector<Entry<EncoderImpl>> mergeRuns(const std::vector<Entry<EncoderImpl>>& entries)
{
    std::vector<Entry<EncoderImpl>> merged;
    uint64_t runBytes = 0;  // of the last merged entry, when it is a run that may grow
    bool runIsBlit = false;
    for (const auto& e : entries) {
        uint64_t n = 0;
        bool blit = e.offset != kNoField && e.codec->blitSize(n);
        // Only the zeros codec itself: a fixed size alone does not say the bytes are zero.
        bool zeros = e.offset == kNoField && e.codec->fixedSize(n) && e.codec == zerosEncoder(n);
        if (!merged.empty() && runBytes != 0 && n != 0) {
            auto& last = merged.back();
            if (blit && runIsBlit && uint64_t(last.offset) + runBytes == uint64_t(e.offset)) {
                runBytes += n;
                last.codec = blitRunEncoder(runBytes);
                continue;
            }
            if (zeros && !runIsBlit) {
                runBytes += n;
                last.codec = zerosEncoder(runBytes);
                continue;
            }
        }
        merged.push_back(e);
        runBytes = (blit || zeros) ? n : 0;
        runIsBlit = blit;
    }
    return merged;
}

struct EncodeStep {
    int64_t offset;
    const EncoderImpl* codec;
    uint64_t blit;  // non-zero: copy this many memory bytes here instead of calling the codec
};

class StructEncoderImpl final : public EncoderImpl {
public:
    explicit StructEncoderImpl(std::vector<Entry<EncoderImpl>> entries) : blit(tiledBlitSize(entries))
    {
        for (const auto& e : entries) {
            uint64_t n = 0;
            if (e.offset == kNoField || !e.codec->blitSize(n))
                n = 0;
            steps.push_back({e.offset, e.codec, n});
        }
    }
    void encode(const void* value, ByteArray& out, SymbolEncodeTable& symbols) const override
    {
        const char* base = static_cast<const char*>(value);
        for (const auto& e : steps) {
            if (e.blit)
                writeBytes(out, base + e.offset, e.blit);
            else
                e.codec->encode(e.offset == kNoField ? nullptr : base + e.offset, out, symbols);
        }
    }
    bool blitSize(uint64_t& n) const override
    {
        n = blit;
        return blit != 0;
    }

private:
    std::vector<EncodeStep> steps;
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
        int64_t offset = d ? int64_t(local->offset) : kNoField;
        if (!d) {
            d = skipDecoderFor(wire.type);
            if (!d)
                return nullptr;  // a field we can neither read nor step over
        }
        // A part that reads and stores nothing (a field of no wire bytes) is left
        // out: a schema of thousands of them would otherwise cost that many calls
        // per value for no bytes, and every part kept reads at least one byte.
        if (d == nopDecoder())
            continue;
        entries.push_back({offset, d});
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
    return finish<EncoderImpl, StructEncoderImpl>(mergeRuns(entries), nopEncoder());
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
