// The server program's command-line options: fifty-one named records and the
// nameless catch-all, registered in this order before the engine main runs,
// so the usage text lists them first. The parser fills them once; the server
// game reads them (and an official server rewrites --max-threads once).
//
// Readers convert values themselves: portValue and logThresholdFor below.
// Options only the scripts read reach them through the env module.
//
// Threads: filled on the main thread before other threads start; read
// anywhere afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ky/CommandLineOption.h"

namespace serveroptions {

extern ky::CommandLineOption logNetworkTraffic, http, trelnetUrl, monitorUrl, trelnetSecret, lobbyId, serverId,
    buildId, version, outputDir, headless, debugLandingZones, testConfig, gameMode, allowCheats, allowLan, loadReplay,
    noPlayers, noWaiting, noThrottle, timeLimit, seed, logThreshold, allowCrashApi, enableCrashReporting, disableReplays,
    port, matchmakingUrl, debugPort, contentDev, scriptUrl, qvUrl, downloadDir, mountZips, maxPlayers,
    maxSpectators, serverName, serverPassword, defaultLobbyName, defaultGameType, replayFilename, replayTimeout,
    gameoverTimeout, communityServersUrl, communityServerPublicHost, communityServerRegion, mtEnabled, maxThreads,
    playerTrelIds, ladderMapsUrl, enableFullMemoryMinidump;
// The server's limits (registered after the table's fifty). Each has a
// validator: a value that is no number within the option's range fails the
// parse with "invalid <option>: <value>  must be a number from <low> to
// <high>" on standard error, and the program exits with code 1.
extern ky::CommandLineOption planetMemoryBudget, scriptTimeLimit, scriptHeapLimit;
constexpr double kPlanetMemoryBudgetRangeMiB[2] = {16, 1 << 24};
constexpr double kScriptTimeLimitRangeSeconds[2] = {0, 86400};
constexpr double kScriptHeapLimitRangeMiB[2] = {16, 1 << 16};
constexpr double kDefaultScriptTimeLimitSeconds = 10;
constexpr double kDefaultScriptHeapLimitMiB = 1024;

// A limit option's value, or `fallback` when it is not given.
double limitValue(const ky::CommandLineOption& option, double fallback);

// The value as the readers see it: the text, empty when given without one.
inline std::string value(const ky::CommandLineOption& option) { return option.valueString(); }

// The replay --load-replay names. The option is a flag, so its path is the
// argument after it ("--load-replay <file>", as the client's local game
// passes it) or follows its "=" ("--load-replay=<file>"); empty when neither
// gives one (the next argument is another option, or there is none).
std::string loadReplayPath();

// A port option's value as atoi reads it (leading blanks and a sign allowed,
// stopping at the first other character), -1 when no digit converts or the
// number leaves 32 bits.
int32_t portNumber(ky::StringRange text);
// The validator of --port and --debug-port: 1 to 65535, else the line
// "invalid port: <text>  must be an integer between 1 and 65535" on standard
// error and a refusal.
bool validatePort(ky::StringRange text);

// The --seed rule: decimal digits alone, 0 to 4294967295; anything else
// (a sign, a blank, an empty text, a larger number) is no seed.
std::optional<uint32_t> seedNumber(ky::StringRange text);
// The validator of --seed: the line "invalid seed: <text>  must be an integer
// between 0 and 4294967295" on standard error and a refusal.
bool validateSeed(ky::StringRange text);

// The --log-threshold rule: an optional "-", then decimal digits to the end,
// clamped to 0..6; an empty text, any other character, a lone "-" or a number
// past 32 bits gives 1.
int32_t logThresholdFor(ky::StringRange text);

// Referenced by the program's main so the records are linked into it.
void serverOptionsRegistered();

}  // namespace serveroptions
