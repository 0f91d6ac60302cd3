/*
 * Exercises TargetMessage, a place on a planet plus a payload that holds one of several target
 * kinds. The same message has two byte forms: writeCompact and readCompact mark the kind with a
 * number, while the schema form used by encodeOwn, decodeOwn and decodeAs marks it with a member
 * name. Both begin with the same 29 bytes and differ only in the payload. The Invalid kind gets
 * separate tests because it is unequal even to itself and carries no payload in either form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <typeinfo>

#include "ValueTestUtil.h"
#include "ky/LogSink.h"
#include "trelproto/records/TargetMessage.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;
using P = ky::Vec3<float>;

namespace {

// Expected floats are built with writeFloat32, so tables using this helper check the layout around
// them. The literal bytes in kSpotHead pin the byte order.
Bytes f32(float f)
{
    ByteArray out;
    writeFloat32(out, f);
    return out;
}

// planetId 3, position and orientation at their defaults.
TargetMessage onPlanet3()
{
    TargetMessage t;
    t.planetId = 3;
    return t;
}

Bytes compact(const TargetMessage& t)
{
    ByteArray out;
    t.writeCompact(out);
    return out;
}

// The head shared by the expected messages: one byte of planetId, twelve zero bytes each for the
// position and the orientation's x, y and z, then w as 1.0f. That is 1 + 24 + 4 = 29 bytes.
const Bytes kSpotHead = cat({{0x03}, zeros(24), {0x00, 0x00, 0x80, 0x3F}});

} // namespace

TEST(TargetMessage, DefaultsAndEquality)
{
    TargetMessage a, b;
    EXPECT_EQ(a.planetId, 0xFFFFFFFFu);
    EXPECT_EQ(a.orientation.w, 1.0f);
    EXPECT_EQ(a.data.kind(), TargetType::Spot);
    EXPECT_TRUE(a == b);

    TargetMessage inv;
    inv.data.setInvalid();
    // An invalid target equals nothing, itself and its copies included, so equality cannot confirm
    // that one survived a round trip.
    EXPECT_FALSE(inv == inv);
    EXPECT_FALSE(inv == TargetMessage(inv));

    TargetMessage nan;
    nan.position.y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(nan == nan);
    TargetMessage negZero;
    // Fields are compared as floats and not as bytes: -0.0 equals 0.0, and NaN above differs from
    // itself.
    negZero.position.x = -0.0f;
    EXPECT_TRUE(negZero == a);

    TargetMessage e1, e2, longer;
    e1.data.setPositions({});
    e2.data.setPositions({});
    EXPECT_TRUE(e1 == e2);
    e1.data.setPositions({P{1, 2, 3}});
    longer.data.setPositions({P{1, 2, 3}, P{4, 5, 6}});
    // The single point matches the first of the longer list, so the lengths have to be compared
    // too.
    EXPECT_FALSE(e1 == longer);
    e2 = e1;
    EXPECT_TRUE(e1 == e2);
    e2.data.positions()[0].z = 4;
    EXPECT_EQ(e1.data.positions()[0].z, 3.0f);  // a deep copy

    TargetMessage ent;
    ent.data.setEntity(4);
    EXPECT_FALSE(ent == a);

    // Self-assignment keeps the array.
    e1 = *&e1;
    EXPECT_EQ(e1.data.positions().size(), 1u);
}

TEST(TargetMessage, PayloadAccessorsCheckTheKind)
{
    TargetPayload p;
    p.setEntity(12);
    EXPECT_EQ(p.entityId(), 12u);
    // Asking for a value that belongs to another kind throws and does not reinterpret the stored
    // data.
    EXPECT_THROW(p.radius(), std::bad_cast);
    EXPECT_THROW(p.positions(), std::bad_cast);
    p.setPositions({P{1, 1, 1}});
    // Setting the positions replaced the entity, so its id can no longer be read.
    EXPECT_THROW(p.entityId(), std::bad_cast);
    p.setNullEntity();
    EXPECT_EQ(p.kind(), TargetType::Entity);
    // The null entity is not a kind of its own. It is an Entity whose id is 0xFFFFFFFF.
    EXPECT_EQ(p.entityId(), 0xFFFFFFFFu);
    p.setLine(P{1, 2, 3});
    EXPECT_EQ(p.endPoint().y, 2.0f);
    EXPECT_THROW(p.bounds(), std::bad_cast);
}

TEST(TargetMessage, KindNamesFromSpecText)
{
    struct Case {
        const char* text;
        bool ok;
        TargetType kind;
    };
    // The prefix is optional and case is ignored, but the rest must be a complete kind name. A
    // bare prefix, a prefix without its underscore and the extra letter in "Spots" all fail.
    const Case cases[] = {
        {"TARGETTYPE_Sphere", true, TargetType::Sphere}, {"targettype_sphere", true, TargetType::Sphere},
        {"SPHERE", true, TargetType::Sphere},            {"multipos", true, TargetType::MultiPos},
        {"Invalid", true, TargetType::Invalid},          {"TARGETTYPE_", false, TargetType::Line},
        {"TARGETTYPE", false, TargetType::Line},          {"Spots", false, TargetType::Line},
    };
    for (const auto& c : cases) {
        // No accepted row yields Line, so finding it afterwards shows that a refused text left the
        // output unchanged.
        TargetType t = TargetType::Line;
        EXPECT_EQ(targetTypeFromString(c.text, t), c.ok) << c.text;
        EXPECT_EQ(t, c.kind) << c.text;
    }
}

TEST(TargetMessage, CompactGoldenBytesAndRoundTrips)
{
    TargetMessage spot = onPlanet3();
    TargetMessage entity = onPlanet3();
    entity.data.setEntity(300);
    TargetMessage sphere = onPlanet3();
    sphere.data.setSphere(2);
    TargetMessage rect = onPlanet3();
    rect.data.setRect(P{1, 0, 0});
    TargetMessage line = onPlanet3();
    line.data.setLine(P{0, 0, 1});
    TargetMessage none = onPlanet3();
    none.data.setPositions({});
    TargetMessage two = onPlanet3();
    two.data.setPositions({P{1, 0, 0}, P{0, 2, 0}});

    struct Case {
        const char* what;
        // A reference, so the targets above must outlive the table.
        const TargetMessage& target;
        Bytes expected;
    };
    // The tag after the head is the kind's number, zigzag coded: Spot 0 gives 0x00, Entity 1 gives
    // 0x02, and so on to MultiPos 5, 0x0A. The entity id is a plain varint: 300 is 2 * 128 + 44,
    // sent as 0xAC 0x02. Positions carry a count first, even when there are none.
    const Case cases[] = {
        {"spot", spot, cat({kSpotHead, {0x00}})},
        {"entity 300", entity, cat({kSpotHead, {0x02, 0xAC, 0x02}})},
        {"sphere", sphere, cat({kSpotHead, {0x04}, f32(2)})},
        {"rect", rect, cat({kSpotHead, {0x06}, f32(1), f32(0), f32(0)})},
        {"line", line, cat({kSpotHead, {0x08}, f32(0), f32(0), f32(1)})},
        {"no positions", none, cat({kSpotHead, {0x0A, 0x00}})},
        {"two positions", two, cat({kSpotHead, {0x0A, 0x02}, f32(1), f32(0), f32(0), f32(0), f32(2), f32(0)})},
    };
    for (const auto& c : cases) {
        Bytes b = compact(c.target);
        EXPECT_EQ(b, c.expected) << c.what;
        TargetMessage back;
        Reader r(b.data(), b.size());
        back.readCompact(r);
        // Equal values alone would not reveal bytes left unread, so the reader's position is
        // checked as well.
        EXPECT_EQ(r.pos, b.size()) << c.what;
        EXPECT_TRUE(back == c.target) << c.what;
    }
    // 29 bytes of head and one of tag; a spot has no payload.
    EXPECT_EQ(compact(spot).size(), 30u);
}

TEST(TargetMessage, CompactInvalidTagKeepsTheStreamInStep)
{
    ky::LogSinkMemory sink{0};
    TargetMessage bad = onPlanet3();
    bad.data.setInvalid();
    TargetMessage next = onPlanet3();
    next.data.setEntity(7);

    // Both messages go into one buffer, since writeCompact appends. The second reads correctly
    // only if the first consumed exactly its own bytes.
    ByteArray b;
    bad.writeCompact(b);
    // Invalid is 6, so its tag is 0x0C, and nothing follows it.
    EXPECT_EQ(Bytes(b), cat({kSpotHead, {0x0C}}));
    next.writeCompact(b);

    Reader r(b.data(), b.size());
    TargetMessage first, second;
    first.readCompact(r);
    // The kind does not survive the trip: the Invalid tag is consumed and the target reads back as
    // Spot.
    EXPECT_EQ(first.data.kind(), TargetType::Spot);
    second.readCompact(r);
    EXPECT_TRUE(second == next);
    EXPECT_EQ(r.pos, b.size());

    auto lines = sink.copyLines();
    // One line comes from writing the invalid target and the second from reading it, in that
    // order.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Invalid Target Type"), std::string::npos);
    EXPECT_NE(lines[1].find("Attempting to decode Invalid Target Type"), std::string::npos);
}

TEST(TargetMessage, CompactShortInputThrowsBeforeAllocating)
{
    TargetMessage two = onPlanet3();
    two.data.setPositions({P{1, 0, 0}, P{0, 2, 0}});
    Bytes b = compact(two);
    // Tries each proper prefix, from no bytes up to 54 of the 55, so the input ends at least once
    // inside every field.
    for (size_t n = 0; n < b.size(); ++n) {
        TargetMessage t;
        Reader r(b.data(), n);
        EXPECT_THROW(t.readCompact(r), net::MessageShort) << n;
    }
    // A count of four billion points in a 6-byte tail.
    Bytes huge = cat({kSpotHead, {0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}});
    TargetMessage t;
    Reader r(huge.data(), huge.size());
    // At 12 bytes a point, the count would ask for over 50 GB. The result must be MessageShort and
    // not a failed allocation, so the count has to be checked against the remaining bytes first.
    EXPECT_THROW(t.readCompact(r), net::MessageShort);
}

TEST(TargetMessage, Dump)
{
    TargetMessage t = onPlanet3();
    t.position = P{1.5f, -2, 0};
    t.data.setPositions({P{1, 2, 3}, P{4, 5, 6}});
    std::ostringstream out;
    // An indent of 1 puts the fields at three spaces and the points at five. The tag is printed as
    // a number, and the label after it depends on the kind.
    t.dump(1, "target", out);
    t.data.setEntity(9);
    t.dump(0, "e", out);
    EXPECT_EQ(out.str(), " target:\n"
                         "   planetId: 3\n"
                         "   position: 1.5,-2,0\n"
                         "   orientation: Quat<T>(0,0,0,1)\n"
                         "   tag: 5\n"
                         "   Positions: vector, size=2\n"
                         "     0: 1,2,3\n"
                         "     1: 4,5,6\n"
                         "e:\n"
                         "  planetId: 3\n"
                         "  position: 1.5,-2,0\n"
                         "  orientation: Quat<T>(0,0,0,1)\n"
                         "  tag: 1\n"
                         "  Entityid: 9\n");
    ky::LogSinkMemory sink{0};
    t.data.setInvalid();
    std::ostringstream bad;
    t.dump(0, "x", bad);
    // An invalid target still prints its tag, besides logging one line.
    EXPECT_NE(bad.str().find("tag: 6\n"), std::string::npos);
    ASSERT_EQ(sink.copyLines().size(), 1u);
    EXPECT_NE(sink.copyLines()[0].find("Dumping invalid target type"), std::string::npos);
}

TEST(TargetMessage, SchemaWireForm)
{
    const WireType* s = targetMessageWireType();
    ASSERT_EQ(s->kind, WireKind::Struct);
    ASSERT_EQ(s->fields.size(), 4u);
    EXPECT_EQ(s->fields[0].type, scalarWireType(K::VarUInt));
    const WireType* u = targetPayloadWireType();
    ASSERT_EQ(u->kind, WireKind::Union);
    // Members stand in the order of the kinds but have names of their own: Spot is "Empty", Sphere
    // is "Radius" and Rect is "Bounds". These names travel in the message, so renaming one changes
    // the bytes.
    const char* names[] = {"Empty", "EntityId", "Radius", "Bounds", "End_Point", "Positions"};
    ASSERT_EQ(u->members.size(), 6u);
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(nameText(u->members[i].name.get()), names[i]);
    EXPECT_EQ(u->members[0].type, scalarWireType(K::Void));
    EXPECT_EQ(u->members[1].type, scalarWireType(K::VarUInt));

    TargetMessage t = onPlanet3();
    t.data.setEntity(300);
    Bytes head = cat({{0x03}, zeros(24), {0x00, 0x00, 0x80, 0x3F}});
    // Where the compact form has a numeric tag, this one has a symbol, written with index 1 and
    // its text on first use. The next two checks expect index 1 as new again, so each encodeOwn
    // call starts with no symbols known.
    EXPECT_EQ(encodeOwn(t), cat({head, newSymbol(1, "EntityId"), {0xAC, 0x02}}));
    t.data.setSpot();
    EXPECT_EQ(encodeOwn(t), cat({head, newSymbol(1, "Empty")}));
    t.data.setPositions({P{1, 0, 0}});
    EXPECT_EQ(encodeOwn(t), cat({head, newSymbol(1, "Positions"), {0x01}, f32(1), f32(0), f32(0)}));

    // Round trips through the own schema, each kind into a destination of another kind.
    TargetMessage kinds[6];
    kinds[1].data.setEntity(5);
    kinds[2].data.setSphere(0.5f);
    kinds[3].data.setRect(P{1, 2, 3});
    kinds[4].data.setLine(P{4, 5, 6});
    kinds[5].data.setPositions({P{1, 1, 1}, P{2, 2, 2}});
    for (int i = 0; i < 6; ++i) {
        TargetMessage back;
        // The destination already holds a point, so decoding must replace the old payload. In the
        // last round both sides hold positions, and appending would leave three points where two
        // are expected.
        back.data.setPositions({P{9, 9, 9}});
        Bytes b = encodeOwn(kinds[i]);
        EXPECT_EQ(decodeOwn(back, b), b.size()) << i;
        EXPECT_TRUE(back == kinds[i]) << i;
    }
}

TEST(TargetMessage, InvalidTargetIsNeverWrittenAsNothing)
{
    // The own payload schema has no member for Invalid: the value carries the
    // null member name, which a reader consumes and ignores.
    TargetMessage t = onPlanet3();
    t.data.setInvalid();
    Bytes b = encodeOwn(t);
    // The payload is a single zero byte, the null name, with nothing after it.
    EXPECT_EQ(b, cat({kSpotHead, {0x00}}));
    TargetMessage back;
    EXPECT_EQ(decodeOwn(back, b), b.size());
    EXPECT_EQ(back.planetId, 3u);
}

TEST(TargetMessage, SenderPayloadVariants)
{
    // A sender whose union has an extra member "Cone" (a Float64) and no
    // "orientation": the member lands as Invalid, its 8 bytes skipped.
    std::vector<MemberSpec> members = targetPayloadWireType()->members;
    members.push_back({scalarWireType(K::Float64), internName("Cone")});
    const WireType* payload = internUnionWireType(std::move(members));
    const WireType* sender = internStructWireType({FieldSpec{scalarWireType(K::VarUInt), internName("planetId")},
                                                   FieldSpec{payload, internName("data")},
                                                   FieldSpec{scalarWireType(K::Bool), internName("after")}});
    // The planet id 4, the new name "Cone", eight bytes of Float64 and the Bool "after". Consuming
    // all 16 bytes shows that both the unknown member and the unknown field were stepped over.
    Bytes b = cat({{0x04}, newSymbol(1, "Cone"), zeros(8), {0x01}});
    TargetMessage t;
    // Differs from the default of 1, so the later check can tell that a field absent from the
    // sender's schema was left alone.
    t.orientation.w = 0.5f;
    EXPECT_EQ(decodeAs(sender, t, b), b.size());
    EXPECT_EQ(t.planetId, 4u);
    EXPECT_EQ(t.data.kind(), TargetType::Invalid);
    EXPECT_EQ(t.orientation.w, 0.5f);

    // "Positions" whose count the message cannot hold.
    Bytes big = cat({{0x04}, newSymbol(1, "Positions"), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}});
    TargetMessage u;
    // The count is 4294967295 and no bytes follow it, so the schema form has to refuse it just as
    // the compact form does.
    EXPECT_THROW(decodeAs(sender, u, big), net::MessageShort);
}
