// What a game server sends the client, from hostile bytes: the first byte
// picks the decoder, the rest is messages, each a 16-bit little-endian
// length and its bytes.
//   0  login responses (version, build id, replay version)
//   1  control channel: ServerMessage values through the typed pipe, then
//      what the client does with each (stats profiles, JSON texts)
//   2  history streams: sim-channel time messages (the first message) and
//      stream records into a stream of the history viewer, whose client
//      viewpoint samples the histories at a time taken from each record
// Refusing a message is fine; crashing, hanging or allocating from an
// unchecked length is not.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/net/ConnectionToServer.h"
#include "client/viewpoint/ClientViewpoint.h"
#include "client/viewpoint/HistoryViewer.h"
#include "client/viewpoint/ObjectInfos.h"
#include "client/viewpoint/ViewpointStandIn.h"
#include "history/EntityHistoryFactory.h"
#include "ky/Json.h"
#include "net/PipeMux.h"
#include "net/TrelProtoPipe.h"
#include "ky/Event.h"
#include "net/MsgPipe.h"
#include "trelproto/records/ServerMessage.h"
#include "vorl/profiler/Profiler.h"

namespace {

// Two in-process ends: what one sends the other receives, at once.
class Pair {
public:
    class End : public net::MsgPipe {
    public:
        End(Pair& pair, int side) : pair(pair), side(side) {}
        std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override
        {
            return pair.sendable.whenSet(std::move(callback), queue);
        }
        bool send(const std::vector<uint8_t>& m) override
        {
            pair.inbox[1 - side].push_back(m);
            pair.recvable[1 - side].set(true);
            return true;
        }
        void sendEndOfStream() override {}
        std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override
        {
            return pair.recvable[side].whenSet(std::move(callback), queue);
        }
        bool recv(std::vector<uint8_t>& m) override
        {
            auto& in = pair.inbox[side];
            if (in.empty())
                return false;
            m = std::move(in.front());
            in.pop_front();
            pair.recvable[side].set(!in.empty());
            return true;
        }
        bool atEndOfStream() override { return false; }
        bool failed() override { return false; }

    private:
        Pair& pair;
        int side;
    };

    Pair() : a(*this, 0), b(*this, 1) { sendable.set(true); }
    void inject(int side, std::vector<uint8_t> m)
    {
        inbox[side].push_back(std::move(m));
        recvable[side].set(true);
    }

    std::deque<std::vector<uint8_t>> inbox[2];
    ky::Event sendable{false};
    ky::Event recvable[2];
    End a, b;
};

// Runs what the pipes post, on this thread.
class Queue : public ky::TaskQueue {
public:
    void enqueue(ky::Task task) override { tasks.push_back(std::move(task)); }
    void runAll()
    {
        while (!tasks.empty()) {
            ky::Task t = std::move(tasks.front());
            tasks.pop_front();
            t();
        }
    }

private:
    std::deque<ky::Task> tasks;
};

std::vector<std::vector<uint8_t>> split(const uint8_t* data, size_t size)
{
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at + 2 <= size && out.size() < 4096) {
        const size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
        at += 2;
        const size_t take = n < size - at ? n : size - at;
        out.emplace_back(data + at, data + at + take);
        at += take;
    }
    return out;
}

void loginResponses(const std::vector<std::vector<uint8_t>>& messages)
{
    for (const auto& m : messages) {
        std::string version, buildId;
        uint64_t replay = 0;
        try {
            client::ConnectionToServer::parseLoginResponse(m, version, buildId, replay);
        } catch (const std::exception&) {
        }
    }
}

void control(const std::vector<std::vector<uint8_t>>& messages)
{
    Pair pipes;
    netutil::TrelProtoPipe typed(pipes.a);
    for (const auto& m : messages)
        pipes.inject(0, m);
    for (size_t i = 0; i < messages.size(); ++i) {
        ServerMessage message;
        try {
            if (!typed.recv(message))
                continue;
            vorl::ProfileNode node;
            std::set<std::string> names;
            if (message.index() == ServerMessage::ServerStats || message.index() == ServerMessage::SimStats) {
                const auto& bytes = message.index() == ServerMessage::ServerStats
                                        ? std::get<ServerMessage::ServerStats>(message.value)
                                        : std::get<ServerMessage::SimStats>(message.value);
                client::ConnectionToServer::decodeProfile(bytes.data(), bytes.size(), node, names);
            } else if (message.index() == ServerMessage::Message) {
                ky::Json::parse(std::get<ServerMessage::Message>(message.value));
            }
        } catch (const std::exception&) {
        }
    }
}

void streams(const std::vector<std::vector<uint8_t>>& messages)
{
    if (messages.empty())
        return;
    Pair pipes;
    Queue queue;
    QVEntityHistoryFactory factory;
    net::PipeMux clientMux(pipes.a, queue);
    net::PipeMux serverMux(pipes.b, queue);
    std::unique_ptr<net::PipeMuxChannel> serverSim = serverMux.openChannel();
    client::HistoryViewerImpl viewer(clientMux.acceptChannel(serverSim->id()), clientMux, queue, factory);
    queue.runAll();
    viewer.applyTimeMessage(messages[0]);
    vorl::Profiler profiler;
    client::RecordingObjectFactory objects;
    client::QVObjectInfoFactory infos;
    client::ClientViewpointImpl viewpoint(viewer, profiler, objects, infos);
    client::HistoryViewpoint& stream = viewpoint.historyViewpoint();
    for (size_t i = 1; i < messages.size(); ++i) {
        const auto& record = messages[i];
        stream.applyRecord(record);
        // A displayed time from the record's last bytes: forward, backward,
        // jumps, anywhere in the sim's 32-bit range.
        int32_t units = 0;
        float step = 0;
        if (record.size() >= 4) {
            units = int32_t(uint32_t(record[record.size() - 4]) | uint32_t(record[record.size() - 3]) << 8 |
                            uint32_t(record[record.size() - 2]) << 16 | uint32_t(record[record.size() - 1]) << 24);
            step = float(int8_t(record[record.size() - 4])) / 10.0f;
        }
        const bool jump = !record.empty() && (record[0] & 0x80) != 0;
        viewpoint.update(1.0f / 60.0f, client::TimescopeTime::make(float(units) / 1000.0f, step, jump, 1000));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const auto messages = split(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0: loginResponses(messages); break;
    case 1: control(messages); break;
    default: streams(messages); break;
    }
    return 0;
}
