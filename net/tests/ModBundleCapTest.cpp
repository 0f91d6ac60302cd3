// A mod bundle at its limits crosses every pipe that carries one: the control
// channel both ways (over real loopback sockets) and a replay file. The pipes'
// cap is derived from the bundle's limits, so the test scales both down
// together instead of moving 300 MiB.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ky/FakeAlarmClock.h"
#include "ky/WhenHandle.h"
#include "net/GzipWriteMsgPipe.h"
#include "net/IStreamMsgPipe.h"
#include "net/PipeMux.h"
#include "net/SocketFactory.h"
#include "net/SocketMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "net/tests/NetTestUtil.h"
#include "net/tests/PipePair.h"
#include "trelproto/records/ClientCommand.h"
#include "trelproto/records/ReplayHeader.h"
#include "trelproto/records/ServerMessage.h"
#include "vorl/fs/GZipCompressor.h"
#include "vorl/resources/ModBundle.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr modutil::ModBundleLimits kLimits{.maxPackages = 2, .maxFiles = 3, .maxBytes = 3000, .maxPathBytes = 48};
constexpr uint32_t kCap = uint32_t(modutil::maxBundleMessageBytes(kLimits));

// The fattest bundle the limits pass: every name at its longest, the content
// at the byte limit both packed and unpacked, sizes that take the most bytes.
ModFileData fullBundle()
{
    auto entry = [](char fill, bool compressed) {
        ModFileDataEntry e;
        e.fileName = "/qv/" + std::string(kLimits.maxPathBytes - 4, fill);
        e.fileBytes.assign(1000, uint8_t(fill));
        e.isCompressed = compressed;
        // Unpacked content counts fileSize only for compressed entries.
        e.fileSize = compressed ? 1000 : UINT32_MAX;
        return e;
    };
    ModFileData b;
    b.packages.resize(2);
    b.packages[0].entries = {entry('a', false), entry('b', true)};
    b.packages[1].entries = {entry('c', true)};
    return b;
}

ServerMessage download(const ModFileData& bundle)
{
    ServerMessage m;
    m.value.emplace<ServerMessage::DownloadModFileData>(bundle);
    return m;
}

ClientCommand upload(const ModFileData& bundle)
{
    ModDataUploadMessage body;
    body.auth_token = std::string(2048, 't');  // a login ticket's length and more
    body.bundle = bundle;
    ClientCommand c;
    EXPECT_TRUE(c.set(ClientCommand::UploadModFileData, body));
    return c;
}

ReplayHeader replayHeader(const ModFileData& bundle)
{
    ReplayHeader h;
    h.version = ReplayHeader::kVersion;
    h.infoJson = "{\"name\":\"" + std::string(4096, 'n') + "\"}";
    h.modBundle = bundle;
    return h;
}

// The frames a typed value becomes on a channel: each message the mux sends
// on its inner pipe for the value, the channel header included.
template <class T>
std::vector<Bytes> channelFrames(const T& value, int count)
{
    nettest::PipePair pipes;
    nettest::ManualQueue queue;
    net::PipeMux mux(pipes.first(), queue);
    queue.runAll();
    auto channel = mux.openChannel();
    Bytes open;
    EXPECT_TRUE(pipes.second().recv(open));
    pipes.inject(0, {0x08});  // the peer's open of its side
    queue.runAll();
    netutil::TrelProtoPipe typed(*channel);
    std::vector<Bytes> frames;
    for (int i = 0; i < count; ++i) {
        EXPECT_TRUE(typed.send(value));
        Bytes frame;
        EXPECT_TRUE(pipes.second().recv(frame));
        frames.push_back(std::move(frame));
    }
    return frames;
}

TEST(ModBundleCap, TheCapCoversTheBundleAndTheMessagesAroundIt)
{
    const ModFileData bundle = fullBundle();
    ASSERT_EQ(modutil::modBundleRefusal(bundle, kLimits), nullptr);

    // The second message of a type carries no schema: the bundle's own bytes
    // (and one channel header) against the content, name and field allowances.
    const std::vector<Bytes> bare = channelFrames(bundle, 2);
    EXPECT_LE(bare[1].size(), kCap - modutil::kBundleEnvelopeBytes);

    // The first message of each carrier, schema, token and all.
    const size_t carriers[] = {
        channelFrames(download(bundle), 1)[0].size(),
        channelFrames(upload(bundle), 1)[0].size(),
        channelFrames(replayHeader(bundle), 1)[0].size(),
    };
    for (size_t size : carriers) {
        EXPECT_LE(size, kCap);
        EXPECT_LE(size - bare[1].size(), modutil::kBundleEnvelopeBytes);
    }

    // And the engine's own cap is the same derivation at the real limits.
    EXPECT_EQ(net::kMaxMessageBytes, modutil::maxBundleMessageBytes(modutil::kModBundleLimits));
}

class ControlChannelAtTheCap : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto listener = factory->createSocket(net::Protocol::TCP);
        listener->setBlocking(false);
        ASSERT_EQ(listener->bind(nettest::kLoopback, 0), net::BindResult::Worked);
        listener->listen(1);
        uint32_t address;
        uint16_t port;
        listener->localAddress(address, port);
        ky::Ref<net::Socket> client = factory->createSocket(net::Protocol::TCP);
        client->setBlocking(false);
        net::ConnectResult r = client->connect(nettest::kLoopback, port);
        ASSERT_TRUE(r == net::ConnectResult::InProgress || r == net::ConnectResult::Worked);
        // Posted callbacks may run after their handle is gone: shared state only.
        struct Progress {
            ky::Ref<net::Socket> accepted;
            net::ConnectResult connected = net::ConnectResult::Invalid;
        };
        auto progress = std::make_shared<Progress>();
        auto acceptWait = listener->whenRecvable(
            [progress, listener] {
                uint32_t a;
                uint16_t p;
                if (!progress->accepted)
                    progress->accepted = listener->accept(a, p);
            },
            queue);
        while (!progress->accepted) {
            ASSERT_TRUE(queue.runOne());
            acceptWait->rearm();
        }
        progress->accepted->setBlocking(false);
        auto connectWait = client->whenConnected([progress](net::ConnectResult cr) { progress->connected = cr; }, queue);
        while (progress->connected == net::ConnectResult::Invalid)
            ASSERT_TRUE(queue.runOne());
        ASSERT_EQ(progress->connected, net::ConnectResult::Worked);
        queue.clear();

        clientPipe = std::make_unique<net::SocketMsgPipe>(client, *clock, queue, kCap);
        serverPipe = std::make_unique<net::SocketMsgPipe>(progress->accepted, *clock, queue, kCap);
        clientMux = std::make_unique<net::PipeMux>(*clientPipe, queue);
        serverMux = std::make_unique<net::PipeMux>(*serverPipe, queue);
        clientChannel = clientMux->openChannel();
        serverChannel = serverMux->acceptChannel(clientChannel->id());
        ASSERT_TRUE(serverChannel);
    }

    // Runs the network's work until `done`; false when a pipe fails first.
    template <class Done>
    bool pump(Done done)
    {
        // Readiness notices only wake the loop; they are not rearmed, since
        // a rearmed notice of a ready pipe is posted again at once.
        auto a = clientChannel->whenRecvable([] {}, queue);
        auto b = serverChannel->whenRecvable([] {}, queue);
        for (int step = 0; !done(); ++step) {
            if (clientPipe->failed() || serverPipe->failed() || step > 100000)
                return false;
            clock->advance(net::SocketMsgPipe::kAutoflushSeconds);
            if (queue.runPending() == 0 && !queue.runOne())
                return false;
        }
        return true;
    }

    // Waits until the channel is sendable, then sends once: a typed send the
    // channel refuses would leave the peer's symbol table behind for good.
    template <class T>
    bool sendWhenReady(net::PipeMuxChannel& channel, netutil::TrelProtoPipe& pipe, const T& value)
    {
        auto ready = std::make_shared<bool>(false);
        auto wait = channel.whenSendable([ready] { *ready = true; }, queue);
        return pump([&] { return *ready; }) && pipe.send(value);
    }

    template <class T>
    bool recvWhenReady(netutil::TrelProtoPipe& pipe, T& value)
    {
        return pump([&] { return pipe.recv(value); });
    }

    std::unique_ptr<net::SocketFactory> factory = net::createSocketFactory();
    std::unique_ptr<ky::FakeAlarmClock> clock = ky::FakeAlarmClock::create();
    nettest::TestQueue queue;
    std::unique_ptr<net::SocketMsgPipe> clientPipe, serverPipe;
    std::unique_ptr<net::PipeMux> clientMux, serverMux;
    std::unique_ptr<net::PipeMuxChannel> clientChannel, serverChannel;
};

TEST_F(ControlChannelAtTheCap, TheBundleGoesUpAndComesBackDown)
{
    const ModFileData bundle = fullBundle();
    netutil::TrelProtoPipe clientTyped(*clientChannel), serverTyped(*serverChannel);

    ASSERT_TRUE(sendWhenReady(*clientChannel, clientTyped, upload(bundle)));
    ClientCommand command;
    ASSERT_TRUE(recvWhenReady(serverTyped, command));
    ASSERT_EQ(command.index(), uint32_t(ClientCommand::UploadModFileData));
    EXPECT_EQ(std::get<ModDataUploadMessage>(command.value).bundle, bundle);

    ASSERT_TRUE(sendWhenReady(*serverChannel, serverTyped, download(bundle)));
    ServerMessage message;
    ASSERT_TRUE(recvWhenReady(clientTyped, message));
    EXPECT_EQ(message, download(bundle));
    EXPECT_FALSE(clientPipe->failed());
    EXPECT_FALSE(serverPipe->failed());

    // One byte past the cap is a malformed frame: the cap given is the one in force.
    EXPECT_FALSE(clientChannel->send(Bytes(kCap, 0)));
    EXPECT_TRUE(clientPipe->failed());
}

std::string gunzip(const std::string& packed)
{
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = uInt(packed.size());
    std::string out;
    char buffer[16384];
    int r;
    do {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
    } while (r == Z_OK);
    EXPECT_EQ(r, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

TEST(ModBundleCap, AReplayHeaderWithTheBundleIsWrittenAndReadAtTheCap)
{
    const ModFileData bundle = fullBundle();
    std::string file;
    std::unique_ptr<vorl::GZipCompressor> compressor = vorl::GZipCompressor::create(
        [&](const uint8_t* bytes, size_t n) { file.append(reinterpret_cast<const char*>(bytes), n); });
    {
        netutil::GzipWriteMsgPipe pipe(compressor, kCap);
        netutil::TrelProtoPipe typed(pipe);
        ASSERT_TRUE(typed.send(replayHeader(bundle)));
        EXPECT_FALSE(pipe.failed());
    }
    ASSERT_TRUE(compressor->finish());

    std::istringstream in(gunzip(file));
    netutil::IStreamMsgPipe pipe(in, kCap);
    netutil::TrelProtoPipe typed(pipe);
    ReplayHeader header;
    ASSERT_TRUE(typed.recv(header));
    EXPECT_EQ(header.modBundle, bundle);
    EXPECT_FALSE(pipe.failed());
}

}  // namespace
