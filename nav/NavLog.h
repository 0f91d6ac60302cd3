// nav::logf: the navigation trace line. Formats with printf rules and writes
// one INFO line while the navigation spec's "logging" switch is on (true
// until a spec turns it off). Every trace line beginning "nav:" goes through
// here, so one switch silences them all. Any thread.
#pragma once

namespace nav {

[[gnu::format(printf, 1, 2)]] void logf(const char* format, ...);

}  // namespace nav
