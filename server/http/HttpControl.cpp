#include "server/http/HttpControl.h"

#include <civetweb.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ky/CrashTest.h"
#include "ky/Fatal.h"
#include "ky/Json.h"
#include "ky/Log.h"
#include "ky/Probe.h"
#include "net/LoopbackKnock.h"
#include "server/game/GameServer.h"

namespace {

enum class Command {
    Status,
    TogglePause,
    SaveReplay,
    Step,
    Faster,
    Slower,
    ResetSpeed,
    Terminate,
    Crash,
    Die,
    Throw,
    HistoryStats,
    StartProbe,
};

struct CommandRow {
    const char* path;
    Command command;
    bool needsSim;
    bool changesState;  // POST only
    bool crashApi;      // a command only with allowCrashApi
};

constexpr CommandRow kCommands[] = {
    {"/api/status", Command::Status, false, false, false},
    {"/api/sim_toggle_pause", Command::TogglePause, true, true, false},
    {"/api/sim_save_replay", Command::SaveReplay, true, true, false},
    {"/api/sim_step", Command::Step, true, true, false},
    {"/api/sim_faster", Command::Faster, true, true, false},
    {"/api/sim_slower", Command::Slower, true, true, false},
    {"/api/sim_reset_speed", Command::ResetSpeed, true, true, false},
    {"/api/sim_terminate", Command::Terminate, true, true, false},
    {"/api/crash", Command::Crash, false, true, true},
    {"/api/die", Command::Die, false, true, true},
    {"/api/throw", Command::Throw, false, true, true},
    {"/api/stats/history", Command::HistoryStats, false, false, false},
    {"/api/startProbe", Command::StartProbe, false, true, false},
};

// A request body startProbe reads: 1 MiB less one byte at most.
constexpr long long kMaxProbeBody = (1 << 20) - 1;

const CommandRow* findCommand(const char* path)
{
    if (!path)
        return nullptr;
    for (const CommandRow& row : kCommands)
        if (std::strcmp(row.path, path) == 0)
            return &row;
    return nullptr;
}

std::string compact(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out);
    return out.str();
}

void writeReply(mg_connection* connection, const char* status, const char* extraHeaders, const ky::Json& value)
{
    const std::string body = compact(value);
    mg_printf(connection, "HTTP/1.1 %s\r\n%sContent-Type: application/json\r\nContent-Length: %d\r\n\r\n", status,
              extraHeaders, int(body.size()));
    mg_write(connection, body.data(), body.size());
}

void writeJson(mg_connection* connection, const ky::Json& value) { writeReply(connection, "200 OK", "", value); }

ky::Json refusal(const char* detail)
{
    ky::Json reply = ky::Json::makeObject();
    reply.set("result", ky::Json(false));
    reply.set("detail", ky::Json(detail));
    return reply;
}

ky::Json result()
{
    ky::Json reply = ky::Json::makeObject();
    reply.set("result", ky::Json(true));
    return reply;
}

// A browser names the page that sent a request in its Origin; the API's own
// page (served from here) has "http://" + the Host it asked. Tools send none.
bool sameOrigin(const char* origin, const char* hostHeader)
{
    if (!origin)
        return true;
    if (!hostHeader || std::strncmp(origin, "http://", 7) != 0)
        return false;
    const char* a = origin + 7;
    const char* b = hostHeader;
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// ---- Host names ----

// How many refused hosts get a log line of their own, and how much of each.
constexpr size_t kMaxLoggedHosts = 64;
constexpr size_t kMaxLoggedHostLength = 100;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A dotted quad as browsers write one: four decimal parts of 0..255, no
// leading zeros ("127.1" and "0177.0.0.1" are not addresses here).
std::optional<std::array<uint8_t, 4>> parseIpv4(std::string_view text)
{
    std::array<uint8_t, 4> out{};
    for (size_t part = 0; part < 4; ++part) {
        size_t n = 0;
        while (n < text.size() && n < 4 && isDigit(text[n]))
            ++n;
        if (n == 0 || n > 3 || (n > 1 && text[0] == '0'))
            return std::nullopt;
        int value = 0;
        for (size_t i = 0; i < n; ++i)
            value = value * 10 + (text[i] - '0');
        if (value > 255)
            return std::nullopt;
        out[part] = uint8_t(value);
        text.remove_prefix(n);
        if (part < 3) {
            if (text.empty() || text[0] != '.')
                return std::nullopt;
            text.remove_prefix(1);
        }
    }
    if (!text.empty())
        return std::nullopt;
    return out;
}

int hexDigit(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Colon-separated groups of up to four hex digits, at most one "::"; no
// zone and no dotted tail.
std::optional<std::array<uint8_t, 16>> parseIpv6(std::string_view text)
{
    std::vector<uint16_t> head, tail;
    std::vector<uint16_t>* groups = &head;
    bool compressed = false;
    if (text.substr(0, 2) == "::") {
        compressed = true;
        groups = &tail;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        size_t n = 0;
        unsigned value = 0;
        while (n < text.size() && n < 5 && hexDigit(text[n]) >= 0)
            value = value * 16 + unsigned(hexDigit(text[n++]));
        if (n == 0 || n > 4)
            return std::nullopt;
        groups->push_back(uint16_t(value));
        text.remove_prefix(n);
        if (text.empty())
            break;
        if (text[0] != ':')
            return std::nullopt;
        if (text.substr(0, 2) == "::") {
            if (compressed)
                return std::nullopt;
            compressed = true;
            groups = &tail;
            text.remove_prefix(2);
        } else {
            text.remove_prefix(1);
            if (text.empty())
                return std::nullopt;
        }
    }
    const size_t count = head.size() + tail.size();
    if (compressed ? count > 7 : count != 8)
        return std::nullopt;
    std::vector<uint16_t> all = head;
    all.resize(8 - tail.size(), 0);
    all.insert(all.end(), tail.begin(), tail.end());
    std::array<uint8_t, 16> out{};
    for (size_t i = 0; i < 8; ++i) {
        out[2 * i] = uint8_t(all[i] >> 8);
        out[2 * i + 1] = uint8_t(all[i]);
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

constexpr std::array<uint8_t, 16> kIpv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr std::array<uint8_t, 16> kIpv6Any = {};

// What a log line shows of a host a client sent: printable and short.
std::string printableHost(std::string_view host)
{
    std::string out;
    for (char c : host.substr(0, kMaxLoggedHostLength))
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    if (host.size() > kMaxLoggedHostLength)
        out += "...";
    return out;
}

void startProbe(HttpControl::Host& host, mg_connection* connection)
{
    // No reply at all, unless a capture is asked for.
    if (probe::activeCaptureId() != 0)
        return;
    const long long length = mg_get_request_info(connection)->content_length;
    if (length < 1 || length > kMaxProbeBody)
        return;
    std::string body(size_t(length), '\0');
    size_t got = 0;
    while (got < body.size()) {
        const int n = mg_read(connection, body.data() + got, body.size() - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    // A body that ends short asks for a capture with the settings as they stand.
    HttpControl::CaptureRequest& request = host.captureRequest();
    if (got == body.size()) {
        ky::Json settingsJson;
        try {
            settingsJson = ky::Json::parse(body);
        } catch (const std::runtime_error& e) {
            KY_LOG(Error) << "/api/startProbe error: " << e.what();
            return;
        }
        request.memory = settingsJson.get("collectMem").toBool(false);
        request.performance = settingsJson.get("collectPerf").toBool(false);
        request.delayMs = float(settingsJson.get("delay").toNumber(0) * 1000);
        request.durationMs = float(settingsJson.get("duration").toNumber(1) * 1000);
        request.callStacks = settingsJson.get("trackCallStacks").toBool(true);
    }
    request.requested = true;
    writeJson(connection, result());
}

// Inside the host's critical section, `section`.
void runCommand(HttpControl::Host& host, ky::CriticalSection& section, const CommandRow& row,
                mg_connection* connection)
{
    GameServer* server = host.gameServer();
    const bool haveSim = server && server->hasSim();
    if (row.needsSim && !haveSim) {
        writeJson(connection, refusal("no sim"));
        return;
    }
    switch (row.command) {
    case Command::Status: {
        ky::Json status = ky::Json::makeObject();
        status.set("probing", ky::Json(probe::activeCaptureId() != 0));
        if (haveSim) {
            ky::Json sim = ky::Json::makeObject();
            sim.set("time", ky::Json(server->currentTime()));
            sim.set("paused", ky::Json(server->isPaused()));
            sim.set("speed", ky::Json(server->getSimSpeed()));
            status.set("sim", sim);
        }
        writeJson(connection, status);
        return;
    }
    case Command::TogglePause:
        server->setPaused(!server->isPaused());
        break;
    case Command::SaveReplay: {
        // Paused while the file is written, then as it was found.
        ky::CriticalSectionLock again(section);
        const bool wasPaused = server->isPaused();
        server->setPaused(true);
        host.writeReplayFile("replay", "save", "");
        if (!wasPaused && host.gameServer() == server && server->hasSim())
            server->setPaused(false);
        break;
    }
    case Command::Step:
        server->step();
        break;
    case Command::Faster:
        host.increaseTimeScale();
        break;
    case Command::Slower:
        host.decreaseTimeScale();
        break;
    case Command::ResetSpeed:
        server->setSimSpeed(1.0f);
        break;
    case Command::Terminate:
        host.shutdownSim();
        break;
    case Command::Crash:
        ky::triggerTestCrash("null_ptr_read");
        return;
    case Command::Die:
        ky::fatal("HTTP API requested that server die()");
    case Command::Throw:
        return;  // thrown above
    case Command::HistoryStats: {
        ky::Json stats = ky::Json::makeObject();
        if (server)
            server->describeHistoryStats(stats);
        writeJson(connection, stats);
        return;
    }
    case Command::StartProbe:
        startProbe(host, connection);
        return;
    }
    writeJson(connection, result());
}

}  // namespace

HttpControl::Host::~Host() = default;

HttpControl::HostCheck::HostCheck(std::string_view listeningPorts)
{
    // civetweb's form: comma-separated entries of "port", "+port",
    // "a.b.c.d:port" or "[v6]:port", each port perhaps followed by "s"
    // (TLS) or "r" (redirect).
    while (!listeningPorts.empty()) {
        const size_t comma = listeningPorts.find(',');
        std::string_view entry = listeningPorts.substr(0, comma);
        listeningPorts.remove_prefix(comma == std::string_view::npos ? listeningPorts.size() : comma + 1);
        while (!entry.empty() && entry.front() == ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == 's' || entry.back() == 'r'))
            entry.remove_suffix(1);
        if (entry.empty())
            continue;
        if (entry.front() == '+') {
            anyAddress = true;
        } else if (entry.front() == '[') {
            const size_t close = entry.find(']');
            if (close == std::string_view::npos)
                continue;
            if (auto a = parseIpv6(entry.substr(1, close - 1))) {
                if (*a == kIpv6Any)
                    anyAddress = true;
                else
                    ipv6.push_back(*a);
            }
        } else if (const size_t colon = entry.rfind(':'); colon == std::string_view::npos) {
            anyAddress = true;  // a bare port: every IPv4 address
        } else if (auto a = parseIpv4(entry.substr(0, colon))) {
            if (*a == std::array<uint8_t, 4>{})
                anyAddress = true;
            else
                ipv4.push_back(*a);
        }
    }
}

bool HttpControl::HostCheck::allows(std::string_view host) const
{
    // The port, when there is one, is digits after the last colon (after
    // the bracket of an IPv6 address).
    std::string_view name = host;
    const size_t close = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && (host.front() != '[' || (close != std::string_view::npos && colon > close))) {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit))
            return false;
        name = host.substr(0, colon);
    }
    if (name.empty())
        return false;
    if (equalsIgnoringCase(name, "localhost"))
        return true;
    if (name.front() == '[') {
        if (name.size() < 2 || name.back() != ']')
            return false;
        const auto a = parseIpv6(name.substr(1, name.size() - 2));
        return a && (*a == kIpv6Loopback || anyAddress || std::find(ipv6.begin(), ipv6.end(), *a) != ipv6.end());
    }
    const auto a = parseIpv4(name);
    return a && ((*a)[0] == 127 || anyAddress || std::find(ipv4.begin(), ipv4.end(), *a) != ipv4.end());
}

HttpControl::HttpControl(Host& host, const Settings& givenSettings)
    : host(host), settings(givenSettings), hostCheck(settings.listeningPorts)
{
    const std::string threads = std::to_string(std::max(settings.workerThreads, 1));
    const std::string timeout = std::to_string(std::max(settings.requestTimeoutMs, 1));
    std::vector<const char*> options = {"listening_ports", settings.listeningPorts.c_str(), "num_threads",
                                        threads.c_str(), "request_timeout_ms", timeout.c_str(),
                                        "enable_keep_alive", "no"};
    if (!settings.documentRoot.empty()) {
        options.push_back("document_root");
        options.push_back(settings.documentRoot.c_str());
    }
    options.push_back(nullptr);

    mg_callbacks callbacks{};
    callbacks.begin_request = &HttpControl::beginRequest;
    callbacks.log_message = &HttpControl::logMessage;
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options.data();
    char reason[256] = {};
    mg_error_data error{};
    error.text = reason;
    error.text_buffer_size = sizeof reason;
    context = mg_start2(&init, &error);
    if (!context)
        throw std::runtime_error("the HTTP control server could not start on " + settings.listeningPorts + ": " +
                                 (reason[0] ? reason : "civetweb gave no reason"));
}

HttpControl::~HttpControl() { stop(); }

void HttpControl::stop()
{
    if (!context)
        return;
    stopping.store(true, std::memory_order_release);
    // mg_stop waits for the listening thread, which looks at its stop flag
    // only between polls of its sockets, two seconds apart when nobody
    // connects: every server exit took that long. Loopback connections wake
    // the poll; one accepted before the flag is up reads as a closed one. A
    // server listening on another address alone still waits out its poll.
    mg_server_port ports[4];
    if (mg_get_server_ports(context, 4, ports) > 0)
        net::whileKnocking(uint16_t(ports[0].port), [this] { mg_stop(context); });
    else
        mg_stop(context);
    context = nullptr;
}

int HttpControl::port() const
{
    if (!context)
        return 0;
    mg_server_port ports[4];
    const int n = mg_get_server_ports(context, 4, ports);
    return n > 0 ? ports[0].port : 0;
}

int HttpControl::beginRequest(mg_connection* connection) noexcept
{
    // An exception out of a command would have to cross civetweb's C frames:
    // here it ends the process, as "/api/throw" means it to.
    auto* self = static_cast<HttpControl*>(mg_get_request_info(connection)->user_data);
    return self->handle(connection);
}

int HttpControl::logMessage(const mg_connection*, const char* message) noexcept
{
    KY_LOG(Warn) << "HTTP control server: " << message;
    return 1;
}

void HttpControl::refuseHost(mg_connection* connection, const char* hostHeader)
{
    writeReply(connection, "403 Forbidden", "", refusal("foreign host"));
    const std::string shown = printableHost(hostHeader);
    std::lock_guard<std::mutex> guard(refusedMutex);
    if (refusedHosts.size() > kMaxLoggedHosts || !refusedHosts.insert(shown).second)
        return;
    if (refusedHosts.size() > kMaxLoggedHosts) {
        KY_LOG(Warn) << "HTTP control server: refused more than " << kMaxLoggedHosts
                     << " hosts; further ones are not logged";
        return;
    }
    KY_LOG(Warn) << "HTTP control server: refused a request for host \"" << shown
                 << "\": it answers only to its listening address and to localhost, 127.0.0.0/8 and [::1]";
}

int HttpControl::handle(mg_connection* connection)
{
    // Before anything else, files too: a page that reached this address
    // under a name of its own may read nothing here.
    if (const char* hostHeader = mg_get_header(connection, "Host"); hostHeader && !hostCheck.allows(hostHeader)) {
        refuseHost(connection, hostHeader);
        return 1;
    }
    const mg_request_info* info = mg_get_request_info(connection);
    const CommandRow* row = findCommand(info->local_uri);
    if (!row || (row->crashApi && !settings.allowCrashApi))
        return 0;  // civetweb serves the file
    if (!sameOrigin(mg_get_header(connection, "Origin"), mg_get_header(connection, "Host"))) {
        writeReply(connection, "403 Forbidden", "", refusal("foreign origin"));
        return 1;
    }
    if (row->changesState && std::strcmp(info->request_method, "POST") != 0) {
        writeReply(connection, "405 Method Not Allowed", "Allow: POST\r\n", refusal("POST required"));
        return 1;
    }

    // The main thread may stop civetweb from inside the critical section, and
    // civetweb's stop waits for this thread: so the section is only tried,
    // until it is had or the stop has begun.
    ky::CriticalSection& section = host.criticalSection();
    std::unique_lock<ky::CriticalSection> lock(section, std::try_to_lock);
    for (auto pause = std::chrono::microseconds(20); !lock.owns_lock();
         pause = std::min(pause * 2, std::chrono::microseconds(2000))) {
        if (stopping.load(std::memory_order_acquire))
            return 1;  // civetweb sends nothing more once its stop has begun
        std::this_thread::sleep_for(pause);
        lock.try_lock();
    }

    if (row->command == Command::Throw)
        throw std::runtime_error("HTTP API requested that server throw an exception");
    try {
        runCommand(host, section, *row, connection);
    } catch (const std::exception& e) {
        // Out of beginRequest it would end the process, with the game.
        KY_LOG(Error) << "HTTP control server: " << row->path << ": " << e.what();
        writeReply(connection, "500 Internal Server Error", "", refusal("internal error"));
    }
    return 1;
}
