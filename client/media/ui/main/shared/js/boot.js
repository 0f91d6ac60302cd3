// Shared by every page: its translated strings and its panel's messages.
var qv = (function () {
  const data = globalThis.i18n_data || {locale: 'en-US', strings: {}};
  // The string of `key` in the locale, else its language, else the fallback.
  function loc(key, fallback) {
    const strings = data.strings || {};
    const locale = data.locale || 'en-US';
    const tries = [locale, locale.split('-')[0], 'en-US'];
    for (const name of tries)
      if (strings[name] && typeof strings[name][key] === 'string')
        return strings[name][key];
    return fallback === undefined ? key : fallback;
  }
  // Calls `handler` with each message's type, payload and whole message
  // (some carry their values beside "message_type", not in "payload") once
  // the panel is ready for the types listed (none: all of them).
  function ready(types, handler) {
    if (!globalThis.engine)
      return Promise.resolve();
    engine.on('process_message', function (text) {
      let message = {};
      try { message = JSON.parse(text); } catch (e) { return; }
      handler(message.message_type, message.payload, message);
    });
    return engine.call('panel.ready', gPanelPageId, types || []);
  }
  return {loc: loc, ready: ready, locale: data.locale};
})();
