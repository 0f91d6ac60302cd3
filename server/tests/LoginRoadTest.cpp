// The login road over real loopback TCP: the handshake's bytes, the address
// names, refused and malformed logins, the take-over of a disconnected
// player's connection, the time-outs on the fake clock, and the online
// service's ticket redemption.
#include <gtest/gtest.h>

#include <functional>

#include "ConnectionFixture.h"
#include "server/game/LoginMessage.h"
#include "trelproto/codec/MessageError.h"

namespace {

using namespace servertest;
using Bytes = std::vector<uint8_t>;

TEST(LoginMessages, GoldenBytes)
{
    // Each string is its length followed by its bytes, so an empty ticket is a single 0. The
    // acceptance has two such strings and then the replay version, here 2.
    EXPECT_EQ(encodeLoginMessage({"ab", "", "{}"}), (Bytes{2, 'a', 'b', 0, 2, '{', '}'}));
    EXPECT_EQ(encodeLoginAcceptance({"1.0", "b7", 2}), (Bytes{3, '1', '.', '0', 2, 'b', '7', 2}));

    struct Case {
        const char* what;
        Bytes bytes;
        LoginMessage login;
    } accepted[] = {
        {"three empty strings", {0, 0, 0}, {"", "", ""}},
        {"bytes after the client data", {1, 'x', 1, 't', 1, 'd', 9, 9}, {"x", "t", "d"}},
        {"a two-byte length", [] {
             // A varint carries seven bits a byte, lowest first, with the top bit set while more
             // follow: 0x80 gives 0 and 0x01 gives 1 << 7, together 128.
             Bytes b{0x80, 0x01};
             b.insert(b.end(), 128, 'n');
             b.insert(b.end(), {0, 0});
             return b;
         }(),
         {std::string(128, 'n'), "", ""}},
    };
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.what);
        LoginMessage got = parseLoginMessage(c.bytes);
        EXPECT_EQ(got.loginName, c.login.loginName);
        EXPECT_EQ(got.ticket, c.login.ticket);
        EXPECT_EQ(got.clientData, c.login.clientData);
    }
    // Running out of bytes and holding impossible bytes are different errors. Here the length says
    // 2 but one byte is left, which is short, not malformed.
    EXPECT_THROW(parseLoginMessage({1, 'x', 0, 2, 'd'}), net::MessageShort) << "a length one past the end";
    EXPECT_THROW(parseLoginMessage({1, 'x', 0}), net::MessageShort) << "no client data";
    EXPECT_THROW(parseLoginMessage({0x80}), net::MessageShort) << "a varint cut short";
    // Four bytes supply 28 bits, so the fifth has room for only four more, up to 15. 0x10 would be
    // bit 32 of a 32-bit length.
    EXPECT_THROW(parseLoginMessage({0xff, 0xff, 0xff, 0xff, 0x10}), net::MessageMalformed) << "a fifth byte above 15";
}

TEST(LoginMessages, AddressNamesAndBitPayloads)
{
    // The address is read from its high byte down: 0x0a010203 is 10.1.2.3. With the flag set the
    // last byte is shown as 0 and the port is kept.
    EXPECT_EQ(ConnectionImpl::formatAddressName(0x0a010203, 51234, true), "10.1.2.0:51234");
    EXPECT_EQ(ConnectionImpl::formatAddressName(0x0a010203, 51234, false), "10.1.2.3:51234");
    ky::BitVec bits;
    EXPECT_EQ(ConnectionImpl::bitsPayload(bits), std::vector<bool>{});
    bits.reserveWords(2);
    // The payload ends at the highest set bit, however many words are reserved: 0b101 in two words
    // gives three values, lowest bit first.
    bits.words()[0] = 0b101;
    EXPECT_EQ(ConnectionImpl::bitsPayload(bits), (std::vector<bool>{true, false, true}));
    bits.words()[1] = 1;  // bit 32
    EXPECT_EQ(ConnectionImpl::bitsPayload(bits).size(), 33u);
}

TEST(LoginRoad, ARawClientIsAcceptedAndGetsItsBits)
{
    ConnectionFixture f;
    TestClient& c = f.client();
    ASSERT_TRUE(c.connect(f.port));
    // The bytes are written by hand rather than through the encoder, so a mistake shared by
    // encoder and parser would still show: the name "alice", an empty ticket and "{}" as client
    // data.
    ASSERT_TRUE(c.sendRaw({5, 'a', 'l', 'i', 'c', 'e', 0, 2, '{', '}'}));
    Bytes acceptance;
    ASSERT_TRUE(c.waitForAcceptanceBytes(acceptance));
    // The lengths 12 and 10 stand before "test-version" and "test-build", and the last byte is the
    // replay version.
    Bytes golden{12, 't', 'e', 's', 't', '-', 'v', 'e', 'r', 's', 'i', 'o', 'n', 10, 't', 'e', 's', 't', '-', 'b',
                 'u', 'i', 'l', 'd', 0x02};
    EXPECT_EQ(acceptance, golden);
    LoginAcceptance parsed;
    ASSERT_TRUE(c.waitForAcceptance(parsed));
    ServerMessage bits;
    // Both sets of bits follow the acceptance even when nothing has been set yet; the control bits
    // arrive as an empty list.
    ASSERT_TRUE(c.waitForMember(ServerMessage::ControlBits, &bits));
    EXPECT_TRUE(std::get<ServerMessage::ControlBits>(bits.value).data.empty());
    ASSERT_TRUE(c.waitForMember(ServerMessage::VisionBits));

    ky::Ref<GameServer::Connection> connection = f.waitForNotice("connected");
    ASSERT_TRUE(connection);
    std::string name = ConnectionFixture::loopbackName(c.localPort());
    EXPECT_EQ(connection->debugDesc(), name);
    EXPECT_EQ(connection->loginName(), "alice");
    // Without an online service the name that the client typed is also the one displayed.
    EXPECT_EQ(connection->displayName(), "alice");
    EXPECT_EQ(connection->clientData(), "{}");
    EXPECT_TRUE(connection->isConnected());
    EXPECT_EQ(f.log.matching(name + ": connection established").size(), 1u);
    EXPECT_EQ(f.log.matching(name + ": recvLogin()").size(), 1u);
    EXPECT_EQ(f.log.matching(name + ": sending login acceptance").size(), 1u);

    // Bits set by the scripts go out at once.
    ky::BitVec control;
    control.reserveWords(1);
    control.words()[0] = 0b101;
    connection->setArmyControlBits(control);
    // The earlier wait met the empty bits sent at login, so this one has to bring the new value,
    // trimmed to three entries.
    ASSERT_TRUE(c.waitForMember(ServerMessage::ControlBits, &bits));
    EXPECT_EQ(std::get<ServerMessage::ControlBits>(bits.value).data, (std::vector<bool>{true, false, true}));
    connection->sendMessage("hello");
    ServerMessage text;
    ASSERT_TRUE(c.waitForMember(ServerMessage::Message, &text));
    EXPECT_EQ(std::get<ServerMessage::Message>(text.value), "hello");
}

TEST(LoginRoad, BadLoginsAreHungUpOn)
{
    // `line` is the log text that must follow the client's address. The first two logins reach the
    // parser and fail there; the one a byte over the cap is dropped before that, so its line
    // speaks of the connection and not of parsing.
    struct Case {
        const char* what;
        Bytes login;
        const char* line;
    } cases[] = {
        {"a length one past the end", {1, 'x', 0, 3, '{', '}'}, ": problem parsing login message: "},
        {"a varint above 32 bits", {0xff, 0xff, 0xff, 0xff, 0x7f}, ": problem parsing login message: "},
        {"a login frame over its cap", Bytes(ConnectionImpl::kMaxLoginMessageBytes + 1, 0), ": connection closed by peer"},
    };
    ConnectionFixture f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestClient& client = f.client();
        ASSERT_TRUE(client.connect(f.port));
        client.sendRaw(c.login);
        Bytes acceptance;
        EXPECT_FALSE(client.waitForAcceptanceBytes(acceptance));
        EXPECT_TRUE(f.log.waitFor(ConnectionFixture::loopbackName(client.localPort()) + c.line));
    }
    // None of the refused clients may become known to the driver, which is told of a player only
    // once a login is accepted.
    EXPECT_EQ(f.noticeCount("connected"), 0u);
    // The server still serves.
    EXPECT_TRUE(f.client().login(f.port, "after"));
}

TEST(LoginRoad, ANameThatIsConnectedIsRefusedAndADisconnectedOneIsTakenOver)
{
    ConnectionFixture f;
    TestClient& first = f.client();
    ASSERT_TRUE(first.login(f.port, "bob", R"({"first": true})"));
    ky::Ref<GameServer::Connection> bob = f.waitForNotice("connected");
    ASSERT_TRUE(bob);
    ky::BitVec bits;
    bits.reserveWords(1);
    bits.words()[0] = 0b101;
    // These bits are set on the first client's connection and not again later, so that their
    // arrival at the second client shows that they stayed with the connection.
    bob->setArmyControlBits(bits);
    bob->setConsoleAllowed(true);

    // Nobody vouches for names here: a second "bob" may not take a live one.
    TestClient& impostor = f.client();
    ASSERT_TRUE(impostor.connect(f.port));
    impostor.sendLogin({"bob", "", "{}"});
    Bytes acceptance;
    EXPECT_FALSE(impostor.waitForAcceptanceBytes(acceptance));
    // The name is still in use, so the newcomer is refused and the connected player is left as it
    // was.
    EXPECT_TRUE(f.log.waitFor(": login refused: " + bob->debugDesc() + " is connected with that name"));
    EXPECT_TRUE(bob->isConnected());

    // Once its client is gone, the connection waits for the player.
    std::string firstName = bob->debugDesc();
    first.closeSocket();
    // The notice must come before the next login is sent. Until the server has seen the first
    // client go, "bob" counts as connected and the login would be refused like the one above.
    ASSERT_EQ(f.waitForNotice("disconnected").get(), bob.get());
    EXPECT_FALSE(bob->isConnected());

    TestClient& back = f.client();
    ASSERT_TRUE(back.login(f.port, "bob", R"({"second": true})"));
    ServerMessage control;
    ASSERT_TRUE(back.waitForMember(ServerMessage::ControlBits, &control));
    EXPECT_EQ(std::get<ServerMessage::ControlBits>(control.value).data, (std::vector<bool>{true, false, true}));
    // The same object comes back, with the notice "reconnected" in place of a second "connected",
    // so references held to the connection stay good.
    ASSERT_EQ(f.waitForNotice("reconnected").get(), bob.get());
    std::string backName = ConnectionFixture::loopbackName(back.localPort());
    EXPECT_EQ(f.log.matching("Reusing old connection " + firstName + " for login from " + backName).size(), 1u);
    EXPECT_EQ(bob->debugDesc(), backName);
    EXPECT_EQ(bob->clientData(), R"({"first": true})") << "a reconnecting client keeps its first player data";
    EXPECT_TRUE(bob->isConnected());
}

TEST(LoginRoad, CloseEndsTheStreamAndTheClientsEndResetsIt)
{
    ConnectionFixture f;
    TestClient& c = f.client();
    ASSERT_TRUE(c.login(f.port, "carol"));
    ky::Ref<GameServer::Connection> carol = f.waitForNotice("connected");
    ASSERT_TRUE(carol);
    std::string name = carol->debugDesc();
    carol->close();
    ASSERT_TRUE(c.waitForClose());
    // The connection counts as closed as soon as the server ends its side, although the client has
    // not ended its own yet.
    EXPECT_FALSE(carol->isConnected());
    c.sendEndOfStream();
    // The client's end arrives as the end of the command channel.
    ASSERT_TRUE(f.log.waitFor(name + ": reset()"));
    EXPECT_EQ(f.log.matching(name + ": reset()").size(), 1u);
    // Only a loss that the server did not ask for brings a "disconnected" notice.
    EXPECT_EQ(f.noticeCount("disconnected"), 0u) << "a close is the server's own doing";
    // A later login of that name is a new connection.
    ASSERT_TRUE(f.client().login(f.port, "carol"));
    // The second "connected" notice is asked for, since the first belongs to the closed
    // connection. A closed connection is not kept for its player, unlike one whose client was
    // lost.
    ky::Ref<GameServer::Connection> again = f.waitForNotice("connected", 2);
    EXPECT_NE(again.get(), carol.get());
}

}  // namespace

namespace {

using namespace servertest;

TEST(LoginRoad, LobbyCommandsGoToTheDriverAndVisionNeedsASim)
{
    ConnectionFixture f;
    TestClient& c = f.client();
    ASSERT_TRUE(c.login(f.port, "dave"));
    ky::Ref<GameServer::Connection> dave = f.waitForNotice("connected");
    ASSERT_TRUE(dave);
    std::string name = dave->debugDesc();

    // Before a sim exists there is no vision to set: an ERROR line, and
    // neither the bits nor the client's copy change.
    ky::BitVec vision;
    vision.reserveWords(1);
    vision.words()[0] = 0b10;
    dave->setArmyVisionBits(vision);
    // Still equal to an empty set: the refused call must not leave its value behind to take effect
    // later.
    EXPECT_EQ(dave->armyVisionBits(), ky::BitVec());
    EXPECT_TRUE(f.log.contains("ConnectionImpl::setArmyVisionBits - No history_server and/or history_connection!"));

    ClientCommand text;
    // A chat message needs no sim and goes to the driver word for word. The move that follows is
    // dropped with a log line, and the connection survives it.
    text.set(ClientCommand::Message, std::string(R"({"chat": "hi"})"));
    ASSERT_TRUE(c.send(text));
    ClientCommand move;
    move.set(ClientCommand::IssueMove, UnitOrderMessage{});
    ASSERT_TRUE(c.send(move));
    ky::Ref<GameServer::Connection> from = f.waitForNotice("message");
    EXPECT_EQ(from.get(), dave.get());
    // The message is still the latest notice, as the move gives the driver none.
    EXPECT_EQ(f.driver.notices.back().text, R"({"chat": "hi"})");
    EXPECT_TRUE(f.log.waitFor(name + ": recvCmd sim not created"));
}

TEST(LoginRoad, AnUndecodableCommandResetsOnlyThatConnection)
{
    ConnectionFixture f;
    TestClient& bad = f.client();
    // She logs in before the other client, so the first "connected" notice is hers and the second
    // is erin's.
    ASSERT_TRUE(bad.login(f.port, "mallory"));
    TestClient& good = f.client();
    ASSERT_TRUE(good.login(f.port, "erin"));
    ky::Ref<GameServer::Connection> mallory = f.waitForNotice("connected");
    ASSERT_TRUE(mallory);
    std::string name = mallory->debugDesc();
    // A schema whose varint never ends.
    ASSERT_TRUE(bad.sendControlBytes({0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
    EXPECT_TRUE(f.log.waitFor(name + ": problem parsing command: "));
    EXPECT_TRUE(bad.waitForClose());
    // A reset over a bad command counts as losing the client, so the driver is told, which it is
    // not after the server's own close().
    EXPECT_EQ(f.waitForNotice("disconnected").get(), mallory.get());
    EXPECT_FALSE(mallory->isConnected());

    ky::Ref<GameServer::Connection> erin = f.waitForNotice("connected", 2);
    ASSERT_TRUE(erin);
    EXPECT_TRUE(erin->isConnected());
    // A message that arrives shows that the other stream still works, which the connected flag
    // alone would not.
    erin->sendMessage("still here");
    EXPECT_TRUE(good.waitForMember(ServerMessage::Message));
    EXPECT_TRUE(f.client().login(f.port, "frank"));
}

TEST(LoginRoad, TimeOutsOnTheServersClock)
{
    // Time stands still except where the test advances it, so the limits can be approached from
    // both sides without real waiting.
    ConnectionFixture f({.fakeClock = true});
    // Silent: hung up on at 5 s, not before.
    TestClient& silent = f.client();
    ASSERT_TRUE(silent.connect(f.port));
    std::string silentName = ConnectionFixture::loopbackName(silent.localPort());
    // The connection must exist on the server before the clock moves; its time limit would
    // otherwise start from a later moment and the hangup below would not come.
    ASSERT_TRUE(f.log.waitFor(silentName + ": connection established"));
    // Late: its login at 4.9 s is served.
    TestClient& late = f.client();
    ASSERT_TRUE(late.connect(f.port));
    std::string lateName = ConnectionFixture::loopbackName(late.localPort());
    ASSERT_TRUE(f.log.waitFor(lateName + ": connection established"));

    f.fakeClock->advance(4.9);
    // Lets everything due at 4.9 s run first, so that the check for no time-out below looks at a
    // finished state.
    f.server->networkThread().waitUntilIdle();
    ASSERT_TRUE(late.sendLogin({"late", "", "{}"}));
    ASSERT_TRUE(f.log.waitFor(lateName + ": sending login acceptance"));
    f.server->networkThread().waitUntilIdle();  // its flush alarm is set
    EXPECT_TRUE(f.log.matching(": timed out waiting for login").empty());

    // 4.9 + 0.2 is 5.1 s. The silent client is now over its limit, while the late one has logged
    // in and must not be held to it any more.
    f.fakeClock->advance(0.2);  // past 5 s; also the acceptance's flush
    EXPECT_TRUE(f.log.waitFor(silentName + ": timed out waiting for login, forcing hangup"));
    EXPECT_TRUE(silent.waitForClose());
    LoginAcceptance acceptance;
    ASSERT_TRUE(late.waitForAcceptance(acceptance));
    EXPECT_EQ(acceptance.replayVersion, 2u);
    EXPECT_TRUE(f.log.matching(lateName + ": timed out").empty());

    // A client that never ends its side after a close is hung up on 5 s later.
    ky::Ref<GameServer::Connection> connection = f.waitForNotice("connected");
    ASSERT_TRUE(connection);
    connection->close();
    // The limit counts from the close, which came at 5.1 s: this step ends 4.9 s after it and the
    // next one 5.1 s after it.
    f.fakeClock->advance(4.9);
    f.server->networkThread().waitUntilIdle();
    EXPECT_TRUE(f.log.matching(": timed out waiting for close").empty());
    f.fakeClock->advance(0.2);
    EXPECT_TRUE(f.log.waitFor(lateName + ": timed out waiting for close, forcing hangup"));
}

// In a game the close first ends the history stream on the wire: the
// client reads "sim_terminated" for the channel "sim_created" named, then the
// end of the stream; a client that never answers is hung up on 5 s later.
TEST(LoginRoad, CloseInAGameSaysSimTerminatedThenEndsTheStream)
{
    ConnectionFixture f({.fakeClock = true});
    SystemConfig config;
    config.system_name = "close test";
    // The sim is there before the client logs in, so the login itself leads to "sim_created".
    f.server->createSim(config, config);
    f.server->simSync();
    TestClient& c = f.client();
    // The server's pipes flush on its fake clock: turn it in steps of 10 ms
    // until `arrived`; returns the fake seconds it took.
    auto turnUntil = [&](const std::function<bool()>& arrived) {
        double turned = 0;
        for (int i = 0; i < 1000 && !arrived(); ++i) {
            f.server->networkThread().waitUntilIdle();
            f.fakeClock->advance(0.01);
            turned += 0.01;
            c.waitForAnything(std::chrono::milliseconds(10));
        }
        return turned;
    };
    // Looks through the messages received so far without taking one out, so the wait for
    // "sim_created" further down can still find it.
    auto holds = [&](uint32_t member) {
        for (const ServerMessage& m : c.messages())
            if (m.index() == member)
                return true;
        return false;
    };
    ASSERT_TRUE(c.connect(f.port));
    std::string name = ConnectionFixture::loopbackName(c.localPort());
    ASSERT_TRUE(c.sendLogin({"frank", "", "{}"}));
    ASSERT_TRUE(f.log.waitFor(name + ": sending login acceptance"));
    LoginAcceptance acceptance;
    f.server->networkThread().waitUntilIdle();  // its flush alarm is set
    // One step is enough here, because the flush alarm was set before the clock moved.
    f.fakeClock->advance(0.1);
    ASSERT_TRUE(c.waitForAcceptance(acceptance));
    ky::Ref<GameServer::Connection> frank = f.waitForNotice("connected");
    ASSERT_TRUE(frank);
    turnUntil([&] { return holds(ServerMessage::SimCreated); });
    ServerMessage created;
    ASSERT_TRUE(c.waitForMember(ServerMessage::SimCreated, &created));
    // The channel is kept from the message that opened the history stream, to compare with the one
    // that ends it.
    const uint32_t channel = std::get<ServerMessage::SimCreated>(created.value).channel;

    frank->close();
    // The fake time spent on flushing already counts towards the five seconds after the close, so
    // it is kept and taken off below.
    const double flushed = turnUntil([&] { return c.closedByServer(); });
    ASSERT_TRUE(c.waitForClose());
    const std::vector<ServerMessage> got = c.messages();
    ASSERT_FALSE(got.empty());
    const ServerMessage& last = got.back();
    // Being the last message is the point: anything sent after "sim_terminated" would show up here
    // in its place.
    ASSERT_EQ(last.index(), ServerMessage::SimTerminated) << "sim_terminated, then the end of the stream";
    EXPECT_EQ(std::get<ServerMessage::SimTerminated>(last.value).channel, channel);

    // The client never ends its side: hung up on 5 s after the close.
    ASSERT_LT(flushed, 4.0);
    f.fakeClock->advance(4.9 - flushed);
    f.server->networkThread().waitUntilIdle();
    EXPECT_TRUE(f.log.matching(": timed out waiting for close").empty());
    f.fakeClock->advance(0.2);
    EXPECT_TRUE(f.log.waitFor(name + ": timed out waiting for close, forcing hangup"));
}

// The history server's end reaches every client in the game as
// "sim_terminated"; the connections stay.
TEST(LoginRoad, TheHistoryServersEndSaysSimTerminated)
{
    ConnectionFixture f;
    SystemConfig config;
    config.system_name = "end test";
    f.server->createSim(config, config);
    f.server->simSync();
    TestClient& c = f.client();
    ASSERT_TRUE(c.login(f.port, "gina"));
    ky::Ref<GameServer::Connection> gina = f.waitForNotice("connected");
    ASSERT_TRUE(gina);
    ServerMessage created;
    ASSERT_TRUE(c.waitForMember(ServerMessage::SimCreated, &created));
    f.server->simShutdown();
    // The client has read "sim_created" by now, so the end has an open history stream to close.
    // The sim is shut down first, then the history server.
    f.server->shutdownHistoryServer();
    ServerMessage ended;
    ASSERT_TRUE(c.waitForMember(ServerMessage::SimTerminated, &ended));
    EXPECT_EQ(std::get<ServerMessage::SimTerminated>(ended.value).channel,
              std::get<ServerMessage::SimCreated>(created.value).channel);
    EXPECT_TRUE(gina->isConnected());
    // Unlike a close, this ends only the history stream, and the client's connection goes on.
    EXPECT_FALSE(c.closedByServer());
}

TEST(LoginRoad, TheOnlineServiceNamesThePlayer)
{
    ConnectionFixture f({.fakeClock = true, .onlineService = true});
    // Refused ticket: hung up on without a word.
    TestClient& refused = f.client();
    ASSERT_TRUE(refused.connect(f.port));
    ASSERT_TRUE(refused.sendLogin({"eve", "forged", "{}"}));
    ASSERT_TRUE(f.log.waitFor(": recvLogin()"));
    // The answer can be given only to a redemption that has been asked for, so the network thread
    // must first be done with the login.
    f.server->networkThread().waitUntilIdle();
    // A null player is the service's way of refusing the ticket.
    f.online.answer(nullptr);
    EXPECT_TRUE(refused.waitForClose());

    // A service that never answers: the login is given up after its limit.
    TestClient& stuck = f.client();
    ASSERT_TRUE(stuck.connect(f.port));
    std::string stuckName = "127.0.0.1:" + std::to_string(stuck.localPort());  // all four bytes here
    ASSERT_TRUE(f.log.waitFor(stuckName + ": connection established"));
    ASSERT_TRUE(stuck.sendLogin({"sam", "ticket-s", "{}"}));
    ASSERT_TRUE(f.log.waitFor(stuckName + ": recvLogin()"));
    f.server->networkThread().waitUntilIdle();
    // This passes the login limit. It no longer applies, because the login has arrived and the
    // wait is now for the service, which has a limit of its own.
    f.fakeClock->advance(ConnectionImpl::kLoginTimeoutSeconds + 1);
    f.server->networkThread().waitUntilIdle();
    EXPECT_TRUE(f.log.matching(stuckName + ": timed out").empty()) << "the ticket is on its way";
    f.fakeClock->advance(ConnectionImpl::kRedeemTimeoutSeconds);
    EXPECT_TRUE(f.log.waitFor(stuckName + ": timed out waiting for ticket redemption, forcing hangup"));
    EXPECT_TRUE(stuck.waitForClose());
    // The answer comes after the hangup. It must neither revive the login nor reach the driver:
    // the first "connected" notice below belongs to the next client.
    f.online.answer(new TestOnlineService::Player("late-answer"));  // finds the login gone
    f.server->networkThread().waitUntilIdle();
    EXPECT_TRUE(f.log.waitFor(stuckName + ": redeemTicket()"));

    // A valid ticket: the display name is the service's user id.
    TestClient& good = f.client();
    ASSERT_TRUE(good.connect(f.port));
    ASSERT_TRUE(good.sendLogin({"typed name", "ticket-g", "{}"}));
    ASSERT_TRUE(f.log.waitFor(": recvLogin()"));
    f.server->networkThread().waitUntilIdle();
    ky::Ref<TestOnlineService::Player> player(new TestOnlineService::Player("trel-42"));
    // The log wait above can be met by the line of an earlier login, so the waiting request itself
    // is what shows that the answer has a taker.
    while (f.online.pendingCount() == 0)
        f.server->networkThread().waitUntilIdle();
    f.online.answer(player);
    ky::Ref<GameServer::Connection> c = f.waitForNotice("connected");
    ASSERT_TRUE(c);
    // The service's id takes the place of the typed name for display, while the login name stays
    // as sent.
    EXPECT_EQ(c->displayName(), "trel-42");
    EXPECT_EQ(c->loginName(), "typed name");
    EXPECT_EQ(c->playerInfo().get(), player.get());
    // Leaving in the lobby tells the service so.
    c->close();
    // The client never ends its side, so the connection goes only when the close limit has passed,
    // and the service is told on the way out.
    f.fakeClock->advance(ConnectionImpl::kCloseTimeoutSeconds + 1);
    ASSERT_TRUE(f.log.waitFor(": timed out waiting for close, forcing hangup"));
    f.server->networkThread().waitUntilIdle();
    // Exactly one entry: the player is signed off once, not once for the close and again for the
    // hangup.
    EXPECT_EQ(player->left, std::vector<bool>{true});
}

}  // namespace
