/*
 * Pins the exact bytes of client commands, server messages and file records, and how they decode
 * when the sender's schema differs. Golden rows are built by golden and run by runGolden, which
 * encodes, compares, decodes back and then tries shorter inputs. The later tests edit a copy of
 * the local union schema to act as another build and decode several messages from one stream,
 * which share a symbol table and must be read in order. Unknown members become Invalid with their
 * bytes consumed, and fields that were not sent keep their values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "ValueTestUtil.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/OrbitalParameters.h"
#include "trelproto/records/ReplayHeader.h"
#include "trelproto/records/ServerMessage.h"
#include "trelproto/codec/SymbolTable.h"
#include "trelproto/codec/WireType.h"

using namespace trelproto;
using namespace trelproto::test;
using K = ScalarKind;

namespace {

// A default target: planet none, origin, identity; the member "Empty" as
// symbol `id` of the stream.
Bytes defaultTarget(uint8_t id)
{
    // The all-ones planet id takes five varint bytes. The 24 zeros are the position (12) and the
    // quaternion's x, y and z (12), and 00 00 80 3F is its w of 1.0. In the rows below the command
    // name is symbol 1, so callers pass 2.
    return cat({{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, zeros(24), {0x00, 0x00, 0x80, 0x3F}, newSymbol(id, "Empty")});
}

// One row per message: its own-schema bytes, and a decode of those bytes into
// a fresh value that must give the value back, consume every byte, and throw
// net::MessageShort (never crash) for every shorter prefix.
struct Golden {
    const char* what;
    // Hides the message type behind plain functions, so rows for different records fit in one
    // array.
    std::function<Bytes()> encode;
    std::function<bool(const Bytes&, uint64_t& consumed)> decodeEquals;
    Bytes expected;
};

// Both closures hold their own copy of the value, so a row does not depend on the caller's locals.
// Decoding starts from a value-initialized T, and a field the decoder missed shows up as soon as
// the row gives it a value other than its default.
template <class T> Golden golden(const char* what, T value, Bytes expected)
{
    return {what, [value] { return encodeOwn(value); },
            [value](const Bytes& b, uint64_t& consumed) {
                T back{};
                consumed = decodeOwn(back, b);
                return back == value;
            },
            std::move(expected)};
}

void runGolden(const Golden& g)
{
    Bytes b = g.encode();
    EXPECT_EQ(b, g.expected) << g.what;
    uint64_t consumed = 0;
    EXPECT_TRUE(g.decodeEquals(b, consumed)) << g.what;
    EXPECT_EQ(consumed, b.size()) << g.what;
    // Starts at 0, so the empty input must throw too. Every cut has to fail, which means no
    // trailing field is optional: "sim_terminated" without its one body byte is an error, not a
    // default channel.
    for (size_t n = 0; n < b.size(); ++n) {
        Bytes cut(b.begin(), b.begin() + n);
        EXPECT_THROW(g.decodeEquals(cut, consumed), net::MessageShort) << g.what << " cut at " << n;
    }
}

// The check inside catches a body type that does not belong to the member, since set then returns
// false and would leave a default command behind.
ClientCommand command(uint32_t member, const auto& body)
{
    ClientCommand c;
    EXPECT_TRUE(c.set(member, body));
    return c;
}

// Hands the variant itself to the setter, so a row can pick the member by index with emplace and
// build the payload in place.
ServerMessage server(auto setter)
{
    ServerMessage m;
    setter(m.value);
    return m;
}

} // namespace

TEST(Messages, ClientCommandGoldenBytes)
{
    UnitOrderMessage move;
    // 300 does not fit in seven bits and is written AC 02 (44 with the continuation bit, then 2),
    // after the count 2 and the id 1. The target and group keep their defaults; group defaults to
    // true, which is the 01 that follows the target.
    move.entities = {1, 300};
    // The signed -2 is zigzagged to 3, so after the seven characters come 01 for true, 03, then
    // the list 01 07.
    FactoryBuildMessage factory{"/u.json", true, -2, {7}};
    LocationOrderMessage ground{4, {1, 0, 0}, true, {}};
    PlanetMoveMessage planetMove{1, 2, 3, 0.5f};
    // The empty second argument still writes its length 0, so the list stays two items long.
    ConsoleCommandMessage console{"x", {"a", ""}};
    ModDataUploadMessage upload{"tok", {}};
    // Each row is encoded as a stream of its own, which is why the member name is symbol 1
    // throughout. Strings and lists open with a count, floats are four little-endian bytes, and an
    // empty list is a single 0.
    const Golden cases[] = {
        golden("message", command(ClientCommand::Message, std::string("hi")), cat({newSymbol(1, "message"), {2, 'h', 'i'}})),
        golden("empty message", command(ClientCommand::Message, std::string()), cat({newSymbol(1, "message"), {0}})),
        golden("issue_stop", command(ClientCommand::IssueStop, EntityListMessage{{1, 300}}),
               cat({newSymbol(1, "issue_stop"), {0x02, 0x01, 0xAC, 0x02}})),
        golden("issue_move", command(ClientCommand::IssueMove, move),
               cat({newSymbol(1, "issue_move"), defaultTarget(2), {0x00, 0x01, 0x02, 0x01, 0xAC, 0x02}})),
        golden("issue_patrol", command(ClientCommand::IssuePatrol, UnitOrderMessage{}),
               cat({newSymbol(1, "issue_patrol"), defaultTarget(2), {0x00, 0x01, 0x00}})),
        golden("issue_build", command(ClientCommand::IssueBuild, BuildCommandMessage{"b", 5, {}, true, {}}),
               cat({newSymbol(1, "issue_build"), {1, 'b', 5}, defaultTarget(2), {0x01, 0x00}})),
        golden("issue_factory_build", command(ClientCommand::IssueFactoryBuild, factory),
               cat({newSymbol(1, "issue_factory_build"), {7, '/', 'u', '.', 'j', 's', 'o', 'n', 0x01, 0x03, 0x01, 0x07}})),
        golden("issue_attack_ground", command(ClientCommand::IssueAttackGround, ground),
               cat({newSymbol(1, "issue_attack_ground"), {0x04, 0x00, 0x00, 0x80, 0x3F}, zeros(8), {0x01, 0x00}})),
        golden("issue_self_destruct", command(ClientCommand::IssueSelfDestruct, SelfDestructMessage{}),
               cat({newSymbol(1, "issue_self_destruct"), {0x00, 0x00, 0x00, 0x00, 0x3F, 0x00}})),
        golden("set_weapon_stance", command(ClientCommand::SetWeaponStance, WeaponStanceMessage{WeaponStance::HoldFire, {5}}),
               cat({newSymbol(1, "set_weapon_stance"), {0x04, 0x01, 0x05}})),
        golden("set_build_stance", command(ClientCommand::SetBuildStance, BuildStanceMessage{BuildStance::Continuous, {}}),
               cat({newSymbol(1, "set_build_stance"), {0x02, 0x00}})),
        golden("issue_ping", command(ClientCommand::IssuePing, PingMessage{}),
               cat({newSymbol(1, "issue_ping"), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, zeros(12)})),
        golden("issue_planet_move", command(ClientCommand::IssuePlanetMove, planetMove),
               cat({newSymbol(1, "issue_planet_move"), {1, 2, 3, 0x00, 0x00, 0x00, 0x3F}})),
        golden("issue_planet_attack", command(ClientCommand::IssuePlanetAttack, PlanetAttackMessage{1, 2, 3}),
               cat({newSymbol(1, "issue_planet_attack"), {1, 2, 3}})),
        golden("issue_planet_fire_weapon", command(ClientCommand::IssuePlanetFireWeapon, PlanetFireWeaponMessage{4, 5, 6}),
               cat({newSymbol(1, "issue_planet_fire_weapon"), {4, 5, 6}})),
        golden("issue_planet_cancel_fire_weapon",
               command(ClientCommand::IssuePlanetCancelFireWeapon, PlanetCancelMessage{1, 2}),
               cat({newSymbol(1, "issue_planet_cancel_fire_weapon"), {1, 2}})),
        golden("console_command", command(ClientCommand::ConsoleCommand, console),
               cat({newSymbol(1, "console_command"), {1, 'x', 2, 1, 'a', 0}})),
        golden("no args", command(ClientCommand::ConsoleCommand, ConsoleCommandMessage{"y", {}}),
               cat({newSymbol(1, "console_command"), {1, 'y', 0}})),
        golden("issue_link_teleporters", command(ClientCommand::IssueLinkTeleporters, LinkTeleportersMessage{8, 9}),
               cat({newSymbol(1, "issue_link_teleporters"), {8, 9}})),
        golden("upload_mod_file_data", command(ClientCommand::UploadModFileData, upload),
               cat({newSymbol(1, "upload_mod_file_data"), {3, 't', 'o', 'k', 0}})),
    };
    for (const auto& g : cases)
        runGolden(g);
}

TEST(Messages, ServerMessageAndFileRecordGoldenBytes)
{
    ModFileData mods;
    mods.packages.push_back({{{"/a", {1, 2}, true, 2, false}}});
    ReplayHeader header;
    header.version = ReplayHeader::kVersion;
    header.infoJson = "{}";
    SimScriptState save;
    // The expected record is thirteen zero bytes, so both times are set to zero explicitly.
    save.min_load_time = save.max_load_time = 0;
    PlanetConfig planet;
    planet.name = "p";
    // Mass and respawn get values that stand out among the zeros: 1.0 appears as 00 00 80 3F and
    // true as the 1 in {0, 1, 0}.
    planet.mass = 1;
    planet.respawn = true;
    SystemConfig system{"s", {planet}};
    OrbitalParameters orbit;
    orbit.gravWell = 3;

    // A bit list is a count and then packed bits: {true, false, true} is 3 and 0x05. The emplace
    // indexes are member positions, so reordering the server union would change which message a
    // row builds. The lambdas need "template" before emplace because the type of v depends on the
    // parameter.
    const Golden cases[] = {
        golden("sim_terminated", server([](auto& v) { v.template emplace<1>(ChannelMessage{5}); }),
               cat({newSymbol(1, "sim_terminated"), {0x05}})),
        golden("vision_bits {0, 2}", server([](auto& v) { v.template emplace<5>(BitsMessage{{true, false, true}}); }),
               cat({newSymbol(1, "vision_bits"), {0x03, 0x05}})),
        golden("empty control_bits", server([](auto& v) { v.template emplace<6>(); }),
               cat({newSymbol(1, "control_bits"), {0x00}})),
        golden("empty message", server([](auto& v) { v.template emplace<4>(); }), cat({newSymbol(1, "message"), {0x00}})),
        golden("sim_stats", server([](auto& v) { v.template emplace<3>(std::vector<uint8_t>{1, 2}); }),
               cat({newSymbol(1, "sim_stats"), {0x02, 0x01, 0x02}})),
        golden("sim_created", server([](auto& v) { v.template emplace<0>(SimCreatedMessage{2, {}}); }),
               cat({newSymbol(1, "sim_created"), {0x02, 0x00, 0x00}})),
        golden("download_mod_file_data", server([&](auto& v) { v.template emplace<7>(mods); }),
               cat({newSymbol(1, "download_mod_file_data"), {0x01, 0x01, 0x02, '/', 'a', 0x02, 0x01, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00}})),
        golden("empty mod bundle", ModFileData{}, {0x00}),
        golden("replay header", header, {0x02, 0x00, 0x00, 0x02, '{', '}', 0x00}),
        golden("sim script state", save, zeros(13)),
        golden("empty system", SystemConfig{}, {0x00, 0x00}),
        golden("system with a planet", system,
               cat({{1, 's', 1, 1, 'p'}, zeros(24), {0x00, 0x00, 0x80, 0x3F}, zeros(8), {0, 1, 0}, zeros(8),
                    {0, 0, 0}})),
        golden("orbit", orbit, cat({{0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, zeros(25)})),
        golden("celestial state", CelestialState{}, cat({zeros(13), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00}, zeros(40)})),
    };
    for (const auto& g : cases)
        runGolden(g);
}

TEST(Messages, ClientCommandMembersAndDefaults)
{
    const WireType* s = clientCommandWireType();
    ASSERT_EQ(s->kind, WireKind::Union);
    ASSERT_EQ(s->members.size(), 31u);
    for (size_t i = 0; i < 31; ++i)
        EXPECT_EQ(nameText(s->members[i].name.get()), ClientCommand::kMemberNames[i]);
    // A plain text command is a bare String and not a struct with one field, so its body is just
    // the length and the characters.
    EXPECT_EQ(s->members[0].type, scalarWireType(K::String));
    ASSERT_EQ(serverMessageWireType()->members.size(), 8u);

    // An index past the members stays that index, with no payload, through copies and moves.
    ClientCommand unknown = ClientCommand::constructDefault(35);
    EXPECT_EQ(unknown.index(), 35u);
    ClientCommand copy = unknown;
    EXPECT_EQ(copy.index(), 35u);
    ClientCommand moved = std::move(copy);
    EXPECT_EQ(moved.index(), 35u);
    EXPECT_EQ(moved, unknown);
    EXPECT_EQ(ClientCommand::constructDefault(ClientCommand::Invalid).index(), uint32_t(ClientCommand::Invalid));
    // Both are without a payload, yet they differ: equality takes the stored index into account.
    EXPECT_FALSE(ClientCommand::constructDefault(ClientCommand::Invalid) == unknown);
    // For an index past the members there is no payload to return, so the result is null, but the
    // value still takes on the new index.
    EXPECT_EQ(ClientCommand::selectMember(moved, 40), nullptr);
    EXPECT_EQ(moved.index(), 40u);
    ClientCommand held = command(ClientCommand::IssueStop, EntityListMessage{{4}});
    // The same call on a command that holds a payload drops the payload along with the old index.
    ClientCommand::selectMember(held, 33);
    EXPECT_EQ(held.index(), 33u);

    ClientCommand b = ClientCommand::constructDefault(ClientCommand::IssueBuild);
    EXPECT_EQ(std::get<ClientCommand::IssueBuild>(b.value).planet, 0xFFFFFFFFu);
    // Separate from the planet checked above: a build command has its own planet id and another
    // inside the target, and both default to all ones.
    EXPECT_EQ(std::get<ClientCommand::IssueBuild>(b.value).target.planetId, 0xFFFFFFFFu);
    EXPECT_TRUE(std::get<ClientCommand::IssueMove>(ClientCommand::constructDefault(1).value).group);

    // A body the member does not take leaves the command alone.
    ClientCommand c = command(ClientCommand::IssueStop, EntityListMessage{{1}});
    EXPECT_FALSE(c.set(ClientCommand::IssueMove, EntityListMessage{{2}}));
    EXPECT_FALSE(c.set(ClientCommand::Invalid, std::string("x")));
    EXPECT_EQ(c.index(), uint32_t(ClientCommand::IssueStop));
    // The index alone would not show whether a refused set had already overwritten the entities.
    EXPECT_EQ(std::get<ClientCommand::IssueStop>(c.value).entities, std::vector<uint32_t>{1});
}

namespace {

// A sender's ClientCommand union: ours with `edit` applied to its member list.
const WireType* senderUnion(std::function<void(std::vector<MemberSpec>&)> edit)
{
    std::vector<MemberSpec> members = clientCommandWireType()->members;
    edit(members);
    return internUnionWireType(std::move(members));
}

// The receiving end of one stream. The symbol table lives as long as the object, so names
// introduced by one message are known to the next.
struct Wire {
    SymbolDecodeTable symbols;
    Bytes bytes;
    Reader reader{nullptr, 0};
    // Call this after bytes is filled: the reader is built from its data pointer and size at that
    // moment, and assigning bytes again would leave the reader with old values.
    void start() { reader = Reader(bytes.data(), bytes.size()); }
};

} // namespace

TEST(Messages, ClientCommandFromOtherBuilds)
{
    // A 32nd member this build lacks, then a normal message on the same stream.
    const WireType* extra = senderUnion([](auto& m) {
        m.push_back({internStructWireType({FieldSpec{scalarWireType(K::Float64), internName("speed")}}),
                     internName("issue_dance")});
    });
    Wire s;
    // The unknown body is one Float64, eight bytes. If the decoder did not step over exactly
    // those, the next read would not begin at the "issue_stop" symbol.
    s.bytes = cat({newSymbol(1, "issue_dance"), zeros(8), newSymbol(2, "issue_stop"), {0x01, 0x07}});
    s.start();
    ClientCommand c = ClientCommand::constructDefault(35);  // an invalid value read afresh is Invalid itself
    decoderFor<ClientCommand>(extra)->decode(&c, s.reader, s.symbols);
    EXPECT_EQ(c.index(), uint32_t(ClientCommand::Invalid));
    decoderFor<ClientCommand>(extra)->decode(&c, s.reader, s.symbols);
    // The second read reuses the same reader and table, so it also shows that the stream is still
    // in step after a skipped member.
    EXPECT_EQ(c, command(ClientCommand::IssueStop, EntityListMessage{{7}}));
    EXPECT_EQ(s.reader.pos, s.bytes.size());

    // Members listed in another order still land by name.
    const WireType* reversed = senderUnion([](auto& m) { std::reverse(m.begin(), m.end()); });
    ClientCommand stance = command(ClientCommand::SetEnergyStance, EnergyStanceMessage{EnergyStance::Auto, {1}});
    // Encoding goes through the foreign schema as well, so both directions have to map the local
    // member index to the sender's position by name.
    Bytes b = encodeWith(encoderFor<ClientCommand>(reversed), &stance);
    ClientCommand back;
    EXPECT_EQ(decodeAs(reversed, back, b), b.size());
    EXPECT_EQ(back, stance);

    // "issue_move" sent as a String decodes as invalid; "message" as a Symbol is text.
    const WireType* odd = senderUnion([](auto& m) {
        m[ClientCommand::IssueMove].type = scalarWireType(K::String);
        m[ClientCommand::Message].type = scalarWireType(K::Symbol);
    });
    Wire t;
    // The text "hello" is itself a symbol here and takes id 3 from the same table as the member
    // names.
    t.bytes = cat({newSymbol(1, "issue_move"), {2, 'a', 'b'}, newSymbol(2, "message"), newSymbol(3, "hello")});
    t.start();
    // c still holds the stop command from above, so a String where a struct is expected has to
    // clear it and also consume the three bytes of "ab".
    decoderFor<ClientCommand>(odd)->decode(&c, t.reader, t.symbols);
    EXPECT_EQ(c.index(), uint32_t(ClientCommand::Invalid));
    decoderFor<ClientCommand>(odd)->decode(&c, t.reader, t.symbols);
    EXPECT_EQ(c, command(ClientCommand::Message, std::string("hello")));
}

TEST(Messages, DecodingIntoAHeldMember)
{
    // A sender whose "issue_move" body has only "entities" and "append".
    const WireType* body = internStructWireType({FieldSpec{varUIntListWireType(), internName("entities")},
                                                 FieldSpec{scalarWireType(K::Bool), internName("append")}});
    const WireType* sender = senderUnion([&](auto& m) { m[ClientCommand::IssueMove].type = body; });

    UnitOrderMessage held;
    held.entities = {1, 2, 3};
    // Both this and the planet id differ from their defaults (true and all ones), so a kept value
    // cannot be mistaken for a reset one.
    held.group = false;
    held.target.planetId = 9;
    ClientCommand c = command(ClientCommand::IssueMove, held);
    // One entity, 5, then append as true. The list replaces the three held entities and is not
    // added to them.
    Bytes b = cat({newSymbol(1, "issue_move"), {0x01, 0x05, 0x01}});
    EXPECT_EQ(decodeAs(sender, c, b), b.size());
    const auto& move = std::get<ClientCommand::IssueMove>(c.value);
    EXPECT_EQ(move.entities, std::vector<uint32_t>{5});
    EXPECT_TRUE(move.append);
    EXPECT_FALSE(move.group);             // kept
    EXPECT_EQ(move.target.planetId, 9u);  // kept

    // Another member replaces the payload with a fresh one.
    Bytes stop = cat({newSymbol(1, "issue_stop"), {0x00}});
    EXPECT_EQ(decodeOwn(c, stop), stop.size());
    EXPECT_EQ(c, command(ClientCommand::IssueStop, EntityListMessage{}));
}

TEST(Messages, ServerMessageUnknownMemberThenNext)
{
    std::vector<MemberSpec> members = serverMessageWireType()->members;
    // Inserting at the front shifts the sender's positions by one: "sim_terminated" is the
    // sender's index 2 but the local index 1.
    members.insert(members.begin(), {scalarWireType(K::String), internName("motd")});
    const WireType* newer = internUnionWireType(std::move(members));
    Wire s;
    s.bytes = cat({newSymbol(1, "motd"), {0x02, 'h', 'i'}, newSymbol(2, "sim_terminated"), {0x05}});
    s.start();
    // A message made with an index past the members keeps it when copied.
    ServerMessage m;
    m.value.emplace<ServerMessage::Invalid>(InvalidMember<ServerMessage::Invalid>{12});
    ServerMessage copy = m;
    EXPECT_EQ(copy.index(), 12u);

    // m held the index 12 until now. An unknown member read from the wire gives plain Invalid and
    // does not keep the earlier number.
    decoderFor<ServerMessage>(newer)->decode(&m, s.reader, s.symbols);
    EXPECT_EQ(m.index(), uint32_t(ServerMessage::Invalid));
    decoderFor<ServerMessage>(newer)->decode(&m, s.reader, s.symbols);
    EXPECT_EQ(m, server([](auto& v) { v.template emplace<1>(ChannelMessage{5}); }));
}

TEST(Messages, ReplayHeaderFromAWriterWithoutInfo)
{
    const WireType* writer = internStructWireType({FieldSpec{scalarWireType(K::VarUInt), internName("version")},
                                                   FieldSpec{modFileDataWireType(), internName("modBundle")}});
    ReplayHeader h;
    // One byte for the version and one for the empty bundle; with no info field in the schema,
    // infoJson stays empty.
    EXPECT_EQ(decodeAs(writer, h, {0x01, 0x00}), 2u);
    EXPECT_EQ(h.version, 1u);
    EXPECT_TRUE(h.infoJson.empty());

    // A version that does not convert is skipped: it stays 0, which readers refuse.
    const WireType* stringVersion =
        internStructWireType({FieldSpec{scalarWireType(K::String), internName("version")}});
    ReplayHeader s;
    // The text "2" is not parsed into a number, but its two bytes are still consumed.
    EXPECT_EQ(decodeAs(stringVersion, s, {0x01, '2'}), 2u);
    EXPECT_EQ(s.version, 0u);
}

TEST(Messages, SystemConfigPlanetsAreReplacedAndKept)
{
    PlanetConfig p;
    p.name = "a";
    SystemConfig five{"five", {p, p, p, p, p}};
    SystemConfig three{"three", {p, p, p}};
    three.planet_configs[2].name = "c";
    Bytes b = encodeOwn(three);
    // Five planets shrink to three, and the renamed last one shows that the contents were
    // rewritten too.
    EXPECT_EQ(decodeOwn(five, b), b.size());
    EXPECT_EQ(five, three);

    // A sender without "planet_configs" leaves the planets alone.
    const WireType* nameOnly = internStructWireType({FieldSpec{scalarWireType(K::String), internName("system_name")}});
    EXPECT_EQ(decodeAs(nameOnly, five, {0x01, 'x'}), 2u);
    EXPECT_EQ(five.planet_configs.size(), 3u);

    // A planet count the message cannot hold is refused before anything is sized.
    EXPECT_THROW(decodeOwn(five, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), net::MessageShort);
}
