// The checks every history kind passes, as a typed suite the kind test files
// instantiate for their kinds: a history with every field exercised survives
// snapshot -> bytes -> snapshot -> history, a spawn header plus one delta
// rebuild it in an empty mirror, a clone equals it, and a save leaves it
// untouched.
#pragma once

#include <gtest/gtest.h>

#include "KindTestSupport.h"
#include "net/TrelProtoPipe.h"
#include "net/tests/PipePair.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Writer.h"

namespace kindtest {

template <class H> struct KindRoundTrip : ::testing::Test {};
TYPED_TEST_SUITE_P(KindRoundTrip);

template <class H> typename H::Storage full() { return filledRecord<typename H::Storage>(H::kType); }

template <class H> const typename H::Storage* memberOf(const HistoryStorage& s)
{
    return std::get_if<H::kType>(&s.value);
}

TYPED_TEST_P(KindRoundTrip, SnapshotThroughBytesGivesTheSameHistory)
{
    using H = TypeParam;
    OwningWorld w;
    H& h = w.hold(new H(&w.world, full<H>()));
    ASSERT_TRUE(h.isValid());
    // Every curve came with keys, so the load added nothing; the history is
    // filed in its world.
    EXPECT_TRUE(h.mutations().empty());
    EXPECT_EQ(w.world.changeSetSize(), 1u);
    EXPECT_TRUE(h.storage() == full<H>());

    std::unique_ptr<EntityHistory> before(h.clone(nullptr));
    nettest::PipePair pair;
    netutil::TrelProtoPipe out(pair.first());
    netutil::TrelProtoPipe in(pair.second());
    ASSERT_TRUE(h.saveStorage(out));
    // Saving copies the keys: the live history is unchanged.
    EXPECT_TRUE(h.sameContent(static_cast<const H&>(*before)));

    HistoryStorage received;
    ASSERT_TRUE(in.recv(received));
    ASSERT_EQ(received.code(), H::kType);
    const typename H::Storage* record = memberOf<H>(received);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(*record == full<H>());
    H back(nullptr, *record);
    EXPECT_TRUE(back.sameContent(h));
}

TYPED_TEST_P(KindRoundTrip, HeaderAndOneDeltaRebuildTheHistoryInAnEmptyMirror)
{
    using H = TypeParam;
    H h(nullptr, full<H>());
    EntityHistory::ByteArray header;
    h.writeHeader(header);
    trelproto::Reader hr = readerOf(header);
    H mirror(nullptr, hr);
    EXPECT_EQ(hr.remaining(), 0u);
    EXPECT_EQ(mirror.id(), h.id());
    EXPECT_EQ(mirror.spawnTime(), h.spawnTime());
    EXPECT_EQ(mirror.retireTime(), -1);

    EntityHistory::ByteArray delta;
    HistoryMaskSet changes;
    uint64_t mask = h.writeDelta(mirror, h.allFieldsMask(), 0, 100000, delta, &changes);
    // Every field differs from the empty mirror: the retire time and each curve.
    EXPECT_EQ(mask, h.allFieldsMask());
    EXPECT_FALSE(changes.empty());
    // The retire time differs from 500 on, each curve at least at its first
    // key (an empty step curve differs everywhere).
    int32_t earliest = h.earliestDifference(mirror, mask, 0, 100000);
    EXPECT_TRUE(h.allFieldsMask() == 1 ? earliest == 500 : earliest >= 0 && earliest <= 10) << earliest;
    EXPECT_GE(h.latestDifference(mirror, mask, 0, 100000), 500);
    trelproto::Reader dr = readerOf(delta);
    mirror.readDelta(dr, mask);
    EXPECT_EQ(dr.remaining(), 0u);
    EXPECT_TRUE(mirror.sameContent(h));

    // Now equal: nothing more to send, no difference anywhere.
    EntityHistory::ByteArray again;
    EXPECT_EQ(h.writeDelta(mirror, h.allFieldsMask(), 0, 100000, again, nullptr), 0u);
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(h.earliestDifference(mirror, h.allFieldsMask(), 0, 100000), -1);
    EXPECT_EQ(h.latestDifference(mirror, h.allFieldsMask(), 0, 100000), -1);
}

TYPED_TEST_P(KindRoundTrip, CloneEqualsAndSharesNothing)
{
    using H = TypeParam;
    OwningWorld w;
    H& h = w.hold(new H(&w.world, full<H>()));
    H& c = w.hold(static_cast<H*>(h.clone(&w.world)));
    EXPECT_TRUE(c.sameContent(h));
    EXPECT_TRUE(c.mutations().empty());
    EXPECT_TRUE(c.isRegistered());
    // Emptying the clone leaves the original's keys.
    c.clear();
    EXPECT_TRUE(h.storage() == full<H>());
    EXPECT_EQ(c.allFieldsMask() == 1, c.sameContent(h));
}

TYPED_TEST_P(KindRoundTrip, SnipThenCopyFromBringsTheHistoryBack)
{
    using H = TypeParam;
    OwningWorld w;
    H& original = w.hold(new H(&w.world, full<H>()));
    H& copy = w.hold(static_cast<H*>(original.clone(&w.world)));
    // Keys at 10, 20 and 30, retired at 500: a cut at 15 revives it and
    // leaves each curve its key at 10.
    copy.snip(15);
    EXPECT_EQ(copy.retireTime(), -1);
    EXPECT_TRUE(copy.isValid());
    EXPECT_TRUE(copy.mutations().includes(15, kHistoryEndOfTime, copy.allFieldsMask()));
    EXPECT_EQ(copy.mutations().firstGap(0, 15, copy.allFieldsMask()), 0);
    // A linear curve differs from its last kept key on, a step curve from the
    // first key cut.
    int32_t earliest = copy.earliestDifference(original, copy.allFieldsMask(), 0, 100000);
    EXPECT_TRUE(copy.allFieldsMask() == 1 ? earliest == 500 : earliest >= 10 && earliest <= 20) << earliest;
    H shell(nullptr, full<H>());
    shell.trimBefore(25);  // keeps the key in force at 25 and the later ones
    EXPECT_TRUE(shell.isValid());

    copy.mutations().clear();
    copy.copyFrom(original);
    EXPECT_TRUE(copy.sameContent(original));
    EXPECT_FALSE(copy.mutations().empty());
}

TYPED_TEST_P(KindRoundTrip, MemoryFiguresCountEveryOwningField)
{
    using H = TypeParam;
    H h(nullptr, full<H>());
    MemoryStatsNode node;
    h.collectMemoryStats(node);
    EXPECT_EQ(node.name, H::kTypeName);
    EXPECT_EQ(node.count, 1);
    EXPECT_EQ(node.bytes, 0);
    int64_t fieldBytes = 0;
    for (int64_t i = 0; i < node.childCount(); ++i) {
        EXPECT_EQ(node.childAt(i).count, 1) << node.childAt(i).name;
        EXPECT_GT(node.childAt(i).bytes, 0) << node.childAt(i).name;
        fieldBytes += node.childAt(i).bytes;
    }
    // The object itself counts in memoryUsage, never in the field nodes.
    EXPECT_GE(h.memoryUsage(), int64_t(sizeof(H)));
    if (fieldBytes > 0) {
        EXPECT_GT(h.memoryUsage(), int64_t(sizeof(H)));
    }
}

TYPED_TEST_P(KindRoundTrip, CutShortHeadersThrowAndLeaveNothingInTheWorld)
{
    using H = TypeParam;
    H h(nullptr, full<H>());
    EntityHistory::ByteArray header;
    h.writeHeader(header);
    HistoryWorld world;
    for (size_t n = 0; n < header.size(); ++n) {
        std::vector<uint8_t> cut(header.begin(), header.begin() + long(n));
        trelproto::Reader r = readerOf(cut);
        EXPECT_THROW((H(&world, r)), net::MessageError) << "cut at " << n;
        EXPECT_EQ(world.changeSetSize(), 0u) << "cut at " << n;
    }
}

TYPED_TEST_P(KindRoundTrip, DamagedSnapshotsAreRefusedWithNothingRegistered)
{
    using H = TypeParam;
    HistoryWorld world;
    typename H::Storage bad = full<H>();
    bad.base_storage.spawn_time = -4;
    EXPECT_THROW((H(&world, bad)), net::MessageMalformed);
    bad = full<H>();
    bad.base_storage.retire_time = 2;  // before the spawn at 5
    EXPECT_THROW((H(&world, bad)), net::MessageMalformed);
    if (H(nullptr, full<H>()).allFieldsMask() != 1) {
        // Keys out of time order (or at the end of time) would reach the
        // curves' fatal checks at the first snip or copy.
        EXPECT_THROW((H(&world, filledRecord<typename H::Storage>(H::kType, {30, 20, 10}))), net::MessageMalformed);
        EXPECT_THROW((H(&world, filledRecord<typename H::Storage>(H::kType, {10, 20, 2147483647}))),
                     net::MessageMalformed);
        EXPECT_THROW((H(&world, filledRecord<typename H::Storage>(H::kType, {-10, 20, 30}))), net::MessageMalformed);
    }
    EXPECT_EQ(world.changeSetSize(), 0u);
}

// The fields found differing over a window are the curves a delta over that
// window writes, and some differ exactly when earliestDifference finds a time.
TYPED_TEST_P(KindRoundTrip, DifferingFieldsAreWhatADeltaWrites)
{
    using H = TypeParam;
    H original(nullptr, full<H>());
    std::unique_ptr<EntityHistory> bare(original.clone(nullptr));
    bare->clear();  // no keys, the same retire time
    std::unique_ptr<EntityHistory> cut(original.clone(nullptr));
    cut->snip(15);  // keys at 10, 20 and 30: the cut keeps the first, and revives it
    const uint64_t all = original.allFieldsMask();
    const uint64_t curves = all & ~kRetireTimeBit;
    const std::pair<int32_t, int32_t> windows[] = {{0, 100000}, {0, 9}, {10, 14}, {16, 25}, {25, 100000}, {600, 700}};
    for (const EntityHistory* mirror : {bare.get(), cut.get()})
        for (const auto& [from, to] : windows) {
            SCOPED_TRACE(testing::Message() << (mirror == cut.get() ? "cut" : "bare") << " [" << from << ", " << to
                                            << "]");
            const uint64_t differing = original.differingFields(*mirror, all, from, to);
            EntityHistory::ByteArray delta;
            EXPECT_EQ(differing & curves, original.writeDelta(*mirror, all, from, to, delta, nullptr) & curves);
            EXPECT_EQ(differing != 0, original.earliestDifference(*mirror, all, from, to) != -1);
            // Narrowed to a mask, only the fields of that mask.
            EXPECT_EQ(original.differingFields(*mirror, all & 0x5, from, to), differing & 0x5);
        }
    EXPECT_EQ(original.differingFields(*bare, all, 0, 100000), curves);
    EXPECT_EQ(original.differingFields(*cut, all, 0, 100000), all);
    EXPECT_EQ(original.differingFields(original, all, 0, 100000), 0u);
}

TYPED_TEST_P(KindRoundTrip, ARefusedSendReportsFailure)
{
    using H = TypeParam;
    H h(nullptr, full<H>());
    nettest::PipePair pair(0);  // every send refused
    netutil::TrelProtoPipe out(pair.first());
    EXPECT_FALSE(h.saveStorage(out));
}

REGISTER_TYPED_TEST_SUITE_P(KindRoundTrip,
                            SnapshotThroughBytesGivesTheSameHistory,
                            HeaderAndOneDeltaRebuildTheHistoryInAnEmptyMirror,
                            CloneEqualsAndSharesNothing,
                            SnipThenCopyFromBringsTheHistoryBack,
                            MemoryFiguresCountEveryOwningField,
                            CutShortHeadersThrowAndLeaveNothingInTheWorld,
                            DamagedSnapshotsAreRefusedWithNothingRegistered,
                            DifferingFieldsAreWhatADeltaWrites,
                            ARefusedSendReportsFailure);

} // namespace kindtest
