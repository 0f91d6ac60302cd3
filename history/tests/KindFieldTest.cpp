// The kinds' own rules: field masks, spawn header bytes, the defaults a
// snapshot load gives empty curves, dump forms, memory nodes, and the event
// curves of players and effects.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "KindTestSupport.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Writer.h"

using namespace kindtest;

namespace {

using Make = std::function<EntityHistory*()>;

// One row of the mask table. The factory hands back a raw pointer that the caller must own, as the
// test does with a unique_ptr.
struct KindCase {
    const char* name;
    Make make;
    // Expected allFieldsMask(). Bit 0 is the retire time, which every kind has, so a kind without
    // curves has the mask 1.
    uint64_t allFields;
    // The curves an empty snapshot fills with one key at the spawn time.
    uint64_t filledOnLoad;
};

// Returns a factory rather than a history, so that each call builds a fresh one from a record
// without a single curve key. The spawn time is captured by value and stays valid after this
// function returns. A retire time of -1 means still alive.
template <class H> Make fromEmptyRecord(int32_t spawn = 40)
{
    return [spawn] {
        typename H::Storage s;
        s.base_storage.id = 7;
        s.base_storage.spawn_time = spawn;
        s.base_storage.retire_time = -1;
        return new H(nullptr, s);
    };
}

// Mask of the bits first to last, both included. For bits(1, 2) the left part is (1 << 3) - 1 = 7
// and the part cleared is (1 << 1) - 1 = 1, which leaves 6. last has to stay below 63, because a
// shift by 64 is undefined.
constexpr uint64_t bits(int first, int last)
{
    return ((uint64_t(1) << (last + 1)) - 1) & ~((uint64_t(1) << first) - 1);
}

// A mask of n low bits stands for the retire time and n - 1 curves: 131071 is 17 bits, so a planet
// has 16. Event curves get no default key, so their bits are missing from the last column. The
// effect's events are bit 3, for example, and its column is bits 1, 2 and 4, which is 22.
std::vector<KindCase> kindCases()
{
    return {
        {"Army", fromEmptyRecord<ArmyHistory>(), 0x7ffffff, bits(1, 26)},
        {"Player", fromEmptyRecord<PlayerHistory>(), 3, 0},
        {"Feature", fromEmptyRecord<FeatureHistory>(), 127, bits(1, 6)},
        {"Unit", fromEmptyRecord<UnitHistory>(), 0xFFFFFFFFFF, bits(1, 39) & ~bits(18, 18)},
        {"Projectile", fromEmptyRecord<ProjectileHistory>(), 0x3FFF, bits(1, 13) & ~bits(8, 8)},
        {"Order", fromEmptyRecord<OrderHistory>(), 0x1F, bits(1, 4)},
        {"Beam", fromEmptyRecord<BeamHistory>(), 0x1F, bits(2, 4)},
        {"DynamicDecal", fromEmptyRecord<DynamicDecalHistory>(), 3, bits(1, 1)},
        {"Planet", fromEmptyRecord<PlanetHistory>(), 131071, bits(1, 16)},
        {"DynamicBrush", fromEmptyRecord<DynamicBrushHistory>(), 1, 0},
        {"AudioVisualEffect", fromEmptyRecord<AudioVisualEffectHistory>(), 31, bits(1, 2) | bits(4, 4)},
        {"Ping", fromEmptyRecord<PingHistory>(), 1, 0},
        {"FactoryObjectBinding", fromEmptyRecord<FactoryObjectBindingHistory>(), 1, 0},
        {"Blip", fromEmptyRecord<BlipHistory>(), 7, bits(1, 2)},
    };
}

TEST(KindFields, MasksAndTheDefaultsAnEmptySnapshotGets)
{
    // The range-for keeps the returned vector alive for the whole loop, so the reference and the
    // name given to the trace stay valid.
    for (const KindCase& c : kindCases()) {
        std::unique_ptr<EntityHistory> h(c.make());
        SCOPED_TRACE(c.name);
        EXPECT_EQ(h->allFieldsMask(), c.allFields);
        EXPECT_TRUE(h->isValid());
        // Bit 0 is left to the last check of the loop body. Running on to bit 63 also proves that
        // no bit outside the kind's own mask was marked.
        for (int bit = 1; bit < 64; ++bit) {
            // The 64-bit one matters: a unit's fields reach bit 39, beyond what shifting a plain
            // int can give.
            uint64_t b = uint64_t(1) << bit;
            if (c.filledOnLoad & b)
                EXPECT_TRUE(h->mutations().includes(40, kHistoryEndOfTime, b)) << "bit " << bit;
            else
                EXPECT_EQ(h->mutations().firstGap(40, kHistoryEndOfTime, b), 40) << "bit " << bit;
        }
        // Nothing before the spawn time, and never the retire time.
        EXPECT_EQ(h->mutations().firstGap(0, 40, c.allFields), 0);
        // Mask 1 is the retire time alone. A first gap equal to the start of the window means that
        // the bit is unmarked there.
        EXPECT_EQ(h->mutations().firstGap(40, 41, 1), 40);
    }
}

// The defaults are checked per value type, because a zeroed value is wrong for several of them:
// planet and body references default to all ones, and an orientation to the identity.
TEST(KindFields, EmptySnapshotCurvesGetTheirKindsDefaults)
{
    PlanetHistory planet(nullptr, *[] {
        // Static, because the lambda returns its address and the constructor reads through it
        // after the lambda has ended.
        static PlanetHistoryStorage s;
        s.base_storage.spawn_time = 40;
        return &s;
    }());
    // An assertion that stops the test, since the next lines index the first key and would read
    // past an empty curve.
    ASSERT_EQ(planet.targetPlanet.size(), 1u);
    EXPECT_EQ(planet.targetPlanet[0].time, 40);
    // This curve is signed and so holds -1, while the ids inside the message values below are
    // unsigned and hold the same bit pattern as 0xFFFFFFFF.
    EXPECT_EQ(planet.targetPlanet[0].value, -1);
    EXPECT_EQ(planet.weaponInfo[0].value, (PlanetWeaponInfo{0xFFFFFFFFu, 0xFFFFFFFFu, PlanetWeaponState::Idle}));
    EXPECT_EQ(planet.orient[0].value, (ky::Quat<float>{0, 0, 0, 1}));
    EXPECT_EQ(planet.orbitalParameters[0].value.gravWell, 0xFFFFFFFFu);
    EXPECT_EQ(planet.velocity[0].value, (ky::Vec3<float>{0, 0, 0}));
    EXPECT_FALSE(planet.respawn[0].value);

    ProjectileHistoryStorage ps;
    ps.base_storage.spawn_time = 3;
    ProjectileHistory projectile(nullptr, ps);
    EXPECT_TRUE(projectile.events.empty());
    ASSERT_EQ(projectile.target.size(), 1u);
    EXPECT_EQ(projectile.target[0].value, TargetMessage{});
    // Comparing with TargetMessage{} alone would pass whatever its default were, so the id inside
    // it is pinned to a literal as well.
    EXPECT_EQ(projectile.target[0].value.planetId, 0xFFFFFFFFu);
    EXPECT_EQ(projectile.stage[0].value, ProjectileStage(0));

    UnitHistoryStorage us;
    us.base_storage.spawn_time = 3;
    UnitHistory unit(nullptr, us);
    EXPECT_TRUE(unit.events.empty());
    EXPECT_EQ(unit.teleportableParameters[0].value.teleporter, 0xFFFFFFFFu);
    EXPECT_EQ(unit.orbitalParameters[0].value.targetBody, 0xFFFFFFFFu);
    // The first index picks the weapon slot, the second the key within that slot's curve.
    EXPECT_EQ(unit.weaponPitch[3][0].value, 0.0f);
    EXPECT_EQ(unit.observabilityFlags[0].value, ky::BitVec());

    PlayerHistoryStorage pl;
    pl.base_storage.spawn_time = 3;
    EXPECT_TRUE(PlayerHistory(nullptr, pl).chat.empty());
}

// Times and values are two separate lists in a record. Five times with three values give three
// keys, at 1, 2 and 3; the times 4 and 5 are dropped without an error.
TEST(KindFields, SnapshotKeysPairUpToTheShorterList)
{
    BlipHistoryStorage s;
    s.base_storage.spawn_time = 0;
    s.planet_curve_times = {1, 2, 3, 4, 5};
    s.planet = {7, 8, 9};
    BlipHistory h(nullptr, s);
    ASSERT_EQ(h.planet.size(), 3u);
    EXPECT_EQ(h.planet[2].time, 3);
    EXPECT_EQ(h.planet[2].value, 9);
    // A planet id stored as 4294967295 is the signed -1 in the curve, and back.
    s.planet = {4294967295u};
    // The record still has its five times but now a single value, so the curve gets one key.
    BlipHistory none(nullptr, s);
    EXPECT_EQ(none.planet[0].value, -1);
    EXPECT_EQ(none.storage().planet, std::vector<uint32_t>{4294967295u});
}

// One key at time 10 holds the list 9, 2, 9. As a set it loses the second 9, and saving writes 2,
// 9, so a record with repeated or unsorted ids does not come back as it was loaded.
TEST(KindFields, AnOrdersUnitListsLoadAsSetsAndSaveAscending)
{
    OrderHistoryStorage s;
    s.base_storage.spawn_time = 0;
    s.units_curve_times = {10};
    s.units = {{9, 2, 9}};
    OrderHistory h(nullptr, s);
    EXPECT_EQ(h.units[0].value, (std::set<uint32_t>{2, 9}));
    EXPECT_EQ(h.storage().units, (std::vector<std::vector<uint32_t>>{{2, 9}}));
}

// The expected bytes are lowercase hex pairs parted by single spaces, the form hex() gives, so
// that both sides compare as text.
struct HeaderCase {
    const char* name;
    std::function<EntityHistory*()> make;
    const char* bytes;
};

// A header is the id, the spawn time and then the fixed fields, with no curve keys and no retire
// time. Integers take seven bits per byte, lowest first: 300 is 0x2C with the continue bit set,
// then 2, hence "ac 02". An id of 0xFFFFFFFF therefore needs five bytes. Texts carry their length
// first, and floats are four raw bytes, 1.0f being "00 00 80 3f".
TEST(KindFields, SpawnHeadersByteForByte)
{
    const ky::Vec3<float> zero{};
    const ky::Quat<float> identity{};
    ky::BitVec flags;
    flags.setWord(0, 0x12);
    // Default construction gives the identity, so the brush bytes carry 1.0f at floats 0, 5, 10
    // and 15 and zero in the rest.
    ky::Mat4 m;
    const std::vector<HeaderCase> cases = {
        {"army: name, index, two colours red first, tag",
         [] { return new ArmyHistory(nullptr, 1, 2, "A", 3, 0x80332211u, 0xFF000000u, "tg"); },
         "01 02 01 41 03 11 22 33 80 00 00 00 ff 02 74 67"},
        {"player", [] { return new PlayerHistory(nullptr, 300, 0, "p", 5); }, "ac 02 00 01 70 05"},
        {"feature: specid, planet, pos, orient",
         [=] { return new FeatureHistory(nullptr, 1, 0, "f", 2, {1, 0, 0}, identity); },
         "01 00 01 66 02 00 00 80 3f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3f"},
        {"unit without army: five bytes", [] { return new UnitHistory(nullptr, 3, 0, "u", 0xFFFFFFFFu); },
         "03 00 01 75 ff ff ff ff 0f"},
        {"projectile", [] { return new ProjectileHistory(nullptr, 3, 1, "", 4); }, "03 01 00 04"},
        {"order: kind Build, planet 7, flags 0",
         [] { return new OrderHistory(nullptr, 2, 100, OrderKind::Build, 7, 0); }, "02 64 03 07 00"},
        {"beam: specid, army, planet", [] { return new BeamHistory(nullptr, 1, 0, "b", 2, 3); }, "01 00 01 62 02 03"},
        {"decal without army",
         [=] { return new DynamicDecalHistory(nullptr, 1, 0, "d", 2, zero, identity, 0xFFFFFFFFu); },
         "01 00 01 64 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3f"
         " ff ff ff ff 0f"},
        {"planet", [] { return new PlanetHistory(nullptr, 3, 0, 1); }, "03 00 01"},
        {"brush: every fixed field",
         [=] {
             // The activation time 50 goes out as "32" ahead of the planet and the text. The two
             // enums follow the text as one byte each, then sixteen matrix floats and the radius.
             return new DynamicBrushHistory(nullptr, 1, 0, 50, 2, "s", trelproto::BrushProjection::Bend, trelproto::BrushOp::Base, m, 0.5f);
         },
         "01 00 32 02 01 73 04 02"
         " 00 00 80 3f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3f 00 00 00 00 00 00 00 00"
         " 00 00 00 00 00 00 00 00 00 00 80 3f 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80 3f"
         " 00 00 00 3f"},
        {"effect", [] { return new AudioVisualEffectHistory(nullptr, 1, 0, "e", 2, 3); }, "01 00 01 65 02 03"},
        {"ping: pos, then the compact bit vector",
         [=] { return new PingHistory(nullptr, 1, 0, "", 2, 3, zero, flags); },
         "01 00 00 02 03 00 00 00 00 00 00 00 00 00 00 00 00 02 03 09 00 00 00"},
        {"binding: slot as one raw byte", [] { return new FactoryObjectBindingHistory(nullptr, 1, 0, 5, 6, 3); },
         "01 00 05 06 03"},
        {"blip", [] { return new BlipHistory(nullptr, 1, 0, 2, 3); }, "01 00 02 03"},
    };
    for (const HeaderCase& c : cases) {
        std::unique_ptr<EntityHistory> h(c.make());
        EntityHistory::ByteArray out;
        h->writeHeader(out);
        // A mismatch does not stop the loop, so one run reports every kind whose header differs.
        EXPECT_EQ(hex(out), c.bytes) << c.name;
    }
}

// The bytes hold the id 1, the spawn time 0 and the entities 5 and 6, then end where the slot byte
// belongs. The constructor has to throw instead of reading past the end.
TEST(KindFields, ABindingHeaderWithoutItsSlotIsShort)
{
    std::vector<uint8_t> bytes = {1, 0, 5, 6};
    trelproto::Reader r = readerOf(bytes);
    EXPECT_THROW(FactoryObjectBindingHistory(nullptr, r), net::MessageShort);
    // A text count beyond the bytes left is short too; a count of 0 is the empty text.
    std::vector<uint8_t> text = {1, 0, 9, 'a'};
    // The count says 9 while a single byte is left.
    trelproto::Reader t = readerOf(text);
    EXPECT_THROW(PlayerHistory(nullptr, t), net::MessageShort);
    // After the text count of 0 the next byte is already the army, so 4 must not be swallowed as
    // text.
    std::vector<uint8_t> empty = {1, 0, 0, 4};
    trelproto::Reader e = readerOf(empty);
    PlayerHistory p(nullptr, e);
    EXPECT_EQ(p.name, "");
    EXPECT_EQ(p.army, 4u);
}

// The dump of one history filed alone in a world.
std::string dumpOf(EntityHistory& h, int32_t endOfTime = 1000)
{
    HistoryWorld world;
    // Sets the time of the closing "end of time" entry, which the dump prints even when no key
    // lies there.
    world.endOfTime = endOfTime;
    world.setHistory(h.id(), &h);
    std::ostringstream out;
    HistoryWorld::dumpTimeline(QVEntityHistoryFactory(), world, out);
    // The history belongs to the caller and outlives this world, so its slot is emptied before the
    // world goes out of scope.
    world.setHistory(h.id(), nullptr);
    return out.str();
}

// Keys at one time share one heading and come in bit order, whatever order they were appended in.
// Each time that has a key opens a new heading.
TEST(KindFields, DumpsPrintFixedFieldsAtSpawnThenKeysInBitOrder)
{
    // The lowest byte of a colour is red and the highest alpha. The dump leaves out an alpha of
    // 255, so 0xFF030201 prints three numbers, while 0x80030201 prints 128 as a fourth.
    ArmyHistory army(nullptr, 2, 0, "Red", 1, 0xFF030201u, 0x80030201u, "RD");
    // Bit 23 is appended before bit 1, yet the expected text has total_production first, which
    // shows that append order has no influence.
    army.defeated.appendStep(nullptr, 1 << 23, 0, true);
    army.totalProduction.appendStep(nullptr, 1 << 1, 0, ResourcesMessage{1.5f, 2});
    EXPECT_EQ(dumpOf(army), "0\n"
                            "  Army 2:\n"
                            "    spawn\n"
                            "      name: Red\n"
                            "      index: 1\n"
                            "      primary_color: Color4b(1,2,3)\n"
                            "      secondary_color: Color4b(1,2,3,128)\n"
                            "      tag: RD\n"
                            "    total_production: e=1.5,m=2\n"
                            "    defeated: 1\n"
                            "1000\n"
                            "  end of time\n");

    // Spawned at 10, so the first heading is 10 and not 0, and the two stances set at 10 join the
    // spawn entry.
    UnitHistory unit(nullptr, 4, 10, "/u.json", 0xFFFFFFFFu);
    unit.movementStance.appendStep(nullptr, 1 << 13, 10, MovementStance::Roam);
    // An enum value without a name prints as its number. The same holds for the energy stance
    // below, whose -3 has to keep its sign.
    unit.buildStance.appendStep(nullptr, 1 << 14, 10, BuildStance(2));
    unit.weaponStance.appendStep(nullptr, uint64_t(1) << 25, 20, WeaponStance::HoldFire);
    unit.energyStance.appendStep(nullptr, uint64_t(1) << 35, 20, EnergyStance(-3));
    EXPECT_EQ(dumpOf(unit), "10\n"
                            "  Unit 4:\n"
                            "    spawn\n"
                            "      specid: /u.json\n"
                            "      army: 4294967295\n"
                            "    movement_stance: Roam\n"
                            "    build_stance: 2\n"
                            "20\n"
                            "  Unit 4:\n"
                            "    weapon_stance: HoldFire\n"
                            "    energy_stance: -3\n"
                            "1000\n"
                            "  end of time\n");
}

TEST(KindFields, PlanetDumpAsTheTimelineShowsIt)
{
    PlanetHistory planet(nullptr, 3, 0, 1);
    // A segment adds a key at each end. The dump prints the stored keys only, at 0 and 100, with
    // nothing interpolated between them.
    planet.pos.appendSegment(nullptr, 2, 0, ky::Vec3<float>{0, 0, 0}, 100, ky::Vec3<float>{5, 0, 0});
    EXPECT_EQ(dumpOf(planet, 200), "0\n"
                                   "  Planet 3:\n"
                                   "    spawn\n"
                                   "      config_index: 1\n"
                                   "    pos: 0,0,0\n"
                                   "100\n"
                                   "  Planet 3:\n"
                                   "    pos: 5,0,0\n"
                                   "200\n"
                                   "  end of time\n");

    // State 3 has no name and prints as a number. Structs and vectors spread over several indented
    // lines, whereas a position stays on one.
    planet.weaponInfo.appendStep(nullptr, 1024, 150, PlanetWeaponInfo{1, 2, PlanetWeaponState(3)});
    planet.armyThrustPower.appendStep(nullptr, 256, 150, std::vector<float>{0.5f, 2});
    std::string text = dumpOf(planet, 200);
    EXPECT_NE(text.find("    army_thrust_power: vector, size=2\n      0: 0.5\n      1: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    weapon_info:\n      controllingArmy: 1\n      targetPlanet: 2\n      state: 3\n"),
              std::string::npos)
        << text;
}

TEST(KindFields, DumpFormsOfTheSmallerKinds)
{
    ProjectileHistory p(nullptr, 1, 0, "ammo", 2);
    p.stage.appendStep(nullptr, 1 << 13, 0, ProjectileStage(-1));
    EXPECT_NE(dumpOf(p).find("    stage: -1\n"), std::string::npos);

    OrderHistory o(nullptr, 1, 0, OrderKind::Build, 7, 3);
    EXPECT_NE(dumpOf(o).find("      kind: Build\n      planet: 7\n      order_flags: 3\n"), std::string::npos);

    ky::Mat4 m;
    // Element 3 is the last of the first row, so 2.5 shows up at the end of the first printed line
    // and not in the last one.
    m.m[3] = 2.5f;
    // Neither 9 nor 7 names an enumerator, so both print as numbers. The activation time 9 stays a
    // field of the spawn entry and opens no heading of its own.
    DynamicBrushHistory b(nullptr, 1, 0, 9, 2, "/b.json", trelproto::BrushProjection(9), trelproto::BrushOp(7), m, 1.5f);
    EXPECT_EQ(dumpOf(b), "0\n"
                         "  DynamicBrush 1:\n"
                         "    spawn\n"
                         "      activation_time: 9\n"
                         "      planet: 2\n"
                         "      specid: /b.json\n"
                         "      projection: 9\n"
                         "      operation: 7\n"
                         "      transform: \n"
                         "[(1)(0)(0)(2.5)]\n"
                         "[(0)(1)(0)(0)]\n"
                         "[(0)(0)(1)(0)]\n"
                         "[(0)(0)(0)(1)]\n"
                         "\n"
                         "      voxel_invalidate_radius: 1.5\n"
                         "1000\n"
                         "  end of time\n");
    DynamicBrushHistory named(nullptr, 1, 0, 9, 2, "", trelproto::BrushProjection::Terrain_BelowZero, trelproto::BrushOp::Subtract, m, 0);
    EXPECT_NE(dumpOf(named).find("      projection: Terrain_BelowZero\n      operation: Subtract\n"),
              std::string::npos);

    AudioVisualEffectHistory e(nullptr, 1, 0, "fx", 2, 3);
    e.events.appendEvent(nullptr, 8, 5, AudioVisualEffectEvent::Spawned);
    // A second event at time 5 adds to the first instead of replacing it, so the dump has two
    // lines in append order.
    e.events.appendEvent(nullptr, 8, 5, AudioVisualEffectEvent(5));
    EXPECT_NE(dumpOf(e).find("    events: Spawned\n    events: 5\n"), std::string::npos);

    FactoryObjectBindingHistory f(nullptr, 1, 0, 5, 6, 3);
    EXPECT_NE(dumpOf(f).find("      entity_a: 5\n      entity_b: 6\n      slot: 3\n"), std::string::npos);

    ky::BitVec flags;
    flags.setWord(0, 5);
    PingHistory ping(nullptr, 1, 0, "pg", 2, 3, {1, 2, 3.5f}, flags);
    EXPECT_NE(dumpOf(ping).find("      pos: 1,2,3.5\n      observability_flags: BitVec(5 )\n"), std::string::npos);

    DynamicDecalHistory d(nullptr, 1, 0, "dc", 2, {1, 2, 3}, {0, 0, 0, 1}, 4);
    EXPECT_NE(dumpOf(d).find("      position: 1,2,3\n      orient: Quat<T>(0,0,0,1)\n      army: 4\n"),
              std::string::npos);
}

// Collects into a fresh root node, which itself becomes the history's node; its children are the
// fields that own memory, in the order the history adds them.
std::vector<std::string> childNames(const EntityHistory& h)
{
    MemoryStatsNode node;
    h.collectMemoryStats(node);
    std::vector<std::string> names;
    for (int64_t i = 0; i < node.childCount(); ++i)
        names.push_back(node.childAt(i).name);
    return names;
}

TEST(KindFields, MemoryNodesFollowFieldOrder)
{
    // 28 nodes are the 26 curves plus the texts name and tag. The tag stands between curves, so a
    // curve before it sits at its own bit number and one after it a place higher. The index and
    // the colours own no memory and have no node.
    ArmyHistory army(nullptr, 1, 0, "", 0, 0, 0, "");
    std::vector<std::string> a = childNames(army);
    ASSERT_EQ(a.size(), 28u);
    EXPECT_EQ(a[0], "name");
    EXPECT_EQ(a[6], "cumulative_build_efficency");
    EXPECT_EQ(a[24], "allies");
    EXPECT_EQ(a[25], "tag");
    EXPECT_EQ(a[27], "bounty_army");

    // With specid at 0 and 39 curves after it, a unit's node index equals the field's bit:
    // weapon_target[1] is both node 22 and bit 22.
    UnitHistory unit(nullptr, 1, 0, "", 0);
    std::vector<std::string> u = childNames(unit);
    ASSERT_EQ(u.size(), 40u);
    EXPECT_EQ(u[0], "specid");
    EXPECT_EQ(u[22], "weapon_target[1]");
    EXPECT_EQ(u[26], "weapon_yaw[0]");
    EXPECT_EQ(u[33], "weapon_pitch[3]");

    OrderHistory order(nullptr, 1, 0, OrderKind::Move, 0, 0);
    EXPECT_EQ(childNames(order), (std::vector<std::string>{"units", "target", "area_targets", "specid"}));
    PingHistory ping(nullptr, 1, 0, "", 0, 0, {}, ky::BitVec());
    EXPECT_EQ(childNames(ping), (std::vector<std::string>{"specid", "observability_flags"}));
    // A binding has fixed-size fields only, so it gets no child nodes at all.
    EXPECT_TRUE(childNames(FactoryObjectBindingHistory(nullptr, 1, 0, 0, 0, 0)).empty());

    // A text counts its capacity and one string object; a curve its key
    // capacity, what the keys own and one vector object.
    MemoryStatsNode node;
    order.units.appendStep(nullptr, 2, 0, {1, 2, 3});
    order.collectMemoryStats(node);
    const MemoryStatsNode& units = node.childAt(0);
    // Worked through: the key storage by capacity, not by size, plus 12 bytes for three ids of
    // four bytes, plus 24 for the vector object.
    EXPECT_EQ(units.bytes, int64_t(order.units.capacity() * sizeof(CurveKey<std::set<uint32_t>>)) + 12 + 24);
    MemoryStatsNode pingNode;
    ky::BitVec four;
    four.reserveWords(4);
    PingHistory pinged(nullptr, 1, 0, "abc", 0, 0, {}, four);
    pinged.collectMemoryStats(pingNode);
    EXPECT_EQ(pingNode.childAt(0).bytes, int64_t(pinged.specid.capacity()) + 32);
    // Reads the word count from the history's own member, so the check holds however many of the
    // four reserved words that member keeps.
    EXPECT_EQ(pingNode.childAt(1).bytes, 8 * int64_t(pinged.observabilityFlags.wordCount()) + 16);
}

TEST(KindFields, WeaponSlotsMapToSuffixedSnapshotFields)
{
    UnitHistory unit(nullptr, 1, 0, "", 0);
    // Slot n uses the first slot's bit shifted left by n. The slots get different times and
    // values, so a swapped slot or field would show in the record.
    unit.weaponYaw[1].appendImpulse(nullptr, UnitHistory::kWeaponYawBit << 1, 5, 0.75f);
    unit.weaponTarget[3].appendStep(nullptr, UnitHistory::kWeaponTargetBit << 3, 6, 44u);
    unit.weaponPitch[0].appendImpulse(nullptr, UnitHistory::kWeaponPitchBit, 7, 0.25f);
    UnitHistoryStorage s = unit.storage();
    EXPECT_EQ(s.weapon_yaw_1_curve_times, std::vector<int32_t>{5});
    EXPECT_EQ(s.weapon_yaw_1, std::vector<float>{0.75f});
    // Slot 0 maps to the field without a suffix, and it must stay empty when only slot 1 has keys.
    EXPECT_TRUE(s.weapon_yaw.empty());
    EXPECT_EQ(s.weapon_target_3, std::vector<uint32_t>{44});
    EXPECT_EQ(s.weapon_pitch_curve_times, std::vector<int32_t>{7});

    // A delta asked for bit 22 alone carries weapon_target[1] (and the retire time) only.
    UnitHistory mirror(nullptr, 1, 0, "", 0);
    unit.weaponTarget[1].appendStep(nullptr, uint64_t(1) << 22, 8, 9u);
    EntityHistory::ByteArray out;
    // The returned mask names what was written. Neither unit is retired, so bit 0 is absent, and
    // the keys in the other weapon slots are left behind although they differ.
    EXPECT_EQ(unit.writeDelta(mirror, uint64_t(1) << 22, 0, 100, out, nullptr), uint64_t(1) << 22);
    trelproto::Reader r = readerOf(out);
    // The reader needs the mask the writer returned, since the mask tells it which curves the
    // bytes hold.
    mirror.readDelta(r, uint64_t(1) << 22);
    EXPECT_TRUE(mirror.weaponTarget[1] == unit.weaponTarget[1]);
    EXPECT_TRUE(mirror.weaponYaw[1].empty());
}

TEST(KindFields, DeltasCarryTheMaskedCurvesInBitOrder)
{
    PlanetHistory planet(nullptr, 3, 0, 1), mirror(nullptr, 3, 0, 1);
    planet.pos.appendImpulse(nullptr, 2, 10, ky::Vec3<float>{1, 2, 3});
    planet.collisionImminent.appendStep(nullptr, 4096, 20, true);
    // Differs from the mirror but lies outside the mask 2 + 4096, so it must appear neither in the
    // result nor in the bytes.
    planet.dead.appendStep(nullptr, 8192, 20, true);
    EntityHistory::ByteArray out;
    ASSERT_EQ(planet.writeDelta(mirror, 2 + 4096, 0, 100, out, nullptr), 2u + 4096u);
    EntityHistory::ByteArray expected;
    planet.pos.writeDelta(mirror.pos, 0, 100, expected, nullptr, 2);
    planet.collisionImminent.writeDelta(mirror.collisionImminent, 0, 100, expected, nullptr, 4096);
    // The delta equals the two curve deltas joined end to end. Nothing marks where one field ends,
    // which is why the mask has to travel separately.
    EXPECT_EQ(hex(out), hex(expected));

    BlipHistory blip(nullptr, 1, 0, 2, 3), blipMirror(nullptr, 1, 0, 2, 3);
    // The planet curve differs too, but the mask 4 asks for the position alone.
    blip.planet.appendStep(nullptr, 2, 0, 5);
    blip.pos.appendImpulse(nullptr, 4, 0, ky::Vec3<float>{1, 1, 1});
    EntityHistory::ByteArray pos;
    EXPECT_EQ(blip.writeDelta(blipMirror, 4, 0, 100, pos, nullptr), 4u);
    EntityHistory::ByteArray posOnly;
    blip.pos.writeDelta(blipMirror.pos, 0, 100, posOnly, nullptr, 4);
    EXPECT_EQ(hex(pos), hex(posOnly));
}

TEST(KindFields, RetireTimeRulesOfTheDelta)
{
    BlipHistory live(nullptr, 1, 100, 2, 3), retired(nullptr, 1, 100, 2, 3);
    retired.setRetireTime(300);
    // Alive here, retired there: the 32-bit pattern of -1 - spawn, noted from 0,
    // whatever the mask says.
    EntityHistory::ByteArray out;
    HistoryMaskSet changes;
    EXPECT_EQ(live.writeDelta(retired, 0, 0, 1000, out, &changes), 1u);
    EntityHistory::ByteArray pattern;
    // Retire times are sent relative to the spawn: -1 - 100 = -101, which as an unsigned 32-bit
    // value is 4294967195. Adding the spawn time 100 back gives -1, so the mirror comes alive
    // again.
    trelproto::writeVarUInt32(pattern, uint32_t(-1 - 100));
    EXPECT_EQ(hex(out), hex(pattern));
    EXPECT_TRUE(changes.includes(0, kHistoryEndOfTime, 1));
    trelproto::Reader r = readerOf(out);
    retired.readDelta(r, 1);
    EXPECT_EQ(retired.retireTime(), -1);

    // A retire time later than `to` waits.
    BlipHistory later(nullptr, 1, 100, 2, 3);
    later.setRetireTime(600);
    EntityHistory::ByteArray none;
    // Retired at 600 with a window ending at 500: nothing is written, even though the mask asks
    // for bit 0 and the two histories differ.
    EXPECT_EQ(later.writeDelta(live, 1, 0, 500, none, nullptr), 0u);
    EXPECT_TRUE(none.empty());
    // A window ending before the spawn ignores differing retire times.
    EXPECT_EQ(later.earliestDifference(live, 1, 0, 50), -1);
    // Once the window reaches past 600, the difference starts at the retire time itself, not at
    // the spawn or the window start.
    EXPECT_EQ(later.earliestDifference(live, 1, 0, 700), 600);
}

TEST(KindFields, PlayerChatFollowsTheEventRules)
{
    PlayerHistory p(nullptr, 1, 0, "pl", 2);
    p.snip(50);  // no keys: nothing to do, no error
    EXPECT_TRUE(p.mutations().empty());

    p.chat.appendEvent(nullptr, 2, 100, "hello");
    p.chat.appendEvent(nullptr, 2, 100, "again");
    p.chat.appendEvent(nullptr, 2, 200, "later");
    EXPECT_TRUE(p.isValid());
    // The cut time itself is kept: both messages at 100 and the one at 200 survive.
    p.trimBefore(100);
    EXPECT_EQ(p.chat.size(), 3u);
    // A snip also keeps what lies exactly on the cut, so the two messages at 100 stay and the one
    // at 200 goes. The change is marked from 100 on.
    p.snip(100);
    ASSERT_EQ(p.chat.size(), 2u);
    EXPECT_TRUE(p.mutations().includes(100, kHistoryEndOfTime, 2));

    PlayerHistory quiet(nullptr, 1, 0, "pl", 2);
    p.copyFrom(quiet);  // an empty source chat changes nothing
    EXPECT_EQ(p.chat.size(), 2u);

    PlayerHistoryStorage s;
    s.base_storage.spawn_time = 0;
    s.chat_curve_times = {-5};
    s.chat = {"x"};
    // Events may share a time, but a time of -5, below zero and before the spawn, is still
    // refused.
    EXPECT_THROW(PlayerHistory(nullptr, s), net::MessageMalformed);
}

TEST(KindFields, EffectEventsTrimAndSnipAsInstants)
{
    AudioVisualEffectHistory e(nullptr, 1, 0, "fx", 2, 3);
    // The three other curves have one key each, at 0, so the snips at 200 and 100 below can take
    // away events only.
    e.pos.appendImpulse(nullptr, 2, 0, ky::Vec3<float>{});
    e.orient.appendImpulse(nullptr, 4, 0, ky::Quat<float>{});
    e.observabilityFlags.appendStep(nullptr, 16, 0, ky::BitVec());
    for (int32_t t : {100, 100, 200})
        e.events.appendEvent(nullptr, 8, t, AudioVisualEffectEvent::Spawned);
    // The trim works on a copy, so that e keeps all three events for the snips further down.
    AudioVisualEffectHistory trimmed(nullptr, 1, 0, "fx", 2, 3);
    trimmed.copyFrom(e);
    // Events have no value that stays in force, so both at 100 go, where a step curve would keep
    // its last key before the cut.
    trimmed.trimBefore(150);
    ASSERT_EQ(trimmed.events.size(), 1u);
    EXPECT_EQ(trimmed.events[0].time, 200);

    // Cleared so that the marks checked below come from the snips alone.
    e.mutations().clear();
    e.snip(200);  // at the last event: nothing goes
    EXPECT_EQ(e.mutations().firstGap(0, kHistoryEndOfTime, 8), 0);
    e.snip(100);
    EXPECT_EQ(e.events.size(), 2u);
    EXPECT_TRUE(e.mutations().includes(100, kHistoryEndOfTime, 8));
}

TEST(KindFields, EventsMayShareATimeButStepKeysMayNot)
{
    BeamHistoryStorage s;
    s.base_storage.spawn_time = 0;
    s.events_curve_times = {10, 10, 12};
    s.events = {AmmoEvent(0), AmmoEvent(1), AmmoEvent(0)};
    BeamHistory beam(nullptr, s);
    EXPECT_TRUE(beam.isValid());
    EXPECT_EQ(beam.events.size(), 3u);
    // Both ends got their default key at the spawn time, the events none.
    EXPECT_EQ(beam.origin.size(), 1u);
    // The spawn time 0, not the first event time 10, dates the default key.
    EXPECT_EQ(beam.termination[0].time, 0);
    // The same record with two step keys at 10. A step curve could not tell which value holds from
    // 10 on, so the load throws.
    s.observability_flags_curve_times = {10, 10};
    s.observability_flags = {ky::BitVec(), ky::BitVec()};
    // A world is passed this time to show that the refused history was not registered in it.
    HistoryWorld world;
    EXPECT_THROW(BeamHistory(&world, s), net::MessageMalformed);
    EXPECT_EQ(world.changeSetSize(), 0u);
}

TEST(KindFields, FeatureTrimKeepsTheKeyInForce)
{
    FeatureHistory f(nullptr, 1, 0, "rock", 2, {}, {});
    f.health.appendImpulse(nullptr, 8, 10, 5.0f);
    // Health falls from 5 at time 10 to 1 at time 30. At 20, halfway along, it is 5 - 4 * 10 / 20
    // = 3.
    f.health.appendSegment(nullptr, 8, 10, 5.0f, 30, 1.0f);
    f.trimBefore(20);
    ASSERT_FALSE(f.health.empty());
    // The key at or before the cut must stay: without it the line down to time 30 would have no
    // start, and the sample at 20 could not give 3.
    EXPECT_LE(f.health[0].time, 20);
    EXPECT_FLOAT_EQ(f.health.sample(20), 3.0f);
}

} // namespace
