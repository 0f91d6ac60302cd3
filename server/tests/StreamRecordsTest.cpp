// The history stream's bytes and the mirror that writes spawn, update and
// forget records, read back by the reference client reader.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "history/MemoryStatsNode.h"
#include "server/history/StreamRecords.h"
#include "server/testing/HistoryFixture.h"
#include "server/testing/StreamReader.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/codec/Writer.h"

using namespace historystream;
using historytest::HistoryFixture;
using historytest::StreamReader;
using Bytes = std::vector<uint8_t>;

// Takes records until told to refuse, as a full packer does.
struct VectorSink : RecordSink {
    // Flipped by a test between calls, so one sink can refuse a record and later take the retry.
    bool accept = true;
    std::vector<Bytes> records;
    bool sendRecord(const Bytes& r) override
    {
        // A refused record is not stored, so `records` holds just what the caller was told had
        // been taken.
        if (!accept)
            return false;
        records.push_back(r);
        return true;
    }
};

namespace {

enum class Outcome { Ok, Short, Malformed };

// Runs the call and turns the codec's two exception types into values, so a table can list the
// expected result beside its bytes. An exception of another type is not caught here and fails the
// test.
template <class F> Outcome outcomeOf(F&& f)
{
    try {
        f();
        return Outcome::Ok;
    } catch (const net::MessageShort&) {
        return Outcome::Short;
    } catch (const net::MessageMalformed&) {
        return Outcome::Malformed;
    }
}

}  // namespace

TEST(StreamRecordsTest, MessagesHaveTheirExactBytes)
{
    struct Case {
        const char* what;
        Bytes bytes;
        Bytes expected;
    };
    // Integers go out seven bits at a time, lowest first, with 0x80 set while more follow: 1000 is
    // 7 * 128 + 104, giving 0xE8 0x07. A negative time is sent as its 32-bit two's complement, so
    // -1 takes five bytes ending in 0x0F. Floats are four little-endian bytes, 1.0f being 00 00 80
    // 3F.
    const Case cases[] = {
        {"time info", timeInfoMessage(1000, 0, 1.0f), {0xE8, 0x07, 0x00, 0x00, 0x00, 0x80, 0x3F}},
        {"time update", timeUpdateMessage(300, 2.0f), {0xAC, 0x02, 0x00, 0x00, 0x00, 0x40}},
        {"valid range [0, 0]", validRangeRecord(0, 0), {0x01, 0x00, 0x00}},
        {"valid range [1200, 3300]", validRangeRecord(1200, 3300), {0x01, 0xB0, 0x09, 0xE4, 0x19}},
        {"sync", syncRecord(), {0x00}},
        {"forget", forgetRecord(130), {0x04, 0x82, 0x01}},
        {"empty evaluator message", evaluatorMessageRecord({}), {0x05}},
        {"seek", seekRequest(1, -1.0f), {0x00, 0x01, 0x00, 0x00, 0x80, 0xBF}},
        {"time", timeRequest(-1), {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"open viewpoint", openViewpointMessage(2, "stats"), {0x02, 0x05, 's', 't', 'a', 't', 's'}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.bytes, c.expected) << c.what;
}

TEST(StreamRecordsTest, ViewpointRequestsDecodeOrFailAsMalformed)
{
    // `kind` and `time` are compared only when the outcome is Ok; in the failing rows they are
    // fillers.
    struct Case {
        Bytes message;
        Outcome outcome;
        ViewpointRequest::Kind kind;
        int32_t time;
    };
    // An unknown first byte such as 0x09 decodes as Ignored and is no error. Running out of bytes
    // is Short, while an integer that cannot fit 32 bits is Malformed: the fifth byte may add only
    // four bits, so 0x0F passes and 0x10 does not.
    const Case cases[] = {
        {{0x00, 0xB0, 0x09, 0x00, 0x00, 0x00, 0x40}, Outcome::Ok, ViewpointRequest::Seek, 1200},
        {{0x00, 0xB0, 0x09, 0x00, 0x00, 0x00, 0x40, 0x77}, Outcome::Ok, ViewpointRequest::Seek, 1200},  // tail ignored
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, Outcome::Ok, ViewpointRequest::Time, -1},
        {{0x02}, Outcome::Ok, ViewpointRequest::EvaluatorMessage, 0},
        {{0x09, 0xFF}, Outcome::Ok, ViewpointRequest::Ignored, 0},
        {{}, Outcome::Short, ViewpointRequest::Ignored, 0},                      // empty
        {{0x00, 0x05, 0x00, 0x00}, Outcome::Short, ViewpointRequest::Ignored, 0},  // seek without its rate
        {{0x01, 0x80}, Outcome::Short, ViewpointRequest::Ignored, 0},              // time ends early
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x10}, Outcome::Malformed, ViewpointRequest::Ignored, 0},
    };
    for (const Case& c : cases) {
        ViewpointRequest req;
        EXPECT_EQ(outcomeOf([&] { req = readViewpointRequest(c.message); }), c.outcome);
        // The read threw before assigning, so `req` still has its initial state and there is
        // nothing to compare.
        if (c.outcome != Outcome::Ok)
            continue;
        EXPECT_EQ(req.kind, c.kind);
        EXPECT_EQ(req.time, c.time);
    }
    Bytes msg = evaluatorRequest({7, 8, 9});
    ViewpointRequest req = readViewpointRequest(msg);
    // The payload begins after the kind byte, so three bytes remain and the cursor stands on the
    // 7. Indexing through `pos` keeps the check independent of where the buffer itself starts.
    EXPECT_EQ(req.payload.remaining(), 3u);
    EXPECT_EQ(req.payload.bytes[req.payload.pos], 7);
    // 2.5 has an exact float form, so plain equality is enough here.
    EXPECT_EQ(readViewpointRequest(seekRequest(5, 2.5f)).rate, 2.5f);
}

TEST(StreamRecordsTest, OpenViewpointRequestsAreBounded)
{
    Bytes ok = openViewpointMessage(6, "timescope");
    trelproto::Reader r(ok.data(), ok.size());
    OpenViewpointRequest req = readOpenViewpoint(r);
    EXPECT_EQ(req.channelId, 6u);
    EXPECT_EQ(req.factoryName, "timescope");

    // A zero length is a valid name, not a short message.
    Bytes empty = openViewpointMessage(6, "");
    trelproto::Reader re(empty.data(), empty.size());
    EXPECT_EQ(readOpenViewpoint(re).factoryName, "");

    // A name longer than any factory's is kept only in part, for the log.
    Bytes longName = openViewpointMessage(4, std::string(200, 'x'));
    trelproto::Reader rl(longName.data(), longName.size());
    std::string kept(kMaxFactoryNameBytes, 'x');
    kept.append("...");
    EXPECT_EQ(readOpenViewpoint(rl).factoryName, kept);
    // All 200 bytes are consumed although only the first kMaxFactoryNameBytes are kept, so the
    // reader ends up past the name and not in the middle of it.
    EXPECT_EQ(rl.remaining(), 0u);

    // The declared length is checked against the bytes present: 0xFFFFFFFF is a legal 32-bit
    // value, so it gives Short, while a fifth byte of 0x1F overflows 32 bits and gives Malformed.
    // The lone 0x82 promises another byte that never comes.
    const std::pair<Bytes, Outcome> bad[] = {
        {{0x02, 0x05, 's', 't'}, Outcome::Short},                // name beyond the message
        {{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, Outcome::Short},  // a 4 GiB name
        {{0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, Outcome::Malformed},
        {{0x82}, Outcome::Short},
    };
    for (const auto& [bytes, outcome] : bad) {
        trelproto::Reader rb(bytes.data(), bytes.size());
        EXPECT_EQ(outcomeOf([&] { readOpenViewpoint(rb); }), outcome);
    }
}

TEST(StreamRecordsTest, CameraMessagesRoundTripAndRefuseWhatCannotBeACamera)
{
    TimescopeCameraMessage m;
    m.culling = true;
    // The highest slot allowed; the table below shows that kMaxTimescopeCameras itself is refused.
    m.slot = kMaxTimescopeCameras - 1;
    m.cameraOn = true;
    m.planetId = 42;
    // Gives -1, -0.5, 0 and so on up to 5 at index 12. The values all differ, so swapped positions
    // would show, and all are exact in a float, so the copy can be compared with ==.
    for (size_t i = 0; i < m.camera.size(); ++i)
        m.camera[i] = float(i) * 0.5f - 1;
    Bytes bytes = timescopeCameraMessage(m);
    // One byte each for the flags, the slot and the planet id, then 13 floats: 55 in all. The slot
    // takes one byte only while it is below 128, so raising kMaxTimescopeCameras past that changes
    // this sum.
    EXPECT_EQ(bytes.size(), 1u + 1u + 1u + 13u * 4u);
    trelproto::Reader r(bytes.data(), bytes.size());
    TimescopeCameraMessage back = readTimescopeCameraMessage(r);
    EXPECT_TRUE(back.culling && back.cameraOn);
    EXPECT_EQ(back.slot, m.slot);
    EXPECT_EQ(back.planetId, 42u);
    EXPECT_EQ(back.camera, m.camera);

    TimescopeCameraMessage off{.culling = true, .slot = 3};
    Bytes offBytes = timescopeCameraMessage(off);
    // With the camera off the message ends after the slot; no planet id or floats follow.
    EXPECT_EQ(offBytes, (Bytes{0x01, 0x03}));
    trelproto::Reader ro(offBytes.data(), offBytes.size());
    EXPECT_FALSE(readTimescopeCameraMessage(ro).cameraOn);

    // One byte changed at a time: the slot bound, each kind of non-finite
    // value in a few positions, and a camera cut short.
    auto withValue = [&](size_t index, float v) {
        // Works on a copy of `m`, so each row differs from the good message in one float only.
        TimescopeCameraMessage c = m;
        c.camera[index] = v;
        return timescopeCameraMessage(c);
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The first two rows have the camera off, so the slot bound holds even when no camera follows.
    // Dropping the last byte leaves the thirteenth float with three bytes, hence Short.
    const std::pair<Bytes, Outcome> cases[] = {
        {{0x01, uint8_t(kMaxTimescopeCameras)}, Outcome::Malformed},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, Outcome::Malformed},
        {withValue(0, nan), Outcome::Malformed},
        {withValue(6, inf), Outcome::Malformed},
        {withValue(12, -inf), Outcome::Malformed},
        {Bytes(bytes.begin(), bytes.end() - 1), Outcome::Short},
        {{}, Outcome::Short},
    };
    for (const auto& [b, outcome] : cases) {
        trelproto::Reader rc(b.data(), b.size());
        EXPECT_EQ(outcomeOf([&] { readTimescopeCameraMessage(rc); }), outcome);
    }
}

// `hf` must stay declared before `reader`: members are built in declaration order and the reader
// is given the fixture's factory.
struct StreamMirrorsTest : ::testing::Test {
    HistoryFixture hf;
    StreamMirrors mirrors;
    VectorSink sink;
    StreamReader reader{hf.factory};

    // True means the sink refused nothing, which includes the case where there was nothing to
    // send. Tests must look at `sink.records` to tell the two apart.
    bool send(uint32_t id, uint64_t mask, int32_t from, int32_t to)
    {
        return mirrors.sendHistory(hf.world, hf.factory, sink, id, mask, from, to);
    }
    void deliver()
    {
        for (const Bytes& r : sink.records)
            reader.read(r);
        // Cleared so that later counts cover only new records and no record is read twice.
        sink.records.clear();
    }
};

TEST_F(StreamMirrorsTest, SpawnCarriesEveryFieldAndTheReaderCopyEqualsTheMirror)
{
    ArmyHistory& army = hf.addArmy(0);
    army.unitCount.appendStep(&army, historytest::kArmyUnitCountBit, 500, 7u);
    // Asks for `defeated` alone, although the change just made is to the unit count.
    ASSERT_TRUE(send(army.id(), historytest::kArmyDefeatedBit, 0, 1000));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0][0], uint8_t(RecordOp::Spawn));
    deliver();
    ASSERT_TRUE(reader.history(army.id()));
    EXPECT_TRUE(mirrors.isSpawned(army.id()));
    EXPECT_TRUE(historytest::sameHistory(*reader.history(army.id()), *mirrors.mirror(army.id())));
    // Both curves went out although only `defeated` was asked for.
    EXPECT_EQ(static_cast<ArmyHistory*>(reader.history(army.id()))->unitCount.sample(int32_t(600)), 7u);
    EXPECT_TRUE(mirrors.mirror(army.id())->mutations().includes(0, 1000, historytest::kArmyUnitCountBit));

    // The same request again: nothing differs, nothing is sent.
    ASSERT_TRUE(send(army.id(), ~uint64_t(0), 0, 1000));
    EXPECT_TRUE(sink.records.empty());

    // A later change goes out as an update carrying just that field.
    army.unitCount.appendStep(&army, historytest::kArmyUnitCountBit, 900, 9u);
    // The mask asks for every field, but the mirror already matches up to the step at 900, so the
    // difference is that one step.
    ASSERT_TRUE(send(army.id(), ~uint64_t(0), 0, 1000));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0][0], uint8_t(RecordOp::Update));
    deliver();
    EXPECT_TRUE(historytest::sameHistory(*reader.history(army.id()), *mirrors.mirror(army.id())));
    EXPECT_EQ(reader.faults, 0);
}

TEST_F(StreamMirrorsTest, NothingIsSentOutsideAnEntitysLife)
{
    UnitHistory& late = hf.addUnit(0, 0, 5000);
    UnitHistory& gone = hf.addUnit(0, 0, 0);
    HistoryFixture::retire(gone, 400);
    // This window and the next each miss the entity's life by one: 4999 is just before the spawn
    // at 5000, and 401 is just after the end at 400.
    EXPECT_TRUE(send(late.id(), ~uint64_t(0), 0, 4999));
    EXPECT_TRUE(send(gone.id(), ~uint64_t(0), 401, 2000));
    EXPECT_TRUE(send(gone.id(), 0, 0, 2000));  // a zero mask spawns nothing
    EXPECT_TRUE(sink.records.empty());
    // An entity outside the window does not even get a mirror.
    EXPECT_FALSE(mirrors.mirror(late.id()));
    // At the edges the entity is in the window.
    EXPECT_TRUE(send(late.id(), ~uint64_t(0), 0, 5000));
    EXPECT_TRUE(send(gone.id(), ~uint64_t(0), 400, 2000));
    EXPECT_EQ(sink.records.size(), 2u);
}

TEST_F(StreamMirrorsTest, ARefusedSpawnIsResentByteForByte)
{
    UnitHistory& u = hf.addUnit(0, 0, 100);
    HistoryFixture::moveUnit(u, 100, 900);
    sink.accept = false;
    EXPECT_FALSE(send(u.id(), historytest::kUnitPosBit, 0, 1000));
    // The entity counts as spawned only once the sink has taken the record, which is why the next
    // try is again a spawn and not an update.
    EXPECT_FALSE(mirrors.isSpawned(u.id()));
    ASSERT_TRUE(mirrors.mirror(u.id()));  // made for the spawn, reused by the retry
    Bytes expected;
    {
        // The expected bytes come from mirrors that never met a refusal. A retry that sent only
        // the difference from its already filled mirror would not match them.
        StreamMirrors fresh;
        VectorSink other;
        ASSERT_TRUE(fresh.sendHistory(hf.world, hf.factory, other, u.id(), historytest::kUnitPosBit, 0, 1000));
        expected = other.records.at(0);
    }
    sink.accept = true;
    EXPECT_TRUE(send(u.id(), historytest::kUnitPosBit, 0, 1000));
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0], expected);
}

TEST_F(StreamMirrorsTest, ForgetsAreSentOnlyForHeldEntitiesAndOwedOnesGoFirst)
{
    UnitHistory& a = hf.addUnit(0, 0, 0);
    UnitHistory& b = hf.addUnit(0, 0, 0);
    // Never sent: the mirror made by a refused spawn goes, and no record.
    sink.accept = false;
    // The result is not checked, as this call is only here to leave an unsent mirror behind.
    send(a.id(), 1, 0, 100);
    sink.accept = true;
    EXPECT_TRUE(mirrors.forget(sink, a.id()));
    EXPECT_FALSE(mirrors.mirror(a.id()));
    // Forgetting an id that was never known also succeeds without a record.
    EXPECT_TRUE(mirrors.forget(sink, 999));
    EXPECT_TRUE(sink.records.empty());

    ASSERT_TRUE(send(a.id(), 1, 0, 100));
    ASSERT_TRUE(send(b.id(), 1, 0, 100));
    deliver();

    // A refused forget through the evaluator's path changes nothing.
    sink.accept = false;
    // The entry stays after the refusal, so the caller can try the same forget again.
    EXPECT_FALSE(mirrors.forget(sink, a.id()));
    EXPECT_TRUE(mirrors.isSpawned(a.id()));
    // The rewind's forget is owed instead, and the entry is gone at once.
    mirrors.forgetOrOwe(sink, a.id());
    mirrors.forgetOrOwe(sink, b.id());
    EXPECT_FALSE(mirrors.isSpawned(a.id()));
    EXPECT_EQ(mirrors.owedForgetCount(), 2u);

    // The id comes back as another entity: its spawn follows the forgets.
    sink.accept = true;
    // Both owed forgets leave before the spawn. In the other order the reader would get the forget
    // for `a` after its new spawn and drop the new entity.
    ASSERT_TRUE(send(a.id(), 1, 0, 100));
    ASSERT_EQ(sink.records.size(), 3u);
    EXPECT_EQ(sink.records[0], forgetRecord(a.id()));
    EXPECT_EQ(sink.records[1], forgetRecord(b.id()));
    EXPECT_EQ(sink.records[2][0], uint8_t(RecordOp::Spawn));
    deliver();
    EXPECT_EQ(mirrors.owedForgetCount(), 0u);
    EXPECT_EQ(reader.faults, 0);
    // Only the respawned `a` is left; `b` went with its owed forget.
    EXPECT_EQ(reader.heldCount(), 1u);
}

TEST_F(StreamMirrorsTest, TruncateDropsTheTailAndStatsNameTheKinds)
{
    ArmyHistory& army = hf.addArmy(0);
    PlanetHistory& planet = hf.addPlanet(0);
    UnitHistory& u = hf.addUnit(army.id(), planet.id(), 0);
    // The army is created and sent first and the unit last, which the child positions and the
    // truncation below rely on.
    for (uint32_t id : {army.id(), planet.id(), u.id()})
        ASSERT_TRUE(send(id, 1, 0, 100));
    MemoryStatsNode node("client_0");
    mirrors.collectStats(node, hf.factory);
    ASSERT_EQ(node.childCount(), 3);
    EXPECT_EQ(node.childAt(0).name, "Army");
    EXPECT_EQ(node.childAt(2).name, "Unit");

    // Three mirrors are held, so a limit of 3 removes nothing and returns false. A limit of 1
    // keeps the army and drops the planet and the unit.
    EXPECT_FALSE(mirrors.truncate(3));
    EXPECT_TRUE(mirrors.truncate(1));
    EXPECT_EQ(mirrors.size(), 1u);
    EXPECT_FALSE(mirrors.mirror(u.id()));
    EXPECT_TRUE(mirrors.isSpawned(army.id()));
}
