// The factory over the real history kinds: a spawn header cut short, a
// snapshot without curves, and the kind suites over the effect family:
// effects, pings, factory bindings and blips.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "FactoryKindSuite.h"
#include "KindRoundTripSuite.h"
#include "KindTestSupport.h"
#include "history/EntityType.h"
#include "trelproto/codec/MessageError.h"
#include "net/TrelProtoPipe.h"
#include "net/tests/PipePair.h"
#include "trelproto/codec/Writer.h"

namespace kindtest {

using EffectKinds = ::testing::Types<AudioVisualEffectHistory, PingHistory, FactoryObjectBindingHistory, BlipHistory>;
// Both suites are typed, so every kind in EffectKinds runs through each of them; a kind added to
// that list gets the round trip and the factory checks together.
INSTANTIATE_TYPED_TEST_SUITE_P(Effect, KindRoundTrip, EffectKinds);
INSTANTIATE_TYPED_TEST_SUITE_P(Effect, FactoryKinds, EffectKinds);

} // namespace kindtest

using namespace kindtest;

namespace {

TEST(EntityHistoryFactory, BindingHeaderWithoutItsSlotThrowsShortAndRegistersNothing)
{
    const QVEntityHistoryFactory factory;
    HistoryWorld world;
    std::vector<uint8_t> header;
    // Each value is below 128 and takes one varint byte, so the header is 07 64 03 04 and the
    // reader runs dry exactly at the slot.
    for (uint32_t v : {7u, 100u, 3u, 4u})  // id, spawn time, entity_a, entity_b; no slot byte
        trelproto::writeVarUInt32(header, v);
    trelproto::Reader r = readerOf(header);
    EXPECT_THROW(factory.createOnSpawn(&world, uint32_t(EntityType::FactoryObjectBinding), r), net::MessageShort);
    // The failed constructor leaves no object behind, so an entry in the change set or in slot 7
    // would point at nothing.
    EXPECT_EQ(world.changeSetSize(), 0u);
    EXPECT_EQ(world.history(7), nullptr);
}

// Every times field of a record.
struct TimesFields {
    std::vector<std::pair<std::string, std::vector<int32_t>>> found;
    template <class F> void take(const char* name, const F& field)
    {
        if constexpr (std::is_same_v<F, std::vector<int32_t>>) {
            std::string n(name);
            // The suffix is 12 characters long, and the strict comparison leaves out a field named
            // by the suffix alone.
            if (n.size() > 12 && n.compare(n.size() - 12, 12, "_curve_times") == 0)
                found.emplace_back(n, field);
        }
    }
    template <class F> void operator()(const char* name, F& field) { take(name, field); }
    // Fields reach the visitor with or without an extra argument, or through add; all three shapes
    // end in take, which needs only name and value.
    template <class F, class K> void operator()(const char* name, F& field, K) { take(name, field); }
    template <class F, class W> void add(const char* name, F& field, W) { take(name, field); }
};

TEST(EntityHistoryFactory, PlanetSnapshotWithoutCurvesGetsOneDefaultKeyPerCurveAtItsSpawn)
{
    const QVEntityHistoryFactory factory;
    nettest::PipePair pair;
    netutil::TrelProtoPipe out(pair.first());
    netutil::TrelProtoPipe in(pair.second());
    HistoryStorage sent;
    PlanetHistoryStorage planet;
    planet.base_storage = {8, 2, 250, -1};
    planet.config_index = 1;
    sent.value = planet;
    ASSERT_TRUE(out.send(sent));

    std::unique_ptr<EntityHistory> h = factory.createFromStorage(nullptr, in);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->type(), uint32_t(EntityType::Planet));
    // The cast relies on the type check above, which ends the test for another kind.
    PlanetHistoryStorage saved = static_cast<PlanetHistory&>(*h).storage();
    EXPECT_EQ(saved.config_index, 1u);
    TimesFields times;
    visitFields(saved, times);
    // The count keeps the loop below from passing on an empty list, and must change when a planet
    // curve is added or removed.
    EXPECT_EQ(times.found.size(), 16u);
    for (const auto& [name, keys] : times.found)
        EXPECT_EQ(keys, std::vector<int32_t>{250}) << name;
}

} // namespace
