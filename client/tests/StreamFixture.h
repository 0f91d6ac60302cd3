// The client's history viewer over real multiplexed pipes, with the server's
// end played by the test: its sim channel (time messages, the streams'
// announcements), each stream's channel through LZ4 and the packer, and
// record builders from real histories. Tasks of both ends run on one queue
// the test drains; a frame is the drain, the viewer's update, the drain.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "net/tests/PipePair.h"
#include "client/viewpoint/HistoryViewer.h"
#include "history/EntityHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/HistoryWorld.h"
#include "net/Lz4MsgPipe.h"
#include "net/MsgPackerPipe.h"
#include "net/PipeMux.h"
#include "trelproto/codec/Reader.h"
#include "trelproto/codec/Writer.h"

namespace streamtest {

using Bytes = std::vector<uint8_t>;

// The server's end of one stream.
struct ServerStream {
    std::string name;
    std::unique_ptr<net::PipeMuxChannel> channel;
    std::unique_ptr<net::Lz4MsgPipe> lz4;
    std::unique_ptr<net::MsgPackerPipe> packer;
};

// A client request as the server reads it.
struct Request {
    uint8_t op = 0xFF;
    int32_t time = 0;
    float speed = 0;
    Bytes payload;
};

inline Request parseRequest(const Bytes& m)
{
    Request q;
    trelproto::Reader r(m.data(), m.size());
    q.op = trelproto::readUInt8(r);
    if (q.op == 0 || q.op == 1)
        q.time = int32_t(trelproto::readVarUInt32(r));
    if (q.op == 0)
        q.speed = trelproto::readFloat32(r);
    if (q.op == 2)
        q.payload.assign(m.begin() + 1, m.end());
    return q;
}

// Records, byte for byte.
inline Bytes syncRecord() { return {0}; }
inline Bytes rangeRecord(int32_t from, int32_t to)
{
    Bytes b{1};
    trelproto::writeVarUInt32(b, uint32_t(from));
    trelproto::writeVarUInt32(b, uint32_t(to));
    return b;
}
// Every field of `h` against an empty history of its kind.
inline Bytes spawnRecord(const EntityHistory& h)
{
    static const QVEntityHistoryFactory factory;
    Bytes header;
    h.writeHeader(header);
    trelproto::Reader r(header.data(), header.size());
    std::unique_ptr<EntityHistory> empty = factory.createOnSpawn(nullptr, h.type(), r);
    Bytes delta;
    const uint64_t mask = h.writeDelta(*empty, h.allFieldsMask(), 0, kHistoryEndOfTime - 1, delta, nullptr);
    Bytes b{2};
    trelproto::writeVarUInt32(b, h.type());
    b.insert(b.end(), header.begin(), header.end());
    trelproto::writeVarUInt64(b, mask);
    b.insert(b.end(), delta.begin(), delta.end());
    return b;
}
// What `h` has that `held` lacks.
inline Bytes updateRecord(const EntityHistory& h, const EntityHistory& held)
{
    Bytes delta;
    const uint64_t mask = h.writeDelta(held, h.allFieldsMask(), 0, kHistoryEndOfTime - 1, delta, nullptr);
    Bytes b{3};
    trelproto::writeVarUInt32(b, h.id());
    trelproto::writeVarUInt64(b, mask);
    b.insert(b.end(), delta.begin(), delta.end());
    return b;
}
inline Bytes forgetRecord(uint32_t id)
{
    Bytes b{4};
    trelproto::writeVarUInt32(b, id);
    return b;
}
inline Bytes evaluatorRecord(const Bytes& payload)
{
    Bytes b{5};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

class StreamFixture {
public:
    StreamFixture()
    {
        clientMux = std::make_unique<net::PipeMux>(pair.first(), queue);
        serverMux = std::make_unique<net::PipeMux>(pair.second(), queue);
        serverSim = serverMux->openChannel();
        viewer = std::make_unique<client::HistoryViewerImpl>(clientMux->acceptChannel(serverSim->id()), *clientMux,
                                                             queue, factory);
        queue.runAll();  // both opens of the sim channel arrive
    }
    ~StreamFixture()
    {
        viewer.reset();
        streams.clear();
        serverSim.reset();
        clientMux.reset();
        serverMux.reset();
        queue.runAll();
    }

    // The sim channel's time message: the first carries the units.
    void time(int32_t units, float speed = 1.0f, uint32_t unitsPerSecond = 1000)
    {
        queue.runAll();
        Bytes m;
        if (!sentFirstTime)
            trelproto::writeVarUInt32(m, unitsPerSecond);
        sentFirstTime = true;
        trelproto::writeVarUInt32(m, uint32_t(units));
        trelproto::writeFloat32(m, speed);
        ASSERT_TRUE(serverSim->send(m));
    }
    void rawTime(const Bytes& m)
    {
        queue.runAll();
        ASSERT_TRUE(serverSim->send(m));
    }

    // One client frame of `dt` seconds; the server end takes the streams
    // announced in it.
    void frame(float dt = 1.0f / 60.0f)
    {
        queue.runAll();
        viewer->update(dt);
        queue.runAll();
        Bytes m;
        while (serverSim->recv(m)) {
            trelproto::Reader r(m.data(), m.size());
            auto s = std::make_unique<ServerStream>();
            const uint32_t id = trelproto::readVarUInt32(r);
            const uint32_t n = trelproto::readVarUInt32(r);
            s->name.assign(reinterpret_cast<const char*>(m.data() + r.pos), n);
            s->channel = serverMux->acceptChannel(id);
            s->lz4 = std::make_unique<net::Lz4MsgPipe>(*s->channel);
            s->packer = std::make_unique<net::MsgPackerPipe>(*s->lz4, queue);
            streams.push_back(std::move(s));
        }
        queue.runAll();
    }

    ServerStream& stream(size_t i = 0) { return *streams.at(i); }
    void send(const Bytes& record, size_t i = 0)
    {
        ASSERT_TRUE(stream(i).packer->send(record));
        stream(i).packer->flush();
        queue.runAll();
    }
    std::vector<Request> requests(size_t i = 0)
    {
        queue.runAll();
        std::vector<Request> out;
        Bytes m;
        while (stream(i).packer->recv(m))
            out.push_back(parseRequest(m));
        return out;
    }

    nettest::PipePair pair;
    nettest::ManualQueue queue;
    QVEntityHistoryFactory factory;
    std::unique_ptr<net::PipeMux> clientMux, serverMux;
    std::unique_ptr<net::PipeMuxChannel> serverSim;
    std::unique_ptr<client::HistoryViewerImpl> viewer;
    std::vector<std::unique_ptr<ServerStream>> streams;
    bool sentFirstTime = false;
};

}  // namespace streamtest
