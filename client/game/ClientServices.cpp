// The maker's services as the client addresses them: the online service and
// the matchmaking service (live or development, or an address given on the
// command line), the User-Agent line of every request, the system
// information the interface asks for at start, and the web pages it opens.
#include <sstream>

#include "client/audio/AudioWrapper.h"
#include "client/game/ClientGame.h"
#include "client/game/ClientOptions.h"
#include "client/game/StartupTables.h"
#include "client/online/ChatPresence.h"
#include "client/online/OnlineServices.h"
#include "client/online/PlatformServices.h"
#include "ky/Log.h"
#include "ky/StringRange.h"
#include "vorl/platform/Platform.h"

namespace co = clientoptions;

namespace client {

namespace {

bool endsWith(const std::string& text, const char* suffix)
{
    return ky::StringRange(text).endsWith(suffix);
}

// A page's text as one path or query piece of an address: every byte but
// the unreserved letters, digits and "-._~" as %XX, so a video id or a
// channel cannot add a path, a query or another host.
std::string percentEncoded(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

bool useDevService()
{
    if (co::devnet.isSet)
        return true;
    if (platformservices::steamApiRunning()) {
        const std::string branch = platformservices::steamBetaName();
        return !branch.empty() && ky::StringRange(branch).startsWithNoCase("dev");
    }
    return false;
}

std::string getTrelNetUrl(const std::string& clientVersion)
{
    if (co::netUrl.isSet)
        return co::value(co::netUrl);
    if (useDevService() || clientVersion.empty())
        return kDevTrelNetUrl;
    return kLiveTrelNetUrl;
}

std::string getMatchmakingUrl(const std::string& clientVersion)
{
    if (co::matchmakingUrl.isSet)
        return co::value(co::matchmakingUrl);
    // Unlike the online service, a test build's version (…dev, …toolchain,
    // …pte) moves matchmaking alone to development.
    if (!useDevService() && !clientVersion.empty() && !endsWith(clientVersion, "dev") &&
        !endsWith(clientVersion, "toolchain") && !endsWith(clientVersion, "pte"))
        return kLiveMatchmakingUrl;
    return kDevMatchmakingUrl;
}

bool ClientGame::localServerRecommended(bool available, int32_t cpus, int32_t ramMb, int32_t freeMb)
{
    return available && cpus >= 4 && ramMb >= 7500 && (freeMb <= 0 || freeMb >= 2048);
}

std::string ClientGame::userAgentHeader(const std::string& os, const std::string& provider, const std::string& v)
{
    return "User-Agent: QV/CURL/" + os + "/" + provider + "/" + v;
}

std::string ClientGame::makeUserAgentHeader(const std::string& provider) const
{
    return userAgentHeader(platformName, provider, version);
}

std::string ClientGame::getSetupInfo()
{
    ky::Json info = ky::Json::makeObject();
    info.set("message_type", "setup_info");
    info.set("version", version);
    info.set("build", build);
    info.set("buildid", buildId);
    info.set("nomods", co::nomods.isSet);
    info.set("cores", cpuCount);
    info.set("memory", systemRamMb);
    const int32_t freeMb = platform->getFreeMemoryMB();
    if (freeMb >= 0)
        info.set("free_memory", freeMb);
    info.set("fmod_version", audio ? audio->getVersion() : std::string());
    info.set("os", platformName);
    info.set("graphics_vendor", graphicsVendor);
    info.set("opengl_version", openGlVersion);
    info.set("opengl_renderer", openGlRenderer);
    info.set("opengl_shader_version", openGlShaderVersion);
    if (co::username.isSet)
        info.set("username", co::value(co::username));
    if (co::ticket.isSet)
        info.set("has_cmdline_ticket", true);
    if (platformservices::steamApiRunning()) {
        info.set("has_steam", true);
        info.set("steam_online", platformservices::steamLoggedOn());
    }
    info.set("dev_mode", co::devmode.isSet);
    info.set("allow_offline_play", co::devmode.isSet);
    const bool dev = useDevService();
    info.set("use_trelnetdev", dev);
    info.set("use_devnet", dev);
    const std::string url = getTrelNetUrl(version);
    info.set("trelnet_url", url);
    info.set("net_url", url);
    if (co::uiOptions.isSet)
        info.set("ui_options", co::value(co::uiOptions));
    const bool localServer = !localServerPath.empty();
    info.set("local_server_available", localServer);
    info.set("local_server_recommended", localServerRecommended(localServer, cpuCount, systemRamMb, freeMb));
    // "discord_id" and "discord_username" join when a Discord user is known.
    if (onlineServices && !onlineServices->getChat().getDiscordId().empty()) {
        info.set("discord_id", onlineServices->getChat().getDiscordId());
        info.set("discord_username", onlineServices->getChat().getDiscordUsername());
    }
    std::ostringstream out;
    info.write(out, -1);
    return out.str();
}

// The platform opens http and https addresses only (others are refused,
// logged): a page cannot start a program through another scheme.
void ClientGame::launchWebPage(const std::string& url) { platform->openBrowser(url, false); }

void ClientGame::launchVideoPage(const std::string& id)
{
    // Appended piece by piece: GCC 12 warns falsely (array bounds) on a chain
    // of operator+ over a temporary string.
    std::string url = "http://";
    url += kVideoSiteHost;
    url += "/watch?v=";
    url += percentEncoded(id);
    platform->openBrowser(url, false);
}

void ClientGame::launchRetrievePasswordPage()
{
    std::string url = kLiveTrelNetUrl;
    url += "/user/recoveraccountdialog";
    platform->openBrowser(url, false);
}

void ClientGame::launchStreamPage(const std::string& channel)
{
    std::string url = "http://";
    url += kStreamSiteHost;
    url += "/";
    url += percentEncoded(channel);
    platform->openBrowser(url, false);
}

bool ClientGame::steamLaunchContent(const std::string& content)
{
    if (!platformservices::steamApiRunning())
        return false;
    if (!extraContentTable().count(content)) {
        KY_LOG(Error) << "steam.launchContent: unknown content '" << content << "'";
        return false;
    }
    // The expansion contents ship inside the running application: none has
    // an application of its own to start through "steam://run/".
    return false;
}

}  // namespace client
