// The store and chat services the client integrates with (Steam, Discord)
// as this platform has them: not running. Each call answers the way the
// service's own library answers when its client is not running, so that the
// client's paths for "no Steam" and "no Discord" are the ones taken; a run
// that insists on Steam (--steam, or SteamAppId in the environment) ends in
// the fatal error "sage".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace client::platformservices {

// Steam: initialisation fails; nothing else is ever asked of it.
bool steamApiInit();
bool steamApiRunning();          // false
uint32_t steamAppId();           // 0
std::string steamBetaName();     // empty: no beta branch
bool steamLoggedOn();            // false
std::string steamGameLanguage(); // empty

// Discord: the result code of creating a core when the Discord client is not
// running; a core is never made.
inline constexpr int32_t kDiscordNotRunning = 27;
class DiscordCore {
public:
    virtual ~DiscordCore() = default;
    // 0 on success; kDiscordNotRunning once the Discord client has gone.
    virtual int32_t runCallbacks() = 0;
};
// Null, with `result` set to kDiscordNotRunning.
std::unique_ptr<DiscordCore> createDiscordCore(int32_t& result);

}  // namespace client::platformservices
