// Ladder forms to the matchmaking service and the community beacon post.
#include "server/online/LadderReports.h"

#include <sstream>

#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "ky/TaskQueue.h"
#include "net/HttpLoader.h"

// The built-in addresses are settings of ours; --matchmaking-url and
// --community-servers-url replace them.
const char* const LadderReports::kDevelopmentMatchmaking = "https://mm-dev.quorvant.net";
const char* const LadderReports::kProductionMatchmaking = "https://mm.quorvant.net";
const char* const LadderReports::kLanCommunity = "http://community.lan.quorvant.net/api/servers/beacon";
const char* const LadderReports::kPublicCommunity = "https://community.quorvant.net/api/servers/beacon";

// A link back to the reports object that can outlast it. Each pending Relay shares ownership, so
// the struct stays readable after the destructor has set the pointer to null.
struct LadderReports::Alive {
    LadderReports* reports;
};

// One request's handler: it hears exactly one result, hands it on while the
// reports object lives, and goes.
class LadderReports::Relay final : public net::HttpResultHandler {
public:
    Relay(std::shared_ptr<Alive> alive, std::string name) : alive(std::move(alive)), name(std::move(name)) {}

    void httpRequestCompleted(ky::Ref<net::HttpRequest>, ky::Ref<net::HttpResponse> response) override
    {
        const int status = response->status();
        // An answer outside 200..299 is still logged as a completed request, but is handed on as
        // not ok.
        hand("httpRequestCompleted", "", status >= 200 && status <= 299);
    }
    void httpRequestFailed(ky::Ref<net::HttpRequest>, std::string message) override
    {
        // The leading space separates the message from the event name, because result writes the
        // two side by side.
        hand("httpRequestFailed", " " + message, false);
    }
    void httpRequestAborted(ky::Ref<net::HttpRequest>) override { hand("httpRequestAborted", "", false); }

private:
    // Deleting the relay is the last step, so it must have been made with new and no member may be
    // used after this. The pointer is tested without a lock, so the reports object must not be
    // destroyed on another thread while a result is being delivered.
    void hand(const char* event, const std::string& detail, bool ok)
    {
        if (alive->reports)
            alive->reports->result(name, event, detail, ok);
        delete this;
    }

    std::shared_ptr<Alive> alive;
    std::string name;
};

LadderReports::LadderReports(net::HttpLoader* loader, ky::TaskQueue* resultQueue, LadderSettings settings,
                             std::function<void(bool)> completed)
    : loader(loader),
      resultQueue(resultQueue),
      settings(std::move(settings)),
      completed(std::move(completed)),
      alive(std::make_shared<Alive>(Alive{this}))
{
}

// Requests in flight are not cancelled. Their relays find the null pointer, drop the result and
// delete themselves, so completed is not called for them.
LadderReports::~LadderReports() { alive->reports = nullptr; }

// A null option means none was given; an option that is present wins, even an empty one. Otherwise
// the version decides: "", "1.4dev", "toolchain" and "pte" choose the development address, while
// "1.4" chooses production.
std::string LadderReports::matchmakingBase(const std::string* option, const std::string& version)
{
    if (option)
        return *option;
    // The length test keeps size() - 3 from wrapping round for versions shorter than three
    // characters.
    const bool dev = version.empty() || (version.size() >= 3 && version.compare(version.size() - 3, 3, "dev") == 0) ||
                     version == "toolchain" || version == "pte";
    return dev ? kDevelopmentMatchmaking : kProductionMatchmaking;
}

std::string LadderReports::communityEndpoint(const std::string& option)
{
    if (option == "dev")
        return kLanCommunity;
    if (option == "auto")
        return kPublicCommunity;
    // Anything else is taken as the address itself, unchecked. An empty one stays empty, which
    // postBeacon treats as nowhere to post.
    return option;
}

// Lists are sent by repeating a key once per player. Winners {"a", "b"} and losers {"c"} give
// "&Team0=a&Team0=b&Team1=c", and WinningTeam is always 0 because the winners are always written
// as Team0.
std::string LadderReports::completedForm(const std::string& lobbyId, const std::string& gameType,
                                         const std::string& version, const std::vector<std::string>& winners,
                                         const std::vector<std::string>& losers, int32_t duration, int32_t elapsed,
                                         int32_t winnersUnitsCreated, int32_t winnersCommandsGiven,
                                         int32_t losersUnitsCreated, int32_t losersCommandsGiven)
{
    std::string body = "LobbyId=" + ky::urlEncode(lobbyId) + "&GameType=" + ky::urlEncode(gameType) +
                       "&Version=" + ky::urlEncode(version);
    for (const std::string& id : winners)
        body += "&Team0=" + ky::urlEncode(id);
    for (const std::string& id : losers)
        body += "&Team1=" + ky::urlEncode(id);
    body += "&WinningTeam=0&Duration=" + std::to_string(duration) + "&Elapsed=" + std::to_string(elapsed) +
            "&WinnersUnitsCreated=" + std::to_string(winnersUnitsCreated) +
            "&WinnersCommandsGiven=" + std::to_string(winnersCommandsGiven) +
            "&LosersUnitsCreated=" + std::to_string(losersUnitsCreated) +
            "&LosersCommandsGiven=" + std::to_string(losersCommandsGiven);
    return body;
}

// Shared by the abandoned and disconnected reports, which differ in the name of the first list.
// That name goes in without encoding, so it must be a plain field name; the ids are encoded.
std::string LadderReports::listsForm(const std::string& lobbyId, bool applyPenalty, const std::string& gameType,
                                     const std::string& version, const char* firstField,
                                     const std::vector<std::string>& first, const std::vector<std::string>& remaining)
{
    std::string body = "LobbyId=" + ky::urlEncode(lobbyId) + "&ApplyPenalty=" + (applyPenalty ? "true" : "false") +
                       "&GameType=" + ky::urlEncode(gameType) + "&Version=" + ky::urlEncode(version);
    for (const std::string& id : first)
        body += std::string("&") + firstField + "=" + ky::urlEncode(id);
    for (const std::string& id : remaining)
        body += "&Remaining=" + ky::urlEncode(id);
    return body;
}

void LadderReports::markGameComplete(const std::string& lobbyId, const std::string& gameType,
                                     const std::string& version, const std::vector<std::string>& winners,
                                     const std::vector<std::string>& losers, int32_t duration, int32_t elapsed,
                                     int32_t winnersUnitsCreated, int32_t winnersCommandsGiven,
                                     int32_t losersUnitsCreated, int32_t losersCommandsGiven)
{
    // With nobody to report, nothing is sent or logged and completed is not called, so a caller
    // must not wait for it in this case.
    if (winners.empty() && losers.empty())
        return;
    const std::string body = completedForm(lobbyId, gameType, version, winners, losers, duration, elapsed,
                                           winnersUnitsCreated, winnersCommandsGiven, losersUnitsCreated,
                                           losersCommandsGiven);
    // Logged before the loader is tested, so the result of the game is on record even where
    // nothing can be sent.
    KY_LOG(Info) << settings.matchmakingBase << "/MM/GameCompleted " << body;
    // Without a loader the report counts as done: completed runs at once, inside this call, rather
    // than later on the result queue.
    if (!loader) {
        if (completed)
            completed(true);
        return;
    }
    send("markLadderGameComplete", "/MM/GameCompleted", body);
}

void LadderReports::markGameAbandoned(const std::string& lobbyId, bool applyPenalty, const std::string& gameType,
                                      const std::string& version, const std::vector<std::string>& abandoners,
                                      const std::vector<std::string>& remaining)
{
    // Either list alone is enough for a report here, whereas markPlayersDisconnected needs at
    // least one disconnected player. Neither calls completed, with or without a loader.
    if ((abandoners.empty() && remaining.empty()) || !loader)
        return;
    send("markLadderGameAbandoned", "/MM/GameAbandoned",
         listsForm(lobbyId, applyPenalty, gameType, version, "Abandoners", abandoners, remaining));
}

void LadderReports::markPlayersDisconnected(const std::string& lobbyId, bool applyPenalty,
                                            const std::string& gameType, const std::string& version,
                                            const std::vector<std::string>& disconnected,
                                            const std::vector<std::string>& remaining)
{
    if (disconnected.empty() || !loader)
        return;
    send("markLadderPlayersDisconnected", "/MM/PlayersDisconnected",
         listsForm(lobbyId, applyPenalty, gameType, version, "Disconnected", disconnected, remaining));
}

// The name does double duty as the request's tag and as the key by which result recognises the
// report, so it has to match the text compared there.
void LadderReports::send(const char* name, const std::string& path, const std::string& body)
{
    ky::Ref<net::HttpRequest> request = loader->createRequest();
    request->setPostData(body, "application/x-www-form-urlencoded");
    request->setUrl(settings.matchmakingBase + path);
    request->setTag(name);
    // The relay is not stored anywhere here: it deletes itself after its one result. It gets its
    // own share of alive, which lets this object be destroyed before the answer comes.
    request->setResultHandler(new Relay(alive, name), resultQueue);
    if (!settings.secret.empty())
        request->addHeader("X-SecretKey: " + settings.secret);
    request->start();
}

void LadderReports::result(const std::string& name, const char* event, const std::string& detail, bool ok)
{
    KY_LOG(Info) << name << " " << event << detail;
    // Only the game-complete report has a listener; other names end with the log line. The
    // listener hears false for a failed or aborted request and for an answer outside 200..299.
    if (name == "markLadderGameComplete" && completed)
        completed(ok);
}

// Posted and forgotten: no result handler is set, so neither success nor failure is logged or
// reported here. The matchmaking secret is not added to this request.
void LadderReports::postBeacon(const ky::Json& beacon)
{
    if (beacon.isNull() || settings.communityUrl.empty() || !loader)
        return;
    std::ostringstream text;
    beacon.write(text);
    ky::Ref<net::HttpRequest> request = loader->createRequest();
    request->setPostData(text.str(), "application/json");
    request->setUrl(settings.communityUrl);
    request->start();
}

// Wraps the script's data unchanged under "TitleData". The keys are capitalised here and lower
// case in communityBeacon, so the two forms are not interchangeable.
ky::Json LadderReports::officialBeacon(const ky::Json& script, const std::string& serverId,
                                       const std::string& lobbyId, uint16_t port, const std::string& version)
{
    ky::Json beacon = ky::Json::makeObject();
    beacon.set("TitleData", script);
    beacon.set("ServerId", ky::Json(serverId));
    beacon.set("LobbyId", ky::Json(lobbyId));
    beacon.set("Port", ky::Json(double(port)));
    beacon.set("BuildVersion", ky::Json(version));
    return beacon;
}

ky::Json LadderReports::communityBeacon(ky::Json script, const std::string& region, uint16_t port,
                                        const std::string& version, const std::string* publicHost)
{
    // The script's own object gets the region, as its holder sees it.
    script.set("region", ky::Json(region));
    ky::Json beacon = ky::Json::makeObject();
    beacon.set("beacon", script);
    beacon.set("port", ky::Json(double(port)));
    beacon.set("version", ky::Json(version));
    // A null pointer leaves "ip" out, while an empty string would still be sent as an empty value.
    if (publicHost)
        beacon.set("ip", ky::Json(*publicHost));
    return beacon;
}
