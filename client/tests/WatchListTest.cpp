// The watch list on unit records: which operation raises which alert under
// the alert-type sets, the thresholds (0.01 health and ammunition, 200
// units of sighting distance), the pending map's key (id × 16 + type), the
// 0.1 s flush and the order of the sends, looking at the past; combats (6
// per planet, 6 s, 200 units, 0.25 metal), built specs and the unit counts;
// every message's members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/ui/WatchList.h"
#include "ky/Json.h"
#include "vorl/tests/LogCapture.h"

namespace {

using client::UnitCounts;
using client::WatchList;
using client::WatchUnit;

// Stores each enumerator as its uint8_t value, the element form the set takes, so the result can
// be compared directly with a list's include and exclude sets.
UnitTypeSet types(std::initializer_list<UnitType> list)
{
    UnitTypeSet s;
    for (UnitType t : list)
        s.insert(uint8_t(t));
    return s;
}

// Baseline record the tests vary: a finished tank at full health, fully visible, army 7, planet 0.
// The shared specId means that units differing only by id add one entry to the built specs, and
// metalCost 100 makes 1% of health worth 1 metal.
WatchUnit unit(int32_t id, std::initializer_list<UnitType> list = {UnitType::Tank, UnitType::Land})
{
    WatchUnit u;
    u.id = id;
    u.hasSpec = true;
    u.types = types(list);
    u.specId = "/qv/units/land/tank/tank.json";
    u.metalCost = 100;
    u.health = u.maxHealth = 100;
    u.builtFrac = 1;
    u.planetId = 0;
    u.armyId = 7;
    u.armyIndex = 1;
    u.visionState = WatchUnit::kFullyVisible;
    return u;
}

// The names here carry the UNITTYPE_ prefix; other tests pass bare names such as "Land" or "Bot",
// and both spellings are accepted.
const char* const kAllKinds = R"(["UNITTYPE_Tank", "UNITTYPE_Fabber", "UNITTYPE_Factory", "UNITTYPE_Commander"])";

// A watch list whose every alert kind takes tanks, fabbers, factories and
// commanders, and whose displayed time has moved on.
WatchList live()
{
    WatchList w;
    for (int k = 0; k < WatchList::kAlertKinds; ++k)
        EXPECT_TRUE(w.setAlertTypes(k, kAllKinds, "[]"));
    // This puts the last flush at 1.0 s, and the tests count from there: an update at 1.05 is too
    // early to send, one at 1.1 is due. After the time come two flags, whether the player has an
    // army and whether there is a world view, then the focus planet.
    w.update(WatchList::Send(), 1.0f, true, true, -1);  // nothing pending yet; no send is made
    return w;
}

// The messages of one update, by type.
struct Sent {
    std::vector<ky::Json> messages;
    // The callback holds a pointer to this Sent, so the Sent must stay in place and outlive every
    // update that is given its sink. Messages from several updates pile up in the same vector.
    WatchList::Send sink()
    {
        return [this](const ky::Json& m) { messages.push_back(m); };
    }
    std::vector<std::string> types() const
    {
        std::vector<std::string> out;
        for (const ky::Json& m : messages)
            out.push_back(m.get("message_type").toString());
        return out;
    }
    // Returns the first message of that type. When none was sent the result is a
    // default-constructed Json, so a missing message shows up as a failed comparison in the
    // caller.
    ky::Json of(const std::string& type) const
    {
        for (const ky::Json& m : messages)
            if (m.get("message_type").toString() == type)
                return m;
        return ky::Json();
    }
};

// The keys come out in the map's ascending order, by unit id first and by watch type within one
// id, whatever order the alerts were raised in. Expected lists must be written in that order.
std::vector<int64_t> pendingKeys(const WatchList& w)
{
    std::vector<int64_t> out;
    for (const auto& [key, alert] : w.pendingAlerts)
        out.push_back(key);
    return out;
}

TEST(WatchList, EachOperationRaisesItsWatchTypeUnderItsSets)
{
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing;
        // they reach the list and the unit through the arguments and may alter the unit before the
        // call.
        void (*op)(WatchList&, WatchUnit&);
        int kind;  // -1: raised whatever the sets
        int32_t watchType;
    } cases[] = {
        {"built", [](WatchList& w, WatchUnit& u) { w.onUnitBuilt(u); }, WatchList::Creation, 0},
        {"damaged", [](WatchList& w, WatchUnit& u) { u.health = 50; w.onUnitHealthChanged(u); }, WatchList::Damage, 1},
        {"own died", [](WatchList& w, WatchUnit& u) { w.onUnitDied(u, WatchList::OwnUnitDied); }, WatchList::Death, 2},
        {"enemy sighted", [](WatchList& w, WatchUnit& u) { w.onUnitSighted(u); }, WatchList::Sight, 4},
        {"target destroyed", [](WatchList& w, WatchUnit& u) { w.onTargetDestroyed(u); }, WatchList::TargetDestroyed, 7},
        {"ally died", [](WatchList& w, WatchUnit& u) { w.onUnitDied(u, WatchList::AlliedUnitDied); }, WatchList::Death, 8},
        {"idle", [](WatchList& w, WatchUnit& u) { w.onUnitIdle(u); }, WatchList::Idle, 9},
        {"arrived", [](WatchList& w, WatchUnit& u) { w.onUnitArrived(u); }, WatchList::Arrival, 10},
        {"departed", [](WatchList& w, WatchUnit& u) { w.onUnitDeparted(u); }, WatchList::Departure, 11},
        {"linked", [](WatchList& w, WatchUnit& u) { w.addEvent(u.id, 12, u, 0); }, -1, 12},
        {"energy", [](WatchList& w, WatchUnit& u) { w.addEvent(u.id, 13, u, 0); }, -1, 13},
        {"ammo", [](WatchList& w, WatchUnit& u) { u.ammo = u.maxAmmo = 4; w.onUnitAmmoChanged(u); }, WatchList::Ammo, 14},
    };
    for (const auto& c : cases) {
        // Included: the alert; excluded by another of its types, or with
        // empty sets: nothing (but for the kinds no set steers).
        for (int variant = 0; variant < 3; ++variant) {
            // A fresh list for each variant, since a pending alert or a remembered health,
            // ammunition or sighting from the previous one would change what the operation raises.
            WatchList w = live();
            if (variant == 1 && c.kind >= 0) {
                // The unit is both Tank and Land. Tank is still included, so an empty map here
                // shows that one excluded type outweighs an included one.
                ASSERT_TRUE(w.setAlertTypes(c.kind, kAllKinds, R"(["Land"])"));
            }
            // Swaps in a list whose sets were left empty but whose clock also stands at 1.0 s, so
            // the sets are the one difference from variant 0.
            if (variant == 2)
                w = [] {
                    WatchList e;
                    e.update(WatchList::Send(), 1.0f, true, true, -1);
                    return e;
                }();
            // Without this the sighting row would raise two alerts for unit 5, key 84 (type 4) and
            // key 86 (type 6 for the new army), and the comparison with a single key would fail.
            w.sightedArmies.insert(7);  // the army's first sighting is its own alert
            WatchUnit u = unit(5);
            c.op(w, u);
            // The two rows with kind -1 call addEvent directly, past the sets, so they must raise
            // their alert in all three variants.
            const bool raised = variant == 0 || c.kind < 0;
            if (raised)
                EXPECT_EQ(pendingKeys(w), std::vector<int64_t>{5 * 16 + c.watchType}) << c.what << " " << variant;
            else
                EXPECT_TRUE(w.pendingAlerts.empty()) << c.what << " " << variant;
        }
    }
    // Pings, projectiles and an army's first unit need no sets.
    WatchList w;
    w.update(WatchList::Send(), 1.0f, true, true, -1);
    w.onPing(3, {1, 2, 3}, 2);
    w.onProjectileSighted(4, {0, 0, 9}, 1, 12, "/qv/units/ammo/nuke.json", 0);
    w.onUnitSighted(unit(6));
    // The keys are 51, 69 and 102. Unit 6 yields its army's alert (type 6) but no sighting (type
    // 4, key 100), because this list has no include set for sightings.
    EXPECT_EQ(pendingKeys(w), (std::vector<int64_t>{3 * 16 + 3, 4 * 16 + 5, 6 * 16 + 6}));
    // A unit without its spec is ignored by every operation.
    WatchUnit bare = unit(9);
    bare.hasSpec = false;
    WatchList v = live();
    v.onUnitBuilt(bare);
    v.onUnitSighted(bare);
    v.addEvent(9, 12, bare, 0);
    EXPECT_TRUE(v.pendingAlerts.empty());
    EXPECT_TRUE(v.builtSpecs.empty());
}

TEST(WatchList, HealthAndAmmunitionChangeOnlyPastTheirThresholds)
{
    WatchList w = live();
    WatchUnit u = unit(1);
    // health fraction -> alert raised, last health kept
    const struct {
        float health;
        bool raised;
        float last;
    } health[] = {{99.5f, false, 1.0f}, {98.5f, true, 0.985f}, {100, false, 1.0f}, {0.f, false, 1.0f}};
    // The rows run on one list, so each is measured from the health the row before left behind.
    // 99.5 is a change of 0.005 and is not stored; 98.5 is then 0.015 below full and raises. Zero
    // health raises no damage alert and leaves the last value alone, death having its own
    // operation.
    for (const auto& h : health) {
        w.pendingAlerts.clear();
        u.health = h.health;
        w.onUnitHealthChanged(u);
        EXPECT_EQ(w.pendingAlerts.count(1 * 16 + 1), h.raised ? 1u : 0u) << h.health;
        // A unit with no entry counts as being at full health, so the check reads a missing entry
        // as 1.0.
        EXPECT_FLOAT_EQ(w.lastHealth.count(1) ? w.lastHealth.at(1) : 1.0f, h.last) << h.health;
    }
    u.health = 40;
    w.onUnitHealthChanged(u);
    ASSERT_EQ(w.pendingAlerts.count(16 + 1), 1u);
    EXPECT_FLOAT_EQ(w.pendingAlerts.at(16 + 1).magnitude, 0.4f);
    // Damaged again before a send: one alert, the first magnitude, the new place.
    u.health = 20;
    u.position = {5, 6, 7};
    u.planetId = 3;
    w.onUnitHealthChanged(u);
    ASSERT_EQ(w.pendingAlerts.size(), 1u);
    EXPECT_FLOAT_EQ(w.pendingAlerts.at(16 + 1).magnitude, 0.4f);
    EXPECT_EQ(w.pendingAlerts.at(16 + 1).location.z, 7);
    EXPECT_EQ(w.pendingAlerts.at(16 + 1).planetId, 3);
    // ... and then dies: two pending alerts.
    w.onUnitDied(u, WatchList::OwnUnitDied);
    // Damage and death of one unit have different types and so different keys, 17 and 18; the
    // later alert does not overwrite the earlier one.
    EXPECT_EQ(pendingKeys(w), (std::vector<int64_t>{16 + 1, 16 + 2}));
    EXPECT_EQ(w.lastHealth.count(1), 0u) << "forgotten";

    // Ammunition out of 100: raised, last stored.
    const struct {
        float ammo;
        bool raised;
        float last;
    } ammo[] = {{100, true, 1},     {50, false, 1},       {0, true, 0},   {0.5f, false, 0},
                {1, true, 0.01f},  {60, true, 0.6f},     {100, true, 1}, {100, false, 1}};
    WatchList a = live();
    WatchUnit g = unit(2);
    g.maxAmmo = 100;
    // Each row starts from the last value kept. Half a load after a full one raises nothing and
    // keeps 1, so the 0 that follows is compared with 1. Then 0.5 of 100 is 0.005, under the
    // threshold, and keeps 0, while 1 of 100 reaches 0.01 and raises.
    for (const auto& s : ammo) {
        a.pendingAlerts.clear();
        g.ammo = s.ammo;
        a.onUnitAmmoChanged(g);
        EXPECT_EQ(a.pendingAlerts.count(2 * 16 + 14), s.raised ? 1u : 0u) << s.ammo;
        EXPECT_FLOAT_EQ(a.lastAmmo.at(2), s.last) << s.ammo;
    }
    // The first report below 0.01 raises nothing.
    WatchList f = live();
    // 0.5 of 100 is 0.005. With no earlier report the comparison starts from 0, which is also why
    // the very first row above, a full load, does raise.
    g.ammo = 0.5f;
    f.onUnitAmmoChanged(g);
    EXPECT_TRUE(f.pendingAlerts.empty());
}

TEST(WatchList, SightingsRepeatOnlyAfterTwoHundredUnitsOrAnotherPlanet)
{
    WatchList w = live();
    WatchUnit u = unit(4);
    const struct {
        ky::Vec3<float> at;
        int32_t planet;
        bool reported;
    } steps[] = {
        {{0, 0, 0}, 0, true}, {{199, 0, 0}, 0, false}, {{0, 0, 199.9f}, 0, false},
        {{0, 200, 0}, 0, true}, {{0, 200, 0}, 1, true}, {{0, 200, 0}, 1, false},
    };
    // Distance is taken from the last reported place, not the last seen one. The third step lies
    // about 282 from the second but 199.9 from the origin, so it stays silent. The fourth is
    // exactly 200 from the origin and is reported, so the limit itself counts. A new planet
    // reports at the same coordinates, once.
    for (const auto& s : steps) {
        w.pendingAlerts.clear();
        u.position = s.at;
        u.planetId = s.planet;
        w.onUnitSighted(u);
        // Looks at the unit's own key alone, because the first step also leaves the army's alert,
        // 4 × 16 + 6, in the map.
        EXPECT_EQ(w.pendingAlerts.count(4 * 16 + 4), s.reported ? 1u : 0u) << s.at.x << " " << s.at.y << " " << s.planet;
    }
    // The army was announced once, with the first sighting.
    EXPECT_EQ(w.sightedArmies, std::set<int32_t>{7});
    // Not fully visible: the army is still announced, the unit is not.
    WatchList h = live();
    WatchUnit far = unit(8);
    far.armyId = 9;
    far.visionState = 2;
    h.onUnitSighted(far);
    EXPECT_EQ(pendingKeys(h), std::vector<int64_t>{8 * 16 + 6});
    // A dead, or a built but unbuilt-looking, unit is no sighting.
    WatchList d = live();
    far.health = 0;
    far.builtFrac = 0.5f;
    // The vision state is still 2, which by itself rules out the unit's alert. Army 9 is new to
    // this list, so the empty map shows that a unit in this state does not announce its army
    // either.
    d.onUnitSighted(far);
    EXPECT_TRUE(d.pendingAlerts.empty());
}

TEST(WatchList, TheFlushSendsEveryTenthOfASecondInOrderAndThePastSuspendsIt)
{
    WatchList w = live();
    // A fabber, because the idle counts cover fabbers and factories; the default tank would leave
    // idle_unit_counts out of the expected messages.
    WatchUnit u = unit(3, {UnitType::Fabber, UnitType::Land});
    w.setSelectionCounts(UnitCounts({u}));
    ASSERT_TRUE(w.setSelectionGroup(2, UnitCounts({u})));
    w.onUnitBuilt(u);
    u.health = 10;
    w.onUnitHealthChanged(u);
    w.onUnitIdle(u);
    {
        Sent s;
        w.update(s.sink(), 1.05f, true, true, 4);
        EXPECT_TRUE(s.messages.empty()) << "0.05 s after the last flush";
        w.update(s.sink(), 1.1f, true, true, 4);
        // The setup feeds all six messages. The drop to 10 health opens a combat (90% of 100 metal
        // is 90, far above 0.25), and the three operations on unit 3 give the three alerts with
        // keys 48, 49 and 57.
        EXPECT_EQ(s.types(), (std::vector<std::string>{"watch_list", "combat_list", "built_spec_list",
                                                         "selection_group_counts", "selection_instance_counts",
                                                         "idle_unit_counts"}));
        EXPECT_EQ(s.of("selection_instance_counts").get("focus_planet_id").toNumber(), 4);
        EXPECT_EQ(s.of("watch_list").get("list").size(), 3u);
    }
    // Scrubbed back: nothing gathered, nothing sent; a player without an
    // army still gets the selection counts.
    w.update(WatchList::Send(), 0.5f, true, true, 4);
    EXPECT_TRUE(w.lookingAtPast());
    w.onUnitBuilt(unit(11));
    w.onPing(1, {}, 0);
    EXPECT_TRUE(w.pendingAlerts.empty());
    EXPECT_EQ(w.builtSpecs.size(), 1u) << "same spec";
    w.setSelectionCounts(UnitCounts({u}));
    {
        Sent s;
        // 0.9 is later than the previous update but still short of 1.1, so the list stays in the
        // past. The selection counts set above are held, not lost: the next call, for a player
        // without an army, sends them.
        w.update(s.sink(), 0.9f, true, true, 4);
        EXPECT_TRUE(s.messages.empty());
        w.update(s.sink(), 0.9f, false, true, 4);
        EXPECT_EQ(s.types(), std::vector<std::string>{"selection_instance_counts"});
    }
    // Caught up again.
    w.update(WatchList::Send(), 1.3f, true, true, 4);
    EXPECT_FALSE(w.lookingAtPast());
    w.onPing(1, {}, 0);
    EXPECT_EQ(w.pendingAlerts.size(), 1u);
    // Without a world view the selection and idle counts wait.
    w.setSelectionCounts(UnitCounts({u}));
    Sent s;
    w.update(s.sink(), 1.5f, true, false, 4);
    EXPECT_EQ(s.types(), std::vector<std::string>{"watch_list"});
}

TEST(WatchList, AlertObjectsCarryEveryMemberInOrder)
{
    WatchList w = live();
    WatchUnit u = unit(21, {UnitType::Titan, UnitType::Commander, UnitType::Orbital});
    u.specId = "/qv/units/titan.json";
    u.position = {1.5f, -2, 3};
    u.planetId = 2;
    u.payloadTypes = types({UnitType::RadarJammer, UnitType::Tank});
    u.hostile = true;
    u.energyRequirementMet = true;
    u.ammo = 3;
    u.maxAmmo = 8;
    w.onUnitBuilt(u);
    w.onPing(5, {0, 1, 0}, 1);
    Sent s;
    w.update(s.sink(), 2.0f, true, true, -1);
    const ky::Json m = s.of("watch_list");
    std::vector<std::string> keys;
    for (auto it = m.object_begin(); it != m.object_end(); ++it)
        keys.push_back(it->first);
    // Json members keep their insertion order, and the tests compare whole strings, so adding or
    // moving a member in a message means changing these expectations too.
    EXPECT_EQ(keys, (std::vector<std::string>{"message_type", "list"}));
    std::ostringstream out;
    m.get("list").write(out);
    // The ping comes first although the unit was built before it, since key 83 sorts before 336.
    // It has no payload types, and that member is then left out rather than written empty. Type
    // sets are four signed 32-bit words, highest types first: in the last word Commander is bit 0
    // and Titan bit 31, together -2147483647, and Orbital gives the 128 in the word before.
    EXPECT_EQ(out.str(),
              R"([{"id":5,"watch_type":3,"unit_types":[0,0,0,0],"location":{"x":0,"y":1,"z":0},"planet_id":1,)"
              R"("army_id":-1,"spec_id":"","magnitude":0,"is_allied":false,"is_hostile":false,)"
              R"("energy_requirement_met":false,"ammo_count":0,"max_ammo_count":0},)"
              R"({"id":21,"watch_type":0,"unit_types":[0,0,128,-2147483647],"payload_types":[0,8,0,16],)"
              R"("location":{"x":1.5,"y":-2,"z":3},"planet_id":2,"army_id":7,"spec_id":"/qv/units/titan.json",)"
              R"("magnitude":0,"is_allied":false,"is_hostile":true,"energy_requirement_met":true,"ammo_count":3,)"
              R"("max_ammo_count":8}])");
    EXPECT_EQ(WatchList::unitTypesToJson(types({UnitType::Titan})).toString(), "[0,0,0,-2147483648]");
    EXPECT_TRUE(w.pendingAlerts.empty()) << "sent once";
}

TEST(WatchList, AlertTypeListsThatAreNotJsonChangeNothing)
{
    vorl::test::LogCapture log;
    WatchList w = live();
    const UnitTypeSet before = w.includeSets[WatchList::Damage];
    // One pair breaks the include list, the other the exclude list. In the second the include list
    // is good, yet the set must stay as it was: both lists have to parse before either is stored.
    for (auto [include, exclude] : {std::pair{"[\"Tank\"", "[]"}, std::pair{"[\"Bot\"]", "{oops"}}) {
        EXPECT_FALSE(w.setAlertTypes(WatchList::Damage, include, exclude));
        EXPECT_EQ(w.includeSets[WatchList::Damage], before);
        EXPECT_TRUE(w.excludeSets[WatchList::Damage].empty());
    }
    EXPECT_TRUE(log.contains("client::WatchList::setAlertTypes: a type list is not JSON"));
    // Nine kinds are numbered 0 to 8, so 9 is the first index past the end.
    EXPECT_FALSE(w.setAlertTypes(9, "[]", "[]"));
    EXPECT_FALSE(w.setAlertTypes(-1, "[]", "[]"));
    // Unknown names are skipped; the rest apply.
    EXPECT_TRUE(w.setAlertTypes(WatchList::Damage, R"(["Bot", "NoSuchType"])", R"(["Air"])"));
    EXPECT_EQ(w.includeSets[WatchList::Damage], types({UnitType::Bot}));
    EXPECT_EQ(w.excludeSets[WatchList::Damage], types({UnitType::Air}));
}

// ---- Combats ------------------------------------------------------------------

TEST(WatchList, DamageOpensJoinsAndCapsCombats)
{
    WatchList w = live();
    auto hit = [&w](int32_t id, ky::Vec3<float> at, float health, float built = 1) {
        WatchUnit u = unit(id);
        u.position = at;
        u.builtFrac = built;
        // At 10 metal a unit, 1% of health is 0.1 metal and the 0.25 limit lies at 2.5% of health:
        // a drop to 97 costs 0.3 and counts, a drop to 98 costs 0.2 and does not.
        u.metalCost = 10;
        u.health = health;
        w.trackDamage(u);
        // The loss is measured from the last health kept, so it is recorded after the hit; storing
        // it first would make the loss zero. A dead unit gets no entry.
        if (health > 0)
            w.lastHealth[id] = u.healthFraction();
    };
    hit(1, {0, 0, 0}, 97);  // 0.3 metal
    ASSERT_EQ(w.combats[0].size(), 1u);
    EXPECT_EQ(w.combats[0][0].combatId, 1);
    hit(2, {150, 0, 0}, 90);  // joins, the average half-way
    ASSERT_EQ(w.combats[0].size(), 1u);
    EXPECT_FLOAT_EQ(w.combats[0][0].averageLocation.x, 75);
    EXPECT_FLOAT_EQ(w.combats[0][0].metalLost, 0.3f + 1.0f);
    // This is 175 from the latest hit at 150 but 250 from the average at 75. The average decides,
    // so a second combat opens.
    hit(3, {325, 0, 0}, 90);  // 250 from the average: combat 2
    ASSERT_EQ(w.combats[0].size(), 2u);
    EXPECT_EQ(w.combats[0][1].combatId, 2);
    hit(4, {0, 0, 0}, 98);  // 0.2 metal: no combat changes
    EXPECT_EQ(w.combats[0][0].sampleCount, 2);
    hit(5, {0, 0, 0}, 50, 0.4f);  // under construction, never seen damaged: from 0
    EXPECT_EQ(w.combats[0][0].sampleCount, 2);
    // Two combats exist, so the hits at 1000 to 4000 open numbers 3 to 6. The cap is then reached:
    // 5000 joins the one at 4000, moving its average to 4500, which is again the nearest for 6000.
    // Health 0 makes each of them a lost unit.
    for (int i = 0; i < 6; ++i)
        hit(10 + i, {0, 1000.0f * (i + 1), 0}, 0);
    ASSERT_EQ(w.combats[0].size(), 6u) << "six per planet";
    EXPECT_EQ(w.combats[0][5].combatId, 6);
    EXPECT_EQ(w.combats[0][5].sampleCount, 3) << "the two far hits beyond six joined the nearest";
    EXPECT_EQ(w.combats[0][5].unitsLost, 3);

    // Sent with only the new damaged entities; expired combats go when new
    // damage finds them.
    Sent s;
    w.update(s.sink(), 1.25f, true, true, -1);
    const ky::Json list = s.of("combat_list").get("list");
    ASSERT_EQ(list.size(), 6u);
    std::ostringstream first;
    list.at(0).write(first);
    // last_event_time is the displayed time when the hits came, 1.0, not the time of this send.
    // The long decimals are float values widened to double, so 0.97 prints with its float
    // rounding.
    EXPECT_EQ(first.str(),
              R"({"combat_id":1,"planet_id":0,"last_location":{"x":150,"y":0,"z":0},)"
              R"("average_location":{"x":75,"y":0,"z":0},"last_event_time":1,"lifespan":6,"units_lost":0,)"
              R"("metal_lost":1.2999999523162842,"damaged_entities":[{"id":1,"spec_id":"/qv/units/land/tank/tank.json",)"
              R"("army_idx":1,"built_frac":1,"health_frac":0.97000002861022949,"metal_lost":0.29999971389770508,)"
              R"("dead":false},{"id":2,"spec_id":"/qv/units/land/tank/tank.json","army_idx":1,"built_frac":1,)"
              R"("health_frac":0.89999997615814209,"metal_lost":1.0000002384185791,"dead":false}]})");
    hit(2, {150, 0, 0}, 80);
    Sent again;
    w.update(again.sink(), 1.5f, true, true, -1);
    const ky::Json next = again.of("combat_list").get("list");
    // Only the combat hit since the last flush is sent again, and it carries unit 2 alone; unit 1
    // went out with the earlier message.
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next.at(0).get("damaged_entities").size(), 1u);
    w.update(WatchList::Send(), 7.75f, true, true, -1);  // 6.25 s after the last hit
    // Were the six old combats still counted, the cap would make this hit join one of them. They
    // are dropped first, so it opens a new combat, and the numbering goes on at 7 instead of
    // reusing freed ids.
    hit(30, {5000, 0, 0}, 0);
    EXPECT_EQ(w.combats[0].size(), 1u) << "every old combat expired";
    EXPECT_EQ(w.combats[0][0].combatId, 7);
}

// ---- Counts ---------------------------------------------------------------------

TEST(WatchList, UnitCountsCountNineTypesAndKeepEmptiedSpecs)
{
    WatchUnit com = unit(1, {UnitType::Commander, UnitType::Land, UnitType::Fabber});
    com.specId = "com";
    WatchUnit fac = unit(2, {UnitType::Factory, UnitType::Structure, UnitType::Advanced, UnitType::Bot});
    fac.specId = "fac";
    // The commander is passed twice but counted once, as units are told apart by id. Its Land type
    // leaves no entry, not being among the counted types.
    UnitCounts c({com, fac, com});
    EXPECT_EQ(c.toJson().toString(),
              R"({"spec_counts":{"com":1,"fac":1},"type_counts":{"0":1,"5":1,"2":1,"50":1,"41":1}})");
    // Cleared by hand so that the later check shows that remove sets the flag again.
    c.changed = false;
    c.remove(fac);
    // The second removal finds no such unit and must not take the count below zero. The spec stays
    // listed with 0, while type counts that reach zero disappear.
    c.remove(fac);
    EXPECT_TRUE(c.changed);
    EXPECT_EQ(c.toJson().toString(), R"({"spec_counts":{"com":1,"fac":0},"type_counts":{"0":1,"2":1}})");
}

TEST(WatchList, GroupsSelectionAndIdleCountsAreSentWhenChanged)
{
    vorl::test::LogCapture log;
    WatchList w = live();
    WatchUnit fab = unit(1, {UnitType::Fabber, UnitType::Bot});
    fab.specId = "fab";
    fab.planetId = 2;
    WatchUnit fac = unit(2, {UnitType::Factory, UnitType::Structure});
    fac.specId = "fac";
    WatchUnit gunfab = unit(3, {UnitType::Fabber, UnitType::Offense});
    ASSERT_TRUE(w.setSelectionGroup(3, UnitCounts({fab})));
    EXPECT_FALSE(w.setSelectionGroup(1001, UnitCounts({fab})));
    EXPECT_TRUE(log.contains("client::WatchList::setSelectionGroup: group 1001 is above 1000; refused"));
    w.onUnitIdle(fab);
    w.onUnitIdle(fac);
    w.onUnitIdle(gunfab);  // offense units are never counted idle
    Sent s;
    w.update(s.sink(), 1.25f, true, true, 2);
    // The list is indexed by group number, so groups 0 to 2, which were not set, are filled with
    // null to keep group 3 in its place.
    EXPECT_EQ(s.of("selection_group_counts").get("list").toString(),
              R"([null,null,null,{"spec_counts":{"fab":1},"type_counts":{"5":1,"2":1}}])");
    EXPECT_EQ(s.of("idle_unit_counts").toString(),
              R"({"message_type":"idle_unit_counts","fabber":{"2":{"spec_counts":{"fab":1},"type_counts":{"5":1,"2":1}}},)"
              R"("factory":{"0":{"spec_counts":{"fac":1},"type_counts":{"50":1}}},"focus_planet_id":2})");
    // Moved to planet 4: gone from 2, counted on 4.
    fab.planetId = 4;
    w.onUnitArrived(fab);
    w.setSelectionCounts(UnitCounts({fab, fac}));
    Sent t;
    w.update(t.sink(), 1.5f, true, true, 2);
    EXPECT_EQ(t.types(), (std::vector<std::string>{"watch_list", "selection_instance_counts", "idle_unit_counts"}));
    // Planet 2 is sent this once with its spec at 0, so the receiver sees the count fall. After
    // that the emptied planet is dropped: the next message has planet 4 alone.
    EXPECT_EQ(t.of("idle_unit_counts").get("fabber").toString(),
              R"({"2":{"spec_counts":{"fab":0},"type_counts":{}},"4":{"spec_counts":{"fab":1},"type_counts":{"5":1,"2":1}}})");
    // A death takes the unit out of every count.
    w.onUnitDied(fab, WatchList::OwnUnitDied);
    Sent u;
    w.update(u.sink(), 1.75f, true, true, 2);
    EXPECT_EQ(u.of("selection_group_counts").get("list").toString(),
              R"([null,null,null,{"spec_counts":{"fab":0},"type_counts":{}}])");
    EXPECT_EQ(u.of("selection_instance_counts").get("counts").toString(),
              R"({"spec_counts":{"fab":0,"fac":1},"type_counts":{"50":1}})");
    EXPECT_EQ(u.of("idle_unit_counts").get("fabber").toString(),
              R"({"4":{"spec_counts":{"fab":0},"type_counts":{}}})");
    // Built specs: the whole set each time it grows.
    w.onUnitBuilt(fab);
    w.onUnitBuilt(fac);
    Sent v;
    w.update(v.sink(), 2.0f, true, true, 2);
    EXPECT_EQ(v.of("built_spec_list").toString(), R"({"message_type":"built_spec_list","list":["fab","fac"]})");
}

}  // namespace
