/*
 * Tests the schema layer: interning of type nodes, their byte form, the symbol tables that number
 * names along a stream, and the handling of bad input. Equal schemas share one node, so the tests
 * compare pointers, and a schema read back must be the very node that was written. Sender and
 * receiver each keep a symbol table, and the two stay in step only while messages are read in the
 * order they were written.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TestUtil.h"
#include "trelproto/codec/ProtocolError.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;

namespace {

Bytes schemaBytes(const WireType* t, SymbolEncodeTable& symbols)
{
    ByteArray out;
    writeWireType(t, out, symbols);
    return out;
}

Bytes schemaBytes(const WireType* t)
{
    SymbolEncodeTable symbols;
    return schemaBytes(t, symbols);
}

// A null result comes back like any other, with *consumed set. When the read throws, *consumed is
// left as it was.
const WireType* readSchema(const Bytes& b, SymbolDecodeTable& symbols, uint64_t* consumed = nullptr)
{
    Reader r(b.data(), b.size());
    const WireType* t = readWireType(r, symbols);
    if (consumed)
        *consumed = r.pos;
    return t;
}

const WireType* readSchema(const Bytes& b)
{
    SymbolDecodeTable symbols;
    return readSchema(b, symbols);
}

const WireType* scalar(ScalarKind k) { return scalarWireType(k); }

} // namespace

TEST(WireType, InterningMakesEqualSchemasOneNode)
{
    auto makeVec = [] {
        std::vector<FieldSpec> f;
        f.emplace_back(scalar(ScalarKind::Float32), internName("x"));
        f.emplace_back(scalar(ScalarKind::Float32), internName("y"));
        f.emplace_back(scalar(ScalarKind::Float32), internName("z"));
        return internStructWireType(std::move(f));
    };
    EXPECT_EQ(makeVec(), vec3WireType());
    EXPECT_NE(vec3WireType(), quatWireType());

    // The flag is part of the identity; names and order too.
    std::vector<FieldSpec> flagged;
    flagged.emplace_back(scalar(ScalarKind::Float32), internName("x"), true);
    std::vector<FieldSpec> plain;
    plain.emplace_back(scalar(ScalarKind::Float32), internName("x"));
    EXPECT_NE(internStructWireType(std::move(flagged)), internStructWireType(std::move(plain)));

    EXPECT_EQ(internVectorWireType(scalar(ScalarKind::Bool)), boolVectorWireType());
    EXPECT_EQ(scalarWireType(16), nullptr);
    EXPECT_EQ(scalarWireType(-1), nullptr);
    // Names run in rows of four, so index 6 = 1 * 4 + 2 is row 1, column 2.
    EXPECT_EQ(buildMat4WireType()->fields[6].name.get(), internName("m12").get());

    // Threads interning the same new schema at once get one node.
    const WireType* seen[4] = {};
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it. Each thread writes its own slot
    // of seen, so the slots need no lock, and the joins below come before they are read.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            std::vector<MemberSpec> m;
            m.push_back({scalar(ScalarKind::VarInt), internName("raced_member")});
            seen[i] = internUnionWireType(std::move(m));
        });
    for (auto& t : threads)
        t.join();
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(seen[i], seen[0]);
}

TEST(WireType, SchemaGoldenBytes)
{
    std::vector<FieldSpec> twice;
    twice.emplace_back(vec3WireType(), internName("a"));
    twice.emplace_back(vec3WireType(), internName("b"));
    std::vector<EnumValueSpec> bigEnum;
    bigEnum.push_back({internName("top"), ~uint64_t(0)});

    struct Case {
        const char* what;
        const WireType* type;
        Bytes bytes;
    };
    // On first use a name is written as id, length and characters, and a nested type as its id and
    // definition. In vec3, x brings in Float32 as type id 1, and y and z then give just that id.
    // The enum's 2^64-1 takes all ten bytes a 64-bit varint can have.
    const Case cases[] = {
        {"vec3 on a fresh stream", vec3WireType(),
         {0x02, 0x03, 0x01, 0x01, 'x', 0x00, 0x01, 0x00, 0x0b, 0x02, 0x01, 'y', 0x00, 0x01, 0x03, 0x01, 'z', 0x00, 0x01}},
        {"scalar root", scalar(ScalarKind::String), {0x00, 0x0e}},
        {"empty struct", internStructWireType({}), {0x02, 0x00}},
        {"empty union", internUnionWireType({}), {0x04, 0x00}},
        {"vector of bool", boolVectorWireType(), {0x03, 0x01, 0x00, 0x00}},
        // The repeated struct is defined once, then referred to by its id (1).
        {"same type twice", internStructWireType(std::move(twice)),
         {0x02, 0x02, 0x01, 0x01, 'a', 0x00, 0x01, 0x02, 0x03, 0x02, 0x01, 'x', 0x00, 0x02, 0x00, 0x0b, 0x03, 0x01, 'y',
          0x00, 0x02, 0x04, 0x01, 'z', 0x00, 0x02, 0x05, 0x01, 'b', 0x00, 0x01}},
        {"enum value 2^64-1", internEnumWireType(scalar(ScalarKind::VarInt), std::move(bigEnum)),
         {0x01, 0x01, 0x00, 0x0a, 0x01, 0x01, 0x03, 't', 'o', 'p', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
          0x01}},
    };
    for (const auto& c : cases) {
        Bytes bytes = schemaBytes(c.type);
        EXPECT_EQ(bytes, c.bytes) << c.what;
        // Reading it back yields the local node itself.
        SymbolDecodeTable symbols;
        uint64_t consumed = 0;
        EXPECT_EQ(readSchema(c.bytes, symbols, &consumed), c.type) << c.what;
        EXPECT_EQ(consumed, c.bytes.size()) << c.what;
    }
}

TEST(WireType, NamesCrossAStreamOnce)
{
    SymbolEncodeTable send;
    SymbolDecodeTable receive;
    // Order matters: the first message brings in x, y and z, and the second refers to them by id
    // alone, so a receiver that had not read the first could not resolve them.
    Bytes first = schemaBytes(vec3WireType(), send);
    Bytes second = schemaBytes(quatWireType(), send);
    // "x", "y", "z" are ids 1..3 now; only "w" is new.
    EXPECT_EQ(second, (Bytes{0x02, 0x04, 0x01, 0x00, 0x01, 0x00, 0x0b, 0x02, 0x00, 0x01, 0x03, 0x00, 0x01, 0x04, 0x01,
                             'w', 0x00, 0x01}));
    EXPECT_EQ(readSchema(first, receive), vec3WireType());
    EXPECT_EQ(readSchema(second, receive), quatWireType());
    // Counts the null symbol at id 0 as well as x, y, z and w.
    EXPECT_EQ(receive.size(), 5u);
}

TEST(WireType, SymbolTableIds)
{
    SymbolDecodeTable table;
    struct Case {
        Bytes bytes;
        const char* name;  // null: the null symbol
        bool protocolError;
    };
    // The cases share one table and must run in this order. It starts with the null symbol at id
    // 0; an id equal to the table's size adds a symbol, a lower one refers back, and a higher one
    // is an error. So 0x02 fails while 1 is next, adds abc once the empty name has taken id 1, and
    // is a reference after that.
    const Case cases[] = {
        {{0x00}, nullptr, false},
        {{0x02}, nullptr, true},                  // one above the next new id
        {{0x01, 0x00}, "", false},                // the empty name is a valid new symbol
        {{0x02, 0x03, 'a', 'b', 'c'}, "abc", false},
        {{0x02}, "abc", false},                   // now a reference
        {{0x01}, "", false},
        {{0xff, 0xff, 0xff, 0xff, 0x0f}, nullptr, true},
    };
    for (const auto& c : cases) {
        Reader r(c.bytes.data(), c.bytes.size());
        if (c.protocolError) {
            EXPECT_THROW(table.read(r), ProtocolError);
            continue;
        }
        ky::Symbol* s = table.read(r);
        if (!c.name)
            EXPECT_EQ(s, nullptr);
        else
            EXPECT_EQ(s, internName(c.name).get());
        EXPECT_EQ(r.pos, c.bytes.size());
    }
    // A name longer than the message is short input, and nothing is added.
    Bytes cut = {0x03, 0x05, 'a', 'b'};
    Reader r(cut.data(), cut.size());
    EXPECT_THROW(table.read(r), net::MessageShort);
    EXPECT_EQ(table.size(), 3u);
}

TEST(WireType, HostileSchemas)
{
    enum Outcome { NoType, Short, Malformed, Protocol };
    // One root vector, then 100 more with ids 1 to 100, then a scalar with id 101. The ids stay
    // below 128, so each fits in one varint byte.
    Bytes deep = {0x03};  // vector of vector of ..., each a new id
    for (uint8_t id = 1; id <= 100; ++id) {
        deep.push_back(id);
        deep.push_back(0x03);
    }
    deep.push_back(101);
    deep.push_back(0x00);
    deep.push_back(0x0b);

    struct Case {
        const char* what;
        Bytes bytes;
        Outcome outcome;
    };
    // Counts are held against the bytes left: 0x80 0x80 0x04 announces 4 << 14 = 65536 members
    // with nothing after it, which is Short. Symbol id 5 is out of sequence because the first new
    // id on a fresh stream is 1.
    const Case cases[] = {
        {"scalar index 16", {0x00, 0x10}, NoType},
        {"scalar index 2^32-1", {0x00, 0xff, 0xff, 0xff, 0xff, 0x0f}, NoType},
        {"unknown kind", {0x07}, NoType},
        {"struct holding a bad scalar", {0x02, 0x01, 0x01, 0x01, 'q', 0x00, 0x01, 0x00, 0x63}, NoType},
        {"reference to the node being read", {0x03, 0x00}, NoType},
        {"field count beyond the message", {0x02, 0xff, 0xff, 0xff, 0xff, 0x0f, 0x00}, Short},
        {"member count beyond the message", {0x04, 0x80, 0x80, 0x04}, Short},
        {"cut short", {0x02, 0x01, 0x01}, Short},
        {"overlong varint", {0x02, 0xff, 0xff, 0xff, 0xff, 0x7f}, Malformed},
        {"symbol id out of sequence", {0x02, 0x01, 0x05, 0x00, 0x00, 0x00}, Protocol},
        {"nesting deeper than the limit", deep, Protocol},
    };
    for (const auto& c : cases) {
        // NoType stands when the reader returns null without throwing. A non-null type is reported
        // on its own and skips the comparison, since it would otherwise pass as NoType.
        Outcome got = NoType;
        try {
            if (readSchema(c.bytes) != nullptr) {
                ADD_FAILURE() << c.what << ": read as a type";
                continue;
            }
        } catch (const net::MessageShort&) {
            got = Short;
        } catch (const net::MessageMalformed&) {
            got = Malformed;
        } catch (const ProtocolError&) {
            got = Protocol;
        }
        EXPECT_EQ(got, c.outcome) << c.what;
    }
}
