// The stock game rules. ServerGame runs this module ("main") once at set-up;
// the game port opens only when it ran without throwing.
//
// One game, two AI armies with the stock personalities, on the stock system
// (one small planet with --test-config). Every client is an observer: full
// vision, no control. With --game-mode vs_ai (the local game against the AI)
// army 0 is the player's instead: the first client that logs in controls it
// and sees what it sees, its commander and the units it builds against the
// AI army 1; a client of the same name that comes back is the player again,
// every other one observes. The game ends when one army is left (an army whose
// commander died is defeated; the sim runs on one second past it, and the
// result keeps the time it was decided at), at --time-limit, or when the sim stops
// without the rules (the operator's "/api/sim_terminate", or the end of the
// sim's time); then the result is logged, the replay written (with
// --output-dir), the observers told, and the server exits once every
// observer said it is done, or --gameover-timeout real seconds later. Saves
// are on from the first tick: "/api/sim_save_replay" and the replay at game
// over both resume where they were written.
//
// With --load-replay <file> (or --load-replay=<file>) the replay is served to
// observers instead of a game, until every observer that came is done (the
// time-out runs while none is connected); with --resume beside it the file
// is loaded as a save instead and the game goes on from the time the save
// records, its AI armies played by new brains of their saved personalities.
//
// Options read: --no-players (start without waiting for a client),
// --time-limit <sim seconds>, --test-config, --load-replay <file>, --resume,
// --gameover-timeout <seconds> (default 30), --output-dir <folder>,
// --game-mode <mode> (vs_ai; any other mode plays the AI game),
// --replay-filename <name> (the replay's file name without ".qvr.gz";
// UTCTIMESTAMP names it "replay_" and the UTC time it is written,
// "replay_2026-12-31_22-45-10"; without it "replay"). A name an earlier
// replay of the output folder has gets "_2", "_3"… instead: a game never
// writes over another's replay.
//
// The rules look at the game once a tick (every 100 ms of the server's
// clock) and read only the sim's own time and state, so a game of one seed
// ends at the same tick with the same result whatever the threads did, and
// a resumed game ends where the game that never stopped does.
//
// The observer protocol: JSON texts {"message_type", "payload"}.
//   to clients   "game_state" {"state": "waiting" | "playing" | "game_over" | "replay",
//                              "time", "armies": [{"name", "personality", "defeated"}],
//                              with vs_ai also "army": the index of the army the
//                              client controls or null, and "commander": that
//                              army's commander's unit id or null}
//                "game_over"  {"result": {"winner", "reason", "time", "armies"},
//                              "replay": the replay's path, or null}
//   from clients "done"       {"verified": bool}

var kCommander = '/qv/units/commander/commander.json';
var kPersonalities = '/qv/ai/personalities.json';
var kArmies = [
    {personality: 'Warden', primary: [40, 110, 220, 255], secondary: [230, 230, 240, 255]},
    {personality: 'Raider', primary: [210, 60, 40, 255], secondary: [250, 210, 80, 255]}
];
var kPlayerArmy = 0;  // vs_ai: the player's army (its name), the AI's is the other one
var kPlayerArmyName = 'Player';

// --- Options -------------------------------------------------------------

function has(name) { return env.indexOf(name) >= 0; }

// The entry after the option (an "--name=value" argument shows as the two).
function value(name) {
    var i = env.indexOf(name);
    if (i < 0 || i + 1 >= env.length)
        return undefined;
    var v = env[i + 1];
    return (typeof v === 'string' && v.indexOf('--') !== 0) ? v : undefined;
}

function number(name, fallback) {
    var v = parseFloat(value(name));
    return isFinite(v) && v >= 0 ? v : fallback;
}

var noPlayers = has('--no-players');
var testConfig = has('--test-config');
var timeLimit = number('--time-limit', 0);  // 0: none
var gameoverTimeout = number('--gameover-timeout', 30);
var replayToLoad = has('--load-replay') ? value('--load-replay') : undefined;
var resume = has('--resume');
var outputDir = value('--output-dir');
var vsAI = value('--game-mode') === 'vs_ai';
var replayName = value('--replay-filename');

// --- Observers -----------------------------------------------------------

var state = 'waiting';
var result = null;
var replayPath = null;
var doneClients = [];
var overAt = 0;  // real milliseconds
var playerName = null;  // vs_ai: the login name of the client that controls kPlayerArmy

function send(client, type, payload) {
    client.message({message_type: type, payload: payload});
}

function armyList() {
    var list = [];
    for (var i = 0; i < sim.armies.length; ++i) {
        var a = sim.armies[i];
        var personality = kArmies[i] && !(vsAI && i === kPlayerArmy) ? kArmies[i].personality : null;
        list.push({name: a.name, personality: personality, defeated: !!a.defeated});
    }
    return list;
}

function isPlayer(client) {
    return vsAI && playerName !== null && client && client.name === playerName;
}

// The state as `client` sees it (any client, without vs_ai).
function gameState(client) {
    var s = {state: state, time: sim.time, armies: armyList()};
    if (vsAI) {
        var mine = isPlayer(client);
        var commander = mine ? commanders[kPlayerArmy] : undefined;
        s.army = mine ? kPlayerArmy : null;
        s.commander = commander && !commander.dead ? commander.id : null;
    }
    return s;
}

// `payload` of each client, or a function of the client giving it.
function tellAll(type, payload) {
    for (var i = 0; i < server.clients.length; ++i) {
        var c = server.clients[i];
        if (c.connected)
            send(c, type, typeof payload === 'function' ? payload(c) : payload);
    }
}

function gameOverPayload() {
    return {result: result, replay: replayPath};
}

// The armies a client sees with, as a list of bits: the player's own army
// alone, everyone else everything. Vision is the served history's: before
// the sim exists there is none (onReady gives it to everyone connected then).
function giveVision(client) {
    if (isPlayer(client)) {
        if (sim.ready)
            client.setVisionBits(playerBits());
    } else if (sim.ready || state === 'replay') {
        client.giveFullVision();
    }
}

// The player commands its army; everyone else commands nothing.
function giveControl(client) {
    client.setControlBits(isPlayer(client) ? playerBits() : []);
}

function playerBits() {
    var bits = [];
    for (var i = 0; i <= kPlayerArmy; ++i)
        bits.push(i === kPlayerArmy);
    return bits;
}

server.onConnect = function (client, reconnected) {
    // The first client of a game against the AI takes the player's army; a
    // replay or a finished game has no player.
    if (vsAI && playerName === null && (state === 'waiting' || state === 'playing')) {
        playerName = client.name;
        console.log('Player ' + client.name + ' controls ' + (sim.armies[kPlayerArmy] ? sim.armies[kPlayerArmy].name : 'army ' + kPlayerArmy));
    }
    if (isPlayer(client))
        console.log('Player ' + client.name + (reconnected ? ' reconnected' : ' connected'));
    else
        console.log('Observer ' + client.name + (reconnected ? ' reconnected' : ' connected'));
    giveVision(client);
    giveControl(client);
    client.onMessage = function (message) {
        if (message && message.message_type === 'done') {
            console.log('Observer ' + client.name + ' is done' +
                        (message.payload && message.payload.verified ? ' (its copy equals the replay)' : ''));
            if (doneClients.indexOf(client.name) < 0)
                doneClients.push(client.name);
        }
    };
    client.onDisconnect = function () {
        console.log('Observer ' + client.name + ' left');
        client.kill();
    };
    send(client, 'game_state', gameState(client));
    if (result)
        send(client, 'game_over', gameOverPayload());
    // A server that runs mods (a replay that carries them, or a host's
    // upload) offers them to each client that comes: the client mounts
    // them, or first asks its player ("server_mods").
    var mods = server.getMods();
    if (mods && Array.isArray(mods.mounted_mods) && mods.mounted_mods.length > 0)
        client.downloadModsFromServer();
    if (state === 'waiting' && sim.ready)
        play();
};

// --- The end -------------------------------------------------------------

function exitWhenDone() {
    var waiting = false;
    for (var i = 0; i < server.clients.length; ++i) {
        var c = server.clients[i];
        if (c.connected && doneClients.indexOf(c.name) < 0)
            waiting = true;
    }
    if (!waiting && server.clients.length > 0) {
        console.log('Every observer is done; exiting');
        server.exit();
        return;
    }
    // A served replay's observers take as long as its stream takes (minutes
    // for an hour's game at a viewpoint's 512 KiB/s): its time-out runs only
    // while nobody watches.
    if (state === 'replay' && waiting)
        overAt = Date.now();
    // Real time: under --no-waiting the server's own clock runs as fast as
    // its frames.
    if (Date.now() - overAt >= gameoverTimeout * 1000) {
        console.log('Game over time-out of ' + gameoverTimeout + ' s passed; exiting');
        server.exit();
        return;
    }
    setTimeout(exitWhenDone, 100);
}

function replayFile(name) {
    if (!outputDir)
        return null;
    var sep = /[\/\\]$/.test(outputDir) ? '' : '/';
    var path = outputDir + sep + name + '.qvr.gz';
    return server.checkReplayReady(path, '') ? path : null;
}

function twoDigits(n) { return (n < 10 ? '0' : '') + n; }

// The name the game's replay is written under (see the options above).
function freeReplayName() {
    var base = replayName === undefined ? 'replay' : replayName;
    if (base === 'UTCTIMESTAMP') {
        var d = new Date();
        base = 'replay_' + d.getUTCFullYear() + '-' + twoDigits(d.getUTCMonth() + 1) + '-' + twoDigits(d.getUTCDate()) +
               '_' + twoDigits(d.getUTCHours()) + '-' + twoDigits(d.getUTCMinutes()) + '-' + twoDigits(d.getUTCSeconds());
    }
    var name = base;
    for (var n = 2; replayFile(name); ++n)
        name = base + '_' + n;
    return name;
}

function clockText(seconds) {
    var s = Math.floor(seconds);
    var m = Math.floor(s / 60);
    s = s % 60;
    return m + ':' + (s < 10 ? '0' : '') + s;
}

// `at`: the sim time the game was decided at (now when not given).
function endGame(reason, winner, at) {
    if (state === 'game_over')
        return;
    sim.paused = true;
    state = 'game_over';
    var armies = armyList();
    for (var i = 0; i < sim.armies.length; ++i) {
        var stats = sim.armies[i].stats;
        if (stats)
            armies[i].stats = stats;
    }
    var time = typeof at === 'number' ? at : sim.time;
    result = {winner: winner ? winner.name : null, reason: reason, time: time, armies: armies};
    console.log('Game over at ' + clockText(time) + ': ' +
                (winner ? winner.name + ' wins' : 'no winner') + ' (' + reason + ')');
    server.setGameState('game_over');
    server.setGameConfig(JSON.stringify({result: result}));
    var name = freeReplayName();
    server.writeReplay(name, 'replay');
    replayPath = replayFile(name);
    console.log(replayPath ? 'Replay written to ' + replayPath : 'No replay written (no --output-dir, or replays off)');
    tellAll('game_state', gameState);
    tellAll('game_over', gameOverPayload());
    overAt = Date.now();
    exitWhenDone();
}

// --- The game ------------------------------------------------------------

var commanders = [];  // by army index
var kCheckPeriod = 100;  // ms of the server's clock: one tick
// Sim seconds the game runs on after a commander's death decided it, before
// the sim pauses: the clients' views play past the death (a watch list
// reports a unit's loss only once 0.1 s more of game time is shown) and the
// players see it. The result keeps the time it was decided at.
var kAfterDecided = 1;
var decided = null;  // {reason, winner, time} once the game is decided

function checkGame() {
    if (state !== 'playing')
        return;
    var alive = [];
    var changed = false;
    for (var i = 0; i < sim.armies.length; ++i) {
        var army = sim.armies[i];
        if (!army.defeated && (!commanders[i] || commanders[i].dead)) {
            army.defeated = true;
            changed = true;
            console.log(army.name + ' is defeated at ' + clockText(sim.time) + ': its commander died');
        }
        if (!army.defeated)
            alive.push(army);
    }
    if (changed)
        tellAll('game_state', gameState);
    if (!decided && alive.length <= 1)
        decided = {reason: 'last army standing', winner: alive[0], time: sim.time};
    if (decided) {
        if (sim.time >= decided.time + kAfterDecided)
            endGame(decided.reason, decided.winner, decided.time);
        else
            setTimeout(checkGame, kCheckPeriod);
        return;
    }
    if (timeLimit > 0 && sim.time >= timeLimit) {
        endGame('time limit', null);
        return;
    }
    setTimeout(checkGame, kCheckPeriod);
}

function play() {
    if (state !== 'waiting')
        return;
    state = 'playing';
    server.setGameState('playing');
    sim.paused = false;
    console.log((resume ? 'Game resumed at ' + clockText(sim.time) : 'Game started') +
                (timeLimit > 0 ? ', time limit ' + clockText(timeLimit) : ''));
    tellAll('game_state', gameState);
    setTimeout(checkGame, kCheckPeriod);
}

function playWhenWatched() {
    if (noPlayers || server.clients.length > 0)
        play();
    else if (vsAI)
        console.log('Waiting for the player (--no-players starts at once)');
    else
        console.log('Waiting for an observer (--no-players starts at once)');
}

// The sim stopped without the rules asking: the game is over as it stands.
// No new sim follows (the sim module would otherwise make one again).
sim.onShutdown = function () {
    if (state !== 'playing' && state !== 'waiting')
        return;
    // Keeps the history server (false): the replay is written from it.
    sim.shutdown(undefined, false);
    console.error('The sim stopped at ' + clockText(sim.time) + ' without the rules; the game ends here');
    endGame('sim stopped', null);
};

function loadPersonalities() {
    var text = file.loadBlocking(kPersonalities);
    try {
        return JSON.parse(text).personalities || {};
    } catch (e) {
        console.error('Stock personalities unreadable (' + kPersonalities + '): ' + e);
        return {};
    }
}

// Landing zones on every starting planet (metal spots on the others); each
// AI army picks one through its brain, the rest stay for the next.
function placeCommanders() {
    var zones = [];
    var radius = 40;
    for (var p = 0; p < sim.planets.length; ++p) {
        var planet = sim.planets[p];
        var starting = stockPlanets[p] && stockPlanets[p].starting_planet;
        if (!starting) {
            if (typeof planet.genMetalSpots === 'function')
                planet.genMetalSpots();
            continue;
        }
        var spots = typeof planet.genMetalAndLandingSpots === 'function' ?
            planet.genMetalAndLandingSpots(sim.armies.length, 40, 120, 1, false) : undefined;
        var positions = spots ? spots.positions : [];
        if (!spots) {
            // Without generated zones the commanders start at the poles.
            var r = planet.generator ? planet.generator.radius : 250;
            console.error('No landing zones from planet ' + p + '; the commanders start at its poles');
            positions = [[0, 0, r], [0, 0, -r]];
        } else {
            radius = spots.radius;
        }
        for (var i = 0; i < positions.length; ++i)
            zones.push({planet_index: p, position: positions[i], radius: spots ? spots.radius : 40});
    }
    for (var a = 0; a < sim.armies.length; ++a) {
        var army = sim.armies[a];
        if (zones.length === 0) {
            console.error('No landing zone left for ' + army.name);
            break;
        }
        var choice = typeof army.aiSpawnLocation === 'function' ? army.aiSpawnLocation(zones) : undefined;
        var at = choice ? choice.location : zones[0].position;
        var index = choice ? choice.planet_index : zones[0].planet_index;
        // The chosen zone leaves the list.
        var nearest = 0, best = Infinity;
        for (var z = 0; z < zones.length; ++z) {
            if (zones[z].planet_index !== index)
                continue;
            var q = zones[z].position;
            var d = (q[0] - at[0]) * (q[0] - at[0]) + (q[1] - at[1]) * (q[1] - at[1]) + (q[2] - at[2]) * (q[2] - at[2]);
            if (d < best) {
                best = d;
                nearest = z;
            }
        }
        var zoneRadius = zones[nearest].radius;
        zones.splice(nearest, 1);
        sim.prepareStartLocation(index, 0, at, zoneRadius);
        sim.units.push({army: army, spec: kCommander, planet: sim.planets[index], position: at});
        commanders[a] = sim.units[sim.units.length - 1];
        console.log(army.name + ' lands on planet ' + index + ' at [' + at.join(', ') + ']');
    }
}

// The stock system: Verdant, a watery earth both armies land on (mirrored,
// so neither start is the better); Rime, an ice world that also offers
// landing zones; Dross, a barren rock light enough for orbital thrusters to
// move; Anvil, a metal world that carries the planet weapon. All orbit the
// sun (circular orbits: speed = sqrt(5.63e7 / distance)). The AIs take the
// last zone they rate, so Verdant's zones come last.
var stockPlanets = [];

function stockSystem() {
    if (testConfig) {
        sim.systemName = 'Test System';
        return [{name: 'Proving Ground', starting_planet: true,
                 generator: {biome: 'earth', radius: 250, seed: 4}}];
    }
    sim.systemName = 'Stock System';
    return [
        {name: 'Rime', starting_planet: true, position: [0, 15000, 0], velocity: [-61.3, 0, 0], mass: 700,
         generator: {biome: 'ice', radius: 260, seed: 5, waterHeight: 0, metalDensity: 60}},
        {name: 'Verdant', starting_planet: true, position: [10000, 0, 0], velocity: [0, 75, 0], mass: 1000,
         generator: {biome: 'earth', radius: 420, seed: 7, waterHeight: 38, metalDensity: 55,
                     symmetryType: 'terrain and CSG', symmetricalStarts: true, symmetricalMetal: true}},
        {name: 'Dross', required_thrust_to_move: 2, position: [-13000, 0, 0], velocity: [0, -65.8, 0], mass: 300,
         generator: {biome: 'barren', radius: 180, seed: 11, waterHeight: 0, metalDensity: 50}},
        {name: 'Anvil', position: [0, -20000, 0], velocity: [53.1, 0, 0], mass: 2000,
         generator: {biome: 'metal', radius: 500, seed: 3, waterHeight: 0, metalDensity: 30, heightRange: 20}}
    ];
}

// The clients who came before the sim did get no vision then.
function giveEveryoneVision() {
    for (var i = 0; i < server.clients.length; ++i)
        if (server.clients[i].connected)
            giveVision(server.clients[i]);
}

function startGame() {
    var personalities = loadPersonalities();
    for (var i = 0; i < kArmies.length; ++i) {
        var k = kArmies[i];
        if (vsAI && i === kPlayerArmy) {
            sim.armies.push({name: kPlayerArmyName, primary_color: k.primary, secondary_color: k.secondary, ai: false});
            continue;
        }
        sim.armies.push({name: k.personality, primary_color: k.primary, secondary_color: k.secondary,
                         ai: true, personality: personalities[k.personality] || {}});
    }
    sim.onReady = function () {
        giveEveryoneVision();
        placeCommanders();
        sim.initAlliances();
        sim.enableSave();
        playWhenWatched();
    };
    stockPlanets = stockSystem();
    sim.planets = stockPlanets;
    sim.create();
}

// A save goes on at the time it records. The sim module rebuilds the
// planets, armies and units the save names; the rules find each army's
// commander among them again and give every AI army a new brain.
function resumeSave(path) {
    var info = server.loadSave(path, -1);
    if (!info || info.endOfTime === undefined) {
        // The server has logged why and is on its way out.
        console.error('No save to resume: ' + path + ' could not be read');
        return;
    }
    var saved = info.armies || [];
    sim.onReady = function () {
        giveEveryoneVision();
        for (var i = 0; i < sim.armies.length; ++i) {
            var army = sim.armies[i];
            var described = saved[i] || {};
            if (described.ai)
                army.createAIBrain(described.personality || {});
            for (var u = 0; u < sim.units.length; ++u) {
                var unit = sim.units[u];
                if (unit.spec === kCommander && unit.army && unit.army.name === army.name && !unit.dead)
                    commanders[i] = unit;
            }
        }
        console.log('Resuming ' + path + ' at ' + clockText(sim.time));
        playWhenWatched();
    };
    server.createSimFromReplay();
}

function showReplay(path) {
    state = 'replay';
    var info = server.readReplay(path);
    if (!info || info.endOfTime === undefined) {
        // The server has logged why and is on its way out.
        console.error('No replay to serve: ' + path + ' could not be read');
        return;
    }
    var game = info && info.game;
    result = (game && game.result) || {winner: null, reason: 'replay', time: info ? info.endOfTime : 0, armies: []};
    replayPath = path;
    console.log('Serving the replay ' + path + ' to observers');
    if (noPlayers) {
        overAt = Date.now();
        exitWhenDone();
    } else {
        server.onConnect = (function (connect) {
            return function (client, reconnected) {
                connect(client, reconnected);
                if (!overAt) {
                    overAt = Date.now();
                    exitWhenDone();
                }
            };
        })(server.onConnect);
    }
}

console.log('Server script main started');
if (typeof sim === 'undefined' || typeof server === 'undefined')
    console.error('The sim and server modules are missing: no game');
else if (replayToLoad && resume)
    resumeSave(replayToLoad);
else if (replayToLoad)
    showReplay(replayToLoad);
else
    startGame();
