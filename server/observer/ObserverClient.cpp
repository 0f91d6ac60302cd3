#include "server/observer/ObserverClient.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <sstream>
#include <vector>

#include "history/ArmyHistory.h"
#include "history/EntityHistoryFactory.h"
#include "history/EntityType.h"
#include "history/HistoryWorld.h"
#include "server/history/HistoryServer.h"
#include "server/history/ObservabilityCodes.h"
#include "server/history/QVEvaluator.h"
#include "server/history/StreamRecords.h"
#include "server/observer/ReplayHistories.h"
#include "server/observer/WakeTicker.h"
#include "server/testing/StreamReader.h"
#include "server/testing/TestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kMinute = 60000;  // ms of sim time
// How many stream records may arrive between two comparisons with the
// replay; a wake without a new record (a control message, at least once a
// second while the server lives) always compares.
constexpr int64_t kRecordsPerCompare = 256;
// Wakes that one wait of the client looks at: some 20 s, well inside the
// client's bound on a wait.
constexpr int kWakesPerWait = 100;
// Wakes in a row without a record, the copy still differing, that end one
// request for [0, end] (some 10 s; longer for a replay whose largest record
// takes longer to arrive).
constexpr int kQuietWakesPerAttempt = 50;
// The client's waits look at the stream again this often even when nothing
// arrives: the far end of the range follows the live end of time, and a
// quiet stream is noticed.
constexpr auto kWakeInterval = std::chrono::milliseconds(200);
// A minute's line waits until the live end of time is this far past it.
constexpr int32_t kLineDelay = 5000;
// Wakes without a record before a sample's view counts as complete.
constexpr int kQuietWakesPerSample = 3;

std::string clockText(int32_t ms)
{
    const int32_t s = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
    return text;
}

std::string number(double v, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// The stream copy's armies, by index.
std::vector<const ArmyHistory*> armiesOf(const historytest::StreamReader& r)
{
    std::vector<const ArmyHistory*> armies;
    uint64_t found = 0;
    for (uint32_t id = 0; found < r.heldCount() && id < ReplayHistories::kMaxEntityId; ++id) {
        const EntityHistory* h = r.history(id);
        if (!h)
            continue;
        ++found;
        if (const auto* a = dynamic_cast<const ArmyHistory*>(h))
            armies.push_back(a);
    }
    std::stable_sort(armies.begin(), armies.end(), [](const ArmyHistory* a, const ArmyHistory* b) {
        return a->index < b->index;
    });
    return armies;
}

// "<name>: <units> units, <lost> lost, metal <stored>" for each army at
// time t; lost counts the army's units destroyed since the start.
std::string armyReport(const historytest::StreamReader& r, int32_t t)
{
    std::string out;
    for (const ArmyHistory* a : armiesOf(r)) {
        const uint32_t units = a->unitCount.empty() ? 0 : a->unitCount.sample(t);
        const uint32_t lost = a->unitsLost.empty() ? 0 : a->unitsLost.sample(t);
        const float metal = a->currentResources.empty() ? 0.0f : a->currentResources.sample(t).metal;
        const bool defeated = !a->defeated.empty() && a->defeated.sample(t);
        out += " | " + a->name + ": " + std::to_string(units) + (units == 1 ? " unit" : " units") + ", " +
               std::to_string(lost) + " lost, metal " + number(metal, 0) + (defeated ? " (defeated)" : "");
    }
    return out;
}

// Whether the stream carries histories of this kind to a client at all: a
// factory's bindings of its stored objects stay on the server.
bool streamed(const EntityHistory& h) { return h.type() != uint32_t(EntityType::FactoryObjectBinding); }

// The vision of an observer: every army of the game, by index (an index
// past kMostArmies, which only a damaged replay holds, counts as the last).
ky::BitVec everyArmy(const HistoryWorld& w)
{
    constexpr uint32_t kMostArmies = 8 * 1024;
    uint32_t armies = 0;
    for (uint64_t id = 0; id < w.tableSize(); ++id)
        if (const auto* a = dynamic_cast<const ArmyHistory*>(w.history(uint32_t(id))))
            armies = std::max(armies, std::min(a->index, kMostArmies - 1) + 1);
    ky::BitVec bits;
    bits.setFirstBits(int32_t(armies));
    return bits;
}

}  // namespace

uint64_t ObserverClient::streamedHistoryCount(const ReplayHistories& replay)
{
    uint64_t n = 0;
    const HistoryWorld& w = replay.world();
    for (uint64_t id = 0; id < w.tableSize(); ++id)
        if (const EntityHistory* h = w.history(uint32_t(id)); h && streamed(*h))
            ++n;
    return n;
}

int32_t ObserverClient::earliestStreamedDifference(const EntityHistory& expected, const EntityHistory& held,
                                                   const ky::BitVec& vision, int32_t end)
{
    const uint64_t all = expected.allFieldsMask() | held.allFieldsMask();
    const StepCurve<ky::BitVec>* flags = observabilityCurve(expected);
    if (!flags || flags->keys().empty())
        return expected.earliestDifference(held, all, 0, end);
    // Before the first key the first key's codes hold, as the stream reads them.
    const auto& keys = flags->keys();
    int32_t from = 0;
    for (size_t i = 0; i < keys.size() && from <= end; ++i) {
        const int32_t to = i + 1 < keys.size() ? std::min(keys[i + 1].time - 1, end) : end;
        if (to < from)
            continue;
        const uint64_t mask = all & QVEvaluator::observedEncodeMask(expected.type(), keys[i].value, vision, true);
        if (mask != 0) {
            if (const int32_t at = expected.earliestDifference(held, mask, from, to); at >= 0)
                return at;
        }
        from = to + 1;
    }
    return -1;
}

std::string ObserverClient::timelineOf(const EntityHistory& history)
{
    QVEntityHistoryFactory factory;
    HistoryTimeline timeline(factory);
    history.dump(timeline);
    std::ostringstream out;
    timeline.print(out);
    return out.str();
}

std::string ObserverClient::differenceFromReplay(const historytest::StreamReader& r, const ReplayHistories& replay,
                                                 uint32_t* differing)
{
    const HistoryWorld& w = replay.world();
    const ky::BitVec vision = everyArmy(w);
    for (uint64_t id = 0; id < w.tableSize(); ++id) {
        const EntityHistory* expected = w.history(uint32_t(id));
        if (!expected || !streamed(*expected))
            continue;
        const EntityHistory* held = r.history(uint32_t(id));
        if (differing)
            *differing = uint32_t(id);
        if (!held)
            return "entity " + std::to_string(id) + " (" + QVEntityHistoryFactory().typeName(expected->type()) +
                   ") never reached the stream";
        const std::string what = "entity " + std::to_string(id) + " (" +
                                 QVEntityHistoryFactory().typeName(expected->type()) + ") differs from the replay";
        EntityHistory::ByteArray expectedHeader, heldHeader;
        expected->writeHeader(expectedHeader);
        held->writeHeader(heldHeader);
        if (expected->type() != held->type() || expectedHeader != heldHeader)
            return what + " in its header";
        // Over the game, [0, its end of time]: a history may hold a key past
        // the end (a shot's retire a tick later), which the game's stream
        // need not bring.
        const int32_t at = earliestStreamedDifference(*expected, *held, vision, std::max(w.endOfTime, 0));
        if (at >= 0)
            return what + " from " + std::to_string(at) + " ms";
    }
    if (differing)
        *differing = kNoEntity;
    const uint64_t expected = streamedHistoryCount(replay);
    if (r.heldCount() != expected)
        return "the stream holds " + std::to_string(r.heldCount()) + " histories, the replay " +
               std::to_string(expected);
    return {};
}

namespace {

std::string resultText(const ky::Json& result)
{
    const ky::Json winner = result.get("winner");
    std::string text = winner.type() == ky::Json::TYPE_String ? winner.toString() + " wins" : std::string("no winner");
    const ky::Json reason = result.get("reason");
    if (reason.type() == ky::Json::TYPE_String)
        text += " (" + reason.toString() + ")";
    const ky::Json time = result.get("time");
    if (time.type() == ky::Json::TYPE_Number)
        text += " at " + clockText(int32_t(time.toNumber(0) * 1000.0));
    return text;
}

}  // namespace

ObserverClient::ObserverClient(net::SocketFactory& sockets, ky::AlarmClock& clock, ObserverOptions options)
    : sockets(sockets), clock(clock), options(std::move(options))
{
}

std::string ObserverClient::writeDifference(uint32_t id, const std::string& streamed, const std::string& expected)
{
    std::string written;
    for (auto [name, text] : {std::pair{"stream", &streamed}, std::pair{"replay", &expected}}) {
        const std::string path = options.differenceDir + "/" + name + "-" + std::to_string(id) + ".txt";
        FILE* f = std::fopen(path.c_str(), "w");
        bool ok = f && std::fwrite(text->data(), 1, text->size(), f) == text->size();
        if (f)
            ok = std::fclose(f) == 0 && ok;
        if (!ok)
            return "the differing timelines: cannot write " + path;
        written += (written.empty() ? "" : ", ") + path;
    }
    return "the first differing timelines: " + written;
}

void ObserverClient::print(const std::string& line)
{
    if (options.print) {
        options.print(line);
        return;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string ObserverClient::messageText(const std::string& type, const ky::Json& payload)
{
    ky::Json message = ky::Json::makeObject();
    message.set("message_type", ky::Json(type));
    message.set("payload", payload);
    std::ostringstream text;
    message.write(text, -1);
    return text.str();
}

std::string ObserverClient::doneMessage(bool verified)
{
    ky::Json payload = ky::Json::makeObject();
    payload.set("verified", ky::Json(verified));
    return messageText("done", payload);
}

ky::Json ObserverClient::parseMessage(const std::string& text)
{
    ky::Json message;
    try {
        message = ky::Json::parse(text);
    } catch (const std::exception&) {
        return {};
    }
    if (message.type() != ky::Json::TYPE_Object || message.get("message_type").type() != ky::Json::TYPE_String)
        return {};
    return message;
}

ObserverResult ObserverClient::run()
{
    ObserverResult r;
    QVEntityHistoryFactory factory;
    servertest::TestClient client(sockets, clock, factory);
    if (!client.login(options.port, options.name, R"({"observer": true})")) {
        r.failure = "no game server accepted a login on 127.0.0.1:" + std::to_string(options.port);
        return r;
    }
    r.loggedIn = true;
    WakeTicker ticker(client, kWakeInterval);
    print("observer: logged in to 127.0.0.1:" + std::to_string(options.port) + " as " + options.name);

    // The server's JSON texts since the last look.
    size_t messagesSeen = 0;
    ky::Json gameOver;
    auto readMessages = [&] {
        const std::vector<ServerMessage> all = client.messages();
        for (; messagesSeen < all.size(); ++messagesSeen) {
            const auto* text = std::get_if<ServerMessage::Message>(&all[messagesSeen].value);
            if (!text)
                continue;
            const ky::Json m = parseMessage(*text);
            if (m.isNull())
                continue;
            const std::string type = m.get("message_type").toString();
            if (type == "game_over" && gameOver.isNull())
                gameOver = m.get("payload");
        }
    };

    const Clock::time_point loggedIn = Clock::now();
    while (!client.waitForMember(ServerMessage::SimCreated)) {
        if (client.closedByServer()) {
            r.failure = "the server ended the connection before its sim existed";
            return r;
        }
        if (Clock::now() - loggedIn > std::chrono::duration<double>(options.simTimeout)) {
            r.failure = "the server made no sim within " + number(options.simTimeout, 0) + " s";
            return r;
        }
    }
    const int vp = client.openViewpoint("timescope");
    // [0, the live end]: the play head stays at 0 while each time request
    // moves the far end to the end of time.
    if (vp < 0 || !client.sendViewpointRequest(vp, historystream::seekRequest(0, 0.0f)) ||
        !client.sendViewpointRequest(vp, historystream::timeRequest(INT32_MAX))) {
        r.failure = "the server refused the viewpoint";
        return r;
    }

    // One viewpoint of its own per sample, over [t, t] alone: it starts
    // empty, so it holds what the server has at t (a view whose range only
    // grew can miss changes made beyond its old end).
    auto sample = [&](int32_t t) {
        const int view = client.openViewpoint("timescope");
        // Closed again once read: the server keeps 16 viewpoints a connection at most.
        struct Close {
            servertest::TestClient& client;
            int view;
            ~Close() { client.closeViewpoint(view); }
        } close{client, view};
        std::string report = " | (no sample)";
        if (view < 0 || !client.sendViewpointRequest(view, historystream::seekRequest(t, 0.0f)) ||
            !client.sendViewpointRequest(view, historystream::timeRequest(t)))
            return report;
        int64_t lastSeen = -1;
        int quiet = 0;
        client.waitForStream(view, [&](const historytest::StreamReader& stream) {
            const bool still = stream.recordCount == lastSeen;
            lastSeen = stream.recordCount;
            if (stream.validStart > t || stream.validEnd < t || stream.heldCount() == 0 || !still) {
                quiet = 0;
                return false;
            }
            if (++quiet < kQuietWakesPerSample)
                return false;
            report = armyReport(stream, t);
            return true;
        });
        return report;
    };

    const Clock::time_point wallStart = Clock::now();
    Clock::time_point lastRequest = wallStart;
    Clock::time_point lastLineWall = wallStart;
    int32_t lastLineSim = 0;
    int32_t nextMinute = kMinute;
    while (gameOver.isNull()) {
        int calls = 0;
        bool minuteDue = false;
        const Clock::time_point waitStart = Clock::now();
        // Wakes at the next record, message or tick of the ticker, or when
        // the live end has passed the next minute.
        const bool woke = client.waitForStream(vp, [&](const historytest::StreamReader& stream) {
            minuteDue = stream.validEnd >= nextMinute + kLineDelay;
            return minuteDue || ++calls > 1;
        });
        if (minuteDue) {
            const Clock::time_point now = Clock::now();
            const double wall = std::chrono::duration<double>(now - lastLineWall).count();
            const double speed = wall > 0 ? double(nextMinute - lastLineSim) / 1000.0 / wall : 0.0;
            print("observer: sim " + clockText(nextMinute) + ", " + number(speed, 1) + "x real time" +
                  sample(nextMinute));
            ++r.progressLines;
            lastLineWall = now;
            lastLineSim = nextMinute;
            nextMinute += kMinute;
        }
        readMessages();
        // A wait that ends unwoken long before its bound: the viewpoint or
        // the connection has ended.
        if (!woke && (client.closedByServer() || Clock::now() - waitStart < std::chrono::seconds(30))) {
            r.failure = "the server ended the " + std::string(client.closedByServer() ? "connection" : "viewpoint") +
                        " before the game was over";
            return r;
        }
        const Clock::time_point now = Clock::now();
        if (now - lastRequest > std::chrono::milliseconds(250)) {
            client.sendViewpointRequest(vp, historystream::timeRequest(INT32_MAX));
            lastRequest = now;
        }
    }

    r.gameOver = true;
    r.result = gameOver.get("result");
    const ky::Json replay = gameOver.get("replay");
    r.replay = replay.type() == ky::Json::TYPE_String ? replay.toString() : std::string();
    print("observer: game over: " + resultText(r.result));
    print("observer: replay: " + (r.replay.empty() ? std::string("none written") : r.replay));

    if (options.verify && !r.replay.empty()) {
        ReplayHistories histories;
        const std::string error = histories.read(r.replay);
        if (!error.empty()) {
            r.failure = "the replay could not be read: " + error;
        } else {
            const int32_t end = histories.endOfTime();
            std::string difference;
            uint32_t differing = kNoEntity;
            std::string streamedTimeline, replayTimeline;
            // The copy the live viewpoint has kept since the login: it has
            // followed [0, the live end] (a served replay's [0, end] from the
            // first update), and holds the replay's histories once the stream
            // has sent what the game's end left due. A request is spent only
            // when nothing arrives for a while, however long a big replay
            // takes to stream.
            // A record of the largest history arrives whole after the
            // viewpoint's throttle has let all of it through: a quiet spell
            // lasts at least twice that long.
            const double largestSeconds =
                2.0 * double(histories.largestSnapshotBytes()) / double(HistoryServer::kViewpointRate);
            const int quietWakesPerAttempt = std::max(
                kQuietWakesPerAttempt,
                int(largestSeconds / std::chrono::duration<double>(kWakeInterval).count()) + 1);
            for (int attempt = 0; attempt < options.verifyAttempts && !r.verified; ++attempt) {
                if (!client.sendViewpointRequest(vp, historystream::timeRequest(INT32_MAX)))
                    break;
                int64_t lastSeen = -1, lastCompared = -1;
                int quietWakes = 0;
                // In waits of at most kWakesPerWait wakes: the client bounds
                // each wait, and a long replay streams for minutes.
                bool open = true;
                while (open && !r.verified && quietWakes < quietWakesPerAttempt) {
                    int wakes = 0;
                    open = client.waitForStream(vp, [&](const historytest::StreamReader& stream) {
                        const bool quiet = stream.recordCount == lastSeen;
                        lastSeen = stream.recordCount;
                        quietWakes = quiet ? quietWakes + 1 : 0;
                        if (stream.validStart > 0 || stream.validEnd < end) {
                            difference.clear();
                        } else if (stream.recordCount != lastCompared &&
                                   (quiet || lastCompared < 0 ||
                                    stream.recordCount - lastCompared >= kRecordsPerCompare)) {
                            lastCompared = stream.recordCount;
                            difference = differenceFromReplay(stream, histories, &differing);
                            r.verified = difference.empty();
                            if (!r.verified && !options.differenceDir.empty() && differing != kNoEntity) {
                                // Taken now, while the copy is at hand;
                                // written once the last attempt failed.
                                const EntityHistory* held = stream.history(differing);
                                const EntityHistory* expected = histories.world().history(differing);
                                streamedTimeline = held ? timelineOf(*held) : std::string("(none)\n");
                                replayTimeline = expected ? timelineOf(*expected) : std::string("(none)\n");
                            }
                        }
                        return r.verified || quietWakes >= quietWakesPerAttempt || ++wakes >= kWakesPerWait;
                    });
                }
                if (!open)
                    break;
            }
            if (r.verified) {
                r.histories = streamedHistoryCount(histories);
                print("observer: the stream's copy of [0, " + clockText(end) + "] equals the replay's " +
                      std::to_string(r.histories) + " histories");
            } else {
                r.failure = "the stream's copy differs from the replay: " +
                            (difference.empty() ? std::string("it never covered [0, end]") : difference);
                print("observer: " + r.failure);
                if (!options.differenceDir.empty() && differing != kNoEntity && !difference.empty())
                    print("observer: " + writeDifference(differing, streamedTimeline, replayTimeline));
            }
        }
    }

    ClientCommand done;
    done.set(ClientCommand::Message, doneMessage(r.verified));
    client.send(done);
    print("observer: done");
    // The server exits once every observer is done; the socket closes then.
    if (options.waitForExit)
        client.waitForClose();
    return r;
}
