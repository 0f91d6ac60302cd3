// The main page, the root panel: shows the version it asks the client for
// and opens the menu panel in the top right corner.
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
    qv.ready([], function () {});
    engine.call('panel.create', JSON.stringify({
      name: 'menu', src: 'coui://ui/main/menu/menu.html', parent: gPanelPageId,
      left: 0.75, top: 0.05, width: 0.2, height: 0.2, zIndex: 1
    })).then(function (id) { document.body.dataset.menu = String(id); });
  }
})();
