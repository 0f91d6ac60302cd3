/*
 * Matches commands sent to the browser with their replies through a table keyed by a rising id,
 * and routes messages without an id to the sink of their session. A call enters the table before
 * it is sent and leaves it before its answer runs, through a reply, a time-out, a dropped session
 * or the browser's end. Replies, events and time-outs are handled only inside pump, so the owner
 * has to keep calling it.
 */
#include "client/ui/chromium/DevToolsConnection.h"

#include <sstream>

#include "ky/Log.h"

namespace client::chromium {

DevToolsConnection::DevToolsConnection(std::unique_ptr<BrowserProcess> process, int32_t answerTimeoutMs)
    : process(std::move(process)), timeoutMs(answerTimeoutMs)
{
}

DevToolsConnection::~DevToolsConnection()
{
    // The answers of calls still waiting run before the process goes.
    endAll("the interface's browser was shut down");
    process.reset();
}

void DevToolsConnection::call(const std::string& method, const ky::Json& params, const std::string& session,
                              Answer answer)
{
    // Here the answer runs before call returns, so a caller must be ready for it at once.
    if (browserEnded) {
        if (answer)
            answer(nullptr, "the interface's browser has ended");
        return;
    }
    const int64_t id = nextId++;
    ky::Json message = ky::Json::makeObject();
    message.set("id", id);
    message.set("method", method);
    message.set("params", params.isNull() ? ky::Json::makeObject() : params);
    // Without a sessionId the command addresses the browser itself.
    if (!session.empty())
        message.set("sessionId", session);
    std::ostringstream text;
    message.write(text, -1);
    // Entered before sending, so that a command that fails to go out still gets its answer.
    pending[id] = Pending{method, session, Clock::now() + std::chrono::milliseconds(timeoutMs), std::move(answer)};
    if (!process->send(text.str(), timeoutMs)) {
        // The browser stopped reading: its end shows in the next pump.
        KY_LOG(Error) << "The interface's browser took no command within " << timeoutMs << " ms (" << method << ")";
        // From here on new calls are refused, while this one and the others waiting stay in the
        // table until the next pump reports the end and answers them.
        browserEnded = true;
    }
}

void DevToolsConnection::attachSession(const std::string& session, Sink* sink) { sessions[session] = sink; }

void DevToolsConnection::dropSession(const std::string& session)
{
    // The sink goes first, so nothing is delivered to it while the answers below run.
    sessions.erase(session);
    for (auto it = pending.begin(); it != pending.end();) {
        if (it->second.session != session) {
            ++it;
            continue;
        }
        Answer answer = std::move(it->second.answer);
        it = pending.erase(it);
        if (answer)
            answer(nullptr, "the view has gone");
    }
}

size_t DevToolsConnection::pendingCalls(const std::string& session) const
{
    size_t n = 0;
    for (const auto& [id, p] : pending)
        n += p.session == session ? 1 : 0;
    return n;
}

void DevToolsConnection::endAll(const std::string& reason)
{
    // Takes the first entry afresh each round, because an answer may itself change the table.
    while (!pending.empty()) {
        Answer answer = std::move(pending.begin()->second.answer);
        pending.erase(pending.begin());
        if (answer)
            answer(nullptr, reason);
    }
}

void DevToolsConnection::deliver(const ky::Json& message)
{
    const ky::Json id = message.get("id");
    if (!id.isNull()) {
        auto it = pending.find(int64_t(id.toNumber()));
        if (it == pending.end())
            return;  // answered already, as timed out
        Answer answer = std::move(it->second.answer);
        pending.erase(it);
        if (!answer)
            return;
        const ky::Json error = message.get("error");
        if (!error.isNull()) {
            answer(nullptr, error.get("message").toString("error"));
            return;
        }
        const ky::Json result = message.get("result");
        answer(&result, "");
        return;
    }
    const std::string method = message.get("method").toString();
    const std::string session = message.get("sessionId").toString();
    Sink* sink = nullptr;
    // An event without a session is the browser's own; one for a session not attached is dropped
    // silently.
    if (session.empty()) {
        sink = browserSink;
    } else {
        auto it = sessions.find(session);
        sink = it == sessions.end() ? nullptr : it->second;
    }
    if (sink)
        sink->onEvent(method, message.get("params"));
}

bool DevToolsConnection::pump(bool& justEnded)
{
    justEnded = false;
    if (!process)
        return false;
    // Messages are delivered before deadlines are checked, so a reply that is already queued beats
    // its time-out.
    std::deque<Incoming> incoming;
    const bool endedNow = process->take(incoming);
    for (Incoming& in : incoming) {
        if (!in.error.empty()) {
            KY_LOG(Error) << "The interface's browser sent a message that does not parse: " << in.error;
            continue;
        }
        deliver(in.message);
    }
    // Calls past their time: each answered with null, its session told.
    const Clock::time_point now = Clock::now();
    for (auto it = pending.begin(); it != pending.end();) {
        // A call made at 1000 ms with a time-out of 5000 is late from 6000 on. Once the browser
        // has ended nothing counts as hung: endAll below answers what is left with that reason.
        if (it->second.deadline > now || browserEnded || endedNow) {
            ++it;
            continue;
        }
        Pending late = std::move(it->second);
        it = pending.erase(it);
        if (late.answer)
            late.answer(nullptr, "no answer within " + std::to_string(timeoutMs) + " ms");
        // The sink is looked up after the answer ran, since the answer may have dropped the
        // session.
        Sink* sink = browserSink;
        if (!late.session.empty()) {
            auto s = sessions.find(late.session);
            sink = s == sessions.end() ? nullptr : s->second;
        }
        if (sink)
            sink->onHung(late.method, timeoutMs);
        it = pending.begin();  // answers may have changed the table
    }
    // Also reached when a failed send set browserEnded earlier; the separate flag makes justEnded
    // true for one pump only.
    if ((endedNow || browserEnded) && !justEndedReported) {
        justEndedReported = true;
        // Set before endAll, so a call made from one of its answers is refused instead of joining
        // the table being emptied.
        browserEnded = true;
        justEnded = true;
        endAll("the interface's browser has ended");
    }
    return !browserEnded;
}

bool DevToolsConnection::wait(int32_t timeoutMs)
{
    return process && process->wait(timeoutMs);
}

}  // namespace client::chromium
