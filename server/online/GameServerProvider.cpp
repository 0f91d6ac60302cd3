// The game-server provider over the HTTP loader: one request per operation,
// numbered in the log from 0, each answered once on the caller's queue.
#include "server/online/GameServerProvider.h"

#include <map>
#include <sstream>
#include <stdexcept>

#include "ky/Fatal.h"
#include "ky/Log.h"
#include "ky/StringUtil.h"
#include "net/HttpLoader.h"

namespace net {

namespace {

std::string withSlash(std::string address)
{
    // The empty test comes first because back() on an empty string is undefined.
    if (address.empty() || address.back() != '/')
        address += '/';
    return address;
}

// One log entry of text, every line led by `lead`; carriage returns dropped.
std::string ledLines(const std::string& lead, const std::string& text)
{
    std::string body;
    for (char c : text)
        if (c != '\r')
            body += c;
    // Every trailing newline goes, not just one, so the loop below never leaves a bare lead as the
    // last line. With lead "7<< ", the text "a\r\nb\n" becomes "7<< a", a newline and "7<< b"; a
    // text of nothing but newlines becomes the lead alone.
    while (!body.empty() && body.back() == '\n')
        body.pop_back();  // the text's own last newline ends the entry
    std::string out = lead;
    for (char c : body) {
        out += c;
        if (c == '\n')
            out += lead;
    }
    return out;
}

// Used for what is sent, both as request bodies and for JSON that travels inside a JSON string;
// indented is for the log.
std::string compact(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out);
    return out.str();
}

std::string indented(const ky::Json& value)
{
    std::ostringstream out;
    value.write(out, 4);
    return out.str();
}

bool success(int status) { return status >= 200 && status <= 299; }

// 204 gives Success and 401 gives Unauthorized, while 302, 404 and 500 all give BadResponse. A
// redirect status that reaches this point therefore counts as a refusal.
GSPResult statusResult(int status)
{
    if (success(status))
        return GSPResult::Success;
    return status == 401 ? GSPResult::Unauthorized : GSPResult::BadResponse;
}

}  // namespace

const char* toString(GSPResult result)
{
    switch (result) {
    case GSPResult::Success: return "Success";
    case GSPResult::RequestFailed: return "RequestFailed";
    case GSPResult::Unauthorized: return "Unauthorized";
    case GSPResult::BadResponse: return "BadResponse";
    case GSPResult::Aborted: return "Aborted";
    }
    // Reached only for a value outside the enumerators, for instance one cast from an integer.
    return "?";
}

// The plain operation: no answer to read, and success is a 2xx status (a 500
// is the service refusing, not a report that went through).
class HttpTrelNetGameServerProvider::Operation : public GSProviderPendingOperation, public HttpResultHandler {
public:
    explicit Operation(GSProviderCallback callback) : callback(std::move(callback)) {}

    // Only passes the wish on to the request; it neither runs the callback nor deletes the
    // operation. That happens when the request reports its outcome, through httpRequestAborted if
    // the cancel took effect. It needs the request that launch stores here.
    void cancel() override { request->cancel(); }

    // The point where derived operations read the body. It runs before the callback, so whatever
    // an override writes into the caller's value is there when the callback looks.
    virtual GSPResult handleResponse(int status, const std::string&) { return statusResult(status); }

    void httpRequestCompleted(ky::Ref<HttpRequest>, ky::Ref<HttpResponse> response) override
    {
        const int status = response->status();
        const std::string text = response->bodyText();
        KY_LOG(Info) << number << "<< " << status;
        // An empty body gets no entry of its own, since the status line above has already recorded
        // the answer.
        if (!text.empty())
            KY_LOG(Info) << ledLines(std::to_string(number) + "<< ", text);
        finish(handleResponse(status, text));
    }
    void httpRequestFailed(ky::Ref<HttpRequest>, std::string message) override
    {
        KY_LOG(Error) << number << "<< FAILED " << message;
        finish(GSPResult::RequestFailed);
    }
    void httpRequestAborted(ky::Ref<HttpRequest>) override { finish(GSPResult::Aborted); }

    // Held so that cancel has a request to act on for as long as the operation exists. Launch sets
    // it and the number before the request starts.
    ky::Ref<HttpRequest> request;
    int32_t number = 0;

protected:
    // The single exit of all three outcomes. Deleting the operation is the last step, so nothing
    // may touch a member after a call to finish, and the callback must not keep the pointer it was
    // given. The operation must have been created with new.
    void finish(GSPResult result)
    {
        // An empty std::function throws when called, so a caller that wants no notice may pass an
        // empty callback.
        if (callback)
            callback(this, result);
        delete this;
    }

    GSProviderCallback callback;
};

// The answer read whole as one JSON value into the caller's; a refusal or a
// text that is not JSON leaves the caller's value alone.
class HttpTrelNetGameServerProvider::JsonOperation : public Operation {
public:
    // The pointer is kept, not the value: the caller's Json must outlive the operation, up to the
    // callback.
    JsonOperation(GSProviderCallback callback, ky::Json* answer) : Operation(std::move(callback)), answer(answer) {}

    GSPResult handleResponse(int status, const std::string& text) override
    {
        // The body of a refusal is never parsed, so an error page in another format still yields
        // the status's own result, such as Unauthorized for 401.
        if (!success(status))
            return statusResult(status);
        // The assignment happens only after parse has returned, so a text that makes it throw
        // leaves the old value in place. The exception is turned into a result here so that finish
        // still runs and the callback is still called.
        try {
            *answer = ky::Json::parse(text);
        } catch (const std::runtime_error& e) {
            KY_LOG(Error) << "Error parsing Json response: " << e.what();
            return GSPResult::BadResponse;
        }
        return GSPResult::Success;
    }

protected:
    ky::Json* answer;
};

// Reads the answer into a local value and hands the caller just the lobby id. The caller's string
// is written only on Success, and must live until the callback.
class HttpTrelNetGameServerProvider::MatchStartedOperation : public Operation {
public:
    MatchStartedOperation(GSProviderCallback callback, std::string* lobbyId)
        : Operation(std::move(callback)), lobbyId(lobbyId)
    {
    }

    GSPResult handleResponse(int status, const std::string& text) override
    {
        ky::Json answer;
        // Borrowed for its status check and parsing alone. It lives on the stack, which works
        // because handleResponse never calls finish, the method that deletes its own object; its
        // callback is therefore null and it has no request.
        JsonOperation reader(nullptr, &answer);
        const GSPResult result = reader.handleResponse(status, text);
        if (result == GSPResult::Success)
            *lobbyId = answer.get("LobbyId").toString("null");
        return result;
    }

private:
    std::string* lobbyId;
};

class HttpTrelNetGameServerProvider::IncrementOperation : public JsonOperation {
public:
    // The base receives the address of own before that member is constructed. This is fine as long
    // as the base constructor only stores the pointer and does not read through it.
    IncrementOperation(GSProviderCallback callback, std::vector<GSIncrementResult>* results)
        : JsonOperation(std::move(callback), &own), results(results)
    {
    }

    // The base step fills own, then the two needed fields are picked out. A result is appended
    // only on Success and the vector is not cleared, so one vector can gather the answers of
    // several requests.
    GSPResult handleResponse(int status, const std::string& text) override
    {
        const GSPResult result = JsonOperation::handleResponse(status, text);
        if (result != GSPResult::Success)
            return result;
        // The body was valid JSON but may have another shape than expected. A runtime_error thrown
        // while reading the fields becomes BadResponse, so the callback still hears of it.
        try {
            const ky::Json id = own.get("TrelId");
            const ky::Json statistics = own.get("PlayerStatistics");
            // A null in either field refuses the whole answer, so no half-filled entry is
            // appended.
            if (id.isNull() || statistics.isNull())
                return GSPResult::BadResponse;
            results->push_back({id.toString("null"), statistics});
        } catch (const std::runtime_error& e) {
            KY_LOG(Error) << "error parsing increment statistic response: " << e.what();
            KY_LOG(Error) << "offending json: " << indented(own);
            return GSPResult::BadResponse;
        }
        return GSPResult::Success;
    }

private:
    ky::Json own;
    std::vector<GSIncrementResult>* results;
};

// The loader is borrowed and has to stay valid while operations are launched. The secret's header
// line is built once; without a secret it is an empty string, which launch takes as no header.
HttpTrelNetGameServerProvider::HttpTrelNetGameServerProvider(HttpLoader* loader, std::string monitorAddress,
                                                             std::string serviceAddress, const std::string& secret,
                                                             std::string ladderMapsAddress)
    : loader(loader),
      monitorBase_(withSlash(std::move(monitorAddress))),
      serviceBase_(withSlash(std::move(serviceAddress))),
      secretHeader(secret.empty() ? std::string() : "X-SecretKey: " + secret),
      ladderMapsUrl(std::move(ladderMapsAddress))
{
}

// Operations in flight own themselves and are left alone.
HttpTrelNetGameServerProvider::~HttpTrelNetGameServerProvider() = default;

bool HttpTrelNetGameServerProvider::trustedAddress(const std::string& address)
{
    const std::string lower = ky::toLower(address);
    if (lower.rfind("https://", 0) == 0)
        return true;
    if (lower.rfind("http://", 0) != 0)
        return false;
    std::string host = lower.substr(7, lower.find_first_of("/?#", 7) - 7);
    if (const size_t at = host.rfind('@'); at != std::string::npos)
        host = host.substr(at + 1);
    // Handled before the cut at ":", because the address itself holds colons. "[::1]" is 5
    // characters, so either the host ends there or index 5 starts the port.
    if (host.rfind("[::1]", 0) == 0)
        return host.size() == 5 || host[5] == ':';
    host = host.substr(0, host.find(':'));
    return host == "127.0.0.1" || host == "localhost";
}

bool HttpTrelNetGameServerProvider::monitorTrusted() const { return trustedAddress(monitorBase_); }

// Works byte by byte, so UTF-8 text needs no special case: "a&b" becomes "a%26b", a space becomes
// "%20" and the two bytes C3 A9 become "%C3%A9".
std::string HttpTrelNetGameServerProvider::queryValue(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: a byte of 0x80 or more in a signed char would be negative, and c
    // >> 4 would index outside the digit table.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The common path of every operation: take a number, fill in the request, log it, tie it to the
// operation and start it. The operation deletes itself once its outcome is delivered, so the
// returned pointer is on loan until then.
GSProviderPendingOperation* HttpTrelNetGameServerProvider::launch(const Request& r, Operation* operation,
                                                                  ky::TaskQueue* queue)
{
    const int32_t number = nextRequestNumber.fetch_add(1);
    ky::Ref<HttpRequest> request = loader->createRequest();
    request->setTimeout(r.timeout);
    request->setUrl(r.url);
    // Turned into a string so that the characters are compared and not the two pointers.
    const bool post = std::string(r.method) == "POST";
    if (post)
        request->setPostData(r.body, r.contentType);
    KY_LOG(Info) << number << ">> " << r.method << " " << (r.loggedUrl.empty() ? r.url : r.loggedUrl);
    if (post && !r.body.empty())
        KY_LOG(Info) << ledLines(std::to_string(number) + ">> ", r.body);
    if (!r.header.empty())
        request->addHeader(r.header);
    // These must be in place before start: the outcome may arrive on the queue's thread, where the
    // handlers log the number, and the caller may cancel through the request.
    operation->request = request;
    operation->number = number;
    request->setResultHandler(operation, queue);
    request->start();
    return operation;
}

GSProviderPendingOperation* HttpTrelNetGameServerProvider::updateStatus(const GSStatusRecord& status,
                                                                        ky::Json& answer, GSProviderCallback callback,
                                                                        ky::TaskQueue* queue)
{
    ky::Json body = ky::Json::makeObject();
    body.set("State", ky::Json(status.state));
    body.set("ServerId", ky::Json(status.serverId));
    body.set("MaxPlayers", ky::Json(double(status.maxPlayers)));
    // The title data is sent as a string that contains JSON text, not as a nested object. A null
    // leaves the field out altogether.
    if (!status.titleData.isNull())
        body.set("TitleData", ky::Json(compact(status.titleData)));
    // The last field is the extra header: the monitor is not sent the secret, unlike the service.
    // The newline ending the body is dropped again in the log by ledLines.
    Request r{"POST", monitorBase_ + "Monitor/UpdateStatus_v2", "", compact(body) + "\n", "application/json", 1, ""};
    return launch(r, new JsonOperation(std::move(callback), &answer), queue);
}

GSProviderPendingOperation* HttpTrelNetGameServerProvider::redeemGameTicket(const std::string& ticket,
                                                                            ky::Json& answer,
                                                                            GSProviderCallback callback,
                                                                            ky::TaskQueue* queue)
{
    // Kept apart from the ticket because it serves twice, as the start of the real address and as
    // the whole address for the log.
    const std::string address = serviceBase_ + "GameServer/RedeemGameTicket?catalogVersion=1&ticket=";
    Request r{"POST", address + queryValue(ticket), address, "", "application/x-www-form-urlencoded", 10,
              secretHeader};
    return launch(r, new JsonOperation(std::move(callback), &answer), queue);
}

GSProviderPendingOperation* HttpTrelNetGameServerProvider::matchStarted(const std::string& serverId,
                                                                        const std::string& gameMode,
                                                                        std::string& lobbyId,
                                                                        GSProviderCallback callback,
                                                                        ky::TaskQueue* queue)
{
    Request r{"POST",
              serviceBase_ + "GameServer/MatchStarted?serverId=" + queryValue(serverId) +
                  "&gameMode=" + queryValue(gameMode),
              "", "", "application/x-www-form-urlencoded", 10, secretHeader};
    return launch(r, new MatchStartedOperation(std::move(callback), &lobbyId), queue);
}

// Handles one player per call, so a caller repeats it until the list is empty. From (A, kills, 2),
// (B, wins, 1), (A, kills, 3) the request carries kills 5 for A, and the list is left with B's
// entry.
GSProviderPendingOperation* HttpTrelNetGameServerProvider::incrementPlayerStatistics(
    std::vector<GSIncrement>& increments, std::vector<GSIncrementResult>& results, GSProviderCallback callback,
    ky::TaskQueue* queue)
{
    if (increments.empty())
        ky::fatal("Increment stats called with empty list of incrments.");
    // A copy, not a reference: the list is replaced below, before the id goes into the body.
    const std::string trelId = increments.front().trelId;
    // Increments of one statistic add up: each stands for something that
    // happened, and the service adds what it is sent.
    std::map<std::string, int64_t> sums;
    // The map sorts by name, so this keeps the names in the order they first appeared.
    std::vector<std::string> order;
    std::vector<GSIncrement> others;
    for (GSIncrement& entry : increments) {
        if (entry.trelId != trelId) {
            others.push_back(std::move(entry));
            continue;
        }
        // For a name already present emplace changes nothing and returns the existing entry, so
        // the amount is added to the running sum. The sum is 64 bits wide, so 32-bit amounts do
        // not overflow it when added.
        auto [it, added] = sums.emplace(entry.name, 0);
        if (added)
            order.push_back(entry.name);
        it->second += entry.amount;
    }
    increments = std::move(others);
    ky::Json statistics = ky::Json::makeObject();
    for (const std::string& name : order)
        statistics.set(name, ky::Json(double(sums[name])));
    ky::Json body = ky::Json::makeObject();
    body.set("TrelId", ky::Json(trelId));
    body.set("PlayerStatistics", statistics);
    Request r{"POST", serviceBase_ + "PlayerStatistics/SetPlayerStatistics?Increment=true", "", compact(body) + "\n",
              "application/json", 10, secretHeader};
    return launch(r, new IncrementOperation(std::move(callback), &results), queue);
}

// Sends a single named amount for the title, with no player id, and reads nothing back: the plain
// operation reports by status alone.
GSProviderPendingOperation* HttpTrelNetGameServerProvider::incrementTitleStatistic(const std::string& name,
                                                                                   int32_t value,
                                                                                   GSProviderCallback callback,
                                                                                   ky::TaskQueue* queue)
{
    ky::Json statistics = ky::Json::makeObject();
    statistics.set(name, ky::Json(double(value)));
    ky::Json body = ky::Json::makeObject();
    body.set("TitleStatistics", statistics);
    Request r{"POST", serviceBase_ + "PlayerStatistics/SetTitleStatistics?Increment=true", "", compact(body) + "\n",
              "application/json", 1, secretHeader};
    return launch(r, new Operation(std::move(callback)), queue);
}

// Both values travel in the query, so the POST body is empty and launch logs just the address
// line.
GSProviderPendingOperation* HttpTrelNetGameServerProvider::recordLobbyEvent(const std::string& lobbyId,
                                                                            const std::string& eventName,
                                                                            GSProviderCallback callback,
                                                                            ky::TaskQueue* queue)
{
    Request r{"POST",
              serviceBase_ + "PlayerStatistics/RecordLobbyEvent?lobbyId=" + queryValue(lobbyId) +
                  "&EventName=" + queryValue(eventName),
              "", "", "application/x-www-form-urlencoded", 10, secretHeader};
    return launch(r, new Operation(std::move(callback)), queue);
}

GSProviderPendingOperation* HttpTrelNetGameServerProvider::playerLeft(const std::string& trelId,
                                                                      const std::string& serverId,
                                                                      GSProviderCallback callback,
                                                                      ky::TaskQueue* queue)
{
    Request r{"POST",
              serviceBase_ + "GameServer/PlayerLeft?trelId=" + queryValue(trelId) +
                  "&serverId=" + queryValue(serverId),
              "", "", "application/x-www-form-urlencoded", 10, secretHeader};
    return launch(r, new Operation(std::move(callback)), queue);
}

GSProviderPendingOperation* HttpTrelNetGameServerProvider::removePlayerFromGame(const std::string& ticket,
                                                                                GSProviderCallback callback,
                                                                                ky::TaskQueue* queue)
{
    // Authorised by the player's ticket instead of the server's secret. As a header line it stays
    // out of the log, which records addresses and bodies.
    Request r{"POST", serviceBase_ + "GameAcquisition/RemovePlayerFromGame", "", "",
              "application/x-www-form-urlencoded", 10, "X-Authorization: " + ticket};
    return launch(r, new Operation(std::move(callback)), queue);
}

GSProviderPendingOperation* HttpTrelNetGameServerProvider::fetchLadderMaps(ky::Json& answer,
                                                                           GSProviderCallback callback,
                                                                           ky::TaskQueue* queue)
{
    // The address is used exactly as configured, with no slash added. Being a GET it skips
    // setPostData in launch, so the body and content type stay unused.
    Request r{"GET", ladderMapsUrl, "", "", "", 10, ""};
    return launch(r, new JsonOperation(std::move(callback), &answer), queue);
}

}  // namespace net
