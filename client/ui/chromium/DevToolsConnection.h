// The DevTools protocol over the browser's pipe: calls by id with their
// answers, and events routed by session, all delivered on the main thread.
//
// Every call is answered exactly once: with its result, with null and the
// browser's error text, with null when no answer came within the time-out
// (the call's session is then told it hung), or with null when the browser
// ended or the session was dropped first.
//
// Threads: the main thread; the process's reader only queues (see
// client/ui/posix/BrowserProcess.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client/ui/posix/BrowserProcess.h"
#include "ky/Json.h"

namespace client::chromium {

class DevToolsConnection {
public:
    using Clock = std::chrono::steady_clock;
    // The call's result object, or null with the reason.
    using Answer = std::function<void(const ky::Json* result, const std::string& error)>;

    // What one session (a page) or the browser itself hears.
    class Sink {
    public:
        virtual void onEvent(const std::string& method, const ky::Json& params) = 0;
        // A call of this session was not answered in time.
        virtual void onHung(const std::string& method, int32_t timeoutMs) = 0;

    protected:
        ~Sink() = default;
    };

    DevToolsConnection(std::unique_ptr<BrowserProcess> process, int32_t answerTimeoutMs);
    ~DevToolsConnection();

    // `session` empty: the browser's own. The answer may be null.
    void call(const std::string& method, const ky::Json& params, const std::string& session, Answer answer);
    // Events of the session go to `sink` (not owned) until dropSession.
    void attachSession(const std::string& session, Sink* sink);
    // Its calls still waiting are answered with null now.
    void dropSession(const std::string& session);
    void setBrowserSink(Sink* sink) { browserSink = sink; }

    // Delivers what arrived and answers what timed out. Returns false once
    // the browser has ended; `justEnded` is set on the first such pump.
    bool pump(bool& justEnded);
    bool wait(int32_t timeoutMs);

    bool ended() const { return browserEnded; }
    int32_t exitCode() const { return process ? process->exitCode() : -1; }
    int32_t browserPid() const { return process ? process->pid() : 0; }
    size_t pendingCalls(const std::string& session) const;
    int32_t answerTimeoutMs() const { return timeoutMs; }

private:
    struct Pending {
        std::string method;
        std::string session;
        Clock::time_point deadline;
        Answer answer;
    };
    void endAll(const std::string& reason);
    void deliver(const ky::Json& message);

    std::unique_ptr<BrowserProcess> process;
    int32_t timeoutMs;
    int64_t nextId = 1;
    std::map<int64_t, Pending> pending;
    std::map<std::string, Sink*> sessions;
    Sink* browserSink = nullptr;
    bool browserEnded = false;
    bool justEndedReported = false;
};

}  // namespace client::chromium
