// Opening and showing the book: the byte stream from the host, the rendition (pages or scroll),
// position reports, contents, live option changes, jumps and full-text search.
(function (root) {
  'use strict';

  const VK = root.VK;
  const S = VK.state;
  const util = VK.util;
  const P = VK.pages;

  const render = (VK.render = {});

  // Links are ours to handle (previews, the host's browser); the library must not follow them.
  if (root.ePub && root.ePub.Rendition) {
    root.ePub.Rendition.prototype.handleLinks = function () {};
    // Each rendition hooks this into the book's shared chapter loading and never unhooks it; once a
    // rendition is replaced after an option change its hook would fail every later chapter load.
    root.ePub.Rendition.prototype.injectIdentifier = function () {};
    // A destroyed rendition keeps working through its queue (a start, an attach, a display queued
    // before a restyle, a stopped measure or a reopened book) on what is gone, and fails. Its
    // waiting work is dropped as done, so whoever waits for it goes on; a display already under
    // way that finds its book gone ends quietly.
    const origDestroy = root.ePub.Rendition.prototype.destroy;
    root.ePub.Rendition.prototype.destroy = function () {
      if (this.__vkDestroyed) return undefined;
      this.__vkDestroyed = true;
      if (this.q) {
        const waiting = this.q._q || [];
        this.q.clear();
        for (const item of waiting) if (item.deferred) item.deferred.resolve();
      }
      return origDestroy.apply(this, arguments);
    };
    const origDisplay = root.ePub.Rendition.prototype._display;
    root.ePub.Rendition.prototype._display = function () {
      if (!this.book || !this.book.locations || !this.book.spine) return Promise.resolve();
      return origDisplay.apply(this, arguments);
    };
    // Where a position is on the page: the library measures from the position to the next blank,
    // which in Chinese text can be the rest of the paragraph across a page break. The character at
    // the position says exactly which page holds it.
    const origLocationOf = root.ePub.Contents.prototype.locationOf;
    root.ePub.Contents.prototype.locationOf = function (target, ignoreClass) {
      if (typeof target === 'string' && target.indexOf('epubcfi(') === 0) {
        let range = null;
        try {
          range = new root.ePub.CFI(target).toRange(this.document, ignoreClass);
        } catch (e) {
          range = null;
        }
        // A picture's position (a page that opens with one) is where the picture is.
        const picture = range && pictureAt(range);
        if (picture) {
          const box = picture.getBoundingClientRect();
          return { left: box.left, top: box.top };
        }
        if (range && range.startContainer.nodeType === 3 && range.startContainer.length) {
          const node = range.startContainer;
          const i = Math.min(range.startOffset, node.length - 1);
          const one = this.document.createRange();
          one.setStart(node, i);
          one.setEnd(node, i + 1);
          const rects = one.getClientRects();
          const box = rects.length ? rects[rects.length - 1] : one.getBoundingClientRect();
          return { left: box.left, top: box.top };
        }
      }
      return origLocationOf.call(this, target, ignoreClass);
    };
    // Every document of the book is read through the limit for its kind (VK.util.LIMITS). A read
    // that fails rejects, where the library's own request would never settle; a chapter beyond
    // its limit reads as a short notice, and one that is empty or not well-formed as an empty
    // chapter instead of the engine's XML error box.
    const origLoad = root.ePub.Book.prototype.load;
    root.ePub.Book.prototype.load = function (path) {
      if (!this.archived || !this.archive || !this.archive.zip) return origLoad.call(this, path);
      const resolved = this.resolve(path);
      const navPath = this.packaging ? this.resolve(this.packaging.navPath || this.packaging.ncxPath) : null;
      const role = util.archiveRole(resolved, { packaging: this.packaging, navPath });
      return readBookDocument(this, resolved, role).catch((e) => {
        if (role === 'container' || role === 'package' || role === 'nav') this.__vkFatal = this.__vkFatal || e;
        throw e;
      });
    };
    // The library waits for the contents forever when its navigation document cannot be read or
    // parsed; the opening hears of it instead.
    const origLoadNavigation = root.ePub.Book.prototype.loadNavigation;
    root.ePub.Book.prototype.loadNavigation = function (packaging) {
      const loading = origLoadNavigation.call(this, packaging);
      loading.catch((e) => this.__vkNavFailed && this.__vkNavFailed(e || new Error('navigation failed')));
      // A book destroyed while its navigation loaded has nothing left to hand the contents to.
      return loading.then((nav) => (this.loading ? nav : new Promise(() => {})));
    };
    // The library unpacks every picture, font and style sheet of the book into in-memory URLs
    // before the first page; for an illustrated book that is most of the opening time. Here each
    // chapter gets URLs for just the files it names, made when it is first shown.
    root.ePub.Book.prototype.replacements = function () {
      const book = this;
      book.spine.hooks.serialize.register((output, section) =>
        localUrls(book, withoutHugeLayoutInMarkup(section.output), section.url)
          .then((text) =>
            VK.content.typesetMath(text).catch((e) => {
              VK.log('formulas left as written: ' + (e && e.message), 'ReaderMath');
              return text;
            })
          )
          .then((text) => {
            section.output = injectIntoChapter(text, section);
          })
      );
      return Promise.resolve();
    };
  }

  // The picture a position points at: the element itself, or the child at its offset.
  function pictureAt(range) {
    const c = range.startContainer;
    if (!c || c.nodeType !== 1) return null;
    const el = /^(img|svg|video)$/i.test(c.localName || '') ? c : c.childNodes[range.startOffset];
    return el && el.nodeType === 1 && /^(img|svg|video)$/i.test(el.localName || '') ? el : null;
  }

  const EMPTY_CHAPTER = '<html xmlns="http://www.w3.org/1999/xhtml"><head><title></title></head><body></body></html>';
  const TOO_LARGE_CHAPTER =
    '<html xmlns="http://www.w3.org/1999/xhtml" data-vk-placeholder="1"><head><title></title></head><body>' +
    '<p style="text-align: center !important; text-indent: 0 !important; margin-top: 4em !important; opacity: 0.6;">本章内容过大，无法显示</p></body></html>';

  // The same for style elements and style attributes of a chapter.
  function withoutHugeLayoutInMarkup(markup) {
    return String(markup)
      .replace(/(<style\b[^>]*>)([\s\S]*?)(<\/style>)/gi, (m, open, css, close) => open + util.withoutHugeLayout(css) + close)
      .replace(/(\sstyle\s*=\s*)("[^"]*"|'[^']*')/gi, (m, name, value) => name + util.withoutHugeLayout(value));
  }

  function xhtmlDocument(markup) {
    return root.ePub.utils.parse(markup, 'application/xhtml+xml');
  }

  function extensionOf(url) {
    const m = /\.([^./]*)$/.exec(String(url).split(/[?#]/)[0]);
    return m ? m[1] : '';
  }

  function readBookDocument(book, url, role) {
    let entry = null;
    try {
      entry = book.archive.zip.file(decodeURIComponent(url.slice(1)));
    } catch (e) {
      return Promise.reject(e);
    }
    if (!entry) return Promise.reject(new Error('File not found in the epub: ' + url));
    return util.readEntryCapped(entry, util.LIMITS[role]).then(
      (bytes) => parseBookDocument(new TextDecoder('utf-8').decode(bytes), url, role),
      (e) => {
        if (!(e && e.vkTooLarge && role === 'chapter')) throw e;
        VK.log('chapter too large: ' + url, 'ReaderKernel');
        return xhtmlDocument(TOO_LARGE_CHAPTER);
      }
    );
  }

  // The deepest nesting of contents lists in a navigation document, read from its text so that a
  // list nested a hundred thousand deep is never walked.
  function navDepth(text) {
    const tags = /<(\/?)(?:[\w-]+:)?(ol|navPoint)\b[^>]*?(\/?)>/gi;
    let depth = 0;
    let deepest = 0;
    for (let m = tags.exec(text); m; m = tags.exec(text)) {
      if (m[3]) continue;
      depth = m[1] ? Math.max(0, depth - 1) : depth + 1;
      if (depth > deepest) deepest = depth;
    }
    return deepest;
  }

  // As the library reads a file by its extension; chapters that do not parse become empty. The
  // package's spine and the contents are counted before the library walks them.
  function parseBookDocument(text, url, role) {
    const ext = extensionOf(url);
    if (ext === 'json') return JSON.parse(text);
    let mime = null;
    if (ext === 'xml' || ext === 'opf' || ext === 'ncx') mime = 'text/xml';
    else if (ext === 'xhtml') mime = 'application/xhtml+xml';
    else if (ext === 'html' || ext === 'htm') mime = 'text/html';
    if (!mime) return text;
    text = util.withoutEntityDeclarations(util.withoutControlCharacters(text));
    if (role === 'package') {
      const spine = (text.match(/<(?:[\w-]+:)?itemref\b/gi) || []).length;
      if (spine > util.LIMITS.spine) throw util.tooMany('spine', spine, util.LIMITS.spine);
      const manifest = (text.match(/<(?:[\w-]+:)?item\b/gi) || []).length;
      if (manifest > util.LIMITS.entries) throw util.tooMany('entries', manifest, util.LIMITS.entries);
    }
    if (role === 'nav') {
      const depth = navDepth(text);
      if (depth > util.LIMITS.navDepth) throw util.tooMany('nav', depth, util.LIMITS.navDepth);
    }
    const doc = root.ePub.utils.parse(text, mime);
    if (role === 'chapter' && (!doc.documentElement || doc.getElementsByTagName('parsererror').length)) {
      VK.log('chapter is empty or not well-formed: ' + url, 'ReaderKernel');
      return xhtmlDocument(EMPTY_CHAPTER);
    }
    if (role === 'chapter' && doc.getElementsByTagName('*').length > util.LIMITS.elements) {
      VK.log('chapter has too many elements: ' + url, 'ReaderKernel');
      return xhtmlDocument(TOO_LARGE_CHAPTER);
    }
    if (role === 'nav') {
      const entries = doc.getElementsByTagName('a').length + doc.getElementsByTagName('navPoint').length;
      if (entries > util.LIMITS.navEntries) throw util.tooMany('nav', entries, util.LIMITS.navEntries);
    }
    return doc;
  }

  function base64Of(bytes) {
    let out = '';
    for (let i = 0; i < bytes.length; i += 0x8000) out += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(out);
  }

  // Pictures, fonts and style sheets go through the library's archive calls, which read an entry
  // whole; here every entry it gets is inflated within the limit for files.
  function capArchive(book) {
    const zip = book.archive && book.archive.zip;
    if (!zip || zip.__vkCapped) return;
    zip.__vkCapped = true;
    const file = zip.file;
    zip.file = function (name) {
      const entry = file.apply(this, arguments);
      if (arguments.length !== 1 || typeof name !== 'string' || !entry || entry.dir) return entry;
      const read = (type) =>
        util.readEntryCapped(entry, util.LIMITS.file).then((bytes) => {
          if (type === 'string' || type === 'text') return new TextDecoder('utf-8').decode(bytes);
          if (type === 'base64') return base64Of(bytes);
          if (type === 'arraybuffer') return bytes.buffer;
          if (type === 'blob') return new Blob([bytes]);
          return bytes;
        });
      return Object.create(entry, { async: { value: read } });
    };
  }

  function replaceAll(text, from, to) {
    return from && text.indexOf(from) >= 0 ? text.split(from).join(to) : text;
  }

  // `text` with every book file it names (relative to `base`) swapped for an in-memory URL.
  async function localUrls(book, text, base) {
    const res = book.resources;
    const rel = res.relativeTo(base);
    const used = [];
    res.urls.forEach((href, i) => {
      if (rel[i] && text.indexOf(rel[i]) >= 0) used.push(i);
    });
    // Longest names first, so "a.png" never eats into "ba.png".
    used.sort((a, b) => rel[b].length - rel[a].length);
    let out = text;
    for (const i of used) {
      const url = await bookFileUrl(book, book.resolve(res.urls[i]));
      if (url) out = replaceAll(out, rel[i], url);
    }
    return out;
  }

  function bookFileUrl(book, abs) {
    book.__vkUrls = book.__vkUrls || new Map();
    if (!book.__vkUrls.has(abs)) {
      const isCss = /\.css$/i.test(abs.split('?')[0]);
      // The library's own createUrl never settles when a read fails (a file beyond its limit): the
      // chapter would wait for it forever. A missing or refused file simply has no URL.
      const made = isCss
        ? Promise.resolve()
            .then(() => book.archive.getText(abs))
            .then((css) => {
              if (css != null && css.length > util.LIMITS.stylesheet) {
                VK.log('style sheet too large: ' + abs, 'ReaderKernel');
                return null;
              }
              return css == null ? null : localUrls(book, util.withoutHugeLayout(css), abs);
            })
            .then((css) => (css == null ? null : URL.createObjectURL(new Blob([css], { type: 'text/css' }))))
        : Promise.resolve()
            .then(() => book.archive.getBlob(abs))
            .then((blob) => (blob ? URL.createObjectURL(blob) : null));
      book.__vkUrls.set(abs, made.catch(() => null));
    }
    return book.__vkUrls.get(abs);
  }

  const baseUrl = new URL('.', document.baseURI).href;

  // ---- stage geometry ----
  // The host draws the running title above and the page counter below the text; the stage keeps
  // clear of both and of the window's safe insets.
  // Pages keep a blank band inside the stage (PAGE_PADDING_Y); scrolled text has none, so its stage
  // starts below the running title instead of letting lines slide under it.
  function stageInsets(o) {
    const top = o.turnMode === 'scroll' ? 44 : 28;
    return { top: Math.round(o.safeTop + top), bottom: Math.round(Math.max(o.safeBottom, 12) + 22) };
  }

  function applyStage(o) {
    const stage = document.getElementById('stage');
    const ins = stageInsets(o);
    stage.style.top = ins.top + 'px';
    stage.style.bottom = ins.bottom + 'px';
    document.documentElement.style.background = o.background;
    document.body.style.background = o.background;
    // No color-scheme here: a page and a chapter frame with different schemes make the engine
    // paint the frame white behind the book's transparent pages.
    document.documentElement.classList.toggle('vk-scroll', o.turnMode === 'scroll');
  }

  function stageSize() {
    const stage = document.getElementById('stage');
    return { width: stage.clientWidth, height: stage.clientHeight };
  }

  render.pageTextHeight = function () {
    return S.options.turnMode === 'scroll' ? 0 : stageSize().height - 2 * VK.content.PAGE_PADDING_Y;
  };

  // ---- the content of each chapter as it is serialised for its frame ----

  function chapterMarkerHtml(section) {
    return `<div class="vk-chapter-note" data-vk-spine="${section.index}"><span>${VK.highlights ? VK.highlights.markerLabel(section.index) : '写本章想法'}</span></div>`;
  }

  function injectIntoChapter(output, section) {
    const o = S.options;
    const picture = VK.content.isPictureOnly(output);
    let css = VK.content.contentCss(o, render.pageTextHeight(), baseUrl, picture);
    if (o.turnMode === 'scroll') {
      css += `\nhtml { padding-left: ${o.pagePadding}px !important; padding-right: ${o.pagePadding}px !important; }`;
    }
    const style = `<style id="vk-style">${css}</style>`;
    let out = output;
    const head = /<head(\s[^>]*)?>/i.exec(out);
    if (head) out = out.slice(0, head.index + head[0].length) + style + out.slice(head.index + head[0].length);
    else {
      const html = /<html(\s[^>]*)?>/i.exec(out);
      if (html) out = out.slice(0, html.index + html[0].length) + '<head>' + style + '</head>' + out.slice(html.index + html[0].length);
    }
    // A picture page gets no chapter-thought marker: it would take a page of its own.
    const bodyEnd = picture ? -1 : out.search(/<\/body>\s*<\/html>\s*$/i);
    if (bodyEnd >= 0) out = out.slice(0, bodyEnd) + chapterMarkerHtml(section) + out.slice(bodyEnd);
    return out;
  }

  // ---- page start and end positions ----
  // The library finds the first and last visible text of a page by splitting text at blanks, so a
  // Chinese paragraph is one "word" and a page that begins inside it reports the paragraph's start
  // on the page before: reopening or restyling then lands a page early. Searching by character
  // fixes that for every script.

  function charEdge(mapping, range, node, i) {
    range.setStart(node, i);
    range.setEnd(node, i + 1);
    const r = range.getBoundingClientRect();
    if (!r.width && !r.height) return null;
    return mapping.horizontal ? r.left : r.top;
  }

  // First offset in `node` whose character starts at or after `edge`; node.length when none does.
  function firstCharFrom(mapping, node, edge) {
    const range = node.ownerDocument.createRange();
    const at = (i) => {
      for (let j = i; j < node.length; j++) {
        const v = charEdge(mapping, range, node, j);
        if (v !== null) return v;
      }
      return Infinity;
    };
    let lo = 0;
    let hi = node.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (at(mid) >= edge) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  function patchMapping(mapping) {
    const proto = Object.getPrototypeOf(mapping);
    if (!proto || proto.__vkPatched) return;
    proto.__vkPatched = true;
    const origStart = proto.findTextStartRange;
    const origEnd = proto.findTextEndRange;
    const ltrOrVertical = (m) => !m.horizontal || m.direction !== 'rtl';
    proto.findTextStartRange = function (node, start, end) {
      if (!node || node.nodeType !== 3 || !node.length || !ltrOrVertical(this)) return origStart.call(this, node, start, end);
      const i = Math.min(firstCharFrom(this, node, start), node.length - 1);
      const range = node.ownerDocument.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      return range;
    };
    proto.findTextEndRange = function (node, start, end) {
      if (!node || node.nodeType !== 3 || !node.length || !ltrOrVertical(this)) return origEnd.call(this, node, start, end);
      const i = Math.max(0, firstCharFrom(this, node, end) - 1);
      const range = node.ownerDocument.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      return range;
    };
    // The library looks for a page's start in text only, so a page that opens with a picture (a
    // plate, a cover in a chapter) starts at the first text after it, on the page after: the
    // position saved there reopened the next page. Pictures count as the page's start too.
    const origFindStart = proto.findStart;
    proto.findStart = function (root, start, end) {
      if (!this.horizontal || this.direction === 'rtl' || !root || !root.ownerDocument) return origFindStart.call(this, root, start, end);
      const doc = root.ownerDocument;
      const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT, {
        acceptNode(n) {
          if (n.nodeType === 3) return n.data.trim().length ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_REJECT;
          return PICTURES.test(n.localName || '') ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
        },
      });
      const range = doc.createRange();
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        let box;
        if (n.nodeType === 3) {
          range.selectNodeContents(n);
          box = range.getBoundingClientRect();
        } else {
          box = n.getBoundingClientRect();
        }
        if (!box.width && !box.height) continue;
        if ((box.left >= start && box.left <= end) || box.right > start) {
          if (n.nodeType === 3) return this.findTextStartRange(n, start, end);
          const picture = doc.createRange();
          picture.selectNode(n);
          return picture;
        }
      }
      return origFindStart.call(this, root, start, end);
    };
  }

  const PICTURES = /^(img|svg|video)$/i;

  // ---- rendition ----

  let generation = 0;

  // Every rendition made for the open book, so none outlives it.
  const liveRenditions = new Set();

  function destroyRendition(rendition) {
    liveRenditions.delete(rendition);
    try {
      rendition.destroy();
    } catch (e) {}
  }
  render.destroyRendition = destroyRendition;

  render.createRendition = function (book, host, measuring) {
    const o = S.options;
    const scroll = o.turnMode === 'scroll';
    const size = stageSize();
    const rendition = book.renderTo(host, {
      width: '100%',
      height: '100%',
      flow: scroll ? 'scrolled' : 'paginated',
      manager: scroll ? 'continuous' : 'default',
      spread: size.width >= 1100 && !scroll ? 'auto' : 'none',
      minSpreadWidth: 1100,
      gap: scroll ? undefined : Math.round(o.pagePadding * 2),
      allowScriptedContent: false,
      allowPopups: false,
      resizeOnOrientationChange: false,
    });
    liveRenditions.add(rendition);
    rendition.on('attached', () => {
      if (rendition.manager && rendition.manager.mapping) patchMapping(rendition.manager.mapping);
    });
    if (!measuring) {
      rendition.hooks.content.register((contents) => {
        VK.touch && VK.touch.attach(contents);
        VK.selection && VK.selection.attach(contents);
      });
    }
    return rendition;
  };

  // The title of the contents entry that starts in this chapter, else of the last one before it.
  function chapterTitleFor(index) {
    let before = null;
    for (const e of S.tocOrder || []) {
      if (e.index === index) return e.label;
      if (e.index >= 0 && e.index < index) before = e.label;
    }
    return before;
  }

  function locationMessage(loc, type) {
    const start = loc.start;
    const index = start.index;
    const chapterPage = start.displayed ? start.displayed.page : 0;
    const chapterTotal = start.displayed ? start.displayed.total : 0;
    let percentage;
    if (loc.atEnd) percentage = 1;
    else if (S.locationsReady) {
      const locations = S.book.locations;
      percentage = P.locationsPercentage(locations._locations, start.cfi, (a, b) => locations.epubcfi.compare(a, b));
    }
    else percentage = P.estimatePercentage(S.sectionSizes || [], index, chapterPage, chapterTotal);
    if (!Number.isFinite(percentage)) percentage = 0;
    const g = P.globalPosition(P.currentPages(), index, chapterPage);
    const msg = {
      type,
      cfi: start.cfi,
      percentage: Math.min(1, Math.max(0, percentage)),
      chapterTitle: chapterTitleFor(index),
      chapterCurrentPage: chapterPage,
      chapterTotalPages: chapterTotal,
      globalPage: g.globalPage,
      globalTotal: g.globalTotal,
      currentPage: g.globalPage > 0 ? g.globalPage : chapterPage,
    };
    if (type === 'pageChange') {
      delete msg.cfi;
      delete msg.percentage;
      delete msg.chapterTitle;
      delete msg.currentPage;
    }
    return msg;
  }

  function onRelocated(loc) {
    if (!loc || !loc.start) return;
    S.location = loc;
    const msg = locationMessage(loc, 'location');
    const text = JSON.stringify(msg);
    if (text === S.lastLocationText) return;
    S.lastLocationText = text;
    VK.post(msg);
    VK.highlights && VK.highlights.redrawAll();
  }

  render.relocated = onRelocated;

  render.repostLocation = function () {
    if (!S.location || !S.book) return;
    const msg = locationMessage(S.location, 'location');
    S.lastLocationText = JSON.stringify(msg);
    VK.post(msg);
  };

  render.postPageChange = function () {
    if (S.location && S.book) VK.post(locationMessage(S.location, 'pageChange'));
  };

  render.currentCfi = function () {
    return S.location && S.location.start ? S.location.start.cfi : null;
  };

  // Builds a fresh rendition for the current options, shows `target` in it and only then swaps it
  // in for the old one, so an option change never shows an empty page.
  async function showRendition(target) {
    const my = ++generation;
    const stage = document.getElementById('stage');
    const host = document.createElement('div');
    host.className = 'vk-viewer vk-pending';
    stage.appendChild(host);
    S.layoutKey = P.layoutKey(S.options, stageSize().width, stageSize().height);
    const rendition = render.createRendition(S.book, host, false);
    rendition.on('relocated', (loc) => {
      if (my === generation && S.rendition === rendition) onRelocated(loc);
    });
    rendition.on('rendered', (section, view) => {
      if (my === generation) VK.highlights && VK.highlights.drawView(view);
    });
    rendition.on('resized', () => {
      if (my !== generation) return;
      S.layoutKey = P.layoutKey(S.options, stageSize().width, stageSize().height);
      scheduleMeasure();
    });
    let shown = false;
    try {
      await rendition.display(target || undefined);
      shown = true;
    } catch (e) {
      VK.log('cannot open position ' + target + ': ' + (e && e.message), 'ReaderKernel');
    }
    if (!shown) await rendition.display();
    if (my !== generation) {
      destroyRendition(rendition);
      host.remove();
      return;
    }
    const old = S.rendition;
    const oldHost = S.renditionHost;
    S.rendition = rendition;
    S.renditionHost = host;
    host.classList.remove('vk-pending');
    if (old) destroyRendition(old);
    if (oldHost && oldHost !== host) oldHost.remove();
    // The current position is reported by the new rendition's own "relocated" event; make sure it
    // is reported even when the library skipped it.
    if (rendition.location && rendition.location !== S.location) onRelocated(rendition.location);
  }

  let measureTimer = null;
  function scheduleMeasure() {
    clearTimeout(measureTimer);
    P.stopMeasuring();
    measureTimer = setTimeout(() => {
      P.measure();
    }, 600);
  }

  function flattenToc(items, navBase, out, depth) {
    const list = [];
    if (depth > util.LIMITS.navDepth) return list;
    for (const item of items || []) {
      const href = resolveHref(item.href || '', navBase);
      const node = { id: item.id || '', href, label: util.collapseSpaces(item.label || ''), subitems: [] };
      const section = href ? S.book.spine.get(href.split('#')[0]) : null;
      out.push({ index: section ? section.index : -1, label: node.label });
      node.subitems = flattenToc(item.subitems, navBase, out, depth + 1);
      list.push(node);
    }
    return list;
  }

  // A link in a document at `basePath` (relative to the package folder) made relative to the
  // package folder, which is how the spine names chapters.
  function resolveHref(href, basePath) {
    if (!href) return '';
    try {
      const u = new URL(href, 'http://book.invalid/' + (basePath || ''));
      if (u.host !== 'book.invalid') return href;
      return decodeURIComponent(u.pathname.slice(1)) + u.hash;
    } catch (e) {
      return href;
    }
  }
  render.resolveHref = resolveHref;

  function sectionSizes(book) {
    const zip = book.archive && book.archive.zip;
    return book.spine.spineItems.map((item) => {
      const path = decodeURIComponent((item.url || '').replace(/^\//, ''));
      const f = zip && zip.file(path);
      return f && f._data && f._data.uncompressedSize ? f._data.uncompressedSize : 1;
    });
  }

  // ---- calls from the host ----

  function resetBook() {
    generation++;
    P.stopMeasuring();
    VK.selection && VK.selection.reset();
    // Also the ones still being prepared for a restyle, before their book goes.
    for (const r of Array.from(liveRenditions)) destroyRendition(r);
    if (S.book) {
      if (S.book.__vkUrls) S.book.__vkUrls.forEach((made) => made.then((url) => url && URL.revokeObjectURL(url)));
      try {
        S.book.destroy();
      } catch (e) {}
    }
    document.querySelectorAll('.vk-viewer').forEach((el) => el.remove());
    Object.assign(S, { anchorCfi: null, lastLocationText: null, locationsReady: false, book: null, rendition: null, renditionHost: null, location: null, opened: false, pageTable: null, tocOrder: [] });
    VK.highlights && VK.highlights.reset();
  }

  // Slices are decoded right after their call has returned, while the host reads and sends the
  // next one, so the decoding overlaps the transfer instead of adding to it. A slice whose length
  // would overrun the declared book is refused at once; one that turns out not to be Base64 fails
  // the next call (finishBookBytes at the latest, which decodes whatever still waits).
  const slices = { queue: [], end: 0, error: null, timer: 0 };

  function resetSlices() {
    clearTimeout(slices.timer);
    Object.assign(slices, { queue: [], end: 0, error: null, timer: 0 });
    S.decodeMs = 0;
  }

  function decodeWaitingSlices() {
    clearTimeout(slices.timer);
    slices.timer = 0;
    while (slices.queue.length) {
      const { text, at, size } = slices.queue.shift();
      if (slices.error || !S.bytes) continue;
      const t0 = performance.now();
      try {
        if (util.decodeBase64Into(text, S.bytes, at) !== size) throw new Error('bad base64 slice');
        S.received = at + size;
      } catch (e) {
        slices.error = e;
      }
      S.decodeMs += performance.now() - t0;
    }
  }

  // The byte count of plain Base64 (whole groups of four, nothing else); -1 when it is not that.
  function plainBase64Size(text) {
    const n = text.length;
    if (n % 4 !== 0) return -1;
    let pad = 0;
    if (n > 0 && text.charCodeAt(n - 1) === 61) pad++;
    if (n > 1 && text.charCodeAt(n - 2) === 61) pad++;
    return (n / 4) * 3 - pad;
  }

  root.beginBookBytes = function (length) {
    resetBook();
    resetSlices();
    const n = Math.max(0, Math.floor(Number(length) || 0));
    S.bytes = new Uint8Array(n);
    S.received = 0;
    S.openStarted = performance.now();
  };

  root.appendBookBytes = function (base64) {
    if (!S.bytes) throw new Error('appendBookBytes before beginBookBytes');
    if (slices.error) throw slices.error;
    const text = String(base64);
    const size = plainBase64Size(text);
    if (size < 0) {
      // Not in whole groups (whitespace, say): decoded now, after anything still waiting.
      decodeWaitingSlices();
      if (slices.error) throw slices.error;
      const t0 = performance.now();
      slices.end += util.decodeBase64Into(text, S.bytes, slices.end);
      S.received = slices.end;
      S.decodeMs += performance.now() - t0;
      return;
    }
    if (slices.end + size > S.bytes.length) throw new Error('slice exceeds declared book length');
    slices.queue.push({ text, at: slices.end, size });
    slices.end += size;
    if (!slices.timer) slices.timer = setTimeout(decodeWaitingSlices, 0);
  };

  root.finishBookBytes = function (options, start, locationsCache, pageTableCache) {
    decodeWaitingSlices();
    if (slices.error) {
      const error = slices.error;
      S.bytes = null;
      resetSlices();
      throw error;
    }
    S.phases = { received: Math.round(performance.now() - (S.openStarted || 0)), decoding: Math.round(S.decodeMs || 0) };
    S.decodeMs = 0;
    S.options = util.normalizeOptions(options);
    applyStage(S.options);
    const bytes = S.bytes;
    const received = S.received;
    S.bytes = null;
    VK.enqueue('open', () => openBook(bytes, received, start, locationsCache, pageTableCache));
  };

  // The book straight from the program's book scheme: the page reads the file itself, so nothing of
  // it is copied through a call or decoded from Base64.
  root.openBookUrl = function (url, options, start, locationsCache, pageTableCache) {
    resetBook();
    resetSlices();
    S.bytes = null;
    const started = performance.now();
    S.openStarted = started;
    S.options = util.normalizeOptions(options);
    applyStage(S.options);
    // XMLHttpRequest: this engine's fetch knows no schemes of the program's own.
    const reading = new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      request.responseType = 'arraybuffer';
      request.onload = () =>
        request.status === 200 && request.response ? resolve(request.response) : reject(new Error('book read failed: ' + request.status));
      request.onerror = () => reject(new Error('book read refused'));
      request.open('GET', String(url));
      request.send();
    });
    VK.enqueue('open', async () => {
      let bytes;
      try {
        bytes = new Uint8Array(await reading);
      } catch (e) {
        failOpen(null, e);
        return;
      }
      // A later opening went ahead of this one.
      if (S.openStarted !== started) return;
      S.phases = { received: Math.round(performance.now() - started), decoding: 0 };
      await openBook(bytes, bytes.length, start, locationsCache, pageTableCache);
    });
  };

  // The library's count of a chapter's locations walks the whole chapter in one go: a long chapter
  // held every page turn up until it was through. The same count (a position every `chars`
  // characters of text) is made here a few milliseconds at a time, with turns served in between.
  const LOCATIONS_SLICE_MS = 8;

  function parseLocationsInSlices(contents, cfiBase, chars) {
    const doc = contents.ownerDocument;
    const body = doc.querySelector('body');
    const out = [];
    if (!body) return Promise.resolve(out);
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT, null, false);
    const blank = () => ({ startContainer: undefined, startOffset: undefined, endContainer: undefined, endOffset: undefined });
    let counter = 0;
    let range = null;
    let prev = null;
    const take = (node) => {
      const len = node.length;
      let pos = 0;
      if (node.textContent.trim().length === 0) return;
      if (counter === 0) {
        range = blank();
        range.startContainer = node;
        range.startOffset = 0;
      }
      if (chars - counter > len) {
        counter += len;
        pos = len;
      }
      while (pos < len) {
        const dist = chars - counter;
        if (counter === 0) {
          pos += 1;
          range = blank();
          range.startContainer = node;
          range.startOffset = pos;
        }
        if (pos + dist >= len) {
          counter += len - pos;
          pos = len;
        } else {
          pos += dist;
          range.endContainer = node;
          range.endOffset = pos;
          out.push(new root.ePub.CFI(range, cfiBase).toString());
          counter = 0;
        }
      }
      prev = node;
    };
    S.locationsCounting = true;
    return new Promise((resolve, reject) => {
      const step = () => {
        try {
          const until = performance.now() + LOCATIONS_SLICE_MS;
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            take(node);
            if (performance.now() > until) {
              setTimeout(step, 0);
              return;
            }
          }
          if (range && range.startContainer && prev) {
            range.endContainer = prev;
            range.endOffset = prev.length;
            out.push(new root.ePub.CFI(range, cfiBase).toString());
          }
          S.locationsCounting = false;
          resolve(out);
        } catch (e) {
          S.locationsCounting = false;
          reject(e);
        }
      };
      step();
    });
  }

  // The library counts a book's locations chapter by chapter and drops the outcome of each step;
  // a book closed (or another opened) meanwhile makes the next step fail where nobody listens.
  // What is left of a closed book's count is dropped instead.
  function quietLocations(book) {
    const proto = book.locations && Object.getPrototypeOf(book.locations);
    if (!proto || proto.__vkQuiet) return;
    proto.__vkQuiet = true;
    proto.process = function (section) {
      return section.load(this.request).then((contents) =>
        parseLocationsInSlices(contents, section.cfiBase, this.break).then((locations) => {
          if (this._locations) this._locations = this._locations.concat(locations);
          section.unload();
          return locations;
        })
      );
    };
    const origProcess = proto.process;
    proto.process = function (section) {
      const gone = () => !this._locations || !section || !section.hooks;
      if (gone()) return Promise.resolve([]);
      return origProcess.call(this, section).catch((e) => {
        if (gone()) return [];
        throw e;
      });
    };
  }

  // The host shows its error view for a book that cannot be shown; the log gets the details.
  function failOpen(book, e) {
    if (book && S.book !== book) return;
    const message = String((e && e.message) || e);
    VK.reportError('open: ' + message, null, null);
    const reason = (e && e.vkReason) || (e && e.vkTooLarge ? 'tooLarge' : 'unreadable');
    VK.post({ type: 'openFailed', reason, what: (e && e.vkWhat) || null, message });
    resetBook();
  }

  async function openBook(bytes, received, start, locationsCache, pageTableCache) {
    if (!bytes || received === 0) {
      failOpen(null, new Error('empty book'));
      return;
    }
    const data = received === bytes.length ? bytes.buffer : bytes.slice(0, received).buffer;
    const entries = util.zipEntryCount(new Uint8Array(data));
    if (entries > util.LIMITS.entries) {
      failOpen(null, util.tooMany('entries', entries, util.LIMITS.entries));
      return;
    }
    let book;
    try {
      book = root.ePub(data, { replacements: 'blobUrl' });
    } catch (e) {
      failOpen(null, e);
      return;
    }
    S.book = book;
    quietLocations(book);
    capArchive(book);
    P.capLocations(book);
    const navFailed = new Promise((resolve) => (book.__vkNavFailed = resolve));
    try {
      // A file the library cannot read never opens; it only says so in an event.
      await new Promise((resolve, reject) => {
        book.on('openFailed', (e) => reject(book.__vkFatal || new Error('cannot open book: ' + ((e && e.message) || e))));
        book.opened.then(resolve, reject);
      });
      if (S.book !== book) return;
      await showBook(book, received, start, locationsCache, pageTableCache, navFailed);
    } catch (e) {
      failOpen(book, e);
    }
  }

  // A style sheet whose archive entry says it is beyond its limit refuses the book at once; one
  // that only turns out so while inflating is left out of its chapters.
  function checkStyleSheets(book) {
    const zip = book.archive && book.archive.zip;
    const items = (book.packaging && book.packaging.manifest) || {};
    for (const id of Object.keys(items)) {
      const item = items[id];
      if (!item || !/css/i.test(item.type || '')) continue;
      const f = zip && zip.file(decodeURIComponent(book.resolve(item.href).replace(/^\//, '')));
      const size = f && f._data && f._data.uncompressedSize;
      if (size > util.LIMITS.stylesheet) throw util.tooMany('stylesheet', size, util.LIMITS.stylesheet);
    }
  }

  async function showBook(book, received, start, locationsCache, pageTableCache, navFailed) {
    S.phases.opened = Math.round(performance.now() - (S.openStarted || 0));
    checkStyleSheets(book);
    const spineHrefs = book.spine.spineItems.map((i) => i.href);
    S.bookKey = P.bookKey(received, spineHrefs);
    S.sectionSizes = sectionSizes(book);
    const cfis = P.parseLocations(locationsCache, S.bookKey);
    S.locationsReady = false;
    if (cfis) {
      book.locations.load(cfis);
      S.locationsReady = true;
    }
    S.pageTable = P.parsePageTable(pageTableCache, S.bookKey);
    // A navigation document that cannot be read leaves the contents empty; one beyond a limit
    // keeps the book closed.
    const nav = await Promise.race([book.loaded.navigation, navFailed.then((e) => (e && (e.vkTooLarge || e.vkReason) ? Promise.reject(e) : null))]);
    if (S.book !== book) return;
    try {
      if (!nav) throw new Error('no navigation');
      const navBase = book.packaging.navPath || book.packaging.ncxPath || '';
      S.tocOrder = [];
      const toc = flattenToc(nav.toc, navBase, S.tocOrder, 0);
      VK.post({ type: 'toc', toc });
    } catch (e) {
      VK.post({ type: 'toc', toc: [] });
    }
    const target = typeof start === 'string' && start ? start : null;
    await showRendition(target);
    if (S.book !== book) return;
    S.opened = true;
    S.phases.shown = Math.round(performance.now() - (S.openStarted || 0));
    VK.log('first page: ' + JSON.stringify(S.phases), 'ReaderKernel');
    // Background work once the first page shows.
    setTimeout(() => {
      if (S.book !== book) return;
      P.generateLocations().catch((e) => VK.log('locations failed: ' + (e && e.message), 'ReaderPages'));
      scheduleMeasure();
    }, 50);
  }

  root.applyReaderOptions = function (options) {
    const next = util.normalizeOptions(options);
    const prev = S.options;
    S.options = next;
    applyStage(next);
    if (!S.book) return;
    const same = JSON.stringify(prev) === JSON.stringify(next);
    if (same) return;
    VK.enqueue('applyReaderOptions', async () => {
      if (!S.book) return;
      VK.selection && VK.selection.clear(true);
      // Successive restyles all re-anchor on the text the reader last turned to, so going back to
      // the earlier options gives back the earlier page.
      const cfi = S.anchorCfi || render.currentCfi();
      S.anchorCfi = cfi;
      // Report the position after every restyle, even when the page did not move.
      S.lastLocationText = null;
      await showRendition(cfi);
      scheduleMeasure();
    });
  };

  function displayTarget(target) {
    if (typeof target !== 'string' || !target.trim() || !S.rendition) return Promise.resolve();
    const t = target.trim();
    S.anchorCfi = null;
    VK.selection && VK.selection.clear(true);
    if (t.startsWith('epubcfi(')) return S.rendition.display(t);
    const path = t.split('#')[0];
    if (!S.book.spine.get(path)) {
      VK.log('unknown link target ' + t, 'ReaderKernel');
      return Promise.resolve();
    }
    return S.rendition.display(t);
  }
  render.displayTarget = displayTarget;

  root.goToLocation = function (target) {
    VK.enqueue('goToLocation', () => displayTarget(target));
  };

  // A search hit: its page, with the hit marked on it until the next search or clearSearchHit.
  root.showSearchHit = function (cfi) {
    VK.highlights && VK.highlights.setSearchMark(cfi);
    VK.enqueue('showSearchHit', () => displayTarget(cfi));
  };

  root.clearSearchHit = function () {
    VK.highlights && VK.highlights.setSearchMark(null);
  };

  root.jumpToTarget = function (target) {
    VK.enqueue('jumpToTarget', () => displayTarget(target));
  };

  // ---- search ----
  let searchToken = 0;
  const MAX_RESULTS = 300;

  root.searchBook = function (query) {
    const my = ++searchToken;
    const q = String(query == null ? '' : query).trim();
    VK.highlights && VK.highlights.setSearchMark(null);
    VK.enqueue('searchBook', () => {
      if (my !== searchToken) return;
      // Runs beside the queue so page turns and jumps are not held up by a long search.
      runSearch(q, my).catch((e) => {
        VK.reportError('search: ' + (e && e.message), null, null);
        if (my === searchToken) VK.post({ type: 'searchResults', results: [] });
      });
    });
  };

  // Every match of `q` in a chapter, also across inline tags, with a short excerpt around it.
  function findInSection(section, q) {
    const doc = section.document;
    if (!doc || !doc.documentElement || doc.documentElement.hasAttribute('data-vk-placeholder')) return [];
    const body = doc.body || doc.getElementsByTagName('body')[0] || doc.documentElement;
    const nodes = [];
    const starts = [];
    let text = '';
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT, null, false);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const parent = n.parentNode && n.parentNode.localName;
      if (parent === 'script' || parent === 'style') continue;
      nodes.push(n);
      starts.push(text.length);
      text += n.nodeValue;
    }
    const hay = text.toLowerCase();
    const needle = q.toLowerCase();
    const at = (offset, isEnd) => {
      let lo = 0;
      let hi = nodes.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid] < offset || (!isEnd && starts[mid] === offset)) lo = mid;
        else hi = mid - 1;
      }
      return [nodes[lo], offset - starts[lo]];
    };
    const out = [];
    for (let pos = hay.indexOf(needle); pos !== -1 && needle; pos = hay.indexOf(needle, pos + needle.length)) {
      const range = doc.createRange();
      const [sn, so] = at(pos, false);
      const [en, eo] = at(pos + needle.length, true);
      range.setStart(sn, so);
      range.setEnd(en, eo);
      const before = text.slice(Math.max(0, pos - 40), pos).replace(/\s+/g, ' ');
      const after = text.slice(pos + needle.length, pos + needle.length + 80).replace(/\s+/g, ' ');
      out.push({ cfi: section.cfiFromRange(range), excerpt: (pos > 40 ? '…' : '') + before + text.slice(pos, pos + needle.length) + after + (pos + needle.length + 80 < text.length ? '…' : '') });
      if (out.length >= MAX_RESULTS) break;
    }
    return out;
  }

  async function runSearch(q, my) {
    const book = S.book;
    if (!q || !book) {
      VK.post({ type: 'searchResults', results: [] });
      return;
    }
    const results = [];
    for (const section of book.spine.spineItems) {
      if (my !== searchToken || S.book !== book) return;
      const hadDocument = !!section.document;
      await section.load(book.load.bind(book));
      const found = findInSection(section, q);
      for (const f of found) {
        results.push({ cfi: f.cfi, excerpt: util.collapseSpaces(f.excerpt), href: section.href });
        if (results.length >= MAX_RESULTS) break;
      }
      if (!hadDocument) section.unload();
      if (results.length >= MAX_RESULTS) break;
      await new Promise((r) => setTimeout(r, 0));
    }
    // The list stops at the limit: the host says that more hits exist.
    if (my === searchToken && S.book === book) VK.post({ type: 'searchResults', results, capped: results.length >= MAX_RESULTS });
  }

  // Test and diagnostics hook: the state the host may want to look at.
  render.debugState = function () {
    return {
      opened: S.opened,
      cfi: render.currentCfi(),
      layoutKey: S.layoutKey,
      pages: P.currentPages(),
      views: S.rendition ? S.rendition.manager.views.length : 0,
    };
  };
})(window);
