#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "TestUtil.h"
#include "trelproto/codec/RecordCodecImpl.h"
#include "trelproto/codec/ScalarCodecs.h"
#include "trelproto/codec/UnionCodec.h"
#include "trelproto/codec/VectorCodec.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

// Two builds of the same records: the receiver's (Local...) and a sender's
// whose fields were reordered, renamed, retyped, added or removed.
namespace rec {

struct Inner {
    float a = 0;
    unsigned int b = 0;
    friend bool operator==(const Inner& x, const Inner& y) { return recordEquals(x, y); }
};
template <class V> void visitFields(Inner& m, V&& v)
{
    v("a", m.a);
    v("b", m.b, K::VarUInt);
}

struct Local {
    unsigned int id = 7;
    float speed = 1.5f;
    std::string name = "default";
    std::vector<unsigned int> list;
    Inner inner;
    bool flag = false;
};
template <class V> void visitFields(Local& m, V&& v)
{
    v("id", m.id);
    v("speed", m.speed);
    v("name", m.name);
    v("list", m.list);
    v("inner", m.inner);
    v("flag", m.flag);
}

// Reordered, "speed" as a double, "name" renamed to "title", an extra string
// "motd" the receiver lacks, an extra record, "flag" missing, "id" a string.
struct Sender {
    std::string motd = "hello";
    double speedBits = 0;  // stands in for a Float64 field: see visitFields
    Inner inner;
    std::string title = "renamed";
    std::vector<unsigned int> list;
    Inner extra;
    std::string id = "not a number";
};

// Sender's speed travels as Float64: encode a float through the Float64 converter.
struct SenderWire {
    std::string motd = "hello";
    float speed = 0;
    Inner inner;
    std::string title = "renamed";
    std::vector<unsigned int> list;
    Inner extra;
    std::string id = "not a number";
};
template <class V> void visitFields(SenderWire& m, V&& v)
{
    v("motd", m.motd);
    v("speed", m.speed, K::Float64);
    v("inner", m.inner);
    v("title", m.title);
    v("list", m.list);
    v("extra", m.extra);
    v("id", m.id);
}

struct OneField {
    unsigned int value = 0;
};
template <class V> void visitFields(OneField& m, V&& v) { v("value", m.value); }

struct Shape {
    std::variant<Empty, unsigned int, float, Empty> value;
    static constexpr const char* kMemberNames[] = {"Spot", "Entity", "Radius", "invalid"};
    friend bool operator==(const Shape&, const Shape&) = default;
};

struct ShapeV2 {
    std::variant<Empty, unsigned int, float, std::vector<float>, Empty> value;
    static constexpr const char* kMemberNames[] = {"Spot", "Entity", "Radius", "Poly", "invalid"};
    friend bool operator==(const ShapeV2&, const ShapeV2&) = default;
};

struct Target {
    unsigned int planet = 0xffffffff;
    Shape payload;
};
template <class V> void visitFields(Target& m, V&& v)
{
    v("planet", m.planet, K::VarUInt);
    v("payload", m.payload);
}

struct TargetV2 {
    unsigned int planet = 0xffffffff;
    ShapeV2 payload;
};
template <class V> void visitFields(TargetV2& m, V&& v)
{
    v("planet", m.planet, K::VarUInt);
    v("payload", m.payload);
}

struct Flags {
    std::vector<bool> bits;
    std::vector<unsigned char> bytes;
};
template <class V> void visitFields(Flags& m, V&& v)
{
    v("bits", m.bits);
    v("bytes", m.bytes);
}

} // namespace rec

template <> struct trelproto::CodecTraits<rec::Inner> : RecordCodec<rec::Inner> {};
template <> struct trelproto::CodecTraits<rec::Local> : RecordCodec<rec::Local> {};
template <> struct trelproto::CodecTraits<rec::SenderWire> : RecordCodec<rec::SenderWire> {};
template <> struct trelproto::CodecTraits<rec::OneField> : RecordCodec<rec::OneField> {};
template <> struct trelproto::CodecTraits<rec::Shape> : UnionCodec<rec::Shape> {};
template <> struct trelproto::CodecTraits<rec::ShapeV2> : UnionCodec<rec::ShapeV2> {};
template <> struct trelproto::CodecTraits<rec::Target> : RecordCodec<rec::Target> {};
template <> struct trelproto::CodecTraits<rec::TargetV2> : RecordCodec<rec::TargetV2> {};
template <> struct trelproto::CodecTraits<rec::Flags> : RecordCodec<rec::Flags> {};

template struct trelproto::RecordCodec<rec::Inner>;
template struct trelproto::RecordCodec<rec::Local>;
template struct trelproto::RecordCodec<rec::SenderWire>;
template struct trelproto::RecordCodec<rec::OneField>;
template struct trelproto::RecordCodec<rec::Target>;
template struct trelproto::RecordCodec<rec::TargetV2>;
template struct trelproto::RecordCodec<rec::Flags>;

namespace {

// What a typed pipe does: the first message of a type carries the sender's
// schema ahead of the value; later ones carry the value alone.
struct Pipe {
    Stream stream;
    const WireType* receivedSchema = nullptr;

    template <class S> Bytes send(const S& value, bool withSchema)
    {
        ByteArray out;
        if (withSchema)
            writeWireType(wireTypeOf<S>(), out, stream.sendSymbols);
        const EncoderImpl* e = encoderFor<S>(wireTypeOf<S>());
        EXPECT_NE(e, nullptr);
        e->encode(&value, out, stream.sendSymbols);
        return out;
    }

    // Decodes one message into `target`; returns the bytes left over.
    template <class R> uint64_t receive(const Bytes& message, R& target)
    {
        Reader r(message.data(), message.size());
        if (!receivedSchema)
            receivedSchema = readWireType(r, stream.receiveSymbols);
        const DecoderImpl* d = decoderFor<R>(receivedSchema);
        EXPECT_NE(d, nullptr);
        if (d)
            d->decode(&target, r, stream.receiveSymbols);
        return r.remaining();
    }
};

} // namespace

TEST(RecordCodec, SameSchemaRoundTripsAndSchemaGoesFirstOnly)
{
    rec::Local in;
    in.id = 42;
    in.speed = -2.25f;
    in.name = "probe";
    in.list = {1, 2, 3};
    in.inner = {0.5f, 300};
    in.flag = true;

    Pipe pipe;
    Bytes first = pipe.send(in, true);
    Bytes second = pipe.send(in, false);
    EXPECT_GT(first.size(), second.size());
    // id, speed, name, list (block copy), inner {a, b as varint}, flag.
    EXPECT_EQ(second, (Bytes{42, 0, 0, 0, 0x00, 0x00, 0x10, 0xc0, 0x05, 'p', 'r', 'o', 'b', 'e', 0x03, 1, 0, 0, 0, 2,
                             0, 0, 0, 3, 0, 0, 0, 0x00, 0x00, 0x00, 0x3f, 0xac, 0x02, 0x01}));

    for (const Bytes* m : {&first, &second}) {
        rec::Local out;
        out.list = {9, 9, 9, 9, 9};
        EXPECT_EQ(pipe.receive(*m, out), 0u);
        EXPECT_EQ(out.id, 42u);
        EXPECT_EQ(out.speed, -2.25f);
        EXPECT_EQ(out.name, "probe");
        EXPECT_EQ(out.list, (std::vector<unsigned int>{1, 2, 3}));
        EXPECT_EQ(out.inner, in.inner);
        EXPECT_TRUE(out.flag);
    }
    EXPECT_EQ(pipe.receivedSchema, wireTypeOf<rec::Local>());
}

TEST(RecordCodec, ReceiverMatchesAnotherBuildByName)
{
    rec::SenderWire in;
    in.speed = 0.1f;
    in.inner = {4.0f, 5};
    in.list = {10, 20};
    in.extra = {8.0f, 9};

    Pipe pipe;
    Bytes first = pipe.send(in, true);
    Bytes second = pipe.send(in, false);
    for (const Bytes* m : {&first, &second}) {
        rec::Local out;
        EXPECT_EQ(pipe.receive(*m, out), 0u);  // every extra field consumed
        EXPECT_EQ(out.speed, 0.1f);            // converted from Float64
        EXPECT_EQ(out.inner, in.inner);
        EXPECT_EQ(out.list, in.list);
        EXPECT_EQ(out.id, 7u);          // a string there: skipped, default kept
        EXPECT_EQ(out.name, "default"); // the sender calls it "title"
        EXPECT_FALSE(out.flag);         // the sender has no "flag"
    }

    // Writing against the sender's schema: the fields we lack get zero values,
    // ours that it lacks are not written.
    rec::Local local;
    local.speed = 2.0f;
    local.list = {1};
    local.inner = {1.0f, 2};
    const EncoderImpl* e = encoderFor<rec::Local>(wireTypeOf<rec::SenderWire>());
    ASSERT_NE(e, nullptr);
    Bytes b = encodeWith(e, &local);
    EXPECT_EQ(b, (Bytes{0x00,                                // motd: empty string
                        0, 0, 0, 0, 0, 0, 0, 0x40,           // speed as a double
                        0, 0, 0x80, 0x3f, 0x02,              // inner
                        0x00,                                // title
                        0x01, 1, 0, 0, 0,                    // list
                        0, 0, 0, 0, 0x00,                    // extra: a default Inner
                        0x00}));                             // id: our unsigned cannot be a string
}

TEST(RecordCodec, OneFieldRecordIsItsField)
{
    rec::OneField one{0x01020304};
    const EncoderImpl* e = encoderFor<rec::OneField>(wireTypeOf<rec::OneField>());
    EXPECT_EQ(e, encoderFor<unsigned int>(scalarWireType(K::UInt32)));
    EXPECT_EQ(encodeWith(e, &one), (Bytes{4, 3, 2, 1}));

    // ... so an array of them moves as one block.
    std::vector<rec::OneField> many = {{1}, {2}};
    const WireType* vt = wireTypeOf<std::vector<rec::OneField>>();
    EXPECT_EQ(encodeWith(encoderFor<std::vector<rec::OneField>>(vt), &many), (Bytes{2, 1, 0, 0, 0, 2, 0, 0, 0}));

    // An empty sender struct reads nothing.
    EXPECT_EQ(decoderFor<rec::Local>(internStructWireType({})), nopDecoder());
    EXPECT_EQ(decoderFor<rec::Local>(scalarWireType(K::UInt32)), nullptr);
    EXPECT_EQ(decoderFor<rec::Shape>(vec3WireType()), nullptr);
}

TEST(RecordCodec, UnknownUnionMemberArrivesInvalidAndConsumed)
{
    Pipe pipe;
    rec::TargetV2 poly;
    poly.planet = 3;
    poly.payload.value.emplace<3>(std::vector<float>{1, 2, 3});
    rec::TargetV2 entity;
    entity.planet = 4;
    entity.payload.value.emplace<1>(77u);

    Bytes m1 = pipe.send(poly, true);
    Bytes m2 = pipe.send(entity, false);

    rec::Target out;
    out.payload.value.emplace<2>(9.0f);
    EXPECT_EQ(pipe.receive(m1, out), 0u);
    EXPECT_EQ(out.planet, 3u);
    EXPECT_EQ(out.payload.value.index(), 3u);  // "invalid"

    rec::Target next;
    EXPECT_EQ(pipe.receive(m2, next), 0u);
    EXPECT_EQ(next.planet, 4u);
    ASSERT_EQ(next.payload.value.index(), 1u);
    EXPECT_EQ(std::get<1>(next.payload.value), 77u);

    // The local "invalid" is never part of our schema.
    EXPECT_EQ(wireTypeOf<rec::Shape>()->members.size(), 3u);

    // Written against a schema that lacks the member, "invalid" is written
    // if that schema has it, else the null name: a receiver then reads no more.
    rec::Shape invalid;
    invalid.value.emplace<3>();
    Bytes b = encodeWith(encoderFor<rec::Shape>(wireTypeOf<rec::Shape>()), &invalid);
    EXPECT_EQ(b, Bytes{0x00});
    rec::Shape untouched;
    untouched.value.emplace<1>(5u);
    EXPECT_EQ(decodeWith(decoderFor<rec::Shape>(wireTypeOf<rec::Shape>()), &untouched, b), 1u);
    EXPECT_EQ(untouched.value.index(), 1u);
}

TEST(RecordCodec, ArraysCheckCountsBeforeResizing)
{
    const WireType* uints = wireTypeOf<std::vector<unsigned int>>();
    std::vector<unsigned int> three = {1, 2, 3};
    EXPECT_EQ(encodeWith(encoderFor<std::vector<unsigned int>>(uints), &three),
              (Bytes{3, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));

    std::vector<unsigned int> target = {5};
    Bytes huge = {0xc0, 0x84, 0x3d};  // 1000000
    huge.resize(huge.size() + 12);
    EXPECT_THROW(decodeWith(decoderFor<std::vector<unsigned int>>(uints), &target, huge), net::MessageShort);
    EXPECT_EQ(target, std::vector<unsigned int>{5});

    // Element-wise arrays (strings) check against the least bytes per element.
    std::vector<std::string> strings = {"kept"};
    EXPECT_THROW(decodeWith(decoderFor<std::vector<std::string>>(wireTypeOf<std::vector<std::string>>()), &strings,
                            Bytes{0xff, 0xff, 0xff, 0xff, 0x0f, 0x00}),
                 net::MessageShort);
    EXPECT_EQ(strings.size(), 1u);

    // An empty array is one byte and decodes to empty.
    std::vector<unsigned int> none;
    EXPECT_EQ(encodeWith(encoderFor<std::vector<unsigned int>>(uints), &none), Bytes{0x00});
    target = {1, 2};
    decodeWith(decoderFor<std::vector<unsigned int>>(uints), &target, Bytes{0x00});
    EXPECT_TRUE(target.empty());

    // Arrays of a converted element type go element by element: uints from VarInts.
    const WireType* varints = internVectorWireType(scalarWireType(K::VarInt));
    decodeWith(decoderFor<std::vector<unsigned int>>(varints), &target, Bytes{0x02, 0x04, 0x01});
    EXPECT_EQ(target, (std::vector<unsigned int>{2, 0xffffffff}));
}

TEST(RecordCodec, BoolVectorsArePacked)
{
    rec::Flags f;
    f.bits = {true, false, false, false, false, false, false, false, true};
    f.bytes = {0, 1, 2};
    Bytes b = encodeWith(encoderFor<rec::Flags>(wireTypeOf<rec::Flags>()), &f);
    EXPECT_EQ(b, (Bytes{0x09, 0x80, 0x01, 0x03, 0, 1, 2}));
    rec::Flags out;
    EXPECT_EQ(decodeWith(decoderFor<rec::Flags>(wireTypeOf<rec::Flags>()), &out, b), b.size());
    EXPECT_EQ(out.bits, f.bits);
    EXPECT_EQ(out.bytes, f.bytes);

    std::vector<bool> more = {true, true, false, true, false, false, false, false, true, false, true};
    const EncoderImpl* e = encoderFor<std::vector<bool>>(boolVectorWireType());
    EXPECT_EQ(encodeWith(e, &more), (Bytes{0x0b, 0xd0, 0x05}));
    EXPECT_EQ(encoderFor<std::vector<bool>>(internVectorWireType(scalarWireType(K::Byte))), nullptr);
    std::vector<bool> target;
    EXPECT_THROW(decodeWith(decoderFor<std::vector<bool>>(boolVectorWireType()), &target, Bytes{0x11, 0xff, 0xff}),
                 net::MessageShort);
}

TEST(RecordCodec, EqualityWalksTheFieldList)
{
    rec::Inner a{1.0f, 2}, b{1.0f, 2}, c{1.0f, 3};
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    rec::Inner n{std::nanf(""), 2};
    EXPECT_FALSE(n == n);
}

TEST(RecordCodec, ConcurrentBuildsShareOneCodec)
{
    std::vector<FieldSpec> fields;
    fields.emplace_back(scalarWireType(K::VarInt), internName("id"));
    fields.emplace_back(scalarWireType(K::String), internName("raced_field"));
    const WireType* schema = internStructWireType(std::move(fields));
    const DecoderImpl* got[4] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { got[i] = decoderFor<rec::Local>(schema); });
    for (auto& t : threads)
        t.join();
    ASSERT_NE(got[0], nullptr);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(got[i], got[0]);
}
