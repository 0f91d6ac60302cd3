// ObserverClient: a client that watches a game to its end over the real
// protocol: it logs in on loopback, opens the control channel and, once the
// sim exists, one "timescope" viewpoint with culling off over [0, the live
// end of time], and keeps its own copy of everything the stream sends. The
// stock game rules treat every client as an observer: full vision, no
// control. While the game runs it reports one progress line per sim minute
// (sim time, speed against real time, and per army its units and metal);
// at game over it reads the server's replay back and waits until the copy
// its viewpoint kept all along equals the replay's histories, then tells the
// server it is done.
//
// The observer protocol: JSON texts on the control channel, each
// {"message_type": <type>, "payload": <object>}.
//   server -> client "game_state": {"state": "playing" | "game_over",
//       "time": sim seconds, "armies": [{"name", "personality", "defeated"}]},
//       sent when the client connects and whenever an army is defeated.
//   server -> client "game_over": {"result": {"winner": name or null,
//       "reason": text, "time": sim seconds, "armies": [...]},
//       "replay": the replay's path, or null without one}, sent to every
//       client at the end and to one that connects later.
//   client -> server "done": {"verified": bool}: this client needs
//       nothing more; the server exits once every connected client said it.
//
// Threads: run() on the caller's thread; the connection's pipes on the
// client's own worker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ky/BitVec.h"
#include "ky/Json.h"

class EntityHistory;
class ReplayHistories;
namespace historytest {
class StreamReader;
}
namespace ky {
class AlarmClock;
}
namespace net {
class SocketFactory;
}

struct ObserverOptions {
    uint16_t port = 20545;
    std::string name = "observer";
    // Compare the stream with the replay at game over (when the server
    // names one).
    bool verify = true;
    // [0, end] is asked for again this many times, each after a quiet spell
    // of some 10 s with the copy still different, before the copy is
    // declared different.
    int verifyAttempts = 5;
    // When the copy differs: the folder where the first differing entity's
    // two timelines go (stream-<id>.txt, replay-<id>.txt); none when empty.
    std::string differenceDir;
    // Real seconds to wait for the server's sim to exist after the login.
    double simTimeout = 600;
    // After "done", wait until the server hangs up (it exits). Without the
    // wait, "done" may still be in the client's buffers when it closes.
    bool waitForExit = true;
    // Each line of output; stdout when empty.
    std::function<void(const std::string&)> print;
};

struct ObserverResult {
    bool loggedIn = false;
    bool gameOver = false;
    ky::Json result;     // the "game_over" payload's "result"
    std::string replay;  // its "replay", empty when none
    bool verified = false;
    uint64_t histories = 0;  // the replay's, when verified
    int progressLines = 0;
    std::string failure;  // why the run ended early or the copy differed
};

class ObserverClient {
public:
    ObserverClient(net::SocketFactory& sockets, ky::AlarmClock& clock, ObserverOptions options);

    // Plays the whole watch: login to the end of the game (or the
    // connection's end). Never throws for anything the server sends.
    ObserverResult run();

    // The protocol's texts: {"message_type": type, "payload": payload} as
    // compact JSON, and the "done" message.
    static std::string messageText(const std::string& type, const ky::Json& payload);
    static std::string doneMessage(bool verified);
    // {"message_type", "payload"} of a text, or null when it is not one.
    static ky::Json parseMessage(const std::string& text);
    // Empty when a stream's copy holds exactly the replay's histories, every
    // field over the game's span, [0, the replay's end of time], else the
    // first difference ("entity 7 (Unit) differs from the replay from
    // 300 ms"). The histories the stream never sends a client (a factory's
    // bindings of its stored objects) are not asked for.
    // `differing`, when given, gets the first differing entity's id, or
    // kNoEntity when the copy differs in its count of histories only.
    static constexpr uint32_t kNoEntity = 0xFFFFFFFFu;
    static std::string differenceFromReplay(const historytest::StreamReader& copy, const ReplayHistories& replay,
                                            uint32_t* differing = nullptr);
    // The timeline of the one history, as the history world's text dump
    // writes it.
    static std::string timelineOf(const EntityHistory& history);
    // The earliest time in [0, end] at which a copy's history differs from
    // the replay's in a field the stream sends a client whose vision armies
    // are the set bits of `vision`, or -1. Of an entity masked by
    // observability the stream sends, while its codes say so, only some
    // fields: of a dead unit its placement, motion, events and
    // observability, not an order or stance it took in the tick it died.
    static int32_t earliestStreamedDifference(const EntityHistory& expected, const EntityHistory& held,
                                              const ky::BitVec& vision, int32_t end);
    // The replay's histories of the kinds the stream sends.
    static uint64_t streamedHistoryCount(const ReplayHistories& replay);

private:
    void print(const std::string& line);
    // The two timelines of entity `id` into options.differenceDir; what was
    // written, or why not.
    std::string writeDifference(uint32_t id, const std::string& streamed, const std::string& expected);

    net::SocketFactory& sockets;
    ky::AlarmClock& clock;
    ObserverOptions options;
};
