// Replay and save files on disk: names and information files, the refused
// names and paths, a game written and read back by another server, damaged
// and foreign files, and the memory pipe's framing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/GzipWriteMsgPipe.h"
#include "net/TrelProtoPipe.h"
#include "server/app/ReplayFiles.h"
#include "server/tests/GameServerFixture.h"
#include "sim/testing/TestEntity.h"
#include "sim/world/Sim.h"
#include "trelproto/codec/MessageError.h"
#include "trelproto/records/ReplayHeader.h"
#include "vorl/fs/GZipCompressor.h"
#include "vorl/tests/FsTestUtil.h"

namespace {

namespace fs = std::filesystem;

// The server game's side: a game server, the scripts' saved state as one
// record, and a count of exit requests.
class TestFilesHost : public ReplayFiles::Host {
public:
    // The server pointer is borrowed, so the fixture that owns it has to outlive the host. Each
    // test declares the fixture before the host that uses it.
    explicit TestFilesHost(GameServer* server) : server(server) {}
    GameServer* gameServer() override { return server; }
    ky::Json describeValidRange() override
    {
        return ky::Json::parse(R"({"valid_range": [0, 30], "utc_timestamp": 1700000000})");
    }
    // Returning false when the pipe holds no further record is left to send and recv, and that
    // result is passed straight on. A save that ends before this record therefore makes
    // loadScriptState fail.
    bool saveScriptState(netutil::TrelProtoPipe& pipe) override { return pipe.send(state); }
    bool loadScriptState(netutil::TrelProtoPipe& pipe) override { return pipe.recv(loaded); }
    // The request is only counted, so a test keeps running after a refused file and can check that
    // the exit was asked for exactly once.
    void requestExit() override { ++exits; }

    GameServer* server;
    // The values are matched to the fields by position. The second list is read back as armies {2,
    // 3} and the last number as a max_load_time of 30, so a change in the field order shifts what
    // the load test compares.
    SimScriptState state{{1}, {2, 3}, {}, {4}, {}, 0.0f, 30.0f};
    SimScriptState loaded;
    int exits = 0;
};

// Binary mode keeps compressed bytes unchanged on every platform. A file that cannot be opened
// gives an empty string rather than an error, so callers that need the file check for it first or
// compare the content.
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the next line reads them. An existing file of that name is replaced.
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string gzip(const std::string& bytes)
{
    std::string out;
    // The compressor hands its output to the callback in pieces, which are appended to out by
    // reference. Declaring out first keeps it alive for as long as the compressor can call back.
    auto gz = vorl::GZipCompressor::create(
        [&out](const uint8_t* b, size_t n) { out.append(reinterpret_cast<const char*>(b), n); });
    gz->write(bytes.data(), bytes.size());
    gz->finish();
    return out;
}

std::string gunzip(const std::string& bytes)
{
    std::vector<uint8_t> in(bytes.begin(), bytes.end()), out;
    // The returned count is the number of inflated bytes, and only that much of out is turned into
    // the result. The limit is the one ReplayFiles itself offers, so the helper accepts what the
    // code under test accepts by default.
    const size_t n = vorl::gunzipBuffer(in, out, ReplayFiles::kMaxInflatedBytes);
    return std::string(out.begin(), out.begin() + ptrdiff_t(n));
}

// A short game with a few entities, played to 5 s.
struct PlayedGame {
    // The order of these members matters: host is built from f.server, so f has to be constructed
    // first, and it is destroyed last.
    GameServerFixture f;
    vorl::test::TempDir out;
    TestFilesHost host{f.server.get()};
    PlayedGame()
    {
        f.createSim();
        for (int i = 0; i < 3; ++i)
            f.server->runOnSimThreadForTest(
                [](Sim& sim) { SimTestEntity::create(&sim.world(), {0, 0, 0}, SimTestEntityOptions{}); });
        // Fifty steps make 5 s of game time, 100 ms each. The reading tests rely on this,
        // expecting an end time of 5000 ms from the server and 5.0 in the information file.
        f.step(50);
        f.settleUpdates();
    }
    // Each call builds a fresh ReplayFiles over the same host and folder, so one played game can
    // be written under several settings. The third setting, the replay named on the command line,
    // stays unset here.
    ReplayFiles files(std::optional<std::string> lobby = std::nullopt)
    {
        return ReplayFiles(host, {out.path(), std::move(lobby), std::nullopt});
    }
};

TEST(ReplayFiles, FileNamesAndInformationFiles)
{
    PlayedGame game;
    const struct {
        std::optional<std::string> lobby;
        const char* name;
        const char* type;
        const char* file;
        // It is expected when the name or the type is not empty. The type never reaches the file
        // name, and with a lobby the name "final" gives way to "replay", while "autosave" keeps
        // its own file.
        bool save;  // the information file has "save"
    } cases[] = {
        {std::nullopt, "final", "ranked", "final.qvr.gz", true},
        {std::nullopt, "", "", "replay.qvr.gz", false},
        {std::nullopt, "", "replay", "replay.qvr.gz", true},  // never the hidden ".qvr.gz"
        {std::string("abc"), "", "", "abc_replay.qvr.gz", false},
        {std::string("abc"), "final", "replay", "abc_replay.qvr.gz", true},
        {std::string("abc"), "autosave", "", "abc_autosave.qvr.gz", true},  // beside the replay, not over it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ReplayFiles files = game.files(c.lobby);
        EXPECT_EQ(files.fileNameFor("replay", c.name, c.type), c.file);
        // Some cases share a target: the second and third both write replay.qvr.gz, first without
        // "save" and then with it. The later write has to replace the information file as well, or
        // the check on "save" would see the older one.
        files.write("replay", c.name, c.type, true);
        const std::string path = game.out.path(c.file);
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(gunzip(slurp(path)).substr(0, 4), "QVR0");
        const std::string sidecar = ReplayFiles::sidecarPath(path);
        // Removing the extension takes off only ".gz", so final.qvr.gz is described by
        // final.qvr.info.json.
        EXPECT_EQ(fs::path(sidecar).filename().string(),
                  fs::path(c.file).replace_extension("").string() + ".info.json");
        const ky::Json info = ky::Json::parse(slurp(sidecar));
        EXPECT_TRUE(info.has("endOfTime"));
        EXPECT_EQ(info.has("save"), c.save);
        if (c.save) {
            const ky::Json save = info.get("save");
            EXPECT_EQ(save.get("name").toString(), c.name);
            EXPECT_EQ(save.get("type").toString(), c.type);
            EXPECT_EQ(save.get("valid_range").size(), 2u);
            EXPECT_DOUBLE_EQ(save.get("utc_timestamp").toNumber(), 1700000000.0);
        }
        // Both searches must land on the first line break. With an indent of two, the first key
        // would not match the longer text and the positions would differ.
        EXPECT_EQ(slurp(sidecar).find("\n    \""), slurp(sidecar).find('\n'));  // indented by 4
    }
    EXPECT_TRUE(game.f.log.contains("Writing replay file " + game.out.path("final.qvr.gz")));
    EXPECT_TRUE(game.f.log.contains("Replay file written in "));
}

TEST(ReplayFiles, NamesThatLeaveTheFolderAndSwitchedOffWritesWriteNothing)
{
    PlayedGame game;
    ReplayFiles files = game.files();
    // The names cover a parent folder, both kinds of slash, a leading dot and control characters.
    // "x..y" would stay in the folder, yet two dots in a row are refused wherever they stand.
    for (const char* name : {"../up", "a/b", "a\\b", ".hidden", "..", "x..y", "new\nline", "tab\there"}) {
        SCOPED_TRACE(name);
        // The log is shared by all rounds, so a plain search would succeed from the second name
        // on. Comparing the counts ties one new refusal to each name.
        const size_t before = game.f.log.count("Refused the replay name");
        files.write("replay", name, "", true);
        EXPECT_EQ(game.f.log.count("Refused the replay name"), before + 1);
    }
    // The name is acceptable here, so the false flag is the only reason for not writing.
    files.write("replay", "off", "", false);
    EXPECT_TRUE(game.f.log.contains("Skipping write of replay file; explicitly disabled"));
    EXPECT_TRUE(fs::is_empty(game.out.path()));
    // The emptiness check cannot see a file written one level up, so the place "../up" would have
    // led to is looked at separately.
    EXPECT_FALSE(fs::exists(game.out.path("../up.qvr.gz")));

    // Without an output folder nothing happens, and nothing is said.
    ReplayFiles nowhere(game.host, {});
    // An empty search text is found in every line, so the comparison catches a new line of any
    // wording.
    const size_t lines = game.f.log.count("");
    nowhere.write("replay", "final", "", true);
    EXPECT_EQ(game.f.log.count(""), lines);
}

TEST(ReplayFiles, AGameReadsBackAsAReplayAndLoadsAsASave)
{
    PlayedGame game;
    ReplayFiles files = game.files();
    files.write("replay", "final", "ranked", true);
    files.write("replay", "final", "ranked", true);  // the second replaces the first
    ASSERT_TRUE(fs::exists(game.out.path("final.qvr.gz")));

    // This server has played nothing itself, so the end time it reports afterwards can only come
    // from the file.
    GameServerFixture viewer;
    TestFilesHost viewerHost(viewer.server.get());
    ReplayFiles reading(viewerHost, {game.out.path(), std::nullopt, std::nullopt});
    const ky::Json info = reading.read("final.qvr.gz");  // a plain name is found in the output folder
    EXPECT_DOUBLE_EQ(info.get("endOfTime").toNumber(), 5.0);
    EXPECT_EQ(viewer.server->historyEndTime(), 5000);
    EXPECT_EQ(viewerHost.exits, 0);
    EXPECT_TRUE(viewer.log.contains("Replay file read in "));

    GameServerFixture resumer;
    TestFilesHost resumerHost(resumer.server.get());
    ReplayFiles loading(resumerHost, {game.out.path(), std::nullopt, std::nullopt});
    // A full path is accepted when it lies in the output folder, just as the plain name is in the
    // read above.
    const ky::Json save = loading.loadSave(game.out.path("final.qvr.gz"), -1);
    EXPECT_TRUE(save.has("save"));
    EXPECT_EQ(resumerHost.loaded.armies, (std::vector<uint32_t>{2, 3}));
    EXPECT_FLOAT_EQ(resumerHost.loaded.max_load_time, 30.0f);
    EXPECT_EQ(resumerHost.exits, 0);
    // The absence of this line shows that the scripts' record was found after the game's own
    // records.
    EXPECT_FALSE(resumer.log.contains("known issue"));
}

TEST(ReplayFiles, ASaveWithoutTheScriptsStateLoadsWithTheKnownIssueLines)
{
    PlayedGame game;
    game.host.state = {};
    struct NoState : TestFilesHost {
        using TestFilesHost::TestFilesHost;
        // Reporting success without sending anything lets the write finish, and the file ends
        // where the scripts' record would have begun. On loading, the host's recv then has nothing
        // to read and returns false.
        bool saveScriptState(netutil::TrelProtoPipe&) override { return true; }  // an older writer
    } older(game.f.server.get());
    ReplayFiles(older, {game.out.path(), std::nullopt, std::nullopt}).write("replay", "old", "", true);

    GameServerFixture resumer;
    TestFilesHost host(resumer.server.get());
    ReplayFiles(host, {game.out.path(), std::nullopt, std::nullopt}).loadSave("old.qvr.gz", 2.0f);
    EXPECT_TRUE(resumer.log.contains("Error loading save: simModule->loadSave failed"));
    EXPECT_TRUE(resumer.log.contains("... This is a known issue with older replays. If we are just viewing a "
                                     "replay, nothing bad will happen."));
    EXPECT_TRUE(resumer.log.contains("... If we attempt to resume, the game will not end correctly and surrender "
                                     "will not work."));
    // Missing script state is only reported: unlike a damaged file, it does not ask for the exit.
    EXPECT_EQ(host.exits, 0);
}

TEST(ReplayFiles, ForeignDamagedAndOutsideFilesAreRefusedAndAskForTheExit)
{
    PlayedGame game;
    game.files().write("replay", "good", "", true);
    const std::string good = slurp(game.out.path("good.qvr.gz"));
    const std::string inflated = gunzip(good);
    // Only the fourth byte differs from a good file, so the version is the sole reason for the
    // refusal.
    spit(game.out.path("v1.qvr.gz"), gzip("QVR1" + inflated.substr(4)));
    spit(game.out.path("cut.qvr.gz"), good.substr(0, good.size() / 2));
    spit(game.out.path("junk.qvr.gz"), "not gzip at all");
    spit(game.out.path("GAME.QVR.GZ"), good);           // the extension in any case
    spit(game.out.path("plain.qvr"), inflated);         // read as it is, no inflation
    spit(game.out.path("gzipped.qvr"), good);           // not inflated: its magic is gzip's
    fs::create_directories(game.out.path("sub"));
    spit(game.out.path("sub/good.qvr.gz"), good);
    fs::create_directories(game.out.path("folder.qvr.gz"));
    // Whole gzip data, but a record of the histories runs past the end of it.
    const size_t shortSize = inflated.size() / 2;
    spit(game.out.path("short.qvr.gz"), gzip(inflated.substr(0, shortSize)));
    spit(game.out.path("magic.qvr.gz"), gzip("QV"));
    vorl::test::TempDir elsewhere;
    // The content is the same as the good file's, so only its place can cause the refusal.
    spit(elsewhere.path("good.qvr.gz"), good);

    const std::string half = std::to_string(good.size() / 2);
    const struct {
        std::string path;
        // The text is searched for within the log, so an entry may stop early. The one for
        // short.qvr.gz leaves out where the record begins, since that depends on how the records
        // are laid out.
        std::string logged;  // empty: read
        // Only short.qvr.gz sets this to false: its beginning is valid, so the server has started
        // on the records before the data runs out.
        bool beforeLoading = true;  // refused before the game server read a record
    } cases[] = {
        {"v1.qvr.gz", "Error loading replay: Unknown driver replay version encountered (\"v1.qvr.gz\" begins with \"QVR1\")"},
        {"cut.qvr.gz",
         "Error loading replay: \"cut.qvr.gz\" is cut at byte " + half + ": its compressed data ends before its stream does"},
        {"junk.qvr.gz", "Error loading replay: \"junk.qvr.gz\" is not a replay: it holds no gzip data"},
        {"gzipped.qvr", "Error loading replay: \"gzipped.qvr\" is not a replay: it does not begin with \"QVR0\""},
        {"magic.qvr.gz", "Error loading replay: \"magic.qvr.gz\" is cut at byte 2: a replay begins with \"QVR0\""},
        {"short.qvr.gz", "Error loading replay: \"short.qvr.gz\" is cut at byte " + std::to_string(shortSize) +
                             " of its inflated data: the record at byte ",
         false},
        {"missing.qvr.gz", "Error opening replay file \"missing.qvr.gz\": no such file"},
        {"folder.qvr.gz", "Error opening replay file \"folder.qvr.gz\" is a folder, not a regular file"},
        {elsewhere.path("good.qvr.gz"), "Error opening replay file \"" + elsewhere.path("good.qvr.gz") +
                                            "\": scripts read the replay named by --load-replay and files in --output-dir only"},
        {game.out.path("sub/good.qvr.gz"), "Error opening replay file"},
        {"GAME.QVR.GZ", ""},
        {"plain.qvr", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A new server for each case keeps an earlier successful read from supplying the history
        // or end time that is checked below.
        GameServerFixture viewer;
        TestFilesHost host(viewer.server.get());
        ReplayFiles files(host, {game.out.path(), std::nullopt, std::nullopt});
        files.read(c.path);
        if (!c.logged.empty()) {
            EXPECT_TRUE(viewer.log.contains(c.logged)) << c.logged;
            EXPECT_EQ(host.exits, 1);
            if (c.beforeLoading) {
                EXPECT_FALSE(viewer.server->hasHistoryServer());
            }
        } else {
            EXPECT_EQ(host.exits, 0);
            EXPECT_EQ(viewer.server->historyEndTime(), 5000);
        }
    }

    // The replay named on the command line may lie anywhere, with its
    // information file; nothing else outside the output folder may.
    GameServerFixture viewer;
    TestFilesHost host(viewer.server.get());
    ReplayFiles files(host, {game.out.path(), std::nullopt, elsewhere.path("good.qvr.gz")});
    spit(elsewhere.path("good.qvr.info.json"), "{}");
    // This file has the same bytes and the same folder as the named replay. Its refusal shows that
    // the permission covers the named file and its information file, not the folder around them.
    spit(elsewhere.path("other.qvr.gz"), good);
    EXPECT_TRUE(files.scriptFileExists(elsewhere.path("good.qvr.gz")));
    EXPECT_TRUE(files.scriptFileExists(elsewhere.path("good.qvr.info.json")));
    EXPECT_FALSE(files.scriptFileExists(elsewhere.path("other.qvr.gz")));
    EXPECT_TRUE(files.scriptFileExists("good.qvr.info.json"));
    // This path is permitted but nothing is there, so false here means a missing file and not a
    // refused one.
    EXPECT_FALSE(files.scriptFileExists("absent.qvr.gz"));
    files.read(elsewhere.path("good.qvr.gz"));
    EXPECT_EQ(host.exits, 0);
    EXPECT_EQ(viewer.server->historyEndTime(), 5000);

    // A file that inflates past the cap says so.
    {
        GameServerFixture capped;
        TestFilesHost cappedHost(capped.server.get());
        ReplayFiles::Settings small{game.out.path(), std::nullopt, std::nullopt};
        // One byte below the real size is refused, and the exact size is accepted further down, so
        // the cap itself is still allowed. The message speaks of the declared size, which gzip
        // stores at the end of its data.
        small.maxInflatedBytes = inflated.size() - 1;
        ReplayFiles(cappedHost, small).read("good.qvr.gz");
        EXPECT_TRUE(capped.log.contains("Error loading replay: \"good.qvr.gz\" is larger than the cap: it declares " +
                                        std::to_string(inflated.size()) + " bytes inflated, more than the cap of " +
                                        std::to_string(inflated.size() - 1)));
        EXPECT_EQ(cappedHost.exits, 1);
        small.maxInflatedBytes = inflated.size();
        // A second host starts its count at zero again, as the first has already counted one exit.
        // The server is the same, so the read also shows that a refusal does not spoil it for the
        // next file.
        TestFilesHost exactHost(capped.server.get());
        ReplayFiles(exactHost, small).read("good.qvr.gz");
        EXPECT_EQ(exactHost.exits, 0);
    }

    // A save of the wrong version has its own line.
    GameServerFixture resumer;
    TestFilesHost resumerHost(resumer.server.get());
    ReplayFiles(resumerHost, {game.out.path(), std::nullopt, std::nullopt}).loadSave("v1.qvr.gz", -1);
    EXPECT_TRUE(resumer.log.contains("Error loading save: Unknown driver replay version encountered"));
    EXPECT_EQ(resumerHost.exits, 1);
    // A save that is a folder, and one cut short, say so too.
    for (const char* name : {"folder.qvr.gz", "short.qvr.gz"}) {
        GameServerFixture loader;
        TestFilesHost loaderHost(loader.server.get());
        ReplayFiles(loaderHost, {game.out.path(), std::nullopt, std::nullopt}).loadSave(name, -1);
        EXPECT_EQ(loaderHost.exits, 1) << name;
        // Making a std::string compares the characters; comparing the two pointers would not be
        // reliable.
        EXPECT_TRUE(loader.log.contains(std::string(name) == "folder.qvr.gz"
                                            ? "Error opening replay file \"folder.qvr.gz\" is a folder"
                                            : "Error loading save: mGamerServer->loadSave failed: \"short.qvr.gz\" is cut at byte"))
            << name;
    }
}

TEST(MemoryBufferReadMsgPipe, FramesAreReadAndALengthPastTheEndSizesNothing)
{
    using Bytes = std::vector<uint8_t>;
    // The pipe expects these four bytes before the first frame, so each sample is built through
    // with().
    const Bytes magic = {'Q', 'V', 'R', '0'};
    auto with = [&](Bytes tail) {
        Bytes b = magic;
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    {
        // Each frame is a length followed by that many bytes: 2 with "hi", 0 with nothing, then 1
        // with "x".
        const Bytes data = with({2, 'h', 'i', 0, 1, 'x'});
        MemoryBufferReadMsgPipe pipe(data, data.size());
        Bytes m;
        ASSERT_TRUE(pipe.recv(m));
        EXPECT_EQ(m, (Bytes{'h', 'i'}));
        ASSERT_TRUE(pipe.recv(m));  // an empty message
        EXPECT_TRUE(m.empty());
        ASSERT_TRUE(pipe.recv(m));
        EXPECT_EQ(m, (Bytes{'x'}));
        EXPECT_TRUE(pipe.atEndOfStream());
        // Reaching the end after a whole frame is not a failure. The recv that follows returns
        // false all the same, so a caller needs failed() to tell a finished stream from a damaged
        // one.
        EXPECT_FALSE(pipe.failed());
        EXPECT_FALSE(pipe.recv(m));
        EXPECT_FALSE(pipe.send(m));
    }
    {
        // A damaged length claiming 4 GiB: refused before any buffer is sized.
        const Bytes data = with({0xff, 0xff, 0xff, 0xff, 0x0f, 'a'});
        MemoryBufferReadMsgPipe pipe(data, data.size());
        Bytes m;
        EXPECT_FALSE(pipe.recv(m));
        EXPECT_TRUE(pipe.failed());
        // Capacity is checked rather than size, because a buffer that was enlarged and then shrunk
        // would still show the allocation.
        EXPECT_LT(m.capacity(), size_t(1) << 20);
    }
    {
        const Bytes data = with({3, 'a'});  // the data ends inside the message
        MemoryBufferReadMsgPipe pipe(data, data.size());
        Bytes m;
        EXPECT_FALSE(pipe.recv(m));
        EXPECT_TRUE(pipe.failed());
    }
    {
        // The set bit of 0x10 would land at position 4 * 7 + 4 = 32, just outside a 32-bit length.
        // Such a length is malformed and throws, whereas a valid length with too little data makes
        // recv return false.
        const Bytes data = with({0x80, 0x80, 0x80, 0x80, 0x10});  // a fifth byte over 4 bits
        MemoryBufferReadMsgPipe pipe(data, data.size());
        Bytes m;
        EXPECT_THROW(pipe.recv(m), net::MessageMalformed);
    }
}

}  // namespace
