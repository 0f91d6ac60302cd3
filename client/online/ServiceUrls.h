// What the online calls check of the maker's service addresses before a
// request carries the player's session ticket there, and the query value
// encoding the request paths use.
//
// The addresses themselves (--net-url, --matchmaking-url, or the build's
// built-in live and development ones) are the client game's
// (client::getTrelNetUrl, client::getMatchmakingUrl). An address carries
// tickets, so it must be HTTPS; plain HTTP is taken only towards this
// machine (localhost, 127.0.0.0/8, [::1]), and an address with a user part
// ("user@host") never.
//
// Threads: any.
#pragma once

#include <string>

#include "ky/StringRange.h"

namespace client {

// What a call to a service without an address answers ({"Message": ...}).
inline constexpr const char kNoServiceMessage[] =
    "No online service address: this build names none; start the client with --net-url";
inline constexpr const char kNoMatchmakingMessage[] =
    "No matchmaking service address: this build names none; start the client with --matchmaking-url";

// Null when the address may carry tickets (see above), else why not.
const char* serviceUrlRefusal(ky::StringRange url);

// A query value as RFC 3986 wants it: A-Z a-z 0-9 - . _ ~ as they are, every
// other byte as %XX (upper-case hex).
std::string percentEncode(ky::StringRange value);

}  // namespace client
