// The start page: the menu the game opens on ("Play against the AI", "Watch a
// replay", "Settings", "Quit"), and the way from it into a local game.
//
// "Play against the AI" starts the local server (the stock system, the game
// against the AI: game mode "vs_ai") and joins it on loopback as its first
// client, which the stock rules make the player. While the server comes up
// the page says "Starting the local server…"; a server that stops before
// the game is joined gives an error page with the last line it logged. Once
// joined the page opens the main holodeck over the window and shows the
// in-game interface over it (../game/hud.js). The game's end ("game_over"
// from the rules) gives "Victory" or "Defeat" with the time and the
// replay's name, "Watch the replay" and "Main menu", once the interface has
// shown the end for a few seconds. A lost connection, or a
// server that stops during the game, brings the menu back with the reason;
// "Leave game" (clicked twice) ends the game and its server and brings the
// menu back.
// A replay from the replay folder is served by the local server the same
// way (--load-replay), the time bar over the whole game. Mods the server
// offers are the player's to accept or refuse (server_mods.js).
//
// Every text the page shows is also logged ("start page (<n>): <state>:
// <text>", n counting the pages shown), so that the program's log tells
// what the player saw, in order.
(function () {
  const loc = globalThis.qv ? qv.loc : function (key, fallback) { return fallback; };
  const body = document.body;
  const notice = document.getElementById('notice');
  const title = document.getElementById('page-title');
  const text = document.getElementById('page-text');
  const list = document.getElementById('page-list');
  const strings = {
    play: loc('start_play', 'Play against the AI'),
    replays: loc('start_replays', 'Watch a replay'),
    settings: loc('start_settings', 'Settings'),
    quit: loc('start_quit', 'Quit'),
    back: loc('start_back', 'Back'),
    starting: loc('start_starting', 'Starting the local server…'),
    startingReplay: loc('start_starting_replay', 'Starting the local server for the replay…'),
    failed: loc('start_failed', 'The local server did not start'),
    noProgram: loc('start_no_program', 'The local server program could not be run.'),
    stoppedEarly: loc('start_stopped_early', 'It stopped before the game could be joined.'),
    lastLine: loc('start_last_line', 'Its last log line:'),
    unreachable: loc('start_unreachable', 'It never accepted the connection on 127.0.0.1.'),
    rejected: loc('start_rejected', 'The local server refused the login.'),
    connected: loc('start_connected', 'Connected to the local server'),
    watching: loc('start_watching', 'Watching the replay'),
    victory: loc('start_victory', 'Victory'),
    defeat: loc('start_defeat', 'Defeat'),
    wins: loc('start_wins', 'wins'),
    noWinner: loc('start_no_winner', 'No winner'),
    endedAt: loc('start_ended_at', 'The game ended at'),
    replayName: loc('start_replay_name', 'Replay:'),
    noReplay: loc('start_no_replay', 'No replay was written.'),
    watchReplay: loc('start_watch_replay', 'Watch the replay'),
    mainMenu: loc('start_main_menu', 'Main menu'),
    lost: loc('start_lost', 'The connection to the server was lost.'),
    serverStopped: loc('start_server_stopped', 'The local server stopped.'),
    noReplays: loc('start_no_replays', 'No replays in the replay folder yet.'),
    settingsText: loc('start_settings_text', 'No settings can be changed here yet.')
  };
  for (const id of ['play', 'replays', 'settings', 'quit', 'back'])
    document.getElementById(id).textContent = strings[id];

  // How many times a join is tried while the server is still coming up
  // (each try is the connection's own three attempts, about a second).
  const kJoinTries = 60;
  let state = 'menu';
  let startTag = 0;
  let joinTries = 0;
  let shown = 0;
  // The game joined: a replay or a game, the army this client plays (null:
  // it observes) and the armies' names, from the rules' "game_state".
  let game = {replay: false, army: null, armies: []};
  // The root page (main.html) hides its banner and menu while a game is on.
  const rootParameter = new URLSearchParams(location.search).get('root');
  const rootPanel = rootParameter === null ? -1 : Number(rootParameter);

  function shownText() {
    return body.dataset.state === 'menu' ? (notice.textContent ? notice.textContent + ' | ' : '') +
      [strings.play, strings.replays, strings.settings, strings.quit].join(' | ')
      : [title.textContent, text.textContent].filter(Boolean).join(' | ');
  }
  function show(next, heading, detail) {
    state = next;
    body.dataset.state = next;
    title.textContent = heading || '';
    text.textContent = detail || '';
    list.textContent = '';
    console.log('start page (' + (++shown) + '): ' + next + ': ' + shownText());
  }
  function menu(reason) {
    notice.textContent = reason || '';
    show('menu');
    tellRoot(false);
  }
  function tellRoot(inGame) {
    if (globalThis.engine && Number.isInteger(rootPanel) && rootPanel >= 0)
      call('panel.messageById', rootPanel, 'start_page_state', JSON.stringify({in_game: inGame}));
  }
  // The game's end or the player's leaving: the interface goes, the
  // server and the client's game with it.
  function leaveGame() {
    qvServerMods.close();
    qvHud.end();
    document.body.dataset.inControl = 'false';
    call('localserver.reset');
    call('reset_game_state');
  }
  function call() {
    return globalThis.engine ? engine.call.apply(engine, arguments) : Promise.reject('no engine');
  }
  function parsed(v) {
    if (typeof v !== 'string')
      return v;
    try { return JSON.parse(v); } catch (e) { return null; }
  }

  // The server has gone before the game was joined: the error page, with
  // the last line the server logged ("last_line" of localserver.status; its
  // time stamp left out).
  function failed(detail) {
    // Its exit and the refused connection both tell of it: once is enough.
    state = 'failing';
    call('localserver.status').then(function (v) {
      const status = parsed(v) || {};
      const line = typeof status.last_line === 'string' ? status.last_line.replace(/^\[[0-9:.]+\]\s*/, '') : '';
      call('localserver.reset');
      show('error', strings.failed, line ? detail + ' ' + strings.lastLine + ' ' + line : detail);
    }, function () {
      show('error', strings.failed, detail);
    });
  }

  function startServer(replay) {
    if (state === 'starting' || state === 'playing' || !globalThis.engine)
      return;
    show('starting', replay ? strings.startingReplay : strings.starting);
    joinTries = 0;
    game = {replay: !!replay, army: null, armies: []};
    const request = replay ? call('localserver.loadSave', gPanelPageId, 'replay', false, '', replay)
                           : call('localserver.startGame', gPanelPageId, 'vs_ai', false, '');
    request.then(function (tag) {
      startTag = Number(tag) || 0;
      if (!startTag)
        show('error', strings.failed, strings.noProgram);
    }, function (why) {
      show('error', strings.failed, String(why));
    });
  }

  function join(port) {
    ++joinTries;
    call('net.connect', JSON.stringify({host: '127.0.0.1', port: port, display_name: 'player'}), '{}');
  }
  let joinPort = 0;

  // The local server's start: its port, or nothing when no child ran.
  function started(result) {
    if (state !== 'starting' || !result || Number(result.tag) !== startTag)
      return;
    startTag = 0;
    const answer = result.success ? parsed(result.result) : null;
    if (!answer || !answer.ServerPort) {
      show('error', strings.failed, strings.noProgram);
      return;
    }
    joinPort = Number(answer.ServerPort);
    join(joinPort);
  }

  // Only the page's own game is the page's to follow: a connection or a
  // local server some other page made is left alone (its signals reach
  // every page).
  function onSignal(name) {
    if (name === 'login_accepted') {
      if (state === 'starting') {
        show('playing', game.replay ? strings.watching : strings.connected);
        tellRoot(true);
        qvHud.begin({call: call, replay: game.replay, onLeave: function () { leaveGame(); menu(); }});
      }
      return;
    }
    if (state === 'starting') {
      // Signals reach the page late: an exit or a refused connection may
      // be the last game's (its server going after the game over, a join
      // of a start that failed), told after this start began. Failing on
      // it would reset this start's own server, just started, with it. So
      // an exit counts once the server held now has exited, and a refusal
      // once this start has tried to join.
      if (name === 'local_server_exited') {
        call('localserver.status').then(function (v) {
          const status = parsed(v);
          if (state === 'starting' && status && status.exited)
            failed(strings.stoppedEarly);
        });
      } else if (name === 'connection_failed') {
        if (joinTries === 0)
          return;
        // The server may not listen yet: try again while it runs.
        call('localserver.status').then(function (v) {
          const status = parsed(v);
          if (state !== 'starting')
            return;
          if (!status || status.exited)
            failed(strings.stoppedEarly);
          else if (joinTries < kJoinTries)
            join(joinPort);
          else
            failed(strings.unreachable);
        });
      } else if (name === 'login_rejected') {
        call('localserver.reset');
        show('error', strings.failed, strings.rejected);
      }
      return;
    }
    // After the game's end the server goes by itself: the page stays.
    if (state === 'playing') {
      if (name === 'connection_disconnected') {
        leaveGame();
        menu(strings.lost);
      } else if (name === 'local_server_exited') {
        leaveGame();
        menu(strings.serverStopped);
      }
    }
  }

  // --- The rules' messages ---------------------------------------------------

  function gameState(payload) {
    if (state !== 'playing' || !payload)
      return;
    const armies = Array.isArray(payload.armies) ? payload.armies : [];
    const army = typeof payload.army === 'number' ? payload.army : null;
    const changed = army !== game.army || armies.length !== game.armies.length;
    if (typeof payload.commander === 'number' && payload.commander !== game.commander)
      qvHud.setCommander(payload.commander);
    game.commander = payload.commander;
    game.army = army;
    game.armies = armies;
    document.body.dataset.inControl = String(army !== null && !game.replay);
    if (!changed)
      return;
    // The client's army and the army list: the control bits the server
    // gives name the player's army only once the client knows the list.
    const list = armies.map(function (a, i) { return i; });
    call('execute', 'army_id', JSON.stringify({army_id: army === null ? -1 : army, army_list: list}));
  }

  // The in-game interface stays over the world after the game's end until
  // the view has shown the second the rules run on past the deciding
  // death (the commander's death and its "Unit lost" alert), before the
  // game-over page covers it; at least kEndShownSeconds, at most
  // kEndShownLimit real seconds (a loaded machine shows the game late; a
  // view that stands still must not keep the page away). The server may
  // stop meanwhile: the page no longer follows it.
  const kEndShownSeconds = 3;
  const kEndShownLimit = 20;
  const kEndRunOn = 0.9;  // the second, less a tick
  function gameOver(payload) {
    // A served replay tells its result at once: it is no end.
    if (state !== 'playing' || game.replay || !payload || !payload.result)
      return;
    state = 'ending';
    console.log('start page: the game is over; its end shows for ' + kEndShownSeconds + ' to ' + kEndShownLimit + ' s');
    const decided = Number(payload.result.time) || 0;
    const since = Date.now();
    const wait = function () {
      if (state !== 'ending')
        return;
      const waited = (Date.now() - since) / 1000;
      const shown = qvHud.shownTime() >= decided + kEndRunOn;
      if ((shown && waited >= kEndShownSeconds) || waited >= kEndShownLimit)
        showGameOver(payload);
      else
        setTimeout(wait, 100);
    };
    setTimeout(wait, 100);
  }
  function showGameOver(payload) {
    const result = payload.result;
    const mine = game.army !== null && game.armies[game.army] ? game.armies[game.army].name : null;
    const heading = mine !== null ? (result.winner === mine ? strings.victory : strings.defeat)
                                  : (result.winner ? result.winner + ' ' + strings.wins : strings.noWinner);
    const replay = typeof payload.replay === 'string' && payload.replay ? payload.replay : '';
    const detail = strings.endedAt + ' ' + qvHud.clockText(result.time) + '. ' +
      (replay ? strings.replayName + ' ' + replay.split(/[\\/]/).pop() : strings.noReplay);
    qvHud.end();
    show('game_over', heading, detail);
    if (replay)
      addButton(strings.watchReplay, function () {
        leaveGame();
        startServer(replay);
      });
    addButton(strings.mainMenu, function () {
      leaveGame();
      menu();
    });
  }

  function addButton(label, onClick) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = label;
    button.addEventListener('click', onClick);
    item.appendChild(button);
    list.appendChild(item);
  }

  function onMessage(type, payload, message) {
    if (type === 'async_result')
      asyncResult(payload);
    else if (type === 'game_state')
      gameState(payload);
    else if (type === 'game_over')
      gameOver(payload);
    qvServerMods.message(type, payload);
    qvHud.message(type, payload, message);
  }

  function listReplays() {
    show('replays', strings.replays);
    call('file.listReplayDir', gPanelPageId).then(function (tag) {
      pendingList = Number(tag) || 0;
    });
  }
  let pendingList = 0;
  function listed(result) {
    if (state !== 'replays' || !result || Number(result.tag) !== pendingList)
      return;
    pendingList = 0;
    const files = ((parsed(result.result) || {}).files || []).filter(function (f) {
      return typeof f === 'string' && /\.qvr(\.gz)?$/.test(f);
    });
    if (files.length === 0) {
      text.textContent = strings.noReplays;
      console.log('start page (' + (++shown) + '): replays: ' + shownText());
      return;
    }
    const base = function (path) { return path.split(/[\\/]/).pop(); };
    files.sort(function (a, b) { return base(a) < base(b) ? -1 : base(a) > base(b) ? 1 : 0; });
    for (const path of files)
      addButton(base(path), function () { startServer(path); });
    console.log('start page (' + (++shown) + '): replays: ' + [strings.replays].concat(files.map(base)).join(' | '));
  }

  function asyncResult(value) {
    const result = parsed(value);
    started(result);
    listed(result);
  }

  document.getElementById('play').addEventListener('click', function () { startServer(null); });
  document.getElementById('replays').addEventListener('click', listReplays);
  document.getElementById('settings').addEventListener('click', function () {
    show('settings', strings.settings, strings.settingsText);
  });
  document.getElementById('quit').addEventListener('click', function () {
    console.log('start page: quit');
    call('console_exec', 'exit');
  });
  document.getElementById('back').addEventListener('click', function () {
    call('localserver.reset');
    menu();
  });

  if (!globalThis.engine) {
    menu();
    return;
  }
  qvServerMods.setUp(call);
  // The stock look: the renderer's HDR stage (the exposure measured from
  // the lit world, bloom, the tone map) for every holodeck the game makes.
  // Without it the world is drawn straight to the window, and sunlit sand
  // and snow clip to white.
  call('set_option', 'graphics.hdr', 'on');
  // The local server's answer comes as a script event; the file calls'
  // answers as messages.
  engine.on('async_result', asyncResult);
  engine.on('process_signal', onSignal);
  qv.ready([], onMessage).then(function () { menu(); });
})();
