// Kernel core: the message channel to the host, logging, error reporting, the serial call queue
// and small pure helpers shared by the other kernel scripts.
(function (root) {
  'use strict';

  const VK = (root.VK = root.VK || {});

  // Name of the object the host registers on its web channel.
  VK.CHANNEL_OBJECT = 'readerHost';
  VK.MAX_SLICE_BYTES = 1048576;

  // ---- pure helpers (also loaded by the node tests) ----

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function num(v, fallback) {
    const n = typeof v === 'number' ? v : parseFloat(v);
    return Number.isFinite(n) ? n : fallback;
  }

  const DEFAULT_OPTIONS = Object.freeze({
    background: '#1C1C1E',
    color: '#B8B8B8',
    fontSize: 18,
    lineHeight: 2.0,
    fontFamily: 'system',
    pagePadding: 24,
    indent: 'book',
    turnMode: 'slide',
    safeTop: 0,
    safeBottom: 0,
    isDark: true,
  });

  const COLOR_RE = /^#[0-9a-fA-F]{6}$/;

  // Takes whatever the host sent and gives a complete, sane options object; unknown or broken
  // values fall back to the defaults so a bad call never breaks the page.
  function normalizeOptions(input) {
    const o = input && typeof input === 'object' ? input : {};
    const pick = (k) => (o[k] === undefined || o[k] === null ? DEFAULT_OPTIONS[k] : o[k]);
    const family = String(pick('fontFamily'));
    return {
      background: COLOR_RE.test(String(pick('background'))) ? String(pick('background')).toUpperCase() : DEFAULT_OPTIONS.background,
      color: COLOR_RE.test(String(pick('color'))) ? String(pick('color')).toUpperCase() : DEFAULT_OPTIONS.color,
      fontSize: clamp(num(pick('fontSize'), 18), 8, 72),
      lineHeight: clamp(num(pick('lineHeight'), 2.0), 1.0, 4.0),
      fontFamily: family === 'kai' || family === 'serif' ? family : 'system',
      pagePadding: clamp(num(pick('pagePadding'), 24), 0, 200),
      indent: String(pick('indent')),
      turnMode: pick('turnMode') === 'scroll' ? 'scroll' : 'slide',
      safeTop: clamp(num(pick('safeTop'), 0), 0, 400),
      safeBottom: clamp(num(pick('safeBottom'), 0), 0, 400),
      isDark: pick('isDark') === true,
    };
  }

  // Standard Base64 (RFC 4648) to bytes, written into `target` at `offset`. Returns the number of
  // bytes written. Whitespace is ignored; anything else outside the alphabet is an error.
  // One table lookup per character: a 10 MB book decodes in tens of milliseconds, where atob plus
  // a copy loop took several hundred.
  const B64 = new Int16Array(128).fill(-1);
  'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'.split('').forEach((c, i) => (B64[c.charCodeAt(0)] = i));
  const SKIP = -2;
  [9, 10, 13, 32].forEach((c) => (B64[c] = SKIP));

  function decodeBase64Into(text, target, offset) {
    const s = String(text);
    const n = s.length;
    let out = offset;
    let acc = 0;
    let bits = 0;
    let pad = 0;
    let seen = 0;
    for (let i = 0; i < n; i++) {
      const c = s.charCodeAt(i);
      const v = c < 128 ? B64[c] : -1;
      if (v === SKIP) continue;
      seen++;
      if (c === 61) {
        pad++;
        continue;
      }
      if (v < 0 || pad) throw new Error('bad base64 slice');
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        if (out >= target.length) throw new Error('slice exceeds declared book length');
        target[out++] = (acc >> bits) & 255;
      }
    }
    if (seen % 4 !== 0 || pad > 2) throw new Error('bad base64 slice');
    return out - offset;
  }

  // Which action a tap at x (in a view `width` wide) stands for: the outer 30% on either side turn
  // pages, the middle opens the menu.
  function tapAction(x, width) {
    if (!(width > 0)) return 'menu';
    const r = x / width;
    if (r < 0.3) return 'prev';
    if (r > 0.7) return 'next';
    return 'menu';
  }

  function collapseSpaces(s) {
    return String(s || '').replace(/\s+/g, ' ').trim();
  }

  VK.util = { clamp, num, normalizeOptions, decodeBase64Into, tapAction, collapseSpaces, DEFAULT_OPTIONS };

  if (typeof module === 'object' && module.exports) {
    module.exports = VK.util;
    return;
  }

  // ---- channel ----

  let channelObject = null;
  const pending = [];

  VK.post = function (message) {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (e) {
      text = JSON.stringify({ type: 'log', tag: 'ReaderJS', message: 'unserialisable message ' + message.type });
    }
    if (channelObject) channelObject.postMessage(text);
    else pending.push(text);
  };

  VK.log = function (message, tag) {
    VK.post({ type: 'log', tag: tag || 'ReaderJS', message: String(message) });
  };

  VK.reportError = function (message, line, col) {
    VK.post({ type: 'jsError', message: String(message), line: line == null ? null : line, col: col == null ? null : col });
  };

  function connectChannel() {
    if (typeof root.QWebChannel !== 'function' || !root.qt || !root.qt.webChannelTransport) {
      // Without a host (opened in a plain browser) messages stay queued; nothing else breaks.
      return;
    }
    new root.QWebChannel(root.qt.webChannelTransport, (channel) => {
      channelObject = channel.objects[VK.CHANNEL_OBJECT] || null;
      if (!channelObject) return;
      while (pending.length) channelObject.postMessage(pending.shift());
    });
  }

  root.addEventListener('error', (ev) => {
    VK.reportError(ev.message || 'error', ev.lineno, ev.colno);
  });
  root.addEventListener('unhandledrejection', (ev) => {
    const r = ev.reason;
    VK.post({ type: 'jsError', reason: String((r && (r.stack || r.message)) || r), line: null, col: null });
  });
  document.addEventListener('securitypolicyviolation', (ev) => {
    VK.log('blocked by content policy: ' + ev.violatedDirective + ' ' + (ev.blockedURI || ''), 'ReaderCSP');
  });

  // ---- serial queue ----
  // Host calls return at once (the host only waits for the statement to run); work that needs
  // the open book is chained here so calls made early still run in order once the book is ready.
  // A call that never settles (the library can lose a promise) must not hold up every later one:
  // after TASK_LIMIT_MS the queue moves on and says so.
  const TASK_LIMIT_MS = 15000;
  let chain = Promise.resolve();
  VK.enqueue = function (name, fn) {
    const run = chain.then(() => {
      let timer;
      const limit = new Promise((resolve) => {
        timer = setTimeout(() => {
          VK.log(name + ' still running after ' + TASK_LIMIT_MS + ' ms; going on', 'ReaderKernel');
          resolve();
        }, TASK_LIMIT_MS);
      });
      return Promise.race([Promise.resolve().then(fn), limit]).finally(() => clearTimeout(timer));
    });
    chain = run.catch((e) => {
      VK.reportError(name + ': ' + ((e && (e.stack || e.message)) || e), null, null);
    });
    return run;
  };

  VK.state = {
    options: normalizeOptions(null),
    book: null,
    rendition: null,
    bytes: null,
    received: 0,
    opened: false,
  };

  connectChannel();
})(typeof window !== 'undefined' ? window : globalThis);
