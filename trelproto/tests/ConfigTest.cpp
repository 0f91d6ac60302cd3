/*
 * Tests the configuration records of planets and orbits. Builder data is JSON kept compressed
 * beside its original size, and a bad blob must decode to null with a log line. The orbital
 * records have a fixed-order compact form, a text dump and a schema-driven form, and each is
 * compared with exact expected output. Schema variants are made by copying this build's field list
 * and removing or adding an entry.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "ValueTestUtil.h"
#include "ky/Json.h"
#include "ky/LogSink.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/records/SystemConfig.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace {

// Relies on `write` adding no spaces by default, so the expected texts in the tests must have none
// either.
std::string compactText(const ky::Json& j)
{
    std::ostringstream out;
    j.write(out);
    return out.str();
}

// Looks for a fragment, not a whole line, so prefixes and numbers in the message do not matter.
bool logged(const ky::LogSinkMemory& sink, const std::string& text)
{
    for (const auto& line : sink.copyLines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(PlanetConfig, BuilderDataRoundTripsAndMergesTheBlueprint)
{
    PlanetBuilderEncodedConfig c = PlanetBuilderEncodedConfig::encode(R"({"seed": 7, "radius": 400})");
    // The size counts the text exactly as passed in, spaces included: 26 bytes, although the
    // compact form printed below has 23.
    EXPECT_EQ(c.uncompressed_size, 26u);
    EXPECT_FALSE(c.data.empty());
    EXPECT_EQ(compactText(c.decode()), R"({"seed":7,"radius":400})");

    // Both sides set "radius" and the encoded data wins with 400 over 1; "biome" exists in the
    // blueprint alone and is carried over.
    c.blueprint_json = R"({"radius": 1, "biome": "moon"})";
    ky::Json merged = c.decode();
    EXPECT_EQ(merged.get("radius").toNumber(), 400);
    EXPECT_EQ(merged.get("biome").toString(), "moon");

    // The wire form of a copy is the source's and stays its own.
    PlanetConfig p;
    p.name = "a";
    p.builder_data = c;
    PlanetConfig copy = p;
    copy.builder_data.data[0] ^= 1;
    copy.name = "b";
    EXPECT_EQ(p.builder_data.data, c.data);
    PlanetConfig back;
    Bytes b = encodeOwn(p);
    EXPECT_EQ(decodeOwn(back, b), b.size());
    EXPECT_EQ(back, p);
}

TEST(PlanetConfig, BadBuilderDataIsLoggedNeverTrusted)
{
    PlanetBuilderEncodedConfig good = PlanetBuilderEncodedConfig::encode(R"({"seed": 7})");
    struct Case {
        const char* what;
        PlanetBuilderEncodedConfig config;
        const char* log;
    };
    PlanetBuilderEncodedConfig huge = good;
    // Must be stopped by the size limit, as its own log text shows, and not by a failed inflate.
    huge.uncompressed_size = 0xFFFFFFFFu;
    PlanetBuilderEncodedConfig wrongSize = good;
    // One too many and, below, one too few: the stated size has to match the inflated length
    // exactly, not merely be large enough.
    wrongSize.uncompressed_size += 1;
    PlanetBuilderEncodedConfig shortSize = good;
    shortSize.uncompressed_size -= 1;
    PlanetBuilderEncodedConfig corrupt = good;
    corrupt.data.resize(corrupt.data.size() / 2);
    // Inflates and parses well, but the result is an array. It is reported with the same text as
    // empty data, so that log line does not tell the two apart.
    PlanetBuilderEncodedConfig notObject = PlanetBuilderEncodedConfig::encode("[1, 2]");
    const Case cases[] = {
        {"empty", PlanetBuilderEncodedConfig{}, "PlanetBuilderEncodedConfig has no data"},
        {"huge size", huge, "exceeds the limit"},
        {"size too large", wrongSize, "does not inflate"},
        {"size too small", shortSize, "does not inflate"},
        {"truncated stream", corrupt, "does not inflate"},
        {"not an object", notObject, "PlanetBuilderEncodedConfig has no data"},
    };
    for (const auto& c : cases) {
        // A new sink for each case, created before `decode` runs, so a line logged by an earlier
        // case cannot satisfy this one.
        ky::LogSinkMemory sink{0};
        EXPECT_TRUE(c.config.decode().isNull()) << c.what;
        EXPECT_TRUE(logged(sink, c.log)) << c.what;
    }
}

TEST(PlanetConfig, SenderWithoutAFieldLeavesIt)
{
    std::vector<FieldSpec> fields;
    for (const auto& f : planetConfigWireType()->fields)
        if (nameText(f.name.get()) != "start_destroyed")
            fields.push_back(f);
    const WireType* sender = internStructWireType(std::move(fields));
    PlanetConfig p;
    p.start_destroyed = true;
    p.mass = 3;
    Bytes b = encodeWith(encoderFor<PlanetConfig>(sender), &p);
    PlanetConfig back;
    // Set to true beforehand so that "left alone" can be told from "reset": a decoder that cleared
    // the missing field would make `back` differ from `p`.
    back.start_destroyed = true;
    EXPECT_EQ(decodeAs(sender, back, b), b.size());
    EXPECT_EQ(back, p);
    // Fails when a field is added or removed, a reminder that the schema peers see has changed.
    EXPECT_EQ(planetConfigWireType()->fields.size(), 12u);
}

TEST(Orbital, CompactForms)
{
    OrbitalParameters none;
    OrbitalParameters zero;
    // Wells default to the largest 32-bit value, five varint bytes each, but take one byte each at
    // zero. With the 25 fixed bytes, that is why the two forms measure 35 and 27 bytes.
    zero.gravWell = zero.targetBody = 0;
    CelestialState stack;
    // Entries are varints behind a count: 02, then 01, then AC 02 for 300. The two flags mark
    // positions near both ends of the record, so a shifted field would show.
    stack.targetStack = {1, 300};
    stack.selfGuided = true;
    stack.notifyCollided = true;
    struct Case {
        const char* what;
        std::function<void(ByteArray&)> write;
        Bytes expected;
    };
    const Case cases[] = {
        {"no wells", [&](ByteArray& o) { none.writeCompact(o); },
         cat({{0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, zeros(25)})},
        {"all zero", [&](ByteArray& o) { zero.writeCompact(o); }, zeros(27)},
        {"empty stack", [&](ByteArray& o) { CelestialState{}.writeCompact(o); },
         cat({zeros(13), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}, zeros(40)})},
        {"stack", [&](ByteArray& o) { stack.writeCompact(o); },
         cat({{0x01}, zeros(12), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x02, 0x01, 0xAC, 0x02}, zeros(35), {0x01}, zeros(4)})},
    };
    for (const auto& c : cases) {
        ByteArray b;
        c.write(b);
        EXPECT_EQ(Bytes(b), c.expected) << c.what;
    }

    // Round trips, and every cut is short input.
    ByteArray b;
    none.writeCompact(b);
    stack.writeCompact(b);
    Reader r(b.data(), b.size());
    OrbitalParameters o;
    CelestialState s;
    // Filled with more entries than the input holds, so a read that appended or failed to shrink
    // the stack would not equal `stack`.
    s.targetStack = {9, 9, 9, 9};
    o.readCompact(r);
    s.readCompact(r);
    EXPECT_EQ(r.pos, b.size());
    EXPECT_EQ(o, none);
    EXPECT_EQ(s, stack);
    // The first record is exactly 35 bytes long, so every shorter prefix must run out of input,
    // whether inside a varint or in the fixed part.
    for (size_t n = 0; n < 35; ++n) {
        Reader cut(b.data(), n);
        EXPECT_THROW(o.readCompact(cut), net::MessageShort) << n;
    }
    // Thirteen zero bytes, target body 0, then a stack count of 4294967295 with no entries behind
    // it.
    Bytes hugeStack = cat({zeros(13), {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}});
    Reader h(hugeStack.data(), hugeStack.size());
    EXPECT_THROW(s.readCompact(h), net::MessageShort);
}

TEST(Orbital, EqualityAndDumps)
{
    OrbitalParameters nan;
    nan.argPeriapsis = std::numeric_limits<float>::quiet_NaN();
    // Equality follows float comparison, not bits: a record holding NaN differs even from itself,
    // while -0 equals 0 below.
    EXPECT_FALSE(nan == nan);
    OrbitalParameters negZero;
    negZero.radiusApoapsis = -0.0f;
    EXPECT_TRUE(negZero == OrbitalParameters{});
    CelestialState a, b;
    b.targetStack = {1};
    EXPECT_FALSE(a == b);

    OrbitalParameters o;
    o.gravWell = 2;
    o.orbitalPeriod = 1.5f;
    o.pathDisplayDescriptor = 'A';
    std::ostringstream out;
    o.dump(1, "orbit", out);
    // Members are indented two spaces past the given level, so level 1 gives three. The descriptor
    // byte prints as a character, A and not 65.
    EXPECT_EQ(out.str(), " orbit:\n   gravWell: 2\n   targetBody: 4294967295\n   initialDistance: 0\n"
                         "   targetParkingRadius: 0\n   radiusApoapsis: 0\n   radiusPeriapsis: 0\n"
                         "   argPeriapsis: 0\n   orbitalPeriod: 1.5\n   pathDisplayDescriptor: A\n");

    CelestialState c;
    c.targetStack = {5};
    c.targetLocation = {1, 2, 3};
    c.arrivalBehavior = 'b';
    c.lockApsis = true;
    std::ostringstream cs;
    c.dump(0, "c", cs);
    // Stack entries go two spaces deeper than the members, each behind its index; flags print as 0
    // or 1, and an unset body as its raw number.
    EXPECT_EQ(cs.str(), "c:\n  selfGuided: 0\n  meanMotion: 0\n  t0Offset: 0\n  orbitalSpeedMult: 0\n"
                        "  targetBody: 4294967295\n  targetStack: vector, size=1\n    0: 5\n"
                        "  targetLocation: 1,2,3\n  targetRadius: 0\n  arrivalBehavior: b\n  transitBegin: 0\n"
                        "  transferTargetRadius: 0\n  transferDepartureRadius: 0\n  transitAlignment: 0\n"
                        "  lockApsis: 1\n  notifyCollisionImminent: 0\n  notifyCollided: 0\n");
}

TEST(Orbital, SenderVariants)
{
    // No pathDisplayDescriptor, and an extra string field.
    std::vector<FieldSpec> fields;
    for (const auto& f : orbitalParametersWireType()->fields)
        if (nameText(f.name.get()) != "pathDisplayDescriptor")
            fields.push_back(f);
    // A field our record lacks. The encoder still has to write something for it, or a reader
    // following this schema would run out of bytes.
    fields.push_back(FieldSpec{scalarWireType(K::String), internName("label")});
    const WireType* sender = internStructWireType(std::move(fields));
    OrbitalParameters src;
    src.gravWell = 1;
    src.pathDisplayDescriptor = 1;
    Bytes b = encodeWith(encoderFor<OrbitalParameters>(sender), &src);
    EXPECT_EQ(b.back(), 0x00);  // the label's default: the empty string
    OrbitalParameters dst;
    // Differs from the source's 1, so the final check shows that the missing field neither arrived
    // nor was reset.
    dst.pathDisplayDescriptor = 7;
    EXPECT_EQ(decodeAs(sender, dst, cat({b, {}})), b.size());
    EXPECT_EQ(dst.gravWell, 1u);
    EXPECT_EQ(dst.pathDisplayDescriptor, 7);
}
