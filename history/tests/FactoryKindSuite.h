// The factory over the real history kinds, as a typed suite the kind test
// files instantiate for their kinds: each kind from its snapshot and from its
// spawn header, through the one type table.
#pragma once

#include <gtest/gtest.h>

#include <variant>

#include "KindTestSupport.h"
#include "net/TrelProtoPipe.h"
#include "net/tests/PipePair.h"

namespace kindtest {

template <class H> struct FactoryKinds : ::testing::Test {};
TYPED_TEST_SUITE_P(FactoryKinds);

TYPED_TEST_P(FactoryKinds, SnapshotAndSpawnHeaderEachGiveTheKindOfTheirCode)
{
    using H = TypeParam;
    const QVEntityHistoryFactory factory;
    const typename H::Storage record = filledRecord<typename H::Storage>(H::kType);
    nettest::PipePair pair;
    netutil::TrelProtoPipe out(pair.first());
    netutil::TrelProtoPipe in(pair.second());
    HistoryStorage sent;
    sent.value.template emplace<H::kType>(record);
    ASSERT_TRUE(out.send(sent));

    OwningWorld w;
    std::unique_ptr<EntityHistory> restored = factory.createFromStorage(&w.world, in);
    ASSERT_NE(restored, nullptr);
    H& h = w.hold(static_cast<H*>(restored.release()));
    EXPECT_EQ(h.type(), H::kType);
    EXPECT_EQ(factory.typeName(h.type()), H::kTypeName);
    EXPECT_TRUE(h.isRegistered());
    EXPECT_TRUE(h.storage() == record);

    EntityHistory::ByteArray header;
    h.writeHeader(header);
    trelproto::Reader r = readerOf(header);
    std::unique_ptr<EntityHistory> spawned = factory.createOnSpawn(&w.world, H::kType, r);
    ASSERT_NE(spawned, nullptr);
    H& m = w.hold(static_cast<H*>(spawned.release()));
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(m.type(), H::kType);
    EXPECT_EQ(m.id(), h.id());
    EXPECT_EQ(m.spawnTime(), h.spawnTime());
    EXPECT_EQ(m.retireTime(), -1);
    EXPECT_TRUE(m.isRegistered());
    EntityHistory::ByteArray again;
    m.writeHeader(again);
    EXPECT_EQ(again, header);
}

REGISTER_TYPED_TEST_SUITE_P(FactoryKinds, SnapshotAndSpawnHeaderEachGiveTheKindOfTheirCode);

} // namespace kindtest
