// server: the game server's library: the game server, the history streams to the clients and the script host.
// One line per header this library offers; include only what you use.
#pragma once

#include "server/app/ContentMounts.h"       // what the server mounts where: media, development trees, expansions, scripts, downloads, zips
#include "server/window/OrbitCamera.h"        // the server window's camera: orbit, zoom, projection and the pointer's ray
#include "server/app/ReplayFiles.h"         // replay and save files on disk: names, information files, the version check, reading them back
#include "server/app/ServerGame.h"          // the server program's game: construction, set-up, update, keys, driver notices, staged exit
#include "server/app/ServerOptions.h"       // the server program's command-line options and their readers' rules
#include "server/game/GameServer.h"          // the game server as the server game, the handles and the connections see it
#include "server/game/GameServerImpl.h"      // the game server: its workers and locks, the sim, its history copies, replays, mods and AI brains
#include "server/handles/EntityHandleImpls.h"  // the army, player, unit, effect and AI handles: their entities read on "SimThread"
#include "server/handles/EntityInfo.h"         // the records the handles' getInfo fill: one per planet, army, player, unit and effect
#include "server/handles/PlanetHandleImpl.h"   // the planet handle: hit tests, metal spots and start locations, features, navigation debugging
#include "server/handles/SimHandle.h"          // the script-facing handles of the sim's entities: what scripts may ask of each
#include "server/handles/SimHandleImpl.h"      // what every handle shares: the server's list, detaching, the call on "SimThread"
#include "server/history/HistoryServer.h"   // the history server: one stream per client viewpoint, its connections and viewpoints
#include "server/history/QVEvaluator.h"     // the "timescope" evaluator: the game view's entities, woken, triaged, culled and sent in dependency order
#include "server/history/StatsEvaluator.h"  // the "stats" evaluator: the armies' histories for the statistics screens
#include "server/history/StreamRecords.h"   // the history stream's messages and records, and the mirror of what a client holds
#include "server/history/ViewpointEvaluator.h"  // what a viewpoint asks of its evaluator, and what an evaluator may do with it
#include "server/http/HttpControl.h"      // the operator's HTTP control server: status, pause, step, speed, replays, captures
#include "server/observer/ObserverClient.h"  // a client that watches a game to its end and checks its copy against the replay
#include "server/observer/ReplayHistories.h"  // the histories of a replay or save file, read back for a client
#include "server/online/GameServerProvider.h"  // the online service's REST operations for game servers, each one cancellable request
#include "server/online/LadderReports.h"       // ladder result forms to the matchmaking service, and the beacon objects and their post
#include "server/online/NetService.h"          // an official server's online-service worker: redemptions, player records, reports, increments
#include "server/script/ConsoleModule.h"     // the scripts' "console": log lines at INFO, WARN and ERROR
#include "server/script/EnvModule.h"         // the scripts' "env": the command line and the process environment
#include "server/script/FileModule.h"        // the scripts' "file": reading the virtual filesystem, and memory files over it
#include "server/script/ScriptArray.h"       // native records shown to scripts as an array of element objects
#include "server/script/ScriptValues.h"      // text between script values and the server's own strings
#include "server/script/ServerModule.h"      // the scripts' "server": clients and their callbacks, game state, replays, configurations, mods, exit
#include "server/script/ServerScriptEnv.h"   // the JavaScript host: modules, require, timers, JSON conversion, error reports
#include "server/script/SimModule.h"          // the scripts' "sim": the system's planets, armies, players, units and effects, and the sim's life
#include "server/script/SimModuleValues.h"    // script values the "sim" and "server" modules read: army bit lists, colours, vectors, quaternions
#include "server/script/V8Module.h"          // the scripts' "v8": asking the engine to free memory
#include "server/testing/HistoryFixture.h"  // for tests: a history world of the library's own kinds that owns its histories
#include "server/testing/ScriptTestHost.h"  // for tests: a script host on a fake clock, a temp folder and a one-thread loader
#include "server/testing/StreamReader.h"  // for tests: the client side of one viewpoint's stream, read into its own histories
#include "server/testing/TestClient.h"    // for tests: a game client over loopback TCP: login, control channel, history viewpoints
