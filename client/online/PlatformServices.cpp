/*
 * Answers each Steam and Discord question with a fixed "not running" value and keeps no state, so
 * the order of calls does not matter.
 */
#include "client/online/PlatformServices.h"

namespace client::platformservices {

bool steamApiInit() { return false; }
bool steamApiRunning() { return false; }
uint32_t steamAppId() { return 0; }
std::string steamBetaName() { return {}; }
bool steamLoggedOn() { return false; }
std::string steamGameLanguage() { return {}; }

std::unique_ptr<DiscordCore> createDiscordCore(int32_t& result)
{
    result = kDiscordNotRunning;
    return nullptr;
}

}  // namespace client::platformservices
