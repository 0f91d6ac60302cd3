// The in-game interface over the main holodeck: metal and energy along the
// top, the watch list's alerts below them, the selection on the left, the
// orders and the time bar along the bottom. The start page opens it once
// the game is joined (qvHud.begin) and closes it when the game is left or
// over (qvHud.end); it hands on every message its panel gets
// (qvHud.message).
//
// What it reads: the "army" feed (the player's metal and energy; in a
// replay, which has no player, "spectator_data": every army's), the
// "selection" feed (the selected units by spec; their health is asked of
// worldview.getUnitState), the "time" feed of view 0, "watch_list" alerts
// and "unit_specs" (the units' names and build lists).
//
// Pointer input on the world goes to the holodeck's own calls
// ("holodeck.selectAt", "holodeck.beginDragSelect",
// "holodeck.endDragSelect", "holodeck.unitGo", "holodeck.unitCommand",
// "holodeck.unitBeginGo", "holodeck.unitBeginCommand",
// "holodeck.unitEndCommand", "holodeck.unitBeginFab",
// "holodeck.unitEndFab"); a client whose
// holodecks do not offer one yet answers "no binding named …", and the
// input is then skipped, once said in the log.
//
// Lines it logs for what the player sees ("hud (<n>): …", n counting the
// games it was opened for): "economy: …" when the storage or income shown
// changes, "selection: …" when the selection does, "alert: …" for each
// alert shown, "time: held at <t> of <end>" when a drag on the time bar
// lets go, "time: live" when "Live" takes the live game on again, and in a
// replay "time: the replay from its start, 0:00 of <end>" once its end is
// known, "time: paused at <t>" and "time: playing at ×<speed>"; for a
// click on the world "picked: <names>" (or "nothing"), for a right click
// "order: <the order given>" (or "none"), for a right drag (or a drag
// with an armed order) "order: <command> along the drawn path" (a move)
// or "order: <command> over the drawn area", for a build button "build: <the
// structure>" (or "none" when it is clicked again); in a game, "leave:
// click again to leave the game" for a first click on "Leave game" and
// "leave: the game is left" for the second; "commander in view"
// once the player's commander has reached the client's world (the
// "Commander" order selects it from then on); "camera: the commander on
// <planet>" (or "camera: the first planet") when the game's first camera
// goes there.
var qvHud = (function () {
  const loc = globalThis.qv ? qv.loc : function (key, fallback) { return fallback; };
  const strings = {
    metal: loc('hud_metal', 'Metal'),
    energy: loc('hud_energy', 'Energy'),
    nothing: loc('hud_nothing_selected', 'Nothing selected'),
    commander: loc('hud_commander', 'Commander'),
    move: loc('hud_move', 'Move'),
    attack: loc('hud_attack', 'Attack'),
    stop: loc('hud_stop', 'Stop'),
    selfDestruct: loc('hud_self_destruct', 'Self-destruct'),
    live: loc('hud_live', 'Live'),
    pause: loc('hud_pause', 'Pause'),
    play: loc('hud_play', 'Play'),
    leave: loc('hud_leave', 'Main menu'),
    leaveGame: loc('hud_leave_game', 'Leave game'),
    leaveConfirm: loc('hud_leave_confirm', 'Leave? Click again'),
    unitLost: loc('hud_unit_lost', 'Unit lost'),
    constructionComplete: loc('hud_construction_complete', 'Construction complete')
  };
  const kView = 0;
  // The watch list's "watch_type" numbers the alerts show.
  const kUnitCreated = 0, kOwnUnitDied = 2;
  const kAlertsShown = 4;
  const kAlertSeconds = 6;  // real seconds an alert stays
  const kSpeeds = [1, 2, 4, 0.5];

  let root = null;
  let active = false;
  let replay = false;
  let holodeck = -1;
  let call = null;
  let onLeave = null;
  // A game against the AI is left by a second click on "Leave game" within
  // kLeaveSeconds of the first: one stray click must not end the game.
  const kLeaveSeconds = 3;
  let leaveUntil = 0;
  let leaveTimer = null;
  let specs = {};
  let selected = {};       // spec -> ids
  let selectionShown = '';
  let economyShown = '';
  let economyFrom = '';  // the feed the bar shows: 'army', 'armies' or none yet
  let time = {current: 0, end: 0, rate: 1};
  let live = true;
  let paused = false;
  let speed = 0;
  let scrubbing = false;
  let replayFromStart = false;  // a replay's view was taken to its start
  let armed = '';          // an order waiting for its place on the world
  let building = '';       // the structure the build bar placed
  let missing = {};        // bindings found absent (said once)
  let healthAsked = 0;
  let games = 0;
  let commander = -1;  // the player's commander, by the rules' game state
  let commanderSeen = false;
  // The first sight of a game: the holodecks whose planet camera is up
  // (their first "zoom_level"), the commander's state once the client's
  // world holds it; `sighted` once the camera went there.
  let sight = {cameras: {}, commander: null, sighted: false};
  // The planets' entity ids by their place among the world's planets, from
  // "celestial_data" and "focus_planet_changed". Kept from game to game:
  // the feed is sent again only when the planets' state changes.
  let planetIds = [];
  let planetNames = [];
  let planetRadii = [];
  const el = {};

  function log(text) { console.log('hud (' + games + '): ' + text); }
  function $(id) { return document.getElementById(id); }

  // A holodeck call, or nothing when this client does not offer it.
  function optional(name) {
    const args = Array.prototype.slice.call(arguments);
    return call.apply(null, args).catch(function (why) {
      const text = String(why);
      if (text.indexOf('no binding named') >= 0) {
        if (!missing[name]) {
          missing[name] = true;
          log(name + ' is not available in this client; that input is skipped');
        }
      } else {
        console.error(name + ' failed: ' + text);
      }
      return undefined;
    });
  }

  function clockText(seconds) {
    const s = Math.max(0, Math.floor(Number(seconds) || 0));
    const m = Math.floor(s / 60), r = s % 60;
    return m + ':' + (r < 10 ? '0' : '') + r;
  }
  function whole(n) { return String(Math.floor(Number(n) || 0)); }
  function nameOf(spec) {
    const s = specs[spec];
    if (s && typeof s.name === 'string' && s.name)
      return s.name;
    return String(spec).split('/').pop().replace(/\.json$/, '');
  }

  // --- The feeds ---------------------------------------------------------

  // One army's resource as the bar shows it: "<current> / <storage>
  // +<production>".
  function stock(r) { return whole(r.current) + ' / ' + whole(r.storage) + ' +' + whole(r.production); }
  function logEconomy(summary) {
    if (summary !== economyShown) {
      economyShown = summary;
      log('economy: ' + summary);
    }
  }

  // The player's army ("army" feed). A replay has no player: its viewer
  // gets no such feed, and a page that waited for one would keep showing
  // whatever the bar held before, so a replay shows every army instead.
  function economy(army) {
    if (replay || !army || !army.metal || !army.energy)
      return;
    economyFrom = 'army';
    const m = army.metal, e = army.energy;
    el.metal.textContent = strings.metal + ' ' + stock(m);
    el.energy.textContent = strings.energy + ' ' + stock(e);
    // Current stock moves every tick: the log says what the army can hold
    // and earns.
    logEconomy(strings.metal + ' ' + whole(m.storage) + ' +' + whole(m.production) + ' | ' + strings.energy + ' ' +
               whole(e.storage) + ' +' + whole(e.production));
  }

  // Every army ("spectator_data", sent to a viewer that sees them all: a
  // replay's, or an observer's): each army's name before its figures.
  // While the player's own feed comes, that one is shown.
  function armiesEconomy(payload) {
    if (economyFrom === 'army' || !payload || !Array.isArray(payload.armies))
      return;
    const armies = payload.armies.filter(function (a) { return a && a.metal && a.energy; });
    if (armies.length === 0)
      return;
    economyFrom = 'armies';
    const named = function (a) { return typeof a.name === 'string' && a.name ? a.name + ' ' : ''; };
    el.metal.textContent = strings.metal + ' ' + armies.map(function (a) { return named(a) + stock(a.metal); }).join(', ');
    el.energy.textContent = strings.energy + ' ' +
      armies.map(function (a) { return named(a) + stock(a.energy); }).join(', ');
    logEconomy(armies.map(function (a) {
      return named(a) + strings.metal + ' ' + whole(a.metal.storage) + ' +' + whole(a.metal.production) + ' | ' +
        strings.energy + ' ' + whole(a.energy.storage) + ' +' + whole(a.energy.production);
    }).join('; '));
  }

  function selection(payload) {
    selected = (payload && payload.spec_ids) || {};
    healthAsked = 0;
    drawSelection({});
    askHealth();
    buildBar();
  }

  function drawSelection(health) {
    const list = el.selection;
    list.textContent = '';
    const parts = [];
    for (const spec of Object.keys(selected)) {
      const ids = selected[spec] || [];
      if (ids.length === 0)
        continue;
      const row = document.createElement('li');
      const h = health[spec];
      const percent = h === undefined ? '' : ' ' + Math.round(h * 100) + '%';
      row.textContent = nameOf(spec) + ' ×' + ids.length + percent;
      const bar = document.createElement('span');
      bar.className = 'health';
      bar.style.width = Math.round((h === undefined ? 1 : h) * 100) + '%';
      row.appendChild(bar);
      list.appendChild(row);
      parts.push(nameOf(spec) + ' ×' + ids.length);
    }
    if (parts.length === 0) {
      const row = document.createElement('li');
      row.textContent = strings.nothing;
      list.appendChild(row);
    }
    const text = parts.length ? parts.join(', ') : strings.nothing;
    if (text !== selectionShown) {
      selectionShown = text;
      log('selection: ' + text);
    }
  }

  // The selected units' health, each spec's together, asked again every
  // half second of real time while the time feed runs.
  function askHealth() {
    const now = Date.now();
    if (now - healthAsked < 500)
      return;
    healthAsked = now;
    const ids = [];
    for (const spec of Object.keys(selected))
      for (const id of selected[spec] || [])
        ids.push(id);
    if (ids.length === 0)
      return;
    call('worldview.getUnitState', kView, JSON.stringify(ids)).then(function (text) {
      let states = [];
      try { states = typeof text === 'string' ? JSON.parse(text) : text; } catch (e) { return; }
      const sums = {};
      for (const s of states || []) {
        if (!s || typeof s.spec !== 'string' || !(s.max_health > 0))
          continue;
        const sum = sums[s.spec] || (sums[s.spec] = {health: 0, max: 0});
        sum.health += Math.max(0, s.health);
        sum.max += s.max_health;
      }
      const health = {};
      for (const spec of Object.keys(sums))
        health[spec] = sums[spec].health / sums[spec].max;
      if (active)
        drawSelection(health);
    }, function () {});
  }

  function alert(entry) {
    let what = '';
    if (entry.watch_type === kOwnUnitDied)
      what = strings.unitLost;
    else if (entry.watch_type === kUnitCreated)
      what = strings.constructionComplete;
    else
      return;
    const text = what + ': ' + nameOf(entry.spec_id);
    const row = document.createElement('li');
    row.textContent = text;
    el.alerts.insertBefore(row, el.alerts.firstChild);
    while (el.alerts.children.length > kAlertsShown)
      el.alerts.removeChild(el.alerts.lastChild);
    setTimeout(function () { if (row.parentNode) row.parentNode.removeChild(row); }, kAlertSeconds * 1000);
    log('alert: ' + text);
  }

  function timeFeed(payload) {
    if (!payload || payload.view !== kView)
      return;
    // While the player drags the handle the bar shows where the drag is,
    // not the view's last frame (the view follows a frame later).
    if (!scrubbing)
      time.current = Number(payload.current_time) || 0;
    time.end = Number(payload.end_time) || 0;
    time.rate = Number(payload.server_rate) || 0;
    // A replay is watched from its start: the view of a served replay opens
    // at its newest time, the game's end.
    if (replay && !replayFromStart && time.end > 0) {
      replayFromStart = true;
      call('time.set', 0, kView);
      time.current = 0;
      log('time: the replay from its start, 0:00 of ' + clockText(time.end));
    }
    drawTime();
    askHealth();
    lookForCommander();
    if (!live && paused && !scrubbing) {
      // The first presented frame of each time the view stands at: "time:
      // frame at <seconds> | presented by <ms> | frame <n>", <ms> the wall
      // clock (ms since 1970) when the client's present of it returned, n
      // counting these lines from 1 over the page's life. A frame's feed
      // goes out before the frame is drawn: the next one names the frame
      // presented and when, which tells what a frame at that time costs
      // from the player's input.
      const shown = Number(payload.presented_time), at = Number(payload.presented_at);
      if (isFinite(shown) && at > 0 && shown !== heldFrameAt) {
        heldFrameAt = shown;
        log('time: frame at ' + shown.toFixed(3) + ' | presented by ' + at + ' | frame ' + (++heldFrames));
      }
      reportHeld();
    }
  }

  // The rules name the commander before the client's world may hold it
  // (the history comes after the army's state): asked for each time feed
  // until it is there.
  let commanderAsked = false;
  function lookForCommander() {
    if (commanderSeen || commander < 0 || commanderAsked)
      return;
    commanderAsked = true;
    call('worldview.getUnitState', kView, JSON.stringify([commander])).then(function (text) {
      commanderAsked = false;
      let states = [];
      try { states = typeof text === 'string' ? JSON.parse(text) : text; } catch (e) { return; }
      if (!active || commanderSeen || !states || !states[0])
        return;
      commanderSeen = true;
      sight.commander = states[0];
      root.dataset.commander = 'true';
      log('commander in view');
      firstSight();
    }, function () { commanderAsked = false; });
  }

  // The camera opens on the player's commander, near enough to see it and
  // the ground around it, once all it needs is known: the surface band,
  // the nearest, tilted toward the horizon (the air band's distance grows
  // with the window's width: at full HD the commander is a speck). A
  // replay, or a game without a commander of the player's, opens on the
  // first planet (the stock systems' landing planet) from orbit.
  const kFirstSightZoom = 'surface';
  function firstSight() {
    if (!active || sight.sighted || holodeck < 0 || !sight.cameras[holodeck])
      return;
    if (replay || commander < 0) {
      sight.sighted = true;
      sight.orbit = false;
      optional('camera.focusPlanet', 0);
      log('camera: the first planet');
      orbitView();
      return;
    }
    const c = sight.commander;
    if (!c || !Array.isArray(c.pos) || c.pos.length !== 3)
      return;
    const index = Number(c.planet);
    const id = planetIds[index];
    if (typeof id !== 'number') {
      // Its focus names the planet's id ("focus_planet_changed").
      if (!sight.focusAsked) {
        sight.focusAsked = true;
        optional('camera.focusPlanet', index);
      }
      return;
    }
    sight.sighted = true;
    // Where the commander stands now: the state read when it first showed
    // can be seconds old by the time the planet is ready (a slow machine
    // builds the planet's navigation while the game runs on).
    const look = function (state) {
      if (!active)
        return;
      optional('holodeck.focus', holodeck);
      optional('camera.lookAt', JSON.stringify({planet_id: id, location: state.pos, zoom: kFirstSightZoom}), false);
      log('camera: the commander on ' + (planetNames[index] || 'planet ' + index));
    };
    call('worldview.getUnitState', kView, JSON.stringify([commander])).then(function (text) {
      let states = null;
      try { states = typeof text === 'string' ? JSON.parse(text) : text; } catch (e) { states = null; }
      const now = states && states[0];
      look(now && Array.isArray(now.pos) && now.pos.length === 3 && Number(now.planet) === index ? now : c);
    }, function () { look(c); });
  }
  // The first sight without a commander ends in the first planet's orbit,
  // the whole planet in view (a focus alone leaves the camera at the
  // system's distance, the planet a speck), once the planet's id and radius
  // are known (celestial_data comes after the planets are built).
  function orbitView() {
    if (!active || !sight.sighted || sight.orbit !== false || holodeck < 0)
      return;
    const first = planetIds[0], r = planetRadii[0];
    if (typeof first !== 'number' || !(r > 0))
      return;
    sight.orbit = true;
    optional('holodeck.focus', holodeck);
    optional('camera.lookAt', JSON.stringify({planet_id: first, location: [0, 0, r], zoom: 'orbital'}), false);
  }
  function zoomLevel(payload) {
    if (!payload || typeof payload.holodeck_id !== 'number' || sight.cameras[payload.holodeck_id])
      return;
    sight.cameras[payload.holodeck_id] = true;
    firstSight();
  }
  function celestialData(payload) {
    if (!payload || !Array.isArray(payload.planets))
      return;
    payload.planets.forEach(function (p, i) {
      if (p && typeof p.id === 'number') {
        planetIds[i] = p.id;
        planetNames[i] = typeof p.name === 'string' ? p.name : '';
        planetRadii[i] = Number(p.radius) || 0;
      }
    });
    firstSight();
    orbitView();
  }
  function focusPlanetChanged(m) {
    const index = Number(m && m.focus_planet), id = Number(m && m.focus_planet_id);
    if (!(index >= 0) || !(id >= 0))
      return;
    planetIds[index] = id;
    firstSight();
  }

  // While the view stands still in the past (a drag let go, or a replay
  // paused) the log says where it shows the units of every army on the
  // first planet, each time that changes (the histories of a time the
  // client had not held yet come in after the seek): "time: showing
  // <seconds> | <army>:<id> <x> <y> <z>; … | line <n>", <n> counting these
  // lines from 1 over the page's life. Asked at most every half second of
  // real time.
  const kArmiesAsked = 8;
  let heldAsked = 0;
  let heldShown = '';
  let heldLines = 0;
  let heldFrameAt = NaN;  // the time of the last presented frame logged
  let heldFrames = 0;
  function reportHeld() {
    const now = Date.now();
    if (now - heldAsked < 500)
      return;
    heldAsked = now;
    const at = time.current;
    const lists = [];
    for (let a = 0; a < kArmiesAsked; ++a)
      lists.push(call('worldview.getArmyUnits', kView, a, 0));
    Promise.all(lists).then(function (answers) {
      const ids = [], armyOf = {};
      answers.forEach(function (text, army) {
        let bySpec = {};
        try { bySpec = JSON.parse(text) || {}; } catch (e) { }
        for (const spec of Object.keys(bySpec))
          for (const id of bySpec[spec] || []) {
            ids.push(id);
            armyOf[id] = army;
          }
      });
      ids.sort(function (a, b) { return a - b; });
      return call('worldview.getUnitState', kView, JSON.stringify(ids)).then(function (text) {
        let states = [];
        try { states = JSON.parse(text) || []; } catch (e) { }
        const parts = [];
        for (const s of states)
          if (s && Array.isArray(s.pos))
            parts.push(armyOf[s.id] + ':' + s.id + ' ' + s.pos.map(function (v) { return v.toFixed(2); }).join(' '));
        const shown = at.toFixed(3) + ' | ' + parts.join('; ');
        if (active && !live && paused && !scrubbing && shown !== heldShown) {
          heldShown = shown;
          log('time: showing ' + shown + ' | line ' + (++heldLines));
        }
      });
    }, function () {});
  }

  function drawTime() {
    const end = Math.max(time.end, 0.001);
    const at = Math.min(1, Math.max(0, time.current / end));
    el.handle.style.left = 'calc(' + (at * 100) + '% - 3px)';
    el.filled.style.width = (at * 100) + '%';
    el.clock.textContent = clockText(time.current) + ' / ' + clockText(time.end);
    el.live.dataset.live = String(live && !replay);
    el.pause.textContent = paused ? strings.play : strings.pause;
    el.speed.textContent = '×' + kSpeeds[speed];
  }

  // --- The time bar --------------------------------------------------------

  function trackTime(event) {
    const r = el.track.getBoundingClientRect();
    const at = Math.min(1, Math.max(0, (event.clientX - r.left) / Math.max(1, r.width)));
    return at * time.end;
  }
  function scrubTo(event) {
    const t = trackTime(event);
    time.current = t;
    call('time.set', t, kView);
    drawTime();
  }
  function beginScrub(event) {
    // Before the view knows its end there is no time to go to: a drag then
    // would hold the view at 0:00 for nothing.
    if (event.button !== 0 || !(time.end > 0))
      return;
    event.preventDefault();
    scrubbing = true;
    // The view's first frame at the new time is reported at once.
    heldShown = '';
    heldAsked = 0;
    heldFrameAt = NaN;
    // Held where the player lets go; "Live" (or the end, in a replay)
    // takes it on again.
    if (!replay || !paused)
      call('time.pause', kView);
    paused = true;
    live = false;
    scrubTo(event);
  }
  function goLive() {
    heldShown = '';
    call('time.resume', kView);
    live = true;
    paused = false;
    drawTime();
    log('time: live');
  }
  function togglePause() {
    if (paused) {
      call('time.play', kSpeeds[speed], kView);
      paused = false;
      log('time: playing at ×' + kSpeeds[speed]);
    } else {
      call('time.pause', kView);
      paused = true;
      log('time: paused at ' + clockText(time.current));
    }
    drawTime();
  }
  function nextSpeed() {
    speed = (speed + 1) % kSpeeds.length;
    call('time.play', kSpeeds[speed], kView);
    paused = false;
    drawTime();
    log('time: playing at ×' + kSpeeds[speed]);
  }

  // --- Orders and the world ------------------------------------------------

  function selectedIds() {
    const ids = [];
    for (const spec of Object.keys(selected))
      for (const id of selected[spec] || [])
        ids.push(id);
    return ids;
  }
  function order(name) {
    if (name === 'commander') {
      // By the id the rules gave: select.commander finds it by its type,
      // which waits for the unit's spec to load.
      if (commander >= 0)
        call('select.byIds', JSON.stringify([commander]));
      else
        call('select.commander');
    } else if (name === 'stop') {
      const ids = selectedIds();
      if (ids.length)
        call('worldview.sendOrder', kView, JSON.stringify({units: ids, command: 'stop'}));
    } else if (name === 'self_destruct') {
      call('unit.selfDestruct');
    } else {
      // Move and attack wait for the place the player clicks next.
      armed = armed === name ? '' : name;
      building = '';
      drawArmed();
    }
  }
  function drawArmed() {
    for (const b of el.orders.querySelectorAll('button'))
      b.dataset.armed = String(b.dataset.order === armed || b.dataset.spec === building);
    for (const b of el.build.querySelectorAll('button'))
      b.dataset.armed = String(b.dataset.spec === building);
  }

  // The structures the selected fabbers (the commander among them) can
  // build, from their specs' build lists.
  function buildBar() {
    const seen = {};
    const list = [];
    for (const spec of Object.keys(selected)) {
      const s = specs[spec];
      for (const b of (s && Array.isArray(s.build)) ? s.build : [])
        if (!seen[b] && specs[b] && specs[b].structure) {
          seen[b] = true;
          list.push(b);
        }
    }
    el.build.textContent = '';
    for (const spec of list) {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.spec = spec;
      b.textContent = nameOf(spec);
      b.addEventListener('click', function () {
        building = building === spec ? '' : spec;
        armed = '';
        if (building)
          optional('arch.beginFabMode', spec);
        else
          optional('arch.endFabMode');
        log('build: ' + (building ? nameOf(spec) : 'none'));
        drawArmed();
      });
      el.build.appendChild(b);
    }
    if (building && !seen[building])
      building = '';
    drawArmed();
  }

  // The pointer held down on the world: where and with which button, and
  // what the press began there: a drag selection (`dragging`), a
  // structure's placement (`fab`, the holodeck's answer whether it began),
  // or a command drawn on the world (`command`, the holodeck's answer:
  // the command it began, or '' for none yet).
  let press = null;
  const kDragPixels = 8;
  // The holodeck takes a drawn command only once the pointer is this far
  // from where it began (a shorter drag is a click order).
  const kCommandPixels = 52;
  // The commands a drag with an armed order draws (a path or an area).
  const kDrawn = {move: true, attack: true};
  function worldDown(event) {
    if (!active || holodeck < 0)
      return;
    const x = Math.round(event.clientX), y = Math.round(event.clientY);
    press = {x: x, y: y, button: event.button, dragging: false, fab: null, command: null, armed: armed};
    // A structure is placed from where the button goes down to where it
    // comes up: a drag lays out a line (or an area) of them, its ghosts
    // following the pointer meanwhile; a click is one.
    if (event.button === 0 && building && !replay)
      press.fab = optional('holodeck.unitBeginFab', holodeck, x, y, false);
  }
  function beginCommand(p) {
    if (p.button === 2) {
      // The context command the press began on (a move from open ground).
      p.command = optional('holodeck.unitBeginGo', holodeck, p.x, p.y, true).then(function (word) {
        return word ? word : '';
      });
    } else {
      const name = p.armed;
      p.command = optional('holodeck.unitBeginCommand', holodeck, name, p.x, p.y).then(function (began) {
        return began ? name : '';
      });
    }
    // Refused (the pointer not yet far enough where the holodeck looks):
    // asked again as the drag goes on.
    p.command.then(function (word) {
      if (!word && press === p && !p.ended)
        p.command = null;
    });
  }
  function worldMove(event) {
    if (scrubbing) {
      scrubTo(event);
      return;
    }
    const p = press;
    if (!p || p.fab || p.dragging || p.command)
      return;
    const moved = Math.abs(event.clientX - p.x) + Math.abs(event.clientY - p.y);
    const drawn = !replay && (p.button === 2 || (p.button === 0 && kDrawn[p.armed]));
    if (drawn) {
      if (!p.command && Math.hypot(event.clientX - p.x, event.clientY - p.y) >= kCommandPixels)
        beginCommand(p);
      return;
    }
    if (p.button !== 0 || armed || building || moved < kDragPixels)
      return;
    p.dragging = true;
    optional('holodeck.beginDragSelect', holodeck, p.x, p.y);
  }
  // A command drawn by a drag ends where the pointer lets go; `click` gives
  // the click order instead when the drag began none.
  function endCommand(p, x, y, queue, click) {
    p.ended = true;
    const began = p.command || Promise.resolve('');
    return began.then(function (word) {
      if (!word)
        return click();
      return optional('holodeck.unitEndCommand', holodeck, word, x, y, queue).then(function (issued) {
        if (issued === undefined)
          return;
        const how = word === 'move' || word === 'unload' ? ' along the drawn path' : ' over the drawn area';
        log('order: ' + (issued ? word + how : 'none'));
      });
    });
  }
  function worldUp(event) {
    if (scrubbing) {
      scrubbing = false;
      log('time: held at ' + clockText(time.current) + ' of ' + clockText(time.end));
      return;
    }
    const p = press;
    press = null;
    if (!p || !active)
      return;
    const queue = event.shiftKey;
    const x = Math.round(event.clientX), y = Math.round(event.clientY);
    if (p.button === 2) {
      // The context order: move, attack, repair… by what is under it; a
      // drag draws it (a move along the path the pointer took).
      if (!replay)
        endCommand(p, x, y, queue, function () {
          return optional('holodeck.unitGo', holodeck, x, y, queue).then(function (word) {
            if (word !== undefined)
              log('order: ' + (word ? word : 'none'));
          });
        });
      return;
    }
    if (p.button !== 0)
      return;
    if (p.fab) {
      const placed = p.fab.then(function (began) {
        if (began)
          return optional('holodeck.unitEndFab', holodeck, x, y, queue, false);
      });
      if (!queue) {
        // One placement per press without shift: once it is ordered the
        // placement ends, and its ghost with it (unless the player has
        // picked another structure meanwhile).
        building = '';
        drawArmed();
        placed.then(function () {
          if (!building)
            optional('arch.endFabMode');
        });
      }
      return;
    }
    if (p.armed && armed === p.armed && !replay) {
      const name = p.armed;
      endCommand(p, x, y, queue, function () {
        return optional('holodeck.unitCommand', holodeck, name, x, y, queue);
      });
      armed = '';
      drawArmed();
      return;
    }
    const mode = event.shiftKey ? 'add' : event.ctrlKey ? 'remove' : 'default';
    if (p.dragging) {
      optional('holodeck.endDragSelect', holodeck, mode,
               JSON.stringify({left: p.x, top: p.y, right: x, bottom: y}));
    } else {
      optional('holodeck.selectAt', holodeck, mode, x, y, 0).then(picked);
    }
  }

  // The answer of a click's selection: the units it picked, by name.
  function picked(text) {
    if (text === undefined)
      return;
    let result = null;
    try { result = typeof text === 'string' ? JSON.parse(text) : text; } catch (e) { }
    const ids = (result && Array.isArray(result.selectionResult)) ? result.selectionResult : [];
    const names = [];
    for (const spec of Object.keys((result && result.spec_ids) || {}))
      for (const id of result.spec_ids[spec] || [])
        if (ids.indexOf(id) >= 0)
          names.push(nameOf(spec));
    log('picked: ' + (names.length ? names.join(', ') : ids.length ? ids.length + ' units' : 'nothing'));
  }

  // --- Life ----------------------------------------------------------------

  function setUp() {
    if (root)
      return;
    root = $('hud');
    for (const id of ['metal', 'energy', 'alerts', 'selection', 'orders', 'build', 'track', 'filled', 'handle',
                      'clock', 'live', 'pause', 'speed', 'leave', 'world'])
      el[id] = $('hud-' + id);
    const labels = {commander: strings.commander, move: strings.move, attack: strings.attack, stop: strings.stop,
                    self_destruct: strings.selfDestruct};
    for (const b of el.orders.querySelectorAll('button')) {
      b.textContent = labels[b.dataset.order] || b.dataset.order;
      b.addEventListener('click', function () { if (active) order(b.dataset.order); });
    }
    el.live.textContent = strings.live;
    el.live.addEventListener('click', function () { if (active) goLive(); });
    el.pause.addEventListener('click', function () { if (active) togglePause(); });
    el.speed.addEventListener('click', function () { if (active) nextSpeed(); });
    el.leave.addEventListener('click', leaveClicked);
    el.track.addEventListener('mousedown', function (event) { if (active) beginScrub(event); });
    el.world.addEventListener('mousedown', worldDown);
    document.addEventListener('mousemove', worldMove);
    document.addEventListener('mouseup', worldUp);
    el.world.addEventListener('contextmenu', function (event) { event.preventDefault(); });
  }

  function leaveLabel() {
    clearTimeout(leaveTimer);
    leaveTimer = null;
    leaveUntil = 0;
    el.leave.textContent = replay ? strings.leave : strings.leaveGame;
  }
  function leaveClicked() {
    if (!active || !onLeave)
      return;
    if (!replay && !(Date.now() < leaveUntil)) {
      leaveUntil = Date.now() + kLeaveSeconds * 1000;
      el.leave.textContent = strings.leaveConfirm;
      clearTimeout(leaveTimer);
      leaveTimer = setTimeout(leaveLabel, kLeaveSeconds * 1000);
      log('leave: click again to leave the game');
      return;
    }
    leaveLabel();
    if (!replay)
      log('leave: the game is left');
    onLeave();
  }

  // `options`: {call: the page's engine call, replay: a replay is watched,
  // onLeave: the player leaves the game or the replay}.
  function begin(options) {
    setUp();
    call = options.call;
    onLeave = options.onLeave || null;
    ++games;
    replay = !!options.replay;
    leaveLabel();
    active = true;
    selected = {};
    selectionShown = '';
    economyShown = '';
    economyFrom = '';
    // Nothing until a feed of this game says what to show: the last game's
    // figures must not stand in for this one's.
    el.metal.textContent = '';
    el.energy.textContent = '';
    live = !replay;
    paused = false;
    speed = 0;
    replayFromStart = false;
    armed = '';
    building = '';
    time = {current: 0, end: 0, rate: 1};
    commander = -1;
    commanderSeen = false;
    commanderAsked = false;
    sight = {cameras: {}, commander: null, sighted: false};
    root.dataset.commander = 'false';
    el.alerts.textContent = '';
    root.dataset.replay = String(replay);
    document.body.dataset.hud = 'on';
    drawSelection({});
    buildBar();
    drawTime();
    call('game.createHolodeck', JSON.stringify({left: 0, top: 0, width: 1, height: 1, view: kView}))
      .then(function (id) {
        holodeck = Number(id);
        log('holodeck ' + holodeck + ' over the window');
        if (holodeck < 0)
          return;
        optional('holodeck.focus', holodeck);
        firstSight();
      }, function (why) { console.error('game.createHolodeck failed: ' + why); });
    call('data.request_unit_data', gPanelPageId);
    const types = JSON.stringify(['Mobile', 'Structure', 'Commander']);
    call('watchlist.setCreationAlertTypes', types, '[]');
    call('watchlist.setDeathAlertTypes', types, '[]');
  }

  function end() {
    active = false;
    holodeck = -1;
    press = null;
    scrubbing = false;
    document.body.dataset.hud = 'off';
  }

  // `full`: the message itself (the watch list's "list" is beside its
  // type).
  function message(type, payload, full) {
    if (type === 'unit_specs') {
      specs = payload || {};
      if (active) {
        drawSelection({});
        buildBar();
      }
      return;
    }
    // The planets' ids come whether a game is shown or not.
    if (type === 'celestial_data')
      celestialData(payload);
    else if (type === 'focus_planet_changed')
      focusPlanetChanged(full);
    if (!active)
      return;
    if (type === 'army')
      economy(payload);
    else if (type === 'spectator_data')
      armiesEconomy(payload);
    else if (type === 'selection')
      selection(payload);
    else if (type === 'time')
      timeFeed(payload);
    else if (type === 'zoom_level')
      zoomLevel(payload);
    else if (type === 'watch_list')
      for (const entry of (full && full.list) || [])
        alert(entry);
  }

  // The player's commander (the rules' "game_state" names it): the
  // holodecks' own commands for it (its selection, its tracking).
  function setCommander(id) {
    if (!active || typeof id !== 'number')
      return;
    commander = id;
    optional('holodeck.setCommanderId', id);
  }

  // The game time the view shows now, in seconds.
  function shownTime() { return time.current; }

  return {begin: begin, end: end, message: message, setCommander: setCommander, clockText: clockText,
          shownTime: shownTime};
})();
