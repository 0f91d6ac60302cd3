/*
 * Defines the server's command-line options as global records, together with the functions that
 * turn their text into numbers and a path. Constructing a record registers it, so the order of the
 * definitions is significant. During the parse a validator, where a record has one, prints a line
 * and returns false for bad text. Afterwards a reader tests isSet and converts the stored text
 * itself. The port and seed validators use the same converter that readers are given, so both
 * agree on what a text means; a record without a validator leaves odd text to its reader.
 */
#include "server/app/ServerOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace serveroptions {

using ky::CommandLineOption;
using ky::OptionKind;

namespace {

// The validator of a limit option: a number within [low, high] (a whole one
// for an integer option), else a line on standard error and a refusal.
ky::CommandLineOption::Validator limitValidator(const char* name, double low, double high)
{
    // The lambda keeps the name as a bare pointer and is called long after this function returns,
    // so the name must be a string literal or live as long. The text is copied first because
    // strtod needs a terminating null, which a range need not have.
    return [name, low, high](ky::StringRange text) {
        const std::string value = text.toString();
        const char* begin = value.c_str();
        char* end = nullptr;
        // strtod sets errno on failure but never clears it, so an old ERANGE would otherwise
        // refuse a good number.
        errno = 0;
        const double v = std::strtod(begin, &end);
        // The whole text must be used up: "64MB" stops at the M and is refused, as is "64 " with
        // its trailing blank. isfinite turns away "inf" and "nan", which strtod reads as numbers,
        // and ERANGE catches values too large or too small for a double. Both bounds are allowed
        // values.
        if (!value.empty() && end == begin + value.size() && errno != ERANGE && std::isfinite(v) && v >= low &&
            v <= high)
            return true;
        // Whole bounds are printed without decimals, so the message says 16 and not 16.000000.
        auto shown = [](double v) { return v == std::floor(v) ? std::to_string(int64_t(v)) : std::to_string(v); };
        std::cerr << "invalid " << name << ": " << value << "  must be a number from " << shown(low) << " to "
                  << shown(high) << std::endl;
        return false;
    };
}

}  // namespace

// One definition per record, in the order of the usage text.
CommandLineOption logNetworkTraffic("", "--log-network-traffic", OptionKind::Text, "Log network traffic to given file");
CommandLineOption http("", "--http", OptionKind::Flag, "Enables http server");
CommandLineOption trelnetUrl("", "--trelnet-url", OptionKind::Text, "Sets TrelNet service url");
CommandLineOption monitorUrl("", "--monitor-url", OptionKind::Text, "Sets TrelNet monitor service url");
CommandLineOption trelnetSecret("", "--trelnet-secret", OptionKind::Text,
                                "Sets TrelNet secret key for server to server calls");
CommandLineOption lobbyId("", "--lobby-id", OptionKind::Text, "Sets the TrelNet lobby id");
CommandLineOption serverId("", "--server-id", OptionKind::Text, "Sets the TrelNet server id");
CommandLineOption buildId("", "--build-id", OptionKind::Text, "Set the build id");
CommandLineOption version("", "--version", OptionKind::Text, "Override version.txt if build-id not set");
CommandLineOption outputDir("", "--output-dir", OptionKind::Text, "Specify directory to write log files, replays, etc.");
CommandLineOption headless("", "--headless", OptionKind::Flag, "Server will not create a window");
CommandLineOption debugLandingZones(
    "", "--debug-landing-zones", OptionKind::Flag,
    "Server will give players all landing zones generated and disable the force landing timer");
CommandLineOption testConfig("", "--test-config", OptionKind::Flag, "Use a very simple test system config");
CommandLineOption gameMode("", "--game-mode", OptionKind::Text, "Sets the current game mode.");
CommandLineOption allowCheats("", "--allow-cheats", OptionKind::Flag, "Server will allow clients to cheat.");
CommandLineOption allowLan("", "--allow-lan", OptionKind::Flag, "Server will allow enable lan messages.");
// A flag although it names a file: the parser does not take the next argument as its value, so the
// path has to be fetched with loadReplayPath.
CommandLineOption loadReplay("", "--load-replay", OptionKind::Flag, "Replay file to load at startup.");
CommandLineOption noPlayers("", "--no-players", OptionKind::Flag, "Run the server without waiting for any players.  (AI only.)");
CommandLineOption noWaiting(
    "", "--no-waiting", OptionKind::Flag,
    "Do not wait for time passage, user connections, or anything that would slow down the server.");
CommandLineOption noThrottle("", "--no-throttle", OptionKind::Flag,
                             "Do not throttle the sim tick even if it is running slowly.");
CommandLineOption timeLimit("", "--time-limit", OptionKind::Real,
                            "Maximum time limit for running the sim, in sim time seconds.");
// Kept as text, since a seed can go up to 4294967295, beyond a signed 32-bit integer.
CommandLineOption seed("", "--seed", OptionKind::Text,
                       "The game's seed [0-4294967295]; without it one is drawn and logged.", validateSeed);
// No validator of its own: text that is no level is not refused by this record but becomes 1 in
// logThresholdFor.
CommandLineOption logThreshold("", "--log-threshold", OptionKind::Integer,
                               "set logging level [1 : LOG_Test , LOG_Trace : 6]");
CommandLineOption allowCrashApi("", "--allow-crash-api", OptionKind::Flag, "Allow access to /api/crash and /api/die.");
CommandLineOption enableCrashReporting("", "--enable-crash-reporting", OptionKind::Flag,
                                       "Report server crashes to development team.");
CommandLineOption disableReplays("", "--disable-replays", OptionKind::Flag,
                                 "Don't save replays, even if you specify --output-dir.");
// The one record here with a short name. The validator accepts what portNumber can read, so
// "8080x" passes as 8080 as far as this check goes.
CommandLineOption port("-p", "--port", OptionKind::Integer, "Listen on port [1-65535]", validatePort);
CommandLineOption matchmakingUrl("", "--matchmaking-url", OptionKind::Text,
                                 "connect to matchmaking via explicit url (e.g. localhost)");
CommandLineOption debugPort("", "--debug-port", OptionKind::Integer, "Set up v8 debugger on port [1-65535]",
                            validatePort);
CommandLineOption contentDev("", "--content-dev", OptionKind::Flag,
                             "Assume development directory structure and use content from Perforce root.");
CommandLineOption scriptUrl("", "--scripturl", OptionKind::Text, "url for server scripts.");
CommandLineOption qvUrl("", "--qvurl", OptionKind::Text, "[DEPRECATED] url for custom content json.");
CommandLineOption downloadDir("", "--download-dir", OptionKind::Text, "Download directory override.");
CommandLineOption mountZips("", "--mount-zips", OptionKind::Text,
                            "Json-encoded array of array pairs for specifying zip file mounts");
// Declared as text, so nothing in this record checks that it is a number; the reader has to deal
// with text that is not. The same holds for the timeouts below.
CommandLineOption maxPlayers("", "--max-players", OptionKind::Text, "max players for server");
CommandLineOption maxSpectators("", "--max-spectators", OptionKind::Text, "max players for server");
CommandLineOption serverName("", "--server-name", OptionKind::Text, "name for server");
CommandLineOption serverPassword("", "--server-password", OptionKind::Text, "server password for custom servers");
CommandLineOption defaultLobbyName("", "--default-lobby-name", OptionKind::Text, "default name for new games");
CommandLineOption defaultGameType("", "--default-game-type", OptionKind::Text, "default game type for new games");
CommandLineOption replayFilename("", "--replay-filename", OptionKind::Text, "replay filename or UTCTIMESTAMP");
CommandLineOption replayTimeout("", "--replay-timeout", OptionKind::Text,
                                "seconds after game over to start writing replay");
CommandLineOption gameoverTimeout("", "--gameover-timeout", OptionKind::Text,
                                  "seconds after gamme over to shutdown server");
CommandLineOption communityServersUrl("", "--community-servers-url", OptionKind::Text,
                                      "url or \"auto\" for community servers beacon");
CommandLineOption communityServerPublicHost("", "--community-server-public-host", OptionKind::Text,
                                            "public ip address or hostname for server");
CommandLineOption communityServerRegion("", "--community-server-region", OptionKind::Text, "region for server");
CommandLineOption mtEnabled("", "--mt-enabled", OptionKind::Flag,
                            "Enables the use of multiple threads during the Sim tick.");
CommandLineOption maxThreads("", "--max-threads", OptionKind::Integer, "Set the max number of threads to use.");
CommandLineOption playerTrelIds("", "--player-trelids", OptionKind::Text, "player trelIds");
CommandLineOption ladderMapsUrl("", "--ladder-maps-url", OptionKind::Text, "url for ladder maps");
CommandLineOption enableFullMemoryMinidump("", "--enable-full-memory-minidump", OptionKind::Flag,
                                           "Enable full memory minidumps on Windows");
// The server's limits, after the fifty options of the table: each bounds
// what scripts, mods or files may cost the machine.
CommandLineOption planetMemoryBudget(
    "", "--planet-memory-budget", OptionKind::Integer,
    "Memory in MiB that building all planets of a system may take, estimated and checked before any build starts "
    "(default: half the physical memory, at most 12288)",
    limitValidator("--planet-memory-budget", kPlanetMemoryBudgetRangeMiB[0], kPlanetMemoryBudgetRangeMiB[1]));
// Zero lies inside the range on purpose of its meaning, no limit, so a reader must treat it apart
// from a very short limit.
CommandLineOption scriptTimeLimit("", "--script-time-limit", OptionKind::Real,
                                  "Seconds one script call may run before it is stopped (default 10; 0: no limit)",
                                  limitValidator("--script-time-limit", kScriptTimeLimitRangeSeconds[0],
                                                 kScriptTimeLimitRangeSeconds[1]));
CommandLineOption scriptHeapLimit(
    "", "--script-heap-limit", OptionKind::Integer,
    "Memory in MiB the scripts' heap and array buffers may take; past it the scripts stop and the game ends "
    "(default 1024)",
    limitValidator("--script-heap-limit", kScriptHeapLimitRangeMiB[0], kScriptHeapLimitRangeMiB[1]));
// Registered at all, so the parser skips options nobody registered; its empty
// help keeps it out of the usage text.
CommandLineOption catchAll("", "", OptionKind::PassThrough, "");

// Reads by hand in the range's bounds, so no terminating null is needed and an oversized number
// has a defined result. For example " +80x" skips the blank and the sign, reads 80 and stops at
// the x. The text "-1" also gives -1, so the result alone does not tell it from a failure.
int32_t portNumber(ky::StringRange text)
{
    const char* p = text.begin();
    const char* end = text.end();
    // The range from tab to carriage return covers the five control characters that C's isspace
    // counts as blanks, whatever the locale.
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
        ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-'))
        negative = *p++ == '-';
    // At least one digit must follow the sign, so "+", "-" and "abc" end here.
    if (p == end || *p < '0' || *p > '9')
        return -1;
    int64_t n = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // The bound is one above INT32_MAX to let the digits of -2147483648 through. Checking
        // after every digit keeps n far below the 64-bit limit however long the text is.
        if (n > int64_t(INT32_MAX) + 1)
            return -1;
    }
    n = negative ? -n : n;
    // Settles the one case the loop leaves open: 2147483648 without a minus passed the loop but
    // does not fit, so it gives -1.
    return n > INT32_MAX || n < INT32_MIN ? -1 : int32_t(n);
}

bool validatePort(ky::StringRange text)
{
    // A failed conversion gives -1, which falls below 1, so a text without digits needs no test of
    // its own.
    const int32_t n = portNumber(text);
    if (n >= 1 && n <= 65535)
        return true;
    std::cerr << "invalid port: " << text << "  must be an integer between 1 and 65535" << std::endl;
    return false;
}

std::optional<uint32_t> seedNumber(ky::StringRange text)
{
    const char* p = text.begin();
    const char* end = text.end();
    // Tested apart because the loop would run zero times and make an empty text the seed 0.
    if (p == end)
        return std::nullopt;
    uint64_t n = 0;
    for (; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        n = n * 10 + uint64_t(*p - '0');
        // Checked after each digit, so n cannot wrap round. For 4294967296 the last step makes
        // 429496729 * 10 + 6, one past the maximum, and the text is refused. Leading zeros do no
        // harm: "007" is 7.
        if (n > UINT32_MAX)
            return std::nullopt;
    }
    return uint32_t(n);
}

bool validateSeed(ky::StringRange text)
{
    // Tests whether there is a value, not the value itself, so seed 0 is accepted.
    if (seedNumber(text))
        return true;
    std::cerr << "invalid seed: " << text << "  must be an integer between 0 and 4294967295" << std::endl;
    return false;
}

int32_t logThresholdFor(ky::StringRange text)
{
    const char* p = text.begin();
    const char* end = text.end();
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    // Catches both the empty text and a lone "-", as the sign has been skipped by now.
    if (p == end)
        return 1;
    int64_t n = 0;
    for (; p != end; ++p) {
        if (*p < '0' || *p > '9')
            return 1;
        n = n * 10 + (*p - '0');
        // A negative number may have a magnitude one larger, as in -2147483648. Stopping here also
        // keeps n from overflowing on a long text.
        if (n > int64_t(INT32_MAX) + (negative ? 1 : 0))
            return 1;
    }
    if (negative)
        n = -n;
    // Numbers outside the levels are pulled to the nearest end, while unreadable text gave 1
    // above: "9" becomes 6, "-3" becomes 0 and "4x" becomes 1.
    return int32_t(n < 0 ? 0 : n > 6 ? 6 : n);
}

// Has no error path, so use it only for options built with limitValidator; strtod would turn
// unreadable text into 0 without a word.
double limitValue(const ky::CommandLineOption& option, double fallback)
{
    // The validator accepted the text: it is a finite number in range.
    return option.isSet ? std::strtod(option.valueString().c_str(), nullptr) : fallback;
}

std::string loadReplayPath()
{
    if (!loadReplay.isSet)
        return {};
    // The "=" form is taken as it stands, so it is the way to name a file that begins with "-".
    if (!loadReplay.value.empty())
        return value(loadReplay);
    // The parser takes no value for a flag: the path is the argument after
    // it, as the scripts see it too.
    const std::vector<ky::StringRange>& arguments = ky::commandLineArguments();
    // Starts at 1 to pass over the program's name and stops one short of the end, so arguments[i +
    // 1] exists. With "--load-replay" as the last argument the loop finds nothing and the result
    // is empty.
    for (size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (!(arguments[i] == loadReplay.longName))
            continue;
        const ky::StringRange next = arguments[i + 1];
        // The first match decides. In "--load-replay --headless" the next argument begins with
        // "-", so the path is empty and later arguments are not searched.
        return next.empty() || next[0] == '-' ? std::string() : std::string(next.begin(), next.end());
    }
    return {};
}

// Empty because the reference is what counts: a linker takes an object file out of a static
// library only when something in it is needed, and the records' constructors come along with it.
void serverOptionsRegistered() {}

}  // namespace serveroptions
