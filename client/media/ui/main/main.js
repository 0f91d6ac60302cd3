// The main page, the root panel: shows the version it asks the client for
// and opens the menu panel in the top right corner, then the start page
// (start/start.html) over the whole window: the root takes no pointer input,
// the start page does where it draws. While the start page plays a game
// ("start_page_state" {"in_game": true}) the banner and the menu are hidden.
(function () {
  const shown = document.getElementById('version');
  if (globalThis.qv) {
    document.getElementById('title').textContent = qv.loc('title', 'QUORVANT');
    document.getElementById('version-label').textContent = qv.loc('version', 'version');
  }
  if (!globalThis.engine) {
    shown.textContent = 'unknown';
    return;
  }
  engine.call('game.getSetupInfo').then(function (text) {
    let info = {};
    try { info = JSON.parse(text); } catch (e) { }
    shown.textContent = info.version || 'unknown';
    document.body.dataset.ready = 'true';
    console.log('main page shows version ' + shown.textContent);
  }, function (why) {
    shown.textContent = 'unknown';
    console.error('game.getSetupInfo failed: ' + why);
  });
  if (globalThis.qv && typeof gPanelPageId === 'number') {
    // While a game is on the banner and the menu panel give the window to
    // the in-game interface.
    qv.ready([], function (type, payload) {
      if (type !== 'start_page_state' || !payload)
        return;
      const inGame = payload.in_game === true;
      document.body.dataset.inGame = String(inGame);
      const menu = Number(document.body.dataset.menu);
      if (Number.isInteger(menu))
        engine.call('panel.visible', menu, !inGame);
    });
    engine.call('panel.create', JSON.stringify({
      name: 'menu', src: 'coui://ui/main/menu/menu.html', parent: gPanelPageId,
      left: 0.75, top: 0.05, width: 0.2, height: 0.2, zIndex: 1
    })).then(function (id) {
      document.body.dataset.menu = String(id);
      return engine.call('panel.create', JSON.stringify({
        name: 'start', src: 'coui://ui/main/start/start.html?root=' + gPanelPageId, parent: gPanelPageId,
        left: 0, top: 0, width: 1, height: 1, zIndex: 2, noKeyboard: true
      }));
    }).then(function (id) { document.body.dataset.start = String(id); });
  }
})();
