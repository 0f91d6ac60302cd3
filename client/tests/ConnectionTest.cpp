// The server connection over real loopback sockets: attempts, time-outs and
// the login's outcomes against listeners of the test's own, and the control
// channel against a server end the test plays with the engine's pipes
// (what the real server sends is the game tests' business).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ClientLogCapture.h"
#include "client/net/ConnectionToServer.h"
#include "client/viewpoint/HistoryViewer.h"
#include "ky/Json.h"
#include "ky/WaitMinder.h"
#include "ky/WhenHandle.h"
#include "net/MsgPipeBuffer.h"
#include "net/PipeMux.h"
#include "net/Socket.h"
#include "net/SocketFactory.h"
#include "net/SocketMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "net/tests/PipePair.h"
#include "trelproto/codec/Writer.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/ProfileStats.h"
#include "trelproto/records/ServerMessage.h"

namespace {

using client::ConnectionState;
using client::ConnectionToServer;
using Bytes = std::vector<uint8_t>;
constexpr uint32_t kLoopback = 0x7f000001;

// Every report, by name, in order.
struct Reports : client::ConnectionToServerCallbacks {
    std::vector<std::string> names;
    std::string version, buildId;
    // Neither 0 nor 2, the values the login cases expect, so a report that failed to deliver the
    // number would show.
    uint64_t replayVersion = 99;
    std::vector<ky::Json> messages;
    BitsMessage vision;
    SystemConfig config;
    void connection_ConnectionFailed() override { names.push_back("failed"); }
    void connection_LoginAccepted(const std::string& v, const std::string& b, uint64_t r) override
    {
        names.push_back("accepted");
        version = v;
        buildId = b;
        replayVersion = r;
    }
    void connection_LoginRejected() override { names.push_back("rejected"); }
    void connection_Message(const ky::Json& m) override
    {
        names.push_back("message");
        messages.push_back(m);
    }
    void connection_Stats() override { names.push_back("stats"); }
    void connection_VisionBits(const BitsMessage& b) override
    {
        names.push_back("vision");
        vision = b;
    }
    // Only the name is kept here and in the next report; no test looks at their contents.
    void connection_ControlBits(const BitsMessage&) override { names.push_back("control"); }
    void connection_ModFileData(const ModFileData&) override { names.push_back("mods"); }
    void connection_GameConfig(const SystemConfig& c) override
    {
        names.push_back("config");
        config = c;
    }
    void connection_SimCreated() override { names.push_back("sim created"); }
    void connection_SimTerminated() override { names.push_back("sim terminated"); }
    void connection_Disconnected() override { names.push_back("disconnected"); }
};

// A port nobody listens on: the kernel's choice, closed again.
uint16_t closedPort(net::SocketFactory& sockets)
{
    // Binding to port 0 lets the kernel pick a free port, and it has to be read back before the
    // close. No listen() is called, so a connect to it is refused.
    ky::Ref<net::Socket> s = sockets.createSocket(net::Protocol::TCP);
    s->bind(kLoopback, 0);
    uint32_t address = 0;
    uint16_t port = 0;
    s->localAddress(address, port);
    s->close();
    return port;
}

// The test's end of a game server: a listener, the accepted socket's framed
// pipe, and once asked the multiplexer with the client's control channel.
class ServerEnd {
public:
    // The port is the kernel's choice, read into `port` for the client to connect to. The listener
    // does not block, because the test's one thread also steps the client: accept() has to come
    // back empty-handed when nobody is waiting. `backlog` is a parameter so that a test can ask
    // for a queue that fills up.
    ServerEnd(net::SocketFactory& sockets, ky::AlarmClock& clock, ky::TaskQueue& queue, int backlog = 8)
        : clock(clock), queue(queue)
    {
        listener = sockets.createSocket(net::Protocol::TCP);
        listener->setBlocking(false);
        listener->bind(kLoopback, 0);
        uint32_t address = 0;
        listener->localAddress(address, port);
        listener->listen(backlog);
    }
    ~ServerEnd()
    {
        // From the top layer down, since each one was built on a reference to the one below; the
        // socket is closed once nothing uses it. Layers never opened are null and their reset does
        // nothing.
        typed.reset();
        buffer.reset();
        control.reset();
        mux.reset();
        pipe.reset();
        if (peer)
            peer->close();
        listener->close();
    }
    bool accept()
    {
        // Can be polled: once there is a peer it answers true without touching the listener, so a
        // ServerEnd serves one connection for its whole life, even after hangUp().
        if (peer)
            return true;
        uint32_t a = 0;
        uint16_t p = 0;
        peer = listener->accept(a, p);
        if (!peer)
            return false;
        peer->setBlocking(false);
        pipe = std::make_unique<net::SocketMsgPipe>(peer, clock, queue);
        return true;
    }
    // The login, once it arrived.
    bool login(Bytes& out) { return accept() && pipe->recv(out); }
    // Sends bytes straight on the framed pipe, below the multiplexer, which is how the login
    // response travels. The answer is that of send(); the flush pushes the message out without
    // waiting for another step.
    bool sendRaw(const Bytes& m)
    {
        const bool sent = pipe->send(m);
        pipe->flush();
        return sent;
    }
    // Call it after the login exchange: from here on the pipe carries the multiplexer's traffic,
    // so sendRaw() no longer fits. Channel 0 is the control channel, and each layer wraps the one
    // made just before it.
    void openControl()
    {
        mux = std::make_unique<net::PipeMux>(*pipe, queue);
        control = mux->acceptChannel(0);
        buffer = std::make_unique<netutil::MsgPipeBuffer>(*control, queue);
        typed = std::make_unique<netutil::TrelProtoPipe>(*buffer);
    }
    // Needs openControl() first. A failed ASSERT returns from this helper only, so the calling
    // test runs on with the failure recorded.
    void send(const ServerMessage& m)
    {
        ASSERT_TRUE(typed->send(m));
        pipe->flush();
    }
    // The text is not checked, so a test can also send something that is not JSON.
    void sendText(const std::string& text)
    {
        ServerMessage m;
        m.value.emplace<ServerMessage::Message>(text);
        send(m);
    }
    // Same order as the destructor, but in the middle of a test, so that the client sees the link
    // close. It needs an accepted peer.
    void hangUp()
    {
        typed.reset();
        buffer.reset();
        control.reset();
        mux.reset();
        pipe.reset();
        peer->close();
    }

    uint16_t port = 0;
    ky::Ref<net::Socket> listener;
    ky::Ref<net::Socket> peer;
    // Null until accept(), and the four layers after it are null until openControl(). They are
    // declared from the bottom layer up, so each comes after what it refers to.
    std::unique_ptr<net::SocketMsgPipe> pipe;
    std::unique_ptr<net::PipeMux> mux;
    std::unique_ptr<net::PipeMuxChannel> control;
    std::unique_ptr<netutil::MsgPipeBuffer> buffer;
    std::unique_ptr<netutil::TrelProtoPipe> typed;

private:
    ky::AlarmClock& clock;
    ky::TaskQueue& queue;
};

class ConnectionTest : public ::testing::Test {
protected:
    // The login carries one "anna", then the ticket, then the JSON. The connection is given the
    // fixture's own sockets, clock, queue and reports, so it must be destroyed before the fixture
    // is.
    std::unique_ptr<ConnectionToServer> connect(uint16_t port, const std::string& host = "127.0.0.1")
    {
        return std::make_unique<ConnectionToServer>(*sockets, *clock, host, port, "anna", "anna", "ticket-1",
                                                    R"({"with_content":[]})", reports, queue);
    }
    // Steps of `dt` seconds, with the reactor's and the pipes' callbacks
    // between them, until `done` (a guard of a minute against a hang).
    bool stepUntil(ConnectionToServer& c, float dt, const std::function<bool()>& done,
                   const std::function<void()>& server = {})
    {
        // The guard runs on real time while `dt` is only what the client is told has passed, so
        // many seconds of time-outs can be stepped through quickly. `done` is asked before each
        // step: if it already holds, nothing is stepped.
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Socket events first, then the callbacks they queued, then the test's server, then
            // the client, so that update() sees everything that arrived before this step.
            sockets->sync();
            queue.runAll();
            if (server)
                server();
            c.update(dt);
        }
        return true;
    }
    static bool is(ConnectionToServer& c, ConnectionState s) { return c.getState() == s; }

    ClientLogCapture log;
    std::unique_ptr<net::SocketFactory> sockets = net::createSocketFactory();
    std::unique_ptr<ky::WaitMinder> clock = ky::WaitMinder::create();
    nettest::ManualQueue queue;
    Reports reports;
};

TEST_F(ConnectionTest, ARefusedServerIsTriedThreeTimesHalfASecondApart)
{
    const uint16_t port = closedPort(*sockets);
    auto c = connect(port);
    int steps = 0;
    // The comma expression counts the checks and then answers the state. The check comes before
    // each update, so `steps` ends one higher than the number of updates.
    ASSERT_TRUE(stepUntil(*c, 0.1f, [&] { return ++steps, is(*c, ConnectionState::Failed); }));
    const std::string target = "127.0.0.1:" + std::to_string(port);
    // Each attempt logs its own line and giving up logs one more, while the callback is told only
    // once, at the end. Three attempts have two delays between them, 1.0 s in all, which is ten
    // steps of 0.1 s.
    EXPECT_EQ(log.count("Connect to " + target + " failed: Refused"), 3u) << ::testing::PrintToString(log.all());
    EXPECT_EQ(log.count("Could not connect to server at " + target + ": Refused"), 1u);
    EXPECT_EQ(reports.names, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(c->getAttempts(), 3);
    EXPECT_GE(steps, 10) << "two delays of 0.5 s in steps of 0.1 s";
    // Failed is final.
    c->update(1.0f);
    EXPECT_EQ(reports.names.size(), 1u);
}

// The top-level name "invalid" is reserved never to resolve, so the outcome does not depend on the
// network. One update is enough: unlike a refused connect, a failed lookup is not tried again.
TEST_F(ConnectionTest, AnUnresolvableHostFailsAtOnce)
{
    auto c = connect(20545, "no-such-host.invalid");
    c->update(0.1f);
    EXPECT_TRUE(is(*c, ConnectionState::Failed));
    EXPECT_EQ(log.count("Could not resolve server hostname \"no-such-host.invalid\""), 1u)
        << ::testing::PrintToString(log.all());
    EXPECT_EQ(reports.names, (std::vector<std::string>{"failed"}));
}

TEST_F(ConnectionTest, ASilentListenerTimesOutEachAttemptAfterFiveSeconds)
{
    // A listener whose accept queue is full drops every further SYN: the
    // connect never completes.
    ServerEnd server(*sockets, *clock, queue, 0);
    // Nobody calls accept() in this test, so the fillers stay in the queue. Linux still holds one
    // connection at a backlog of 0, hence more than one filler; they do not block, as those left
    // out would otherwise hang the test.
    std::vector<ky::Ref<net::Socket>> fillers;
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(sockets->createSocket(net::Protocol::TCP));
        fillers.back()->setBlocking(false);
        fillers.back()->connect(kLoopback, server.port);
    }
    auto c = connect(server.port);
    float stepped = 0;
    // The server hook runs once per step, just before the update, so it adds up the time given to
    // the client. Fifteen seconds are at least 30 steps of 0.5 s.
    ASSERT_TRUE(stepUntil(*c, 0.5f, [&] { return is(*c, ConnectionState::Failed); }, [&] { stepped += 0.5f; }));
    const std::string target = "127.0.0.1:" + std::to_string(server.port);
    // A time-out is logged as "Failed", where a closed port gives "Refused".
    EXPECT_EQ(log.count("Connect to " + target + " failed: Failed"), 3u) << ::testing::PrintToString(log.all());
    EXPECT_EQ(log.count("Could not connect to server at " + target + ": Failed"), 1u);
    EXPECT_EQ(reports.names, (std::vector<std::string>{"failed"}));
    EXPECT_GE(stepped, 15.0f) << "three attempts of 5 s";
    for (auto& f : fillers)
        f->close();
}

TEST_F(ConnectionTest, ALinkClosedInsteadOfAnsweredIsARejectedLogin)
{
    ServerEnd server(*sockets, *clock, queue);
    auto c = connect(server.port);
    Bytes login;
    ASSERT_TRUE(stepUntil(*c, 0.1f, [&] { return server.login(login); }));
    // Three strings: the display name, the ticket, the player data.
    Bytes expected;
    for (const std::string s : {"anna", "ticket-1", R"({"with_content":[]})"}) {
        // Each string is its length and then its bytes: "anna" becomes 4, a, n, n, a. All three
        // are shorter than 128 bytes, so each length takes a single byte.
        trelproto::writeVarUInt32(expected, uint32_t(s.size()));
        expected.insert(expected.end(), s.begin(), s.end());
    }
    EXPECT_EQ(login, expected);
    // The hang-up comes after the login has been read and before any response. The state ends as
    // Failed, just as when no connection was made, but the report is "rejected" and "failed" is
    // not reported.
    server.hangUp();
    ASSERT_TRUE(stepUntil(*c, 0.1f, [&] { return is(*c, ConnectionState::Failed); }));
    EXPECT_EQ(reports.names, (std::vector<std::string>{"rejected"}));
}

TEST_F(ConnectionTest, LoginResponsesAreReadAsFarAsTheyGo)
{
    // Length 3 and "1.0" are the version; the full response goes on with length 2 and "b7" for the
    // build id, and a last 2 for the replay version.
    Bytes versionOnly{3, '1', '.', '0'};
    Bytes full{3, '1', '.', '0', 2, 'b', '7', 2};
    const struct {
        const char* what;
        Bytes response;
        std::string version, buildId;
        uint64_t replayVersion;
        // Whether a parsing problem is logged. The login is accepted either way: an empty response
        // counts as complete, one that stops after the version as a problem, and the fields not
        // reached are reported empty or 0.
        bool problem;
    } cases[] = {
        {"empty", {}, "", "", 0, false},
        {"a version alone", versionOnly, "1.0", "", 0, true},
        {"all three", full, "1.0", "b7", 2, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A capture for this case alone; the fixture's log would still hold the lines of the cases
        // before.
        ClientLogCapture lines;
        // Assigned in place, so the reference handed to the next connection stays good, and
        // replayVersion is back at 99.
        reports = Reports{};
        ServerEnd server(*sockets, *clock, queue);
        auto c = connect(server.port);
        Bytes login;
        ASSERT_TRUE(stepUntil(*c, 0.1f, [&] { return server.login(login); }));
        ASSERT_TRUE(server.sendRaw(k.response));
        ASSERT_TRUE(stepUntil(*c, 0.1f, [&] { return c->isConnected(); }));
        EXPECT_EQ(reports.names, (std::vector<std::string>{"accepted"}));
        EXPECT_EQ(reports.version, k.version);
        EXPECT_EQ(reports.buildId, k.buildId);
        EXPECT_EQ(reports.replayVersion, k.replayVersion);
        EXPECT_EQ(lines.contains("problem parsing login response: "), k.problem);
        if (!k.problem && !k.response.empty()) {
            EXPECT_TRUE(lines.contains("Server version is 1.0"));
            EXPECT_TRUE(lines.contains("Server replay version is 2"));
        }
    }
}

class ControlChannelTest : public ConnectionTest {
protected:
    // Brings the client through a complete login and opens the control channel. The names are
    // cleared at the end, so "accepted" does not count in the tests. If an ASSERT fails here,
    // gtest skips the test body.
    void SetUp() override
    {
        server = std::make_unique<ServerEnd>(*sockets, *clock, queue);
        c = connect(server->port);
        Bytes login;
        ASSERT_TRUE(stepUntil(*c, 0.1f, [&] { return server->login(login); }));
        ASSERT_TRUE(server->sendRaw({3, '1', '.', '0', 2, 'b', '7', 2}));
        ASSERT_TRUE(stepUntil(*c, 0.1f, [&] { return c->isConnected(); }));
        server->openControl();
        reports.names.clear();
    }
    void TearDown() override
    {
        // The client goes first, while its server end still exists, and both go before the base
        // fixture's sockets, clock and queue that they use.
        c.reset();
        server.reset();
    }
    // Steps until the reports hold `n` more entries.
    void reportsGrowBy(size_t n)
    {
        // The target is taken from the list as it stands at the call. It waits for at least `n`
        // more, so tests look at the names afterwards to see which ones came.
        const size_t want = reports.names.size() + n;
        ASSERT_TRUE(stepUntil(*c, 0.02f, [&] { return reports.names.size() >= want; }))
            << ::testing::PrintToString(reports.names);
    }
    // The payload is raw bytes, so a test can send one that does not parse; `sim` chooses which of
    // the two profiles it is for.
    static ServerMessage stats(bool sim, const Bytes& payload)
    {
        ServerMessage m;
        if (sim)
            m.value.emplace<ServerMessage::SimStats>(payload);
        else
            m.value.emplace<ServerMessage::ServerStats>(payload);
        return m;
    }

    std::unique_ptr<ServerEnd> server;
    std::unique_ptr<ConnectionToServer> c;
};

TEST_F(ControlChannelTest, ServerMessagesReachTheirReportsAndBadOnesAreDropped)
{
    // The bad text goes first. When the good one is reported and is the only entry, the bad one
    // must have been passed over, with no need to wait for something not to happen.
    server->sendText("not JSON at all");
    server->sendText(R"({"message_type":"game_state","payload":{"state":"playing"}})");
    reportsGrowBy(1);
    EXPECT_EQ(reports.names, (std::vector<std::string>{"message"}));
    EXPECT_EQ(reports.messages.back().get("message_type").toString(), "game_state");
    EXPECT_TRUE(log.contains("Error decoding message from server: "));

    ServerMessage vision;
    vision.value.emplace<ServerMessage::VisionBits>(BitsMessage{{true, false, true}});
    server->send(vision);
    reportsGrowBy(1);
    EXPECT_EQ(reports.vision.data, (std::vector<bool>{true, false, true}));

    // A stats payload too short for its scale is logged and dropped; the
    // next message still arrives.
    server->send(stats(false, {1, 2}));
    server->sendText(R"({"message_type":"after"})");
    reportsGrowBy(1);
    EXPECT_EQ(reports.names.back(), "message");
    EXPECT_TRUE(log.contains("error decoding message: the message ends early"));
}

TEST_F(ControlChannelTest, StatsPayloadsBecomeTheProfilesUpToTheirCaps)
{
    trelproto::ProfileStats p;
    p.scale = 0.5f;
    p.root.time = 2000000000;  // 2 s
    p.root.counters["units"] = 12;
    p.root.children["tick"].time = 1000000000;
    Bytes good;
    trelproto::writeProfileStats(good, p);
    server->send(stats(true, good));
    reportsGrowBy(1);
    EXPECT_EQ(reports.names.back(), "stats");
    EXPECT_EQ(c->getSimProfileScale(), 0.5f);
    const vorl::ProfileNode& node = c->getSimProfile();
    ASSERT_EQ(node.counters.size(), 1u);
    // The counter keys are C strings, so the text is compared and not the pointer.
    EXPECT_STREQ(node.counters.begin()->first, "units");
    EXPECT_EQ(node.counters.begin()->second, 12);
    ASSERT_EQ(node.children.size(), 1u);
    // Compares the proportion, 1 s to 2 s, so the check holds whatever unit the node keeps its
    // times in.
    EXPECT_EQ(node.children.begin()->second.time * 2, node.time);

    // Nested deeper than the cap: refused, the profile left empty.
    trelproto::ProfileStats deep;
    trelproto::ProfileStatsNode* at = &deep.root;
    // The `<=` makes one level more than the cap: with 32, the loop nests 33 nodes below the root.
    for (int i = 0; i <= ConnectionToServer::kMaxProfileDepth; ++i)
        at = &at->children["level"];
    Bytes tooDeep;
    trelproto::writeProfileStats(tooDeep, deep);
    server->send(stats(true, tooDeep));
    server->sendText(R"({"message_type":"after"})");
    reportsGrowBy(1);
    EXPECT_TRUE(log.contains("nested deeper than 32 levels"));
    // The good payload had put "tick" here, so an empty list shows that the refused one also
    // cleared the old profile.
    EXPECT_TRUE(c->getSimProfile().children.empty());

    // More entries than the cap.
    trelproto::ProfileStats wide;
    // Again one over the cap: 8193 counters, from c0 to c8192, in a tree that is not deep at all.
    for (uint32_t i = 0; i <= ConnectionToServer::kMaxProfileEntries; ++i)
        wide.root.counters["c" + std::to_string(i)] = i;
    Bytes tooWide;
    trelproto::writeProfileStats(tooWide, wide);
    server->send(stats(false, tooWide));
    server->sendText(R"({"message_type":"after"})");
    reportsGrowBy(1);
    EXPECT_TRUE(log.contains("more than 8192 nodes and counters"));
    EXPECT_TRUE(c->getServerProfile().counters.empty());
}

TEST_F(ControlChannelTest, ASimIsAnnouncedOnItsChannelAndEndsWithItsMessageOrTheLink)
{
    // The server opens the channel before announcing it, because the message has to carry its id.
    std::unique_ptr<net::PipeMuxChannel> sim = server->mux->openChannel();
    ServerMessage created;
    SimCreatedMessage body;
    body.channel = sim->id();
    body.game_config.system_name = "Test System";
    created.value.emplace<ServerMessage::SimCreated>(body);
    server->send(created);
    // The one message makes two reports, the configuration before the sim, so the config is
    // already in place when "sim created" arrives.
    reportsGrowBy(2);
    EXPECT_EQ(reports.names, (std::vector<std::string>{"config", "sim created"}));
    EXPECT_EQ(reports.config.system_name, "Test System");
    ASSERT_NE(c->historyViewer(), nullptr);

    ServerMessage ended;
    ended.value.emplace<ServerMessage::SimTerminated>(ChannelMessage{body.channel});
    server->send(ended);
    reportsGrowBy(1);
    EXPECT_EQ(reports.names.back(), "sim terminated");
    EXPECT_EQ(c->historyViewer(), nullptr);

    // The control channel ends: disconnected, and nothing can be sent.
    sim.reset();
    server->hangUp();
    reportsGrowBy(1);
    EXPECT_EQ(reports.names.back(), "disconnected");
    // The state is the same Failed as for a connection that never came about; only the report
    // tells the two apart.
    EXPECT_TRUE(is(*c, ConnectionState::Failed));
    ClientCommand command;
    command.set(ClientCommand::Message, std::string("late"));
    EXPECT_FALSE(c->sendCommand(command));
}

TEST_F(ControlChannelTest, TextsForTheGameScriptsAreMessageCommands)
{
    c->sendMessage(ky::Json::parse(R"({"message_type":"done","payload":{"verified":true}})"));
    ClientCommand received;
    // recv() is the condition itself: it is tried before every step and fills `received` once a
    // whole command has arrived.
    ASSERT_TRUE(stepUntil(*c, 0.02f, [&] { return server->typed->recv(received); }));
    ASSERT_EQ(received.index(), uint32_t(ClientCommand::Message));
    // Compares text, so the JSON has to be written with its keys in the order they were parsed and
    // without spaces.
    EXPECT_EQ(std::get<ClientCommand::Message>(received.value),
              R"({"message_type":"done","payload":{"verified":true}})");
}

TEST_F(ConnectionTest, DeletingAConnectionInAnyStateReportsNothing)
{
    ServerEnd server(*sockets, *clock, queue);
    // Each round deletes the connection one update later than the last, from never updated to
    // updated five times. The server accepts none of them: the six fit in its queue of 8, and with
    // no login answered there is nothing to report.
    for (int steps = 0; steps < 6; ++steps) {
        auto c = connect(server.port);
        for (int i = 0; i < steps; ++i) {
            sockets->sync();
            queue.runAll();
            c->update(0.1f);
        }
        c.reset();
        sockets->sync();
        queue.runAll();  // callbacks queued for it find it gone
    }
    EXPECT_TRUE(reports.names.empty()) << ::testing::PrintToString(reports.names);
}

}  // namespace
