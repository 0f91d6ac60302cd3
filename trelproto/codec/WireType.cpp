/*
 * Keeps one node per distinct schema for the whole process, so that schemas can be compared by
 * address. Scalars come from a fixed table; a compound type is built as a candidate, looked up by
 * content in the set of its kind, and either dropped for the node already there or moved to the
 * heap for good. Children have to be interned before their parents, which lets hashing and
 * comparison look just one level deep. The sets add to one shared entry count, whose bound applies
 * only to threads inside a PeerSchemaScope.
 */
#include "trelproto/codec/WireType.h"

#include <array>
#include <atomic>
#include <mutex>
#include <unordered_set>

#include "ky/Log.h"
#include "trelproto/codec/DecodeLimits.h"
#include "trelproto/codec/ProtocolError.h"

namespace trelproto {

namespace {

uint64_t mix(uint64_t h, uint64_t v)
{
    // FNV-1a over the 8 bytes of v: children and names are interned, so their
    // addresses stand for their content.
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xff;
        h *= 0x100000001b3ULL;
    }
    return h;
}

uint64_t ptrBits(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// The scalar member is left out here and in ContentEqual because only compound nodes enter the
// sets, and they keep its default. Anything else that becomes part of a type's identity must go
// into ContentEqual, or distinct schemas would merge into one node; whatever is hashed must be
// compared there too.
struct ContentHash {
    size_t operator()(const WireType* t) const
    {
        uint64_t h = 0xcbf29ce484222325ULL;
        h = mix(h, uint64_t(t->kind));
        h = mix(h, ptrBits(t->inner));
        for (const auto& v : t->enumValues)
            h = mix(mix(h, ptrBits(v.name.get())), v.value);
        for (const auto& f : t->fields)
            h = mix(mix(mix(h, ptrBits(f.type)), ptrBits(f.name.get())), f.flag);
        for (const auto& m : t->members)
            h = mix(mix(h, ptrBits(m.type)), ptrBits(m.name.get()));
        return size_t(h);
    }
};

struct ContentEqual {
    bool operator()(const WireType* a, const WireType* b) const
    {
        // The sizes are compared first so that the loops below can index both lists with one
        // counter. Order matters in each list: {x, y} and {y, x} are different types.
        if (a->kind != b->kind || a->inner != b->inner || a->enumValues.size() != b->enumValues.size()
            || a->fields.size() != b->fields.size() || a->members.size() != b->members.size())
            return false;
        for (size_t i = 0; i < a->enumValues.size(); ++i)
            if (a->enumValues[i].name.get() != b->enumValues[i].name.get()
                || a->enumValues[i].value != b->enumValues[i].value)
                return false;
        for (size_t i = 0; i < a->fields.size(); ++i)
            if (a->fields[i].type != b->fields[i].type || a->fields[i].name.get() != b->fields[i].name.get()
                || a->fields[i].flag != b->fields[i].flag)
                return false;
        for (size_t i = 0; i < a->members.size(); ++i)
            if (a->members[i].type != b->members[i].type || a->members[i].name.get() != b->members[i].name.get())
                return false;
        return true;
    }
};

// Relaxed order is enough for these two, since they guard no other data; the nodes themselves are
// handed over under the mutex of their set.
std::atomic<uint64_t> gInternedEntries{0};
std::atomic<uint64_t> gMaxInternedEntries{kMaxInternedSchemaEntries};
// Per thread, so that reading a peer's schema on one thread does not put the bound on schemas that
// another thread is building.
thread_local bool tlsForPeer = false;

// One set per compound kind, each under its own plain lock. Nodes are never
// freed: every codec cache keys on their addresses.
class InternSet {
public:
    const WireType* intern(WireType&& candidate)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The key is the address of a temporary, which works because the hash and the comparison
        // follow the pointer to its content.
        auto it = nodes.find(&candidate);
        if (it != nodes.end())
            return *it;
        // A struct of three fields counts 4; inner adds nothing.
        const uint64_t entries =
            1 + candidate.fields.size() + candidate.members.size() + candidate.enumValues.size();
        // The four sets add to one count without a common lock: a race lets
        // the table pass the bound by at most the nodes in flight.
        const uint64_t before = gInternedEntries.load(std::memory_order_relaxed);
        // Tested after the lookup, so a peer can still use every schema already known when the
        // table is full. With a bound of 1000 and 998 entries in use, a new struct of one field (2
        // entries) fits and one of two fields (3 entries) is refused.
        if (tlsForPeer && before + entries > gMaxInternedEntries.load(std::memory_order_relaxed)) {
            KY_LOG(Error) << "Refusing a peer's schema: " << entries << " new entries would take the process's "
                          << before << " interned schema entries past the bound of "
                          << gMaxInternedEntries.load(std::memory_order_relaxed);
            throw SchemaTableFull();
        }
        gInternedEntries.fetch_add(entries, std::memory_order_relaxed);
        // The move empties the candidate, so the lookup and the entry count must come before it.
        // Once inserted, the content must not change, or the set could no longer find the node.
        const WireType* node = new WireType(std::move(candidate));
        nodes.insert(node);
        return node;
    }

private:
    std::mutex mutex;
    std::unordered_set<const WireType*, ContentHash, ContentEqual> nodes;
};

// Allocated on first use and never destroyed, so the sets serve schemas interned during static
// initialisation and outlast static destructors that still use nodes.
InternSet& enumSet() { static InternSet* s = new InternSet; return *s; }
InternSet& structSet() { static InternSet* s = new InternSet; return *s; }
InternSet& vectorSet() { static InternSet* s = new InternSet; return *s; }
InternSet& unionSet() { static InternSet* s = new InternSet; return *s; }

const WireType* floatStruct(std::initializer_list<const char*> names)
{
    std::vector<FieldSpec> fields;
    for (const char* n : names)
        fields.emplace_back(scalarWireType(ScalarKind::Float32), internName(n));
    return internStructWireType(std::move(fields));
}

} // namespace

uint64_t internedSchemaEntries() { return gInternedEntries.load(std::memory_order_relaxed); }

uint64_t maxInternedSchemaEntries() { return gMaxInternedEntries.load(std::memory_order_relaxed); }

// Lowering the bound below the present count removes nothing; it only refuses new nodes from peers
// from then on.
void setMaxInternedSchemaEntries(uint64_t entries) { gMaxInternedEntries.store(entries, std::memory_order_relaxed); }

// Saves the earlier flag so that scopes can nest: when an inner one ends, the outer one stays in
// force.
PeerSchemaScope::PeerSchemaScope() : previous_(tlsForPeer) { tlsForPeer = true; }

PeerSchemaScope::~PeerSchemaScope() { tlsForPeer = previous_; }

const WireType* scalarWireType(int64_t index)
{
    // The array is filled once and never moves, so the address of an entry identifies the scalar
    // just as an interned node's does. The kind is already Scalar by default.
    static const std::array<WireType, kScalarKindCount> scalars = [] {
        std::array<WireType, kScalarKindCount> a;
        for (int32_t i = 0; i < kScalarKindCount; ++i)
            a[i].scalar = ScalarKind(i);
        return a;
    }();
    if (index < 0 || index >= kScalarKindCount)
        return nullptr;
    return &scalars[size_t(index)];
}

// The base must itself be a lasting node, since only its address is stored, hashed and compared.
const WireType* internEnumWireType(const WireType* base, std::vector<EnumValueSpec>&& values)
{
    WireType t;
    t.kind = WireKind::Enum;
    t.inner = base;
    t.enumValues = std::move(values);
    return enumSet().intern(std::move(t));
}

const WireType* internStructWireType(std::vector<FieldSpec>&& fields)
{
    WireType t;
    t.kind = WireKind::Struct;
    t.fields = std::move(fields);
    return structSet().intern(std::move(t));
}

const WireType* internVectorWireType(const WireType* element)
{
    WireType t;
    t.kind = WireKind::Vector;
    t.inner = element;
    return vectorSet().intern(std::move(t));
}

const WireType* internUnionWireType(std::vector<MemberSpec>&& members)
{
    WireType t;
    t.kind = WireKind::Union;
    t.members = std::move(members);
    return unionSet().intern(std::move(t));
}

const WireType* vec3WireType()
{
    // The static spares later calls the lock and the lookup. A peer's struct with the same names,
    // types and order and no flags set resolves to this same node.
    static const WireType* t = floatStruct({"x", "y", "z"});
    return t;
}

const WireType* quatWireType()
{
    static const WireType* t = floatStruct({"x", "y", "z", "w"});
    return t;
}

const WireType* buildMat4WireType()
{
    static const WireType* t = floatStruct({"m00", "m01", "m02", "m03", "m10", "m11", "m12", "m13",
                                            "m20", "m21", "m22", "m23", "m30", "m31", "m32", "m33"});
    return t;
}

const WireType* boolVectorWireType()
{
    static const WireType* t = internVectorWireType(scalarWireType(ScalarKind::Bool));
    return t;
}

} // namespace trelproto
