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

  // ---- bounded reading of the book's archive ----
  // A small archive can hold a file that inflates to gigabytes. No file is inflated beyond the
  // limit of its kind: a container, package or navigation document beyond it keeps the book from
  // opening, a chapter beyond it shows as too large. The program's own metadata reader uses the
  // same container and package limits. Locations and pages beyond theirs are not built at all.
  const LIMITS = {
    container: 256 * 1024,
    package: 8 * 1024 * 1024,
    nav: 8 * 1024 * 1024,
    chapter: 16 * 1024 * 1024,
    file: 32 * 1024 * 1024,
    locations: 50000,
    pages: 100000,
    // Counts past which a book is refused: each alone has kept a book from ever opening while its
    // page grew by gigabytes.
    entries: 10000,
    spine: 10000,
    navEntries: 20000,
    navDepth: 64,
    stylesheet: 2 * 1024 * 1024,
    // A chapter of more elements than this shows as too large.
    elements: 200000,
  };

  const CONTAINER_PATH = '/META-INF/container.xml';

  // What a file of the book is to the reader: the container, the package document (the one file
  // read between the container and the parsed package), the navigation document, a chapter
  // (any HTML document) or some other file.
  function archiveRole(path, book) {
    if (path === CONTAINER_PATH) return 'container';
    if (!book.packaging) return 'package';
    if (book.navPath && path === book.navPath) return 'nav';
    return /\.(xhtml|html|htm|xht)$/i.test(path.split(/[?#]/)[0]) ? 'chapter' : 'file';
  }

  function tooLarge(name, limit) {
    const e = new Error(name + ' inflates beyond ' + limit + ' bytes');
    e.vkTooLarge = true;
    return e;
  }

  // A book past one of the counts above; `what` names which for the host's message.
  function tooMany(what, count, limit) {
    const e = new Error(what + ': ' + count + ' beyond ' + limit);
    e.vkReason = 'tooMany';
    e.vkWhat = what;
    return e;
  }

  // The number of entries the archive's end record states, read before the archive is unpacked
  // (unpacking two hundred thousand entries alone takes the page seconds and a gigabyte); -1 when
  // the record is not found, and the unpacking decides.
  function zipEntryCount(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const stop = Math.max(0, bytes.length - 22 - 65535);
    for (let at = bytes.length - 22; at >= stop; at--) {
      if (view.getUint32(at, true) !== 0x06054b50) continue;
      const count = view.getUint16(at + 10, true);
      if (count !== 0xffff || at < 20 || view.getUint32(at - 20, true) !== 0x07064b50) return count;
      const record = Number(view.getBigUint64(at - 20 + 8, true));
      if (record + 40 > bytes.length || view.getUint32(record, true) !== 0x06064b50) return count;
      return Number(view.getBigUint64(record + 32, true));
    }
    return -1;
  }

  // Characters XML forbids (a control character in a title alone made the whole package
  // unreadable), raw or as character references, are dropped before parsing.
  function withoutControlCharacters(text) {
    return text
      .replace(/[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g, '')
      .replace(/&#(?:x0*(?:[0-8bcef]|1[0-9a-f])|0*(?:[0-8]|1[124-9]|2[0-9]|3[01]));/gi, '');
  }

  // Entity declarations expand without bound in the engine's XML parser; a document's own
  // declarations (its internal subset) are removed, so nothing expands.
  function withoutEntityDeclarations(text) {
    return text.replace(/<!DOCTYPE([^\[>]*)\[[\s\S]*?\]\s*>/gi, '<!DOCTYPE$1>');
  }

  // Layout declarations that make the engine build one box per column or track. A book's own
  // columns fight the pages (which are columns the kernel sets) and are always dropped; a grid
  // template is dropped when it is long or counts in hundreds (a million tracks).
  const BOOK_COLUMNS = /(^|[;{\s"'])(?:columns|column-count|column-width)\s*:[^;}"']*/gi;
  const HUGE_GRID = /(^|[;{\s"'])(?:grid|grid-template|grid-template-columns|grid-template-rows|grid-auto-columns|grid-auto-rows)\s*:[^;}"']*/gi;
  function withoutHugeLayout(css) {
    return css.replace(BOOK_COLUMNS, '$1').replace(HUGE_GRID, (whole, lead) => {
      const value = whole.slice(whole.indexOf(':') + 1);
      return value.length > 200 || /\d{3,}/.test(value) ? lead : whole;
    });
  }

  // An archive entry's bytes (JSZip), inflated piece by piece and given up once past `limit`: the
  // size the archive's directory states is not trusted.
  function readEntryCapped(entry, limit) {
    return new Promise((resolve, reject) => {
      const chunks = [];
      let size = 0;
      let done = false;
      let stream;
      const fail = (e) => {
        if (done) return;
        done = true;
        try {
          stream.pause();
        } catch (ignored) {}
        chunks.length = 0;
        reject(e);
      };
      try {
        stream = entry.internalStream('uint8array');
      } catch (e) {
        reject(e);
        return;
      }
      stream
        .on('data', (chunk) => {
          if (done) return;
          size += chunk.length;
          if (size > limit) fail(tooLarge(entry.name, limit));
          else chunks.push(chunk);
        })
        .on('error', fail)
        .on('end', () => {
          if (done) return;
          done = true;
          const out = new Uint8Array(size);
          let at = 0;
          for (const c of chunks) {
            out.set(c, at);
            at += c.length;
          }
          resolve(out);
        })
        .resume();
    });
  }

  VK.util = { clamp, num, normalizeOptions, decodeBase64Into, tapAction, collapseSpaces, DEFAULT_OPTIONS, LIMITS, CONTAINER_PATH, archiveRole, readEntryCapped, tooMany, zipEntryCount, withoutControlCharacters, withoutEntityDeclarations, withoutHugeLayout };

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
