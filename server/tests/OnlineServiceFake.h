// For the online-service tests: a fake of the online service, its monitor,
// the matchmaking service and the community list in one civetweb server on
// 127.0.0.1 port 0. It keeps every request it sees and answers each path
// with what a test set, or with a plausible default: a redemption is valid
// for player idFor(ticket), an increment batch is echoed back as the
// player's new statistics, the ladder maps are ["Bastion"]. A path can be
// held: its requests wait until the test lets them go.
//
// And a wait on the test thread's task queue, for the results the code under
// test posts there.
#pragma once

#include <civetweb.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ky/Json.h"
#include "ky/TaskQueue.h"
#include "net/tests/NetTestUtil.h"
#include "net/tests/StopHttpServer.h"

namespace onlinetest {

struct SeenRequest {
    std::string method, path, query, body, contentType;
    bool hasSecret = false, hasAuthorization = false;
    std::string secret, authorization;

    // The query's values, percent-decoded; a name given twice keeps both.
    std::multimap<std::string, std::string> params() const
    {
        std::multimap<std::string, std::string> out;
        size_t at = 0;
        while (at < query.size()) {
            size_t end = query.find('&', at);
            if (end == std::string::npos)
                end = query.size();
            const std::string pair = query.substr(at, end - at);
            const size_t eq = pair.find('=');
            out.emplace(decode(pair.substr(0, eq)), eq == std::string::npos ? "" : decode(pair.substr(eq + 1)));
            at = end + 1;
        }
        return out;
    }
    std::string param(const std::string& name) const
    {
        auto p = params();
        auto it = p.find(name);
        return it == p.end() ? std::string("\x01missing") : it->second;
    }
    static std::string decode(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size()) {
                out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i] == '+' ? ' ' : text[i];
            }
        }
        return out;
    }
};

class FakeOnlineService {
public:
    FakeOnlineService()
    {
        const char* options[] = {"listening_ports", "127.0.0.1:0", "num_threads", "8", nullptr};
        mg_callbacks callbacks{};
        server = mg_start(&callbacks, nullptr, options);
        if (!server)
            return;
        mg_server_port ports[2];
        if (mg_get_server_ports(server, 2, ports) >= 1)
            port = ports[0].port;
        mg_set_request_handler(server, "/", &FakeOnlineService::handle, this);
    }
    ~FakeOnlineService()
    {
        release();
        if (server)
            nettest::stopHttpServer(server);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }

    // The player a ticket is valid for; it holds nothing of the ticket's text,
    // so a log showing it shows no ticket.
    static std::string idFor(const std::string& ticket)
    {
        uint32_t h = 2166136261u;
        for (unsigned char c : ticket)
            h = (h ^ c) * 16777619u;
        return "trel-" + std::to_string(h % 1000000u);
    }

    // Answers requests whose path ends in `suffix` with this status and text.
    void answer(const std::string& suffix, int status, const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mutex);
        answers[suffix] = {status, text};
    }
    // Requests whose path ends in `suffix` wait until release.
    void hold(const std::string& suffix)
    {
        std::lock_guard<std::mutex> guard(mutex);
        held.push_back(suffix);
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mutex);
        held.clear();
        changed.notify_all();
    }

    std::vector<SeenRequest> requests(const std::string& suffix = "")
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<SeenRequest> out;
        for (const SeenRequest& r : seen)
            if (endsWith(r.path, suffix))
                out.push_back(r);
        return out;
    }
    // Waits (bounded only against a hung build) for n requests to a path.
    bool waitFor(const std::string& suffix, size_t n)
    {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return countLocked(suffix) >= n; });
    }
    // Waits until a held request to the path has arrived.
    bool waitForHeld(const std::string& suffix) { return waitFor(suffix, 1); }

private:
    static bool endsWith(const std::string& text, const std::string& suffix)
    {
        return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }
    size_t countLocked(const std::string& suffix)
    {
        size_t n = 0;
        for (const SeenRequest& r : seen)
            n += endsWith(r.path, suffix);
        return n;
    }
    bool isHeld(const std::string& path)
    {
        for (const std::string& h : held)
            if (endsWith(path, h))
                return true;
        return false;
    }

    static int handle(mg_connection* conn, void* data)
    {
        auto* self = static_cast<FakeOnlineService*>(data);
        const mg_request_info* info = mg_get_request_info(conn);
        SeenRequest r;
        r.method = info->request_method ? info->request_method : "";
        r.path = info->local_uri ? info->local_uri : "";
        r.query = info->query_string ? info->query_string : "";
        char buffer[4096];
        for (int n; (n = mg_read(conn, buffer, sizeof buffer)) > 0;)
            r.body.append(buffer, size_t(n));
        const char* type = mg_get_header(conn, "Content-Type");
        r.contentType = type ? type : "";
        if (const char* s = mg_get_header(conn, "X-SecretKey")) {
            r.hasSecret = true;
            r.secret = s;
        }
        if (const char* a = mg_get_header(conn, "X-Authorization")) {
            r.hasAuthorization = true;
            r.authorization = a;
        }
        int status = 200;
        std::string text;
        {
            std::unique_lock<std::mutex> guard(self->mutex);
            self->seen.push_back(r);
            self->changed.notify_all();
            self->changed.wait(guard, [&] { return !self->isHeld(r.path); });
            bool set = false;
            for (const auto& [suffix, a] : self->answers) {
                if (endsWith(r.path, suffix)) {
                    status = a.first;
                    text = a.second;
                    set = true;
                }
            }
            if (!set)
                text = defaultAnswer(r);
        }
        const char* reason = status == 200 ? "OK" : status == 401 ? "Unauthorized" : "Other";
        mg_printf(conn, "HTTP/1.1 %d %s\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n"
                        "Connection: close\r\n\r\n",
                  status, reason, text.size());
        mg_write(conn, text.data(), text.size());
        return status;
    }

    static std::string defaultAnswer(const SeenRequest& r)
    {
        if (endsWith(r.path, "/RedeemGameTicket")) {
            const std::string ticket = r.param("ticket");
            ky::Json user = ky::Json::makeObject();
            user.set("TrelId", ky::Json(idFor(ticket)));
            user.set("TrelName", ky::Json("name-" + idFor(ticket)));
            ky::Json stats = ky::Json::makeObject();
            stats.set("wins", ky::Json(3.0));
            user.set("PlayerStatistics", stats);
            ky::Json answer = ky::Json::makeObject();
            answer.set("TicketIsValid", ky::Json(true));
            answer.set("UserInfo", user);
            return text(answer);
        }
        if (endsWith(r.path, "/SetPlayerStatistics")) {
            try {
                ky::Json body = ky::Json::parse(r.body);
                ky::Json answer = ky::Json::makeObject();
                answer.set("TrelId", body.get("TrelId"));
                answer.set("PlayerStatistics", body.get("PlayerStatistics"));
                return text(answer);
            } catch (const std::exception&) {
                return "{}";
            }
        }
        if (endsWith(r.path, "/maps/ladder/"))
            return R"(["Bastion"])";
        if (endsWith(r.path, "/UpdateStatus_v2"))
            return R"({"msg":"ok"})";
        return "{}";
    }
    static std::string text(const ky::Json& value)
    {
        std::ostringstream stream;
        value.write(stream);
        return stream.str();
    }

    mg_context* server = nullptr;
    int port = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SeenRequest> seen;
    std::map<std::string, std::pair<int, std::string>> answers;
    std::vector<std::string> held;
};

using TestQueue = nettest::TestQueue;

// Runs what arrives on the queue until `done` holds; false when nothing more
// arrives (the queue's bound, against a hung build).
inline bool runUntil(TestQueue& queue, const std::function<bool()>& done)
{
    while (!done())
        if (!queue.runOne())
            return false;
    return true;
}

}  // namespace onlinetest
