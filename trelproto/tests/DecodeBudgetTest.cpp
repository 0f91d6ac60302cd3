// What well-formed bytes may cost a receiver: the per-message decode budget
// (arrays at their memory stride, strings at their length, empty elements at
// one unit each) and the per-stream caps on names and schema entries. Each
// hostile input is refused with its error kind, and a second stream in the
// same process decodes a good message afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ValueTestUtil.h"
#include "ky/LogSink.h"
#include "trelproto/codec/DecodeLimits.h"
#include "trelproto/codec/ProtocolError.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/UnionCodec.h"
#include "trelproto/codec/VectorCodec.h"
#include "trelproto/codec/WireType.h"
#include "trelproto/codec/WireTypeIO.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/ModFileData.h"

using namespace trelproto;
using namespace trelproto::test;

namespace {

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes repeat(const Bytes& part, size_t times)
{
    Bytes out;
    for (size_t i = 0; i < times; ++i)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes varUInt(uint64_t v)
{
    ByteArray out;
    writeVarUInt64(out, v);
    return out;
}

// A name defined on a stream: its id, its length and its bytes.
Bytes newName(uint32_t id, const std::string& text)
{
    ByteArray out;
    writeVarUInt32(out, id);
    writeVarUInt32(out, uint32_t(text.size()));
    writeBytes(out, text.data(), text.size());
    return out;
}

enum class Outcome { Decoded, Malformed, Short, Protocol };

const char* outcomeName(Outcome o)
{
    switch (o) {
    case Outcome::Decoded: return "decoded";
    case Outcome::Malformed: return "MessageMalformed";
    case Outcome::Short: return "MessageShort";
    case Outcome::Protocol: return "ProtocolError";
    }
    return "?";
}

// One whole message as a typed pipe reads it: the sender's schema, then one
// value of T. `used` is the budget the decode took.
template <class T> Outcome decodeMessage(const Bytes& message, T& out, uint64_t& used)
{
    Reader in(message.data(), message.size());
    uint64_t granted = in.budget;
    SymbolDecodeTable symbols;
    Outcome result = Outcome::Decoded;
    try {
        const WireType* schema = readWireType(in, symbols);
        const DecoderImpl* d = schema ? decoderFor<T>(schema) : nullptr;
        if (!d)
            return Outcome::Protocol;
        d->decode(&out, in, symbols);
    } catch (const net::MessageMalformed&) {
        result = Outcome::Malformed;
    } catch (const net::MessageShort&) {
        result = Outcome::Short;
    } catch (const ProtocolError&) {
        result = Outcome::Protocol;
    }
    used = granted - in.budget;
    return result;
}

template <class T> Outcome decodeMessage(const Bytes& message)
{
    T out;
    uint64_t used;
    return decodeMessage(message, out, used);
}

// Memory the decoded bundle holds beyond the ModFileData object itself, as
// the budget charges it.
uint64_t bundleCost(const ModFileData& m)
{
    uint64_t n = m.packages.size() * sizeof(ModFileDataPackage);
    for (const auto& p : m.packages) {
        n += p.entries.size() * sizeof(ModFileDataEntry);
        for (const auto& e : p.entries)
            n += e.fileName.size() + e.fileBytes.size();
    }
    return n;
}

uint64_t entryCount(const ModFileData& m)
{
    uint64_t n = 0;
    for (const auto& p : m.packages)
        n += p.entries.size();
    return n;
}

ModFileData sampleBundle()
{
    ModFileData bundle;
    bundle.packages.resize(2);
    bundle.packages[0].entries.push_back({"/modinfo.json", {'{', '}'}, false, 2, false});
    bundle.packages[0].entries.push_back({"/ui/a-rather-longer-name-than-fits-inline.png", Bytes(100, 7), false, 100, false});
    bundle.packages[1].entries.push_back({"/gone.txt", {}, true, 0, false});
    return bundle;
}

Bytes ownMessage(const ModFileData& bundle)
{
    SymbolEncodeTable symbols;
    ByteArray out;
    writeWireType(wireTypeOf<ModFileData>(), out, symbols);
    encoderFor<ModFileData>(wireTypeOf<ModFileData>())->encode(&bundle, out, symbols);
    return out;
}

// A stream that never saw the hostile bytes decodes a good bundle: nothing
// process-wide (codec caches, interned schemas) was left broken.
void expectOtherStreamDecodes()
{
    ModFileData back;
    uint64_t used;
    ASSERT_EQ(decodeMessage(ownMessage(sampleBundle()), back, used), Outcome::Decoded);
    EXPECT_EQ(back, sampleBundle());
}

// The sender schema of the issue's bundle: packages of entries that have no fields.
const char* kEmptyEntriesSchemaHex = "020101087061636b616765730001030202010207656e74726965730003030402000a";

// The schema above, then `packages` packages each claiming 65,536 entries.
Bytes emptyEntryBundle(size_t packages)
{
    Bytes schema = fromHex(kEmptyEntriesSchemaHex);
    schema.pop_back();  // the package count 0a, replaced by `packages`
    return cat({schema, varUInt(packages), repeat({0x80, 0x80, 0x04}, packages)});
}

} // namespace

TEST(DecodeBudget, EmptyEntryBundlesAreRefusedBeforeTheyGrow)
{
    // 64 bytes once gave 655,360 entries (58 MiB), 935 bytes 1.36 GiB, 3 KB bad_alloc.
    struct Case {
        size_t packages;
        size_t bytes;
    };
    const Case kCases[] = {{10, 64}, {300, 935}, {1000, 3035}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.packages);
        Bytes message = emptyEntryBundle(c.packages);
        ASSERT_EQ(message.size(), c.bytes);
        if (c.packages == 10) {
            Bytes issue = cat({fromHex(kEmptyEntriesSchemaHex), repeat({0x80, 0x80, 0x04}, 10)});
            ASSERT_EQ(message, issue);
        }
        ModFileData bundle;
        uint64_t used;
        EXPECT_EQ(decodeMessage(message, bundle, used), Outcome::Malformed);
        // What was built before the refusal was paid for, within the message's budget.
        EXPECT_LE(bundleCost(bundle), used);
        EXPECT_LE(used, decodeBudgetFor(message.size()));
        EXPECT_EQ(entryCount(bundle), 0u);
        expectOtherStreamDecodes();
    }
}

TEST(DecodeBudget, ModUploadCommandWithEmptyEntriesIsRefused)
{
    // A client command of the upload member whose bundle has entries of no
    // fields: once 14.5 s to decode from 1,318 bytes.
    const WireType* empty = internStructWireType({});
    const WireType* package = internStructWireType({FieldSpec(internVectorWireType(empty), internName("entries"))});
    const WireType* bundle = internStructWireType({FieldSpec(internVectorWireType(package), internName("packages"))});
    const WireType* upload = internStructWireType({FieldSpec(bundle, internName("bundle"))});
    const WireType* command = internUnionWireType({{upload, internName("upload_mod_file_data")}});

    const size_t kPackages = 430;
    SymbolEncodeTable symbols;
    ByteArray out;
    writeWireType(command, out, symbols);
    symbols.write(internName("upload_mod_file_data"), out);
    Bytes message = cat({out, varUInt(kPackages), repeat({0x80, 0x80, 0x04}, kPackages)});
    ASSERT_LT(message.size(), 1400u);

    ClientCommand decoded;
    uint64_t used;
    EXPECT_EQ(decodeMessage(message, decoded, used), Outcome::Malformed);
    EXPECT_LE(used, decodeBudgetFor(message.size()));
    expectOtherStreamDecodes();
}

TEST(DecodeBudget, ChargesWhatTheBundleHolds)
{
    ModFileData bundle = sampleBundle();
    Bytes message = ownMessage(bundle);
    ModFileData back;
    uint64_t used;
    ASSERT_EQ(decodeMessage(message, back, used), Outcome::Decoded);
    EXPECT_EQ(back, bundle);
    EXPECT_EQ(used, bundleCost(bundle));  // strides, names and bytes: nothing allocated is left unpaid
}

TEST(DecodeBudget, EmptyPackagesCostTheirStrideAgainstTheMessageSize)
{
    // Each empty package is one wire byte and a 24-byte vector in memory: 67 MB
    // of them (under the 64 MiB message cap) once peaked at 1.6 GiB.
    struct Case {
        uint64_t packages;
        Outcome outcome;
    };
    const Case kCases[] = {
        {1u << 16, Outcome::Decoded},     // 1.5 MiB, inside the floor and 16 units a byte
        {1u << 20, Outcome::Malformed},   // 24 MiB against a 17 MiB budget
        {67000000, Outcome::Malformed},   // 1.6 GB against the 1 GiB cap
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.packages);
        Bytes message = ownMessage(ModFileData{});
        message.pop_back();  // the empty bundle's count 00
        Bytes count = varUInt(c.packages);
        message.insert(message.end(), count.begin(), count.end());
        message.resize(message.size() + c.packages, 0);
        ModFileData back;
        uint64_t used;
        EXPECT_EQ(decodeMessage(message, back, used), c.outcome) << outcomeName(c.outcome);
        EXPECT_LE(used, decodeBudgetFor(message.size()));
        if (c.outcome == Outcome::Decoded)
            EXPECT_EQ(back.packages.size(), c.packages);
        else
            EXPECT_TRUE(back.packages.empty());  // refused before the array grew
    }
    expectOtherStreamDecodes();
}

TEST(DecodeBudget, EmptyElementsCostOneUnitEach)
{
    // An array of union payloads that carry nothing: no wire bytes each, one
    // unit each, so the loop over them is paid for.
    const DecoderImpl* d = decoderFor<std::vector<Empty>>(internVectorWireType(scalarWireType(ScalarKind::Void)));
    ASSERT_NE(d, nullptr);
    Bytes bytes = varUInt(kMaxEmptyElements);
    SymbolDecodeTable symbols;
    std::vector<Empty> out;

    Reader poor(bytes.data(), bytes.size(), kMaxEmptyElements - 1);
    EXPECT_THROW(d->decode(&out, poor, symbols), net::MessageMalformed);
    EXPECT_EQ(poor.budget, kMaxEmptyElements - 1);  // a refused charge takes nothing
    EXPECT_TRUE(out.empty());

    Reader enough(bytes.data(), bytes.size(), kMaxEmptyElements);
    d->decode(&out, enough, symbols);
    EXPECT_EQ(out.size(), kMaxEmptyElements);
    EXPECT_EQ(enough.budget, 0u);

    Bytes over = varUInt(kMaxEmptyElements + 1);  // past the per-array cap whatever the budget
    Reader rich(over.data(), over.size(), kUnlimitedDecodeBudget);
    EXPECT_THROW(d->decode(&out, rich, symbols), net::MessageMalformed);
}

TEST(DecodeBudget, OneBudgetForEveryValueOfAMessage)
{
    // Arrays that each fit the budget alone must not together exceed it: the
    // message's arrays of empty entries are paid from one budget.
    const WireType* empty = internStructWireType({});
    const DecoderImpl* d = decoderFor<std::vector<ModFileDataEntry>>(internVectorWireType(empty));
    ASSERT_NE(d, nullptr);
    Bytes one = varUInt(kMaxEmptyElements);
    Bytes message = repeat(one, 4);
    uint64_t each = kMaxEmptyElements * sizeof(ModFileDataEntry);
    Reader in(message.data(), message.size(), 3 * each);
    SymbolDecodeTable symbols;
    std::vector<ModFileDataEntry> out;
    for (int i = 0; i < 3; ++i)
        d->decode(&out, in, symbols);
    EXPECT_EQ(in.budget, 0u);
    EXPECT_THROW(d->decode(&out, in, symbols), net::MessageMalformed);
}

TEST(DecodeBudget, NamesCopiedOutAtEveryMentionAreCharged)
{
    // Strings read from `Symbol`: a long name sent once, then mentioned by its
    // one-byte id, would copy the whole name out each time.
    const DecoderImpl* d = decoderFor<std::vector<std::string>>(internVectorWireType(scalarWireType(ScalarKind::Symbol)));
    ASSERT_NE(d, nullptr);
    const size_t kLength = 60000;
    const size_t kMentions = 60000;  // 3.6 GB of copies from 120 KB
    Bytes message = cat({varUInt(kMentions), newName(1, std::string(kLength, 'n')), repeat({0x01}, kMentions - 1)});
    Reader in(message.data(), message.size());
    SymbolDecodeTable symbols;
    std::vector<std::string> out;
    EXPECT_THROW(d->decode(&out, in, symbols), net::MessageMalformed);
    uint64_t copied = 0;
    for (const auto& s : out)
        copied += s.size();
    EXPECT_LE(copied, decodeBudgetFor(message.size()));
}

TEST(DecodeBudget, FieldsOfNoBytesAreNotVisited)
{
    // A sender record of thousands of fields that take no wire bytes binds to
    // the no-op decoder: an array of them costs no call per field.
    std::vector<FieldSpec> fields;
    for (int i = 0; i < 5000; ++i)
        fields.emplace_back(i % 2 ? scalarWireType(ScalarKind::Void) : internStructWireType({}),
                            internName("void" + std::to_string(i)));
    fields.emplace_back(internStructWireType({}), internName("fileName"));  // a name we have, of no bytes
    const WireType* wide = internStructWireType(std::move(fields));
    EXPECT_EQ(decoderFor<ModFileDataEntry>(wide), nopDecoder());

    // Among real fields, the empty ones leave no parts behind either.
    const WireType* mixed = internStructWireType({FieldSpec(scalarWireType(ScalarKind::Void), internName("pad")),
                                                  FieldSpec(scalarWireType(ScalarKind::String), internName("fileName")),
                                                  FieldSpec(internStructWireType({}), internName("pad2"))});
    const DecoderImpl* d = decoderFor<ModFileDataEntry>(mixed);
    EXPECT_EQ(d, decoderFor<std::string>(scalarWireType(ScalarKind::String)));  // one field at the record's start
    ModFileDataEntry e;
    Bytes bytes = {0x02, 'h', 'i'};
    EXPECT_EQ(decodeWith(d, &e, bytes), 3u);
    EXPECT_EQ(e.fileName, "hi");
}

TEST(DecodeBudget, UnlimitedReaderDecodesWhatTheBudgetRefuses)
{
    // The switch a caller with its own bound (and the budget's benchmark) uses.
    Bytes message = emptyEntryBundle(10);
    Reader in(message.data(), message.size(), kUnlimitedDecodeBudget);
    SymbolDecodeTable symbols;
    const WireType* schema = readWireType(in, symbols);
    ModFileData bundle;
    decoderFor<ModFileData>(schema)->decode(&bundle, in, symbols);
    EXPECT_EQ(entryCount(bundle), 10u * kMaxEmptyElements);
}

TEST(DecodeBudget, BudgetGrowsWithTheMessageUpToTheCap)
{
    EXPECT_EQ(decodeBudgetFor(0), kDecodeBudgetFloor);
    EXPECT_EQ(decodeBudgetFor(1000), kDecodeBudgetFloor + 1000 * kDecodeBudgetPerByte);
    EXPECT_EQ(decodeBudgetFor(uint64_t(64) << 20), kMaxDecodeBudget);
    EXPECT_EQ(decodeBudgetFor(~uint64_t(0)), kMaxDecodeBudget);
    Bytes b(10);
    EXPECT_EQ(Reader(b.data(), b.size()).budget, decodeBudgetFor(10));
}

// --- What one stream may add to its tables -----------------------------------

namespace {

Outcome readNames(SymbolDecodeTable& symbols, const Bytes& bytes)
{
    Reader in(bytes.data(), bytes.size());
    try {
        while (in.remaining() > 0)
            symbols.read(in);
    } catch (const ProtocolError&) {
        return Outcome::Protocol;
    } catch (const net::MessageError&) {
        return Outcome::Malformed;
    }
    return Outcome::Decoded;
}

Bytes namesFrom(uint32_t firstId, uint32_t count, size_t length)
{
    Bytes out;
    for (uint32_t i = 0; i < count; ++i) {
        std::string text = "n" + std::to_string(firstId + i);
        text.resize(std::max(text.size(), length), 'x');
        Bytes one = newName(firstId + i, text);
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

} // namespace

TEST(StreamCaps, NamesAreCappedPerStream)
{
    struct Case {
        const char* what;
        uint32_t count;
        size_t length;
        Outcome outcome;
    };
    const Case kCases[] = {
        {"every name the cap allows", kMaxStreamNames, 8, Outcome::Decoded},
        {"one name more", kMaxStreamNames + 1, 8, Outcome::Protocol},
        {"one name longer than all names may be", 1, kMaxStreamNameBytes + 1, Outcome::Protocol},
        {"names that together pass the bytes cap", 5, kMaxStreamNameBytes / 4, Outcome::Protocol},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        SymbolDecodeTable symbols;
        EXPECT_EQ(readNames(symbols, namesFrom(1, c.count, c.length)), c.outcome);
        EXPECT_LE(symbols.size() - 1, kMaxStreamNames);
        EXPECT_LE(symbols.nameBytes(), kMaxStreamNameBytes);
        // Names already defined are still read by id on the refusing stream's table.
        if (symbols.size() > 1) {
            Bytes known = {0x01};
            Reader in(known.data(), known.size());
            EXPECT_NE(symbols.read(in), nullptr);
        }
        SymbolDecodeTable other;
        EXPECT_EQ(readNames(other, namesFrom(1, 100, 8)), Outcome::Decoded);
    }
}

TEST(StreamCaps, SchemaEntriesAreCappedPerStream)
{
    // One schema message of many fields once cost about 16 times its size
    // (450 MiB for 29 MiB): the stream is refused once its entries pass the cap.
    struct Case {
        const char* what;
        Bytes schema;
        Outcome outcome;
    };
    auto wideStruct = [](uint32_t fields, bool distinctNames) {
        ByteArray out;
        writeVarUInt32(out, uint32_t(WireKind::Struct));
        writeVarUInt32(out, fields);
        for (uint32_t i = 0; i < fields; ++i) {
            if (distinctNames || i == 0) {
                Bytes name = newName(i + 1, "f" + std::to_string(i));
                out.insert(out.end(), name.begin(), name.end());
            } else {
                writeVarUInt32(out, 1);
            }
            writeUInt8(out, 0);
            writeVarUInt32(out, i + 1);  // a node id of its own
            writeVarUInt32(out, uint32_t(WireKind::Scalar));
            writeVarUInt32(out, uint32_t(ScalarKind::UInt32));
        }
        return Bytes(out);
    };
    auto wideUnion = [](uint32_t members) {
        ByteArray out;
        writeVarUInt32(out, uint32_t(WireKind::Union));
        writeVarUInt32(out, members);
        Bytes name = newName(1, "m");
        for (uint32_t i = 0; i < members; ++i) {
            if (i == 0)
                out.insert(out.end(), name.begin(), name.end());
            else
                writeVarUInt32(out, 1);
            writeVarUInt32(out, 1);  // every member of node 1
            if (i == 0) {
                writeVarUInt32(out, uint32_t(WireKind::Scalar));
                writeVarUInt32(out, uint32_t(ScalarKind::Void));
            }
        }
        return Bytes(out);
    };
    const uint64_t kHalf = kMaxStreamSchemaEntries / 2;
    const Case kCases[] = {
        {"a struct within the cap", wideStruct(uint32_t(kHalf - 1), false), Outcome::Decoded},
        {"a struct past the cap", wideStruct(uint32_t(kHalf), false), Outcome::Protocol},
        {"a struct past the cap, every field named anew", wideStruct(uint32_t(kMaxStreamNames), true), Outcome::Protocol},
        {"a union of one shared member past the cap", wideUnion(uint32_t(kMaxStreamSchemaEntries)), Outcome::Protocol},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Reader in(c.schema.data(), c.schema.size());
        SymbolDecodeTable symbols;
        Outcome got = Outcome::Decoded;
        try {
            readWireType(in, symbols);
        } catch (const ProtocolError&) {
            got = Outcome::Protocol;
        }
        EXPECT_EQ(got, c.outcome) << outcomeName(got);
        EXPECT_LE(symbols.schemaEntries(), kMaxStreamSchemaEntries);
        expectOtherStreamDecodes();
    }
}

TEST(StreamCaps, LaterSchemasOfAStreamShareItsCap)
{
    // Caps are per stream, not per message: schemas each within the cap add up.
    ByteArray one;
    writeVarUInt32(one, uint32_t(WireKind::Vector));
    writeVarUInt32(one, 1);
    writeVarUInt32(one, uint32_t(WireKind::Scalar));
    writeVarUInt32(one, uint32_t(ScalarKind::Byte));
    SymbolDecodeTable symbols;
    uint64_t schemas = 0;
    try {
        for (; schemas <= kMaxStreamSchemaEntries; ++schemas) {
            Reader in(one.data(), one.size());
            readWireType(in, symbols);
        }
        FAIL() << "the stream was never refused";
    } catch (const ProtocolError&) {
    }
    EXPECT_EQ(schemas, kMaxStreamSchemaEntries / 2);  // two nodes each
    SymbolDecodeTable other;
    Reader in(one.data(), one.size());
    EXPECT_EQ(readWireType(in, other), internVectorWireType(scalarWireType(ScalarKind::Byte)));
}

// The process-wide table: a peer's schema that would add nodes past the bound
// is refused and leaves the table as it was; schemas already interned (a
// peer's earlier one, our own) cost nothing and still decode, on any stream.
TEST(ProcessSchemaBound, NewNodesPastTheBoundAreRefusedKnownOnesDecode)
{
    // A struct of `fields` UInt32 fields, each named anew on the stream.
    auto namedStruct = [](const std::string& prefix, uint32_t fields) {
        ByteArray out;
        writeVarUInt32(out, uint32_t(WireKind::Struct));
        writeVarUInt32(out, fields);
        for (uint32_t i = 0; i < fields; ++i) {
            Bytes name = newName(i + 1, prefix + std::to_string(i));
            out.insert(out.end(), name.begin(), name.end());
            writeUInt8(out, 0);
            writeVarUInt32(out, i + 1);  // a node id of its own
            writeVarUInt32(out, uint32_t(WireKind::Scalar));
            writeVarUInt32(out, uint32_t(ScalarKind::UInt32));
        }
        return Bytes(out);
    };
    auto decodes = [](const Bytes& schema) {
        Reader in(schema.data(), schema.size());
        SymbolDecodeTable symbols;  // a new stream each time
        try {
            return readWireType(in, symbols) != nullptr;
        } catch (const ProtocolError&) {
            return false;
        }
    };
    const Bytes five = namedStruct("bound_a", 5);   // 6 entries
    const Bytes seven = namedStruct("bound_b", 7);  // 8 entries
    const uint64_t start = internedSchemaEntries();
    setMaxInternedSchemaEntries(start + 10);
    struct Lines : ky::LogSink {
        ~Lines() override { detach(); }
        void write(const std::string& line) override { all += line; }
        std::string all;
    } log;

    EXPECT_TRUE(decodes(five));
    EXPECT_EQ(internedSchemaEntries(), start + 6);
    EXPECT_FALSE(decodes(seven)) << "6 + 8 entries pass the bound of 10";
    EXPECT_EQ(internedSchemaEntries(), start + 6) << "a refusal interns nothing";
    EXPECT_NE(log.all.find("Refusing a peer's schema"), std::string::npos);
    // The refusal is its own kind, with a text that says why (the others
    // carry none): a peer refused for it is logged with that text.
    try {
        Reader in(seven.data(), seven.size());
        SymbolDecodeTable symbols;
        readWireType(in, symbols);
        ADD_FAILURE() << "past the bound";
    } catch (const SchemaTableFull& e) {
        EXPECT_STREQ(e.what(), "the server's table of schemas is full: schemas it has not seen before are refused");
    }
    EXPECT_TRUE(decodes(five)) << "an interned schema costs nothing";
    expectOtherStreamDecodes();

    // Our own schemas are never refused, even at the bound.
    std::vector<FieldSpec> ours;
    ours.emplace_back(scalarWireType(ScalarKind::UInt32), internName("bound_ours_0"));
    ours.emplace_back(scalarWireType(ScalarKind::UInt32), internName("bound_ours_1"));
    ours.emplace_back(scalarWireType(ScalarKind::UInt32), internName("bound_ours_2"));
    ours.emplace_back(scalarWireType(ScalarKind::UInt32), internName("bound_ours_3"));
    ours.emplace_back(scalarWireType(ScalarKind::UInt32), internName("bound_ours_4"));
    EXPECT_NE(internStructWireType(std::move(ours)), nullptr);
    setMaxInternedSchemaEntries(kMaxInternedSchemaEntries);
    EXPECT_TRUE(decodes(seven)) << "within the default bound";
}
