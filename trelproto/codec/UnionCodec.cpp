#include "trelproto/codec/UnionCodec.h"

#include <unordered_map>

#include "trelproto/codec/SymbolTable.h"

namespace trelproto {

namespace {

struct EncodeEntry {
    SymbolRef name;  // the member's name in the target schema
    const EncoderImpl* codec;
};

// Members by local key: a direct index per value instead of a hash lookup.
// A slot with no codec is a member the schema lacks.
class UnionEncoderImpl final : public EncoderImpl {
public:
    UnionEncoderImpl(std::vector<EncodeEntry> members, UnionActiveFn active, uint64_t fallback)
        : members(std::move(members)), active(active), fallback(fallback) {}

    void encode(const void* value, ByteArray& out, SymbolEncodeTable& symbols) const override
    {
        uint64_t key;
        const void* payload;
        active(value, key, payload);
        const EncodeEntry* e = find(key);
        if (!e) {
            // The schema lacks this member: write its "invalid" member with a zero payload.
            payload = nullptr;
            e = find(fallback);
        }
        if (!e) {
            // Nothing the schema can say. The null name keeps the stream in step:
            // a receiver that knows no such member reads nothing more of this value.
            symbols.write(nullptr, out);
            return;
        }
        symbols.write(e->name, out);
        e->codec->encode(payload, out, symbols);
    }

private:
    const EncodeEntry* find(uint64_t key) const
    {
        return key < members.size() && members[key].codec ? &members[key] : nullptr;
    }

    std::vector<EncodeEntry> members;
    UnionActiveFn active;
    uint64_t fallback;
};

struct DecodeEntry {
    uint64_t key;  // kNoMember: no local member to land in, only skip
    const DecoderImpl* codec;
};

class UnionDecoderImpl final : public DecoderImpl {
public:
    UnionDecoderImpl(std::unordered_map<const ky::Symbol*, DecodeEntry> members, UnionSelectFn select,
                     SymbolRef fallbackName)
        : members(std::move(members)), select(select), fallbackName(std::move(fallbackName)) {}

    void decode(void* target, Reader& in, SymbolDecodeTable& symbols) const override
    {
        auto it = members.find(symbols.read(in));
        if (it == members.end())
            it = members.find(fallbackName.get());
        if (it == members.end())
            return;  // unknown to the sender's schema too: the value is left as it was
        void* payload = it->second.key == kNoMember ? nullptr : select(target, it->second.key);
        it->second.codec->decode(payload, in, symbols);
    }

private:
    std::unordered_map<const ky::Symbol*, DecodeEntry> members;
    UnionSelectFn select;
    SymbolRef fallbackName;
};

const SymbolRef& invalidName()
{
    static const SymbolRef name = internName("invalid");
    return name;
}

const UnionMemberBinding* findMember(const UnionLayout& layout, const ky::Symbol* name, uint64_t& key)
{
    for (size_t i = 0; i < layout.members.size(); ++i)
        if (layout.members[i].name.get() == name) {
            key = i;
            return &layout.members[i];
        }
    return nullptr;
}

} // namespace

const WireType* buildUnionWireType(const UnionLayout& layout)
{
    std::vector<MemberSpec> members;
    for (size_t i = 0; i < layout.members.size(); ++i)
        if (i != layout.fallback)
            members.push_back({layout.members[i].type, layout.members[i].name});
    return internUnionWireType(std::move(members));
}

const EncoderImpl* buildUnionEncoder(const UnionLayout& layout, const WireType* schema)
{
    if (!schema || schema->kind != WireKind::Union)
        return nullptr;
    std::vector<EncodeEntry> members(layout.members.size(), EncodeEntry{SymbolRef(), nullptr});
    for (const auto& m : schema->members) {
        uint64_t key = kNoMember;
        const EncoderImpl* codec = nullptr;
        if (m.name.get() == invalidName().get()) {
            key = layout.fallback;
            codec = cachedDefaultEncoder(m.type);
        } else if (const UnionMemberBinding* local = findMember(layout, m.name.get(), key)) {
            codec = local->encoder(m.type);
        }
        if (key < members.size() && codec)
            members[key] = {m.name, codec};
    }
    const EncoderImpl* c = new UnionEncoderImpl(std::move(members), layout.active, layout.fallback);
    registerCodec(c);
    return c;
}

const DecoderImpl* buildUnionDecoder(const UnionLayout& layout, const WireType* sender)
{
    if (!sender || sender->kind != WireKind::Union)
        return nullptr;
    std::unordered_map<const ky::Symbol*, DecodeEntry> members;
    for (const auto& m : sender->members) {
        uint64_t key = kNoMember;
        const DecoderImpl* codec = nullptr;
        if (m.name.get() == invalidName().get()) {
            key = layout.fallback;
        } else if (const UnionMemberBinding* local = findMember(layout, m.name.get(), key)) {
            codec = local->decoder(m.type);
        }
        if (!codec) {
            // Unknown or not convertible: land in "invalid" with the payload skipped.
            key = layout.fallback;
            codec = skipDecoderFor(m.type);
            if (!codec)
                return nullptr;
        }
        members[m.name.get()] = {key, codec};
    }
    const DecoderImpl* c = new UnionDecoderImpl(std::move(members), layout.select, invalidName());
    registerCodec(c);
    return c;
}

} // namespace trelproto
