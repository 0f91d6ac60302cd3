// The server's mods, offered: the dialog that asks the player whether they
// mount. The client offers a server's mods to the interface
// ("server_mods_offered" {"mods": [{identifier, display_name, author,
// version, …}]}) only while its setting "server_mods" is "ask" (its
// default); under "always" it mounts them without asking, under "never" it
// refuses them. The dialog names each mod (its display name, else its
// identifier, with its version and author) and answers through
// "mods.acceptServerMods": true for "Accept", false for "Refuse". A new
// offer replaces one still open (the client keeps only the latest).
// A server offers its mods when its rules call
// client.downloadModsFromServer(); the stock rules do for each client that
// connects while the server runs mods (a replay that carries them).
//
// It logs what the player sees and chooses ("server mods (<n>): offered:
// <mods> | Accept | Refuse", then "server mods (<n>): accepted" or
// "refused"), n counting the offers.
var qvServerMods = (function () {
  const loc = globalThis.qv ? qv.loc : function (key, fallback) { return fallback; };
  const strings = {
    title: loc('server_mods_title', 'The server offers mods'),
    text: loc('server_mods_text', 'They change the game while you play on this server.'),
    accept: loc('server_mods_accept', 'Accept'),
    refuse: loc('server_mods_refuse', 'Refuse'),
    by: loc('server_mods_by', 'by')
  };
  const kMaxShown = 8;  // mods listed by name; the rest are counted
  let call = null;
  let offers = 0;
  let open = false;
  const el = {};

  function log(text) { console.log('server mods (' + offers + '): ' + text); }
  function $(id) { return document.getElementById(id); }

  // One line per mod. The texts come from the server: they are shown as
  // text, never as markup, and cut to a length that fits.
  function describe(mod) {
    const cut = function (v, n) {
      const s = typeof v === 'string' ? v.trim() : '';
      return s.length > n ? s.slice(0, n - 1) + '…' : s;
    };
    let name = cut(mod && mod.display_name, 60) || cut(mod && mod.identifier, 60) || '?';
    const version = cut(mod && mod.version, 20), author = cut(mod && mod.author, 40);
    if (version)
      name += ' ' + version;
    if (author)
      name += ' ' + strings.by + ' ' + author;
    return name;
  }

  function offered(payload) {
    const mods = payload && Array.isArray(payload.mods) ? payload.mods : [];
    ++offers;
    const names = mods.slice(0, kMaxShown).map(describe);
    if (mods.length > kMaxShown)
      names.push('+' + (mods.length - kMaxShown));
    el.list.textContent = '';
    for (const n of names) {
      const row = document.createElement('li');
      row.textContent = n;
      el.list.appendChild(row);
    }
    open = true;
    document.body.dataset.serverMods = 'open';
    log('offered: ' + (names.length ? names.join(', ') : '?') + ' | ' + strings.accept + ' | ' + strings.refuse);
  }

  function answer(accept) {
    if (!open)
      return;
    open = false;
    document.body.dataset.serverMods = 'closed';
    if (call)
      call('mods.acceptServerMods', accept);
    log(accept ? 'accepted' : 'refused');
  }

  // `engineCall`: the page's engine call.
  function setUp(engineCall) {
    call = engineCall;
    el.list = $('server-mods-list');
    $('server-mods-title').textContent = strings.title;
    $('server-mods-text').textContent = strings.text;
    $('server-mods-accept').textContent = strings.accept;
    $('server-mods-refuse').textContent = strings.refuse;
    $('server-mods-accept').addEventListener('click', function () { answer(true); });
    $('server-mods-refuse').addEventListener('click', function () { answer(false); });
  }

  function message(type, payload) {
    if (type === 'server_mods_offered')
      offered(payload);
  }

  // The game left (or lost) with an offer still open: refused, so the
  // client holds no offer of a server it no longer plays on.
  function close() { answer(false); }

  return {setUp: setUp, message: message, close: close};
})();
