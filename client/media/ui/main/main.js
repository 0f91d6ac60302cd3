// The main page: asks the client for its set-up and shows the version.
(function () {
  const shown = document.getElementById('version');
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
})();
