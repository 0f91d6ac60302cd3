// The "server" module on real V8 with real client connections: loopback test
// clients log in to a game server, and the module gets the server game's
// notices for them. Its host records what the module asks of the server.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "server/script/ConsoleModule.h"
#include "server/script/ScriptValues.h"
#include "server/script/ServerModule.h"
#include "server/script/ServerScriptEnv.h"
#include "server/testing/ScriptTestHost.h"
#include "server/tests/ConnectionFixture.h"

namespace {

using namespace servertest;

// What the module asked of the server, one line per call.
class RecordingServerHost : public ServerModule::Host {
public:
    // The pointer is borrowed from the connection fixture and set in SetUp.
    GameServer* gameServer() override { return server; }
    void exit() override { calls.push_back("exit"); }
    void setBeacon(const ky::Json& beacon) override { calls.push_back("setBeacon " + text(beacon)); }
    void setMaxClients(uint32_t n) override { calls.push_back("setMaxClients " + std::to_string(n)); }
    void setGameState(const std::string& state) override { calls.push_back("setGameState " + state); }
    void incrementTitleStatistic(const std::string& name, int32_t amount) override
    {
        calls.push_back("incrementTitleStatistic " + name + " " + std::to_string(amount));
    }
    void recordGameEvent(const std::string& name) override { calls.push_back("recordGameEvent " + name); }
    // The returned object carries the path, so a test can see that the script receives the host's
    // own answer.
    ky::Json readReplay(const std::string& path) override
    {
        calls.push_back("readReplay " + path);
        ky::Json info = ky::Json::makeObject();
        info.set("read", ky::Json(path));
        return info;
    }
    ky::Json loadSave(const std::string& path, float seconds) override
    {
        calls.push_back("loadSave " + path + " " + number(seconds));
        return ky::Json::makeObject();
    }
    void createSimFromReplay() override { calls.push_back("createSimFromReplay"); }
    void trimHistoryAndStartSim(float seconds) override { calls.push_back("trim " + number(seconds)); }
    // The flag is stored as well as recorded, because writeReplayEnabled must report the module's
    // latest setting for the replay test to follow the switch.
    void setWriteReplay(bool enabled) override
    {
        replays = enabled;
        calls.push_back(std::string("setWriteReplay ") + (enabled ? "true" : "false"));
    }
    bool writeReplayEnabled() override { return replays; }
    void setReplayConfig(const ky::Json& summary, const ky::Json& full) override
    {
        calls.push_back("setReplayConfig " + text(summary) + " " + text(full));
    }
    void setGameConfig(const ky::Json& config) override { calls.push_back("setGameConfig " + text(config)); }
    // Each reference is dereferenced for its login name, so list entries that are no clients must
    // have been dropped by the module before the call. The game type is written last, after the
    // six numbers, although it comes before them in the parameters.
    void markLadderGameComplete(const std::vector<ky::Ref<GameServer::Connection>>& winners,
                                const std::vector<ky::Ref<GameServer::Connection>>& losers,
                                const std::string& gameType, int32_t duration, int32_t elapsed, int32_t a, int32_t b,
                                int32_t c, int32_t d) override
    {
        std::string line = "markLadderGameComplete";
        for (auto& w : winners)
            line += " w:" + w->loginName();
        for (auto& l : losers)
            line += " l:" + l->loginName();
        for (int32_t n : {duration, elapsed, a, b, c, d})
            line += " " + std::to_string(n);
        calls.push_back(line + " " + gameType);
    }
    // lists() ends with a space, so the game type can follow directly.
    void markLadderGameAbandoned(bool penalty, const std::vector<std::string>& gone,
                                 const std::vector<std::string>& remaining, const std::string& gameType) override
    {
        calls.push_back("abandoned " + lists(penalty, gone, remaining) + gameType);
    }
    void markLadderPlayersDisconnected(bool penalty, const std::vector<std::string>& gone,
                                       const std::vector<std::string>& remaining, const std::string& gameType) override
    {
        calls.push_back("disconnected " + lists(penalty, gone, remaining) + gameType);
    }
    void writeReplay(const std::string& name, const std::string& type) override
    {
        calls.push_back("writeReplay " + name + "|" + type);
    }
    void mountContent(const std::vector<std::string>& names) override
    {
        std::string line = "mountContent";
        for (auto& n : names)
            line += " " + n;
        calls.push_back(line);
    }
    ky::Json getLadderMaps() override { return ky::Json(); }
    // Only these two paths exist; every other one, the empty path included, is reported as
    // missing.
    bool replayFileExists(const std::string& path) override { return path == "there" || path == "also there"; }

    static std::string text(const ky::Json& value)
    {
        std::ostringstream out;
        value.write(out);
        return out.str();
    }
    // NaN gets a fixed spelling because the library's text for it may carry a sign. Other values
    // have six decimals, so -1 is recorded as -1.000000.
    static std::string number(float f) { return std::isnan(f) ? "nan" : std::to_string(f); }
    // A comma follows each name and a space ends each list, so an empty list still leaves its
    // mark: true with x, 3 and y gives "penalty x,3, y, ".
    static std::string lists(bool penalty, const std::vector<std::string>& a, const std::vector<std::string>& b)
    {
        std::string s = penalty ? "penalty " : "no-penalty ";
        for (auto& x : a)
            s += x + ",";
        s += " ";
        for (auto& x : b)
            s += x + ",";
        return s + " ";
    }

    GameServer* server = nullptr;
    bool replays = true;
    std::vector<std::string> calls;
};

// The environment owns the module, while the module's host, the script host and the network are
// members that outlive it, because TearDown destroys the environment before any member goes.
class ServerModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the module is installed, so that the host can already name its game server if
        // it is asked during installation.
        serverHost.server = net.server.get();
        env = std::make_unique<ServerScriptEnv>(scripts);
        ASSERT_TRUE(env->installModule("console", std::make_unique<ConsoleModule>()));
        // installModule takes ownership and hands back the module it was given, so the cast is to
        // the type just created.
        module = static_cast<ServerModule*>(env->installModule("server", std::make_unique<ServerModule>(serverHost)));
        ASSERT_TRUE(module);
    }
    void TearDown() override
    {
        // The reset destroys the module, so the plain pointer is cleared with it.
        module = nullptr;
        env.reset();
    }

    // Runs source in one module context kept for the test, so that what one
    // call defines the next one sees; false when it threw (reported).
    bool run(const std::string& source, std::string* json = nullptr)
    {
        // The first call creates the state module from empty source. Later calls compile into its
        // context, which is why names stored on global last from one call to the next.
        if (!env->findModule("state")) {
            scripts.writeScript("state", "");
            if (!env->runScript("state"))
                return false;
        }
        ServerScriptEnv::Scope scope(*env);
        v8::Isolate* isolate = scope.isolate();
        v8::Local<v8::Context> context = env->findModule("state")->context.Get(isolate);
        v8::Context::Scope inContext(context);
        v8::TryCatch tryCatch(isolate);
        v8::Local<v8::String> code;
        v8::Local<v8::Script> script;
        v8::Local<v8::Value> result;
        // The chain stops at the first failing step, so text that does not compile and code that
        // throws both end in the report below. The TryCatch above covers all three steps.
        if (!makeScriptString(isolate, source, code) || !v8::Script::Compile(context, code).ToLocal(&script) ||
            !script->Run(context).ToLocal(&result)) {
            env->reportError(tryCatch);
            return false;
        }
        if (json)
            *json = scriptString(isolate, result);
        return true;
    }
    // The JSON text of the expression's value; "<failed>" when it threw.
    std::string eval(const std::string& expression)
    {
        // Takes an expression, not statements, since the text becomes an argument of
        // JSON.stringify; tests that need statements wrap them in a function called on the spot.
        // Undefined inside an array shows as null in the result.
        std::string json;
        return run("JSON.stringify(" + expression + ")", &json) ? json : "<failed>";
    }

    // A loopback client logs in; the module hears of it as the server game
    // would tell it. Returns the connection.
    ky::Ref<GameServer::Connection> login(const std::string& name, const std::string& data = "{}")
    {
        // Kept in login order, so clients[0] is the far end of the first connection.
        TestClient& client = net.client();
        clients.push_back(&client);
        EXPECT_TRUE(client.login(net.port, name, data));
        // The running count is passed so that a second login is not satisfied by the first
        // client's notice. A test that waits for a further "connected" notice must raise the same
        // counter.
        ky::Ref<GameServer::Connection> c = net.waitForNotice("connected", ++logins);
        EXPECT_TRUE(c);
        // Nothing links the game server's notices to the module here, so each test passes them on
        // by hand, and can also withhold one.
        module->clientConnected(c.get());
        return c;
    }

    ConnectionFixture net;
    ScriptTestHost scripts;
    RecordingServerHost serverHost;
    std::unique_ptr<ServerScriptEnv> env;
    ServerModule* module = nullptr;
    std::vector<TestClient*> clients;
        size_t logins = 0;
};

TEST_F(ServerModuleTest, AConnectionBecomesAClientAndItsReconnectKeepsTheElement)
{
    // The handler is installed before the login because the module calls it from inside
    // clientConnected. It sets onDisconnect on the client, so the later disconnect finds a
    // function that returns normally.
    ASSERT_TRUE(run(R"(
        global.seen = [];
        server.onConnect = function (client, reconnected) {
            seen.push([client.name, client.id, client.data, reconnected, this === client, client.connected]);
            if (!reconnected) global.first = client;
            else global.same = client === first;
            client.onDisconnect = function () { seen.push(['gone', this.connected]); };
        };)"));
    // The login data stays text, with the space after its colon; it is not parsed for the script.
    ky::Ref<GameServer::Connection> bob = login("bob", R"({"team": 1})");
    EXPECT_EQ(eval("seen"), R"([["bob","bob","{\"team\": 1}",false,true,true]])");
    EXPECT_EQ(eval("[server.clients.length, server.clients[0] === first, server.clients.indexOf(first)]"),
              "[1,true,0]");

    // The client goes; the handler returns normally, so the element stays.
    clients[0]->closeSocket();
    // The server must have noticed the closed socket before the module is told, or the client
    // would still count as connected in the handler.
    ASSERT_EQ(net.waitForNotice("disconnected").get(), bob.get());
    module->disconnect(bob.get());
    // The handler already saw connected as false, and the element remains in the array, ready for
    // a reconnect.
    EXPECT_EQ(eval("[seen[1], server.clients.length, first.connected]"), R"([["gone",false],1,false])");

    // The same player back: the game server reuses the connection, the
    // module its element, and "onConnect" hears (client, true).
    TestClient& back = net.client();
    ASSERT_TRUE(back.login(net.port, "bob", R"({"team": 2})"));
    ASSERT_EQ(net.waitForNotice("reconnected").get(), bob.get());
    module->clientConnected(bob.get());
    // Entry 2 is the reconnect, entry 1 being the "gone" line. The element keeps the data of its
    // first login: team 1, although the client came back with team 2.
    EXPECT_EQ(eval("[seen[2], same, server.clients.length]"), R"([["bob","bob","{\"team\": 1}",true,true,true],true,1])");
}

TEST_F(ServerModuleTest, RemovingAClientMovesTheLastOneIntoItsPlace)
{
    ky::Ref<GameServer::Connection> a = login("a"), b = login("b"), c = login("c");
    // The elements are held under their own names because their indexes change as clients are
    // removed.
    ASSERT_TRUE(run("global.a = server.clients[0]; global.b = server.clients[1]; global.c = server.clients[2];"));
    EXPECT_EQ(eval("server.clients.lastIndexOf(c)"), "2");
    eval("a.kill()");
    // The array was a, b, c. Removing index 0 puts the last element, c, there and leaves b at
    // index 1, so the order of logins is not kept and a script may not hold on to an index.
    EXPECT_EQ(eval("[server.clients.length, server.clients[0].name, server.clients[1].name]"), R"([2,"c","b"])");
    // Lookups must follow the move: c is found at its new index 0 and the removed a is not found.
    EXPECT_EQ(eval("[server.clients.indexOf(c), server.clients.indexOf(b), server.clients.indexOf(a)]"), "[0,1,-1]");
    EXPECT_FALSE(a->isConnected());
    // The removed element is no client any more: its functions do nothing.
    EXPECT_EQ(eval("[a.name, a.connected, a.kill()]"), "[null,null,null]");
    // Messages still find the moved client through the map.
    ASSERT_TRUE(run("global.got = []; c.onMessage = function (m) { got.push(m); };"));
    ky::Json message = ky::Json::makeObject();
    message.set("x", ky::Json(1.0));
    module->dispatchClientMessage(c.get(), message);
    module->dispatchClientMessage(a.get(), message);  // no element: dropped silently
    EXPECT_EQ(eval("got"), R"([{"x":1}])");
    // Now c is at index 0 and b is last, so b moves down. This fails if the first removal left a
    // stale index for c.
    eval("c.kill()");
    EXPECT_EQ(eval("[server.clients.length, server.clients[0].name]"), R"([1,"b"])");
}

// A handler that returns normally keeps the client for a reconnect. One that throws, is no
// function or is not set loses the client, and the last three log why.
TEST_F(ServerModuleTest, ADisconnectRemovesTheClientUnlessItsHandlerReturns)
{
    const struct {
        const char* handler;
        const char* logged;  // empty: nothing logged
        bool stays;
    } cases[] = {
        {"function () { global.called = true; }", "", true},
        {"function () { global.called = true; throw new Error('boom'); }", "Script error: ", false},
        {"42", "with a non-function in the on_disconnect handler (", false},
        {nullptr, "with nothing in the on_disconnect handler (", false},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Names the row by its number in any failure below; the number is raised only afterwards,
        // when the login name is built.
        SCOPED_TRACE(i);
        ky::Ref<GameServer::Connection> connection = login("player" + std::to_string(i++));
        ASSERT_TRUE(run(std::string("global.called = false; global.last = server.clients[server.clients.length - 1];") +
                        (c.handler ? std::string("last.onDisconnect = ") + c.handler + ";" : std::string())));
        // Counted beforehand so that the check below asks for exactly one new line from this row.
        const size_t before = c.logged[0] ? net.log.matching(c.logged).size() : 0;
        module->disconnect(connection.get());
        EXPECT_EQ(eval("server.clients.indexOf(last) >= 0"), c.stays ? "true" : "false");
        // The client's socket was never closed in this test, since the notice is given by hand. A
        // connection that is down here was therefore closed by the module as it removed the
        // client.
        EXPECT_EQ(connection->isConnected(), c.stays);
        if (c.logged[0]) {
            EXPECT_EQ(net.log.matching(c.logged).size(), before + 1);
        }
        // Only the rows whose handler begins with "function" can set the flag; 42 and the missing
        // handler have nothing to run.
        if (c.handler && c.handler[0] == 'f') {
            EXPECT_EQ(eval("called"), "true");
        }
        // The kept client is removed so that the next row starts with an empty array.
        if (c.stays)
            eval("last.kill()");
    }
    // A notice for a connection the module never saw is logged and closed.
    TestClient& stranger = net.client();
    // Logged in without the fixture's login(), so the module never gets clientConnected for this
    // connection.
    ASSERT_TRUE(stranger.login(net.port, "stranger"));
    ky::Ref<GameServer::Connection> unknown = net.waitForNotice("connected", ++logins);
    ASSERT_TRUE(unknown);
    module->disconnect(unknown.get());
    EXPECT_EQ(net.log.matching("Got a disconnect notification for an unknown connection (" + unknown->debugDesc() + ")")
                  .size(),
              1u);
    EXPECT_FALSE(unknown->isConnected());
}

TEST_F(ServerModuleTest, CloseRunsTheDisconnectHandlerAtOnceAndOnlyWhenConnected)
{
    ky::Ref<GameServer::Connection> carol = login("carol");
    // close() runs the handler before it returns, so its entry comes ahead of "after close". The
    // second close finds the client disconnected and adds only the script's own line.
    ASSERT_TRUE(run(R"(
        global.order = [];
        global.carol = server.clients[0];
        carol.onDisconnect = function () { order.push('onDisconnect ' + carol.connected); };
        carol.close(); order.push('after close');
        carol.close(); order.push('closed again');)"));
    EXPECT_EQ(eval("order"), R"(["onDisconnect false","after close","closed again"])");
    // The handler returned normally, so closing keeps the element, unlike kill().
    EXPECT_EQ(eval("server.clients.length"), "1");
    EXPECT_TRUE(clients[0]->waitForClose());
}

TEST_F(ServerModuleTest, TheClientArrayRefusesWritesToItsLengthAndElements)
{
    login("a");
    login("b");
    // Shrinking and growing are both refused, one log line each, and the length stays at the two
    // clients.
    EXPECT_EQ(eval("(function () { server.clients.length = 0; server.clients.length = 5; return server.clients.length; })()"),
              "2");
    EXPECT_EQ(eval("(function () { server.clients[0] = {name: 'x'}; return server.clients[0].name; })()"), R"("a")");
    // The array offers lookups but no push, so scripts have no method here that would add an
    // element behind the server's back.
    EXPECT_EQ(eval("[typeof server.clients.push, typeof server.clients.indexOf]"), R"(["undefined","function"])");
    EXPECT_EQ(net.log.matching("the length of \"clients\" is kept by the server; the write is refused").size(), 2u);
    EXPECT_GE(net.log.matching("element 0 of \"clients\" is kept by the server; the write is refused").size(), 1u);
    // The map is still in step: removing the first moves the second up.
    eval("server.clients[0].kill()");
    // If a refused write had changed the array, the surviving client's index and its place in the
    // array would now disagree.
    EXPECT_EQ(eval("[server.clients.length, server.clients[0].name, server.clients.indexOf(server.clients[0])]"),
              R"([1,"b",0])");
}

TEST_F(ServerModuleTest, VisionAndControlBitsTakeTenArmiesForATruthyValue)
{
    ky::Ref<GameServer::Connection> c = login("viewer");
    ASSERT_TRUE(run("global.v = server.clients[0];"));
    // Before a sim there is no vision to set.
    eval("v.giveFullVision()");
    // Without a sim the call leaves the bits empty and logs the reason; it does not throw.
    EXPECT_EQ(c->armyVisionBits().countSetBits(), 0);
    EXPECT_TRUE(net.log.contains("ConnectionImpl::setArmyVisionBits - No history_server and/or history_connection!"));
    SystemConfig system;
    system.system_name = "vision test";
    // From here on there is a sim, so the same calls now take effect.
    net.server->createSim(system, system);
    net.server->simSync();
    // An array sets the bit of each truthy element: [1, 0, 'x', null, true] gives 0, 2 and 4. It
    // is not limited to ten armies, as the 35-element row with bit 34 shows; only a plain truthy
    // value means the first ten, 0 to 9.
    const struct {
        const char* call;
        std::vector<int> bits;
    } cases[] = {
        {"v.setVisionBits(true)", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"v.setVisionBits(0)", {}},
        {"v.setVisionBits([1, 0, 'x', null, true])", {0, 2, 4}},
        {"v.setVisionBits([0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1])", {34}},
        {"v.giveFullVision()", {}},  // checked below: 0 to 98
    };
    for (const auto& k : cases) {
        eval(k.call);
        std::vector<int> got;
        const ky::BitVec bits = c->armyVisionBits();
        // Starting from -1 includes bit 0, and a negative result ends the walk.
        for (int32_t b = bits.nextSetBit(-1); b >= 0; b = bits.nextSetBit(b))
            got.push_back(b);
        if (std::string(k.call) == "v.giveFullVision()") {
            // Ninety-nine set bits with 98 as the highest leave no gap, so this proves the whole
            // range without listing it.
            EXPECT_EQ(bits.countSetBits(), 99);
            EXPECT_EQ(bits.lastSetBit(0), 98);
        } else {
            EXPECT_EQ(got, k.bits) << k.call;
        }
    }
    // Control bits are checked at the client's end of the connection. The two-element array
    // arrives as exactly two entries, not filled up to ten.
    eval("v.setControlBits([false, true])");
    ServerMessage control;
    ASSERT_TRUE(clients[0]->waitForMessage(
        [](const ServerMessage& m) {
            return m.index() == ServerMessage::ControlBits &&
                   std::get<ServerMessage::ControlBits>(m.value).data == std::vector<bool>{false, true};
        },
        &control));
}

TEST_F(ServerModuleTest, MessagesGoOutAsTextAndComeInAsValues)
{
    login("m");
    // Objects are sent as JSON text, strings as they are and 7 as its digits; null and the empty
    // string send nothing.
    ASSERT_TRUE(run(R"(
        global.m = server.clients[0];
        global.got = [];
        m.onMessage = function (msg) { got.push([msg, this === m]); };
        m.message({a: [1, 'two']}); m.message(null); m.message(''); m.message(7); m.message('end');)"));
    std::vector<std::string> texts;
    // The predicate gathers texts while it looks and is satisfied by "end", the last one sent.
    // Whatever null or '' had sent would have arrived before it and shown up in the comparison.
    ASSERT_TRUE(clients[0]->waitForMessage([&](const ServerMessage& msg) {
        if (msg.index() == ServerMessage::Message)
            texts.push_back(std::get<ServerMessage::Message>(msg.value));
        return !texts.empty() && texts.back() == "end";
    }));
    EXPECT_EQ(texts, (std::vector<std::string>{R"({"a":[1,"two"]})", "7", "end"}));
    // The client's own text, as the server game hands it on.
    ClientCommand text;
    text.set(ClientCommand::Message, std::string(R"({"message_type": "done"})"));
    ASSERT_TRUE(clients[0]->send(text));
    ky::Ref<GameServer::Connection> from = net.waitForNotice("message");
    ASSERT_TRUE(from);
    // The server delivers text, and the parsing done here stands in for the server game. The wait
    // above returned for this message, so its text is in the last notice.
    module->dispatchClientMessage(from.get(), ky::Json::parse(net.driver.notices.back().text));
    // The script gets the parsed object, and the handler's receiver is the client's own element.
    EXPECT_EQ(eval("got"), R"([[{"message_type":"done"},true]])");
}

TEST_F(ServerModuleTest, ModuleFunctionsConvertTheirArgumentsForTheHost)
{
    // Numbers are cut to whole ones: 7.9 to 7 and 2.7 to 2. Negative seconds become -1, so -5 and
    // -0.5 both do, while NaN passes through. The ladder calls with two empty lists,
    // mountContent(5) and setGameState() never reach the host.
    ASSERT_TRUE(run(R"(
        server.maxClients = 7.9; server.maxClients = 'ten';
        server.beacon = {name: 'game'}; global.kept = server.beacon;
        server.beacon = [1, 2];
        server.setGameState('lobby');
        server.incrementTitleStatistic('wins', 2.7);
        server.loadSave('a', -5); server.loadSave('b', NaN); server.loadSave('c', 12.5);
        server.trimHistoryAndStartSim(-0.5);
        server.markLadderGameComplete([], [], 'ranked', 1, 2, 3, 4, 5);
        server.markLadderGameAbandoned(true, ['x', 3], ['y'], 'ranked');
        server.markLadderPlayersDisconnected('yes', [], [], 'ranked');
        server.mountContent('expansion'); server.mountContent(['a', 3, 'b']); server.mountContent(5);
        server.setReplayConfig('{"s": 1}', 'not json');
        server.setGameState();)"));
    // The text 'ten' left the limit at 7. The beacon read before the second assignment keeps its
    // object, while the array, not accepted as a beacon, leaves none.
    EXPECT_EQ(eval("[server.maxClients, kept, server.beacon]"), R"([7,{"name":"game"},null])");
    // The list is compared whole, so a call that should have been ignored would show as an extra
    // entry. Note the 3 among the names: the ladder list turns it into text, while mountContent
    // skips it.
    const std::vector<std::string> want = {
        "setMaxClients 7",
        R"(setBeacon {"name":"game"})",
        "setBeacon null",
        "setGameState lobby",
        "incrementTitleStatistic wins 2",
        "loadSave a -1.000000",
        "loadSave b nan",
        "loadSave c 12.500000",
        "trim -1.000000",
        "abandoned penalty x,3, y, ranked",
        "mountContent expansion",
        "mountContent a b",
        R"(setReplayConfig {"s":1} null)",
    };
    EXPECT_EQ(serverHost.calls, want);
    EXPECT_EQ(net.log.matching("Setting game state to: lobby").size(), 1u);
    EXPECT_EQ(net.log.matching("Script requested trimHistoryAndStartSim -1").size(), 1u);
    EXPECT_EQ(net.log.matching("ServerModule::js_setGameState error: Not enough parameters").size(), 1u);

    // Paths: the host says which files a script may see.
    EXPECT_EQ(eval("[server.checkReplayReady('there', ''), server.checkReplayReady('there', 'also there'), "
                   "server.checkReplayReady('there', 'elsewhere'), server.checkReplayReady('there')]"),
              "[true,true,false,null]");
    EXPECT_EQ(eval("server.readReplay('r.qvr.gz')"), R"({"read":"r.qvr.gz"})");
}

TEST_F(ServerModuleTest, WriteReplayLeavesWritingSwitchedOff)
{
    eval("server.writeReplay()");
    eval("server.writeReplay()");  // switched off by the first
    eval("server.disableWriteReplay()");
    eval("server.writeReplay('final', 'ranked')");
    eval("server.writeReplay('final', 3)");
    // The first call switches writing on, writes with empty names and switches it off, so the
    // second finds it off and does nothing. Naming a file and a type writes even while it is off
    // and again ends with it off; a type that is no string does nothing.
    const std::vector<std::string> want = {"setWriteReplay true", "writeReplay |", "setWriteReplay false",
                                           "setWriteReplay false",
                                           "setWriteReplay true", "writeReplay final|ranked", "setWriteReplay false"};
    EXPECT_EQ(serverHost.calls, want);
}

TEST_F(ServerModuleTest, LadderResultsNameTheClientsConnectionsAndTheCallbackHearsTheOutcome)
{
    login("w1");
    login("l1");
    // The entries {} and 5 are no clients and are left out of the winners without failing the
    // call.
    ASSERT_TRUE(run(R"(
        server.markLadderGameComplete([server.clients[0], {}, 5], [server.clients[1]], 'ranked', 600, 610, 1, 2, 3, 4);
        global.outcomes = [];
        server.onLadderGameMarkedComplete = function (ok) { outcomes.push([ok, typeof this, this === global]); };)"));
    ASSERT_EQ(serverHost.calls.size(), 1u);
    EXPECT_EQ(serverHost.calls[0], "markLadderGameComplete w:w1 l:l1 600 610 1 2 3 4 ranked");
    // The outcome comes back as a separate notice, given here by hand after the handler was set.
    module->notifyLadderGameMarkedComplete(false);
    // The receiver is the main context's global object, not this module's.
    EXPECT_EQ(eval("outcomes"), R"([[false,"object",false]])");
}

TEST_F(ServerModuleTest, TheGameConfigurationsAndModsComeFromTheGameServer)
{
    net.server->setGame(ky::Json::parse(R"({"mode": "ffa"})"));
    // Only the game's configuration was set, so the two replay configurations are null.
    EXPECT_EQ(eval("[server.getGameConfig(), server.getReplayConfigSummary(), server.getFullReplayConfig()]"),
              R"([{"mode":"ffa"},null,null])");
    const std::string mods = eval("server.getMods()");
    EXPECT_NE(mods.find("\"auth_token\":\""), std::string::npos) << mods;
    EXPECT_EQ(mods.find("mounted_mods"), std::string::npos) << mods;
    const std::string before = eval("server.getMods().auth_token");
    // The token is not known in advance, so the test asks only that it differs from the one read
    // before.
    eval("server.resetModUpdateAuthToken()");
    EXPECT_NE(eval("server.getMods().auth_token"), before);
    EXPECT_EQ(eval("typeof server.time"), R"("number")");
}

// An array's own length decides and n is ignored: [0, 1, 0, 'a'] with n = 2 sets bits 1 and 3. Any
// other truthy value sets 0 to n - 1, so 1 with n = 3 gives three bits, the last being 2. An empty
// array is truthy in script but sets nothing.
TEST(ArmyBitsFromScript, ArraysSetTheirTruthyElementsAndOtherValuesTheFirstN)
{
    ScriptTestHost host;
    ServerScriptEnv env(host);
    ServerScriptEnv::Scope scope(env);
    v8::Isolate* isolate = scope.isolate();
    // The last field is -1 where no bit is set. With the count it also proves the full rows have
    // no gaps: 70 bits ending at 69 must be 0 to 69.
    const struct {
        const char* source;
        int32_t n;
        int64_t count;
        int32_t last;
    } cases[] = {
        {"true", 10, 10, 9},  {"1", 3, 3, 2},        {"false", 10, 0, -1}, {"undefined", 10, 0, -1},
        {"[]", 10, 0, -1},    {"[0, 1, 0, 'a']", 2, 2, 3},  // beyond n
        {"new Array(70).fill(1)", 2, 70, 69},
        {"new Array(5000).fill(1)", 2, kMaxScriptArmyBits, kMaxScriptArmyBits - 1},  // bounded
    };
    for (const auto& c : cases) {
        // These sources are fixed and must compile and run; ToLocalChecked ends the process if one
        // does not.
        v8::Local<v8::String> code = v8::String::NewFromUtf8(isolate, c.source).ToLocalChecked();
        v8::Local<v8::Value> value =
            v8::Script::Compile(scope.context(), code).ToLocalChecked()->Run(scope.context()).ToLocalChecked();
        const ky::BitVec bits = armyBitsFromScript(isolate, value, c.n);
        EXPECT_EQ(bits.countSetBits(), c.count) << c.source;
        EXPECT_EQ(bits.lastSetBit(0), c.last) << c.source;
    }
}

}  // namespace
