/*
 * Checks how the factory names type codes, turns away spawns and snapshots it cannot build, and
 * leaves the stream usable afterwards. The factory tests pass no world, so nothing here depends on
 * registration. Snapshots travel through a pair of connected pipes: one end sends a union, the
 * other hands it to the factory or decodes it directly. A type's schema goes out only with its
 * first message, so the order in which messages are sent and received matters throughout.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/EntityType.h"
#include "net/TrelProtoPipe.h"
#include "net/tests/PipePair.h"
#include "trelproto/records/HistoryStorage.h"
#include "trelproto/codec/UnionCodec.h"

namespace older {

// A sender's snapshot union with a kind this build does not have.
struct Snapshot {
    // The alternatives and kMemberNames go together by position. Player is alternative 0 here but
    // 1 in HistoryStorage, so the receiver can only find it by its name, and "hologram" matches
    // nothing there.
    std::variant<PlayerHistoryStorage, std::string, trelproto::Empty> value;
    static constexpr const char* kMemberNames[] = {"player", "hologram", "invalid"};
};

} // namespace older

// The specialization has to stand before the first send of a Snapshot, since the language requires
// it to be declared before anything would instantiate the general template.
template <> struct trelproto::CodecTraits<older::Snapshot> : trelproto::UnionCodec<older::Snapshot> {};

namespace {

using Bytes = std::vector<uint8_t>;

// Standard error into a string for the life of the object.
class CapturedStderr {
public:
    CapturedStderr() : saved(std::cerr.rdbuf(text.rdbuf())) {}
    // The destructor body runs before the members are destroyed, so std::cerr has its own buffer
    // back before text goes away.
    ~CapturedStderr() { std::cerr.rdbuf(saved); }
    std::string str() const { return text.str(); }

private:
    // text must stay declared before saved: members are initialized in this order, and the
    // initializer of saved already uses text's buffer.
    std::ostringstream text;
    std::streambuf* saved;
};

TEST(EntityHistoryFactory, NamesEveryTypeCodeAndUnknownCodesAsSigned)
{
    const QVEntityHistoryFactory factory;
    struct Case {
        uint32_t type;
        const char* name;
    };
    // Codes past the table are printed as signed 32-bit numbers: 2147483648 is 2^31 and wraps to
    // -2147483648, and 4294967295 becomes -1.
    const Case cases[] = {
        {0, "Army"},
        {1, "Player"},
        {2, "Feature"},
        {3, "Unit"},
        {4, "Projectile"},
        {5, "Order"},
        {6, "Beam"},
        {7, "DynamicDecal"},
        {8, "Planet"},
        {9, "DynamicBrush"},
        {10, "AudioVisualEffect"},
        {11, "Ping"},
        {12, "FactoryObjectBinding"},
        {13, "Blip"},
        {14, "EntityType(14)"},
        {99, "EntityType(99)"},
        {2147483647, "EntityType(2147483647)"},
        {2147483648u, "EntityType(-2147483648)"},
        {4294967295u, "EntityType(-1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(factory.typeName(c.type), c.name) << c.type;
    EXPECT_EQ(factory.typeName(uint32_t(EntityType::Blip)), "Blip");
}

TEST(EntityHistoryFactory, UnknownSpawnIsOneLineOnStandardErrorAndReadsNothing)
{
    const QVEntityHistoryFactory factory;
    const Bytes header = {0x05, 0x64, 0x01};
    struct Case {
        uint32_t type;
        const char* line;
    };
    // The log line prints the code unsigned, unlike typeName: the last code reads 4294967295 here
    // and -1 there.
    const Case cases[] = {
        {99, "ignoring spawn of unknown entity type 99\n"},
        {14, "ignoring spawn of unknown entity type 14\n"},
        {4294967295u, "ignoring spawn of unknown entity type 4294967295\n"},
    };
    for (const auto& c : cases) {
        trelproto::Reader r(header.data(), header.size());
        CapturedStderr err;
        EXPECT_EQ(factory.createOnSpawn(nullptr, c.type, r), nullptr);
        EXPECT_EQ(err.str(), c.line);
        // The header's three bytes are still unread, so moving past them is left to the caller.
        EXPECT_EQ(r.pos, 0u);
    }
}

TEST(EntityHistoryFactory, NoMessageOrAnUnknownKindGivesNoHistoryAndTheStreamGoesOn)
{
    const QVEntityHistoryFactory factory;
    nettest::PipePair pair;
    netutil::TrelProtoPipe sender(pair.first());
    netutil::TrelProtoPipe receiver(pair.second());

    // A null result has two meanings: no message was waiting, or one was consumed that gave no
    // history. Only the queue counts below tell them apart.
    EXPECT_EQ(factory.createFromStorage(nullptr, receiver), nullptr);  // nothing sent yet

    ASSERT_TRUE(sender.send(older::Snapshot{std::string("ghost")}));
    ASSERT_TRUE(sender.send(older::Snapshot{trelproto::Empty()}));
    older::Snapshot player;
    player.value = PlayerHistoryStorage();
    std::get<0>(player.value).name = "p";
    ASSERT_TRUE(sender.send(player));
    EXPECT_EQ(factory.createFromStorage(nullptr, receiver), nullptr);
    EXPECT_EQ(pair.queued(1), 2u);  // the unknown snapshot consumed exactly one message
    EXPECT_EQ(factory.createFromStorage(nullptr, receiver), nullptr);
    EXPECT_EQ(pair.queued(1), 1u);

    // What follows the skipped snapshots still decodes.
    HistoryStorage storage;
    // The Snapshot schema travelled with the ghost message alone, so the skipping call must have
    // learned it; otherwise this player could not be decoded.
    ASSERT_TRUE(receiver.recv(storage));
    ASSERT_EQ(storage.code(), uint32_t(EntityType::Player));
    EXPECT_EQ(std::get<1>(storage.value).name, "p");
}

TEST(HistoryStream, HeaderThenSnapshotsEachTypesSchemaOnlyInItsFirstMessage)
{
    nettest::PipePair pair;
    netutil::TrelProtoPipe sender(pair.first());
    HistoryHeader header{100, 3};
    HistoryStorage unit;
    UnitHistoryStorage u;
    u.base_storage = {3, 1000, 500, -1};
    u.specid = "/qv/units/tank.json";
    u.health_curve_times = {500, -20};
    u.health = {1.0f, 0.5f};
    unit.value = u;
    ASSERT_TRUE(sender.send(header));
    ASSERT_TRUE(sender.send(unit));
    ASSERT_TRUE(sender.send(unit));

    Bytes raw[3];
    for (auto& m : raw)
        ASSERT_TRUE(pair.second().recv(m));
    // The header's value is the last three bytes of its first message: 100 as
    // the zigzag varint C8 01, then the count.
    ASSERT_GT(raw[0].size(), 3u);
    // Zigzag doubles 100 to 200, which is 72 + 128, hence C8 and then 01. The count is a plain
    // varint: 3 stays 03, where zigzag would give 06.
    EXPECT_EQ(Bytes(raw[0].end() - 3, raw[0].end()), (Bytes{0xC8, 0x01, 0x03}));
    // The first snapshot is its union's schema and then the value; the second
    // is the same value alone, every name already known to the peer.
    ASSERT_GT(raw[1].size(), raw[2].size());
    // The size check above also keeps the iterator arithmetic inside raw[1].
    EXPECT_EQ(Bytes(raw[1].end() - long(raw[2].size()), raw[1].end()), raw[2]);

    netutil::TrelProtoPipe receiver(pair.second());
    // Reading the raw bytes took them off the pipe, so they are put back for a real receiver, in
    // the sent order because the first message of each type carries its schema.
    for (auto& m : raw)
        pair.inject(1, m);
    HistoryHeader h;
    ASSERT_TRUE(receiver.recv(h));
    EXPECT_EQ(h, header);
    for (int i = 0; i < 2; ++i) {
        HistoryStorage back;
        ASSERT_TRUE(receiver.recv(back));
        EXPECT_EQ(back, unit);
    }
}

} // namespace
