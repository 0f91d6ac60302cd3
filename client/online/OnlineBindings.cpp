/*
 * Turns calls the UI makes by name into work for OnlineServices. callOnlineBinding finds the name
 * in a fixed table and runs its handler, which reads its arguments by position, builds a path and
 * often a JSON body, and starts a pending call. What goes back at once is that call's tag, as a
 * number; the result follows later under it. Handlers for the overlay, presence and the held local
 * server start no such call and return a value or null straight away. The session ticket and the
 * local server live in OnlineServices, so one binding's effect on them is seen by the next.
 */
#include "client/online/OnlineBindings.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "client/online/ChatPresence.h"
#include "client/online/LocalServer.h"
#include "client/online/Matchmaking.h"
#include "client/online/OnlineServices.h"
#include "client/online/PendingCalls.h"
#include "client/online/ServiceUrls.h"
#include "client/online/SteamLogin.h"
#include "ky/Log.h"
#include "vorl/platform/CrashReporting.h"

namespace client {

namespace {

using S = OnlineServices;
using J = ky::Json;

// Arguments are read by position; in the bindings that take a panel endpoint, that is argument 0
// and their own values start at 1.
std::string argText(const J& args, uint64_t i) { return args.at(i).toString(); }
bool argFlag(const J& args, uint64_t i) { return args.at(i).toBool(false); }
// The panel endpoint: an integer, else -1 (which names no panel).
int64_t endpointOf(const J& args)
{
    // The range is tested before the cast, because converting a NaN or an out-of-range double to
    // an integer is undefined. 3.0 gives 3, while 3.5 (its floor is 3), -2 and 2147483648 all give
    // -1.
    const double v = args.at(0).toNumber(-1);
    return std::isfinite(v) && v >= 0 && v < 2147483648.0 && v == std::floor(v) ? int64_t(v) : -1;
}

// The pointer is used only to read the tag and is then forgotten: nothing here deletes the call.
// It must therefore still exist when its constructor returns, even if the request could not be
// started.
J tagOf(const PendingAsyncCall* call) { return double(call->getTag()); }

// A GET (post false) or POST to the online service, with the session ticket.
J trelNet(S& s, const J& args, bool post, const std::string& path, const std::string& body = std::string())
{
    // The closing true asks for the session ticket to go along. A request that has to work without
    // a login must build its PendingTrelNetCall itself, as trelnet.getCurrentClientVersion does.
    return tagOf(new PendingTrelNetCall(s, endpointOf(args), post, path, body, true));
}

// The UI's JSON text, normalised; false (logged) when it is no JSON.
bool readJsonArgument(const char* binding, const std::string& text, J& out)
{
    // `out` is assigned only after the parse has succeeded, so text that makes the parser throw
    // leaves the caller's value as it was.
    try {
        out = J::parse(text);
        return true;
    } catch (const std::exception& e) {
        KY_LOG(Error) << binding << ": the argument is not JSON (" << e.what() << "); nothing was sent";
        return false;
    }
}

// For bindings whose argument 1 is already the complete request body as JSON text. It is parsed
// and written out again, so malformed text never reaches the service; the caller gets tag 0
// instead.
J friendCall(S& s, const J& args, const char* binding, const char* path)
{
    J value;
    if (!readJsonArgument(binding, argText(args, 1), value))
        return 0;
    return trelNet(s, args, true, path, value.toString("null"));
}

// Like friendCall, except that the service expects the value inside an object. With member "Keys",
// the argument ["a","b"] is posted as {"Keys":["a","b"]}.
J wrappedCall(S& s, const J& args, const char* binding, const char* path, const char* member)
{
    J value;
    if (!readJsonArgument(binding, argText(args, 1), value))
        return 0;
    J body = J::makeObject();
    body.set(member, value);
    return trelNet(s, args, true, path, body.toString("null"));
}

// Pairs member names with arguments by position: members[i] takes argument i + 1, since argument 0
// is the endpoint. With kReplay, argument 3 becomes "ReplayLobbyId". `members` is a bare pointer,
// so `count` must not exceed the length of the array passed; the compiler will not notice a
// mismatch.
J gameAcquisition(S& s, const J& args, const char* const* members, size_t count, bool withVersion)
{
    J body = J::makeObject();
    if (withVersion)
        body.set("BuildVersion", s.host().clientVersion);
    for (size_t i = 0; i < count; ++i)
        body.set(members[i], argText(args, i + 1));
    return body;
}

// Logins go through PendingAuthenticate rather than a plain request. `authorize` is true just for
// the command-line ticket, where a ticket is already at hand; the credential logins pass false.
// For a GET the body argument is ignored and an empty one is sent.
J login(S& s, const J& args, const char* path, J body, bool authorize, bool post)
{
    return tagOf(new PendingAuthenticate(s, endpointOf(args), post, path, post ? body.toString("null") : "",
                                         authorize));
}

// Shared by plain registration and registration via Steam, so both bindings must keep the same
// argument order: name, email, password, confirmation in 1 to 4. The two passwords are passed on
// without being compared here.
J accountBody(const J& args)
{
    J body = J::makeObject();
    body.set("TitleId", kTrelNetTitleId);
    body.set("UserName", argText(args, 1));
    body.set("Email", argText(args, 2));
    body.set("Password", argText(args, 3));
    body.set("ConfirmPassword", argText(args, 4));
    return body;
}

// localserver.startGame and localserver.loadSave.
J startLocalServer(S& s, const J& args, bool loadReplay)
{
    // The held server goes before the config text is examined, so a call that returns 0 for bad
    // JSON still leaves no server held.
    s.dropLocalServer();
    const std::string configText = argText(args, 3);
    J config;
    // An empty text means no config and is accepted: the parser is skipped and `config` keeps its
    // default value.
    if (!configText.empty() && !readJsonArgument("localserver.startGame", configText, config))
        return 0;
    // Placed after the config check, so a launch rejected for its JSON is not reported as a
    // started game.
    s.reportStartGame();
    LocalServerLaunch launch;
    launch.gameMode = argText(args, 1);
    launch.mtEnabled = argFlag(args, 2);
    launch.serverConfig = config;
    // Whether the launch uses the online service follows from the ticket at this moment; a login
    // that completes later does not change a launch already made.
    launch.useTrelNet = !s.sessionTicket.empty();
    launch.loadReplay = loadReplay;
    // Argument 4 is read for loadSave only; for startGame the replay name stays at its default.
    if (loadReplay)
        launch.replayName = argText(args, 4);
    launch.trelNetUrl = s.trelNetUrl();
    // Both host hooks are optional. Where one is not set, the launch keeps its default
    // directories, mounts or options.
    if (s.host().localServerContext) {
        const LocalServerContext context = s.host().localServerContext();
        launch.userDataDirectory = context.userDataDirectory;
        launch.downloadDirectory = context.downloadDirectory;
        launch.zipMounts = context.zipMounts;
    }
    if (s.host().localServerOptions)
        launch.options = s.host().localServerOptions();
    // The callback holds a bare pointer to the services, which relies on their destructor
    // abandoning the calls still pending before the object is gone. When the launch delivers a
    // process, holdLocalServer takes ownership of it.
    S* services = &s;
    auto* call = new PendingLocalServerStartGame(
        s, endpointOf(args), s.localServerProvider.get(), std::move(launch),
        [services](std::unique_ptr<LocalServerProcess> process) { services->holdLocalServer(std::move(process)); });
    return tagOf(call);
}

// The order in these arrays is the order of the UI's arguments from 1 on. Inserting or swapping a
// name silently shifts values into the wrong member.
const char* const kMatchmake[] = {"Region", "GameMode"};
const char* const kReplay[] = {"Region", "GameMode", "ReplayLobbyId"};
const char* const kJoin[] = {"LobbyId"};

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. `invoke` is a plain function pointer, which means a handler's lambda cannot capture;
// everything it needs must come through the services and the arguments.
const std::vector<OnlineBinding>& onlineBindingTable()
{
    static const std::vector<OnlineBinding> table = {
        // Logins.
        {"trelnet.authenticateWithCmdLineTicket",
         [](S& s, const J& a) -> J {
             // The hook itself may be unset, and a set one may still have no ticket; both cases
             // end as nullopt.
             const std::optional<std::string> ticket =
                 s.host().commandLineTicket ? s.host().commandLineTicket() : std::nullopt;
             // Stored before login() so that the authorized request can carry it. Without a
             // command-line ticket, this also clears a ticket left by an earlier login, and the
             // request is sent all the same.
             s.sessionTicket = ticket ? *ticket : std::string();
             return login(s, a, "/GC/UserInfo", J(), true, false);
         }},
        {"trelnet.authenticateWithTrelNetLogin",
         [](S& s, const J& a) -> J {
             J body = J::makeObject();
             body.set("TitleId", kTrelNetTitleId);
             body.set("AuthMethod", "TrelCredentials");
             body.set("TrelName", argText(a, 1));
             body.set("Password", argText(a, 2));
             return login(s, a, "/GC/Authenticate", body, false, true);
         }},
        {"trelnet.createTrelNetAccount",
         [](S& s, const J& a) -> J { return login(s, a, "/GC/RegisterUser", accountBody(a), false, true); }},
        {"trelnet.authenticateWithSteamTicket",
         [](S& s, const J& a) -> J {
             J body = J::makeObject();
             body.set("TitleId", kTrelNetTitleId);
             body.set("AuthMethod", "SteamAuthTicket");
             return tagOf(new PendingSteamAuthCall(s, endpointOf(a), "/GC/Authenticate", body));
         }},
        {"trelnet.linkSteamRequest",
         [](S& s, const J& a) -> J {
             J body = J::makeObject();
             body.set("TitleId", kTrelNetTitleId);
             body.set("TrelName", argText(a, 1));
             body.set("Password", argText(a, 2));
             return tagOf(new PendingSteamAuthCall(s, endpointOf(a), "/GC/LinkSteamRequest", body));
         }},
        {"trelnet.createTrelNetAccountViaSteam",
         [](S& s, const J& a) -> J {
             return tagOf(new PendingSteamAuthCall(s, endpointOf(a), "/GC/CompleteRegistration", accountBody(a)));
         }},
        // Requests. Values put into a query are percent-encoded, so that a
        // space or "&" in them cannot change the query's meaning.
        {"trelnet.getCurrentClientVersion",
         [](S& s, const J& a) -> J {
             // Built directly instead of through trelNet so as to pass false for the ticket: the
             // version can be asked for before anyone has logged in.
             return tagOf(new PendingTrelNetCall(s, endpointOf(a), false, "/launcher/clientversion?titleid=4", "",
                                                 false));
         }},
        {"trelnet.getGameServerRegions",
         [](S& s, const J& a) -> J {
             return trelNet(s, a, false,
                            "/GameAcquisition/GetGameServerRegions?TitleId=4&BuildVersion=" +
                                percentEncode(s.host().clientVersion));
         }},
        {"trelnet.getPlayerRating",
         [](S& s, const J& a) -> J {
             return trelNet(s, a, false, "/MatchMaking/GetPlayerDisplayRating?gameMode=" + percentEncode(argText(a, 1)));
         }},
        {"trelnet.getTitleData",
         [](S& s, const J& a) -> J {
             return trelNet(s, a, false, "/GameClient/GetTitleData?TitleId=4&Keys=" + percentEncode(argText(a, 1)));
         }},
        {"trelnet.getReplays",
         [](S& s, const J& a) -> J {
             std::string path = "/GC/GetReplayList?MaxResults=100&QueryType=" + percentEncode(argText(a, 1));
             const std::string filter = argText(a, 2);
             // With no filter the parameter is left out altogether, rather than sent with an empty
             // value.
             if (!filter.empty())
                 path += "&FilterTrelId=" + percentEncode(filter);
             return trelNet(s, a, false, path);
         }},
        {"trelnet.getFriends",
         [](S& s, const J& a) -> J {
             return trelNet(s, a, false, "/GameClient/GetTrelFriendsList?IncludeSteamFriends=false");
         }},
        {"trelnet.renameFriend",
         [](S& s, const J& a) -> J { return friendCall(s, a, "trelnet.renameFriend", "/GameClient/RenameFriend"); }},
        {"trelnet.addFriendTag",
         [](S& s, const J& a) -> J { return friendCall(s, a, "trelnet.addFriendTag", "/GameClient/AddFriendTag"); }},
        {"trelnet.removeFriendTag",
         [](S& s, const J& a) -> J {
             return friendCall(s, a, "trelnet.removeFriendTag", "/GameClient/RemoveFriendTag");
         }},
        {"trelnet.setFriendTags",
         [](S& s, const J& a) -> J { return friendCall(s, a, "trelnet.setFriendTags", "/GameClient/SetFriendTags"); }},
        {"trelnet.getUserCustomData",
         [](S& s, const J& a) -> J {
             return wrappedCall(s, a, "trelnet.getUserCustomData", "/GameClient/GetUserCustomData", "Keys");
         }},
        {"trelnet.updateUserCustomData",
         [](S& s, const J& a) -> J {
             return wrappedCall(s, a, "trelnet.updateUserCustomData", "/GameClient/UpdateUserCustomData", "Data");
         }},
        {"trelnet.matchmake",
         [](S& s, const J& a) -> J {
             J body = gameAcquisition(s, a, kMatchmake, 2, true);
             // Added on top of the shared members: argument 3 is a flag, whereas gameAcquisition
             // writes each argument as text.
             body.set("EnableQueue", argFlag(a, 3));
             return trelNet(s, a, true, "/GameAcquisition/Matchmake", body.toString("null"));
         }},
        {"trelnet.joinGame",
         [](S& s, const J& a) -> J {
             // Set before the request starts, so that a crash while joining is already marked with
             // the lobby.
             vorl::crashreport::setAnnotation("Lobby", argText(a, 1));
             // Joining posts to the same path as trelnet.matchmake; the body tells them apart,
             // with a "LobbyId" and neither region, mode nor build version.
             J body = gameAcquisition(s, a, kJoin, 1, false);
             return trelNet(s, a, true, "/GameAcquisition/Matchmake", body.toString("null"));
         }},
        {"trelnet.startGame",
         [](S& s, const J& a) -> J {
             J body = gameAcquisition(s, a, kMatchmake, 2, true);
             return trelNet(s, a, true, "/GameAcquisition/StartGame", body.toString("null"));
         }},
        {"trelnet.startReplay",
         [](S& s, const J& a) -> J {
             vorl::crashreport::setAnnotation("Lobby", argText(a, 3));
             // Uses the path of trelnet.startGame too; the additional "ReplayLobbyId" is what
             // marks the request as a replay.
             J body = gameAcquisition(s, a, kReplay, 3, true);
             return trelNet(s, a, true, "/GameAcquisition/StartGame", body.toString("null"));
         }},
        {"trelnet.removePlayerFromGame",
         [](S& s, const J& a) -> J { return trelNet(s, a, true, "/GameAcquisition/RemovePlayerFromGame"); }},
        {"trelnet.getGameWithPlayer",
         [](S& s, const J& a) -> J { return trelNet(s, a, false, "/GameAcquisition/GetGameWithPlayer"); }},
        {"trelnet.call",
         [](S& s, const J& a) -> J { return trelNet(s, a, argFlag(a, 2), argText(a, 1)); }},
        // The store's overlay and presence (no endpoint; they answer at once).
        {"steam.isOverlayEnabled", [](S& s, const J&) -> J { return s.isOverlayEnabled(); }},
        {"steam.isOverlayDisplayed", [](S& s, const J&) -> J { return s.steamOverlayActive; }},
        {"steam.updateRichPresence", [](S& s, const J& a) -> J { s.updateRichPresence(argText(a, 0)); return J(); }},
        {"discord.updateActivity", [](S& s, const J& a) -> J { s.getChat().updateActivity(argText(a, 0)); return J(); }},
        // Ladder matchmaking.
        {"matchmaking.begin",
         [](S& s, const J& a) -> J {
             return double(s.getMatchmaking().begin(endpointOf(a), argText(a, 1), argText(a, 2), argText(a, 3)));
         }},
        {"matchmaking.confirm",
         [](S& s, const J& a) -> J { return double(s.getMatchmaking().confirm(endpointOf(a), argText(a, 1))); }},
        {"matchmaking.decline",
         [](S& s, const J& a) -> J { return double(s.getMatchmaking().decline(endpointOf(a), argText(a, 1))); }},
        {"matchmaking.end", [](S& s, const J& a) -> J { return double(s.getMatchmaking().end(endpointOf(a))); }},
        // The local server.
        {"localserver.startGame", [](S& s, const J& a) -> J { return startLocalServer(s, a, false); }},
        {"localserver.loadSave", [](S& s, const J& a) -> J { return startLocalServer(s, a, true); }},
        {"localserver.status", [](S& s, const J&) -> J { return s.localServerStatus(); }},
        {"localserver.detach", [](S& s, const J&) -> J { s.detachLocalServer(); return J(); }},
        {"localserver.reset", [](S& s, const J&) -> J { s.dropLocalServer(); return J(); }},
    };
    return table;
}

// Searches the table from the front, so with two entries of one name the first would win. That is
// a linear scan on each call, which suits calls made by the UI but not a per-frame loop.
ky::Json callOnlineBinding(OnlineServices& services, const char* name, const ky::Json& args)
{
    for (const OnlineBinding& b : onlineBindingTable()) {
        // Compares the characters, not the pointers, so `name` may come from any buffer but must
        // be a non-null, terminated string.
        if (std::strcmp(b.name, name) != 0)
            continue;
        try {
            return b.invoke(services, args);
        } catch (const std::exception& e) {
            KY_LOG(Error) << "Binding " << name << " failed: " << e.what();
            return ky::Json();
        }
    }
    KY_LOG(Error) << "No binding " << name;
    return ky::Json();
}

}  // namespace client
