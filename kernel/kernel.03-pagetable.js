// Positions and caches: the book key, the locations cache, the page table (pages per chapter for a
// given layout, measured in the background and handed to the host to keep), global page numbers
// and the percentage estimate used until the locations are known.
(function (root) {
  'use strict';

  const CACHE_VERSION = 2;
  const LOCATION_CHARS = 1024;
  const MAX_LAYOUTS = 4;

  // FNV-1a over a text; enough to tell books and layouts apart, not a security measure.
  function hashText(text) {
    let h = 0x811c9dc5;
    for (let i = 0; i < text.length; i++) {
      h ^= text.charCodeAt(i);
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return h.toString(16).padStart(8, '0');
  }

  function bookKey(byteLength, spineHrefs) {
    return hashText(byteLength + '\n' + spineHrefs.join('\n'));
  }

  // Everything that changes how many pages a chapter takes.
  function layoutKey(o, width, height) {
    return [Math.round(width), Math.round(height), o.fontSize, o.lineHeight, o.fontFamily, o.pagePadding, o.indent, o.turnMode].join('|');
  }

  function locationsText(key, cfis) {
    return JSON.stringify({ v: CACHE_VERSION, book: key, chars: LOCATION_CHARS, cfis });
  }

  // The list of location CFIs in a cache text, or null when the text is absent, broken or belongs
  // to another book or version.
  function parseLocations(text, key) {
    if (typeof text !== 'string' || !text) return null;
    try {
      const v = JSON.parse(text);
      if (!v || v.v !== CACHE_VERSION || v.book !== key || v.chars !== LOCATION_CHARS || !Array.isArray(v.cfis)) return null;
      if (!v.cfis.every((c) => typeof c === 'string' && c.startsWith('epubcfi('))) return null;
      return v.cfis;
    } catch (e) {
      return null;
    }
  }

  function emptyTable(key) {
    return { type: 'pageTable', v: CACHE_VERSION, book: key, layouts: [] };
  }

  // The host hands back the whole "pageTable" message it stored ("type" included).
  function parsePageTable(text, key) {
    if (typeof text !== 'string' || !text) return emptyTable(key);
    try {
      const t = JSON.parse(text);
      if (!t || t.type !== 'pageTable' || t.v !== CACHE_VERSION || t.book !== key || !Array.isArray(t.layouts)) return emptyTable(key);
      const layouts = t.layouts
        .filter((l) => l && typeof l.key === 'string' && Array.isArray(l.pages) && l.pages.every((n) => Number.isInteger(n) && n >= 0))
        .slice(0, MAX_LAYOUTS);
      return { type: 'pageTable', v: CACHE_VERSION, book: key, layouts };
    } catch (e) {
      return emptyTable(key);
    }
  }

  function pagesFor(table, lkey, spineLength) {
    const l = table.layouts.find((x) => x.key === lkey);
    return l && l.pages.length === spineLength ? l.pages : null;
  }

  // The newest layout goes first; the oldest falls out beyond MAX_LAYOUTS.
  function withLayout(table, lkey, pages) {
    const layouts = [{ key: lkey, pages: pages.slice() }].concat(table.layouts.filter((l) => l.key !== lkey)).slice(0, MAX_LAYOUTS);
    return { type: 'pageTable', v: CACHE_VERSION, book: table.book, layouts };
  }

  function globalPosition(pages, index, page) {
    if (!pages || index < 0 || index >= pages.length) return { globalPage: 0, globalTotal: 0 };
    let before = 0;
    for (let i = 0; i < index; i++) before += pages[i];
    let total = before;
    for (let i = index; i < pages.length; i++) total += pages[i];
    const globalPage = Math.min(total, before + Math.max(1, Math.min(page, pages[index] || page)));
    return { globalPage, globalTotal: total };
  }

  // Share of the book before this page, weighting chapters by their size in bytes.
  function estimatePercentage(sizes, index, page, total) {
    if (!sizes.length || index < 0 || index >= sizes.length) return 0;
    const sum = sizes.reduce((a, b) => a + b, 0);
    if (!(sum > 0)) return Math.min(1, Math.max(0, index / sizes.length));
    let before = 0;
    for (let i = 0; i < index; i++) before += sizes[i];
    const within = total > 0 ? (Math.max(1, page) - 1) / total : 0;
    return Math.min(1, Math.max(0, (before + sizes[index] * within) / sum));
  }

  // How far into the book a position is, from the locations. They mark the starts of equal
  // stretches of text, so a position in stretch i of n is i / n of the way: the last stretch starts
  // before the end, and only the end of the book (told apart by the caller) is all of it.
  // compare(a, b) orders two positions as the book does (< 0: a comes first).
  function locationsPercentage(locations, cfi, compare) {
    const n = locations.length;
    if (!n) return NaN;
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (compare(locations[mid], cfi) <= 0) lo = mid + 1;
      else hi = mid;
    }
    return Math.max(0, lo - 1) / n;
  }

  const api = { hashText, bookKey, layoutKey, locationsText, parseLocations, parsePageTable, emptyTable, pagesFor, withLayout, globalPosition, estimatePercentage, locationsPercentage, LOCATION_CHARS };

  if (typeof module === 'object' && module.exports) {
    module.exports = api;
    return;
  }

  const VK = root.VK;
  VK.pages = api;
  const S = VK.state;

  // ---- background measuring ----
  // A second, hidden rendition with the same options and size lays out each chapter once and
  // counts its pages. It runs one chapter at a time and steps aside while the reader turns pages.

  let measureToken = 0;

  function sleep(ms) {
    return new Promise((r) => setTimeout(r, ms));
  }

  VK.pages.stopMeasuring = function () {
    measureToken++;
    const host = document.getElementById('vk-measure');
    if (S.measureRendition) {
      VK.render.destroyRendition(S.measureRendition);
      S.measureRendition = null;
    }
    if (host) host.remove();
  };

  // The chapter the reader's rendition shows and its page count, when it is laid out in `lkey`.
  function readerChapter(lkey) {
    const start = S.location && S.location.start;
    if (!start || !start.displayed || S.layoutKey !== lkey || !S.rendition) return null;
    const total = start.displayed.total | 0;
    if (!(total > 0) || !(start.index >= 0)) return null;
    return { index: start.index, total };
  }

  VK.pages.currentPages = function () {
    if (!S.book || !S.pageTable) return null;
    return pagesFor(S.pageTable, S.layoutKey, S.book.spine.spineItems.length);
  };

  VK.pages.measure = async function () {
    VK.pages.stopMeasuring();
    const token = measureToken;
    const book = S.book;
    if (!book || !S.rendition) return;
    const lkey = S.layoutKey;
    if (pagesFor(S.pageTable, lkey, book.spine.spineItems.length)) return;
    const stage = document.getElementById('stage');
    const host = document.createElement('div');
    host.id = 'vk-measure';
    host.className = 'vk-viewer vk-measure';
    stage.appendChild(host);
    const rendition = VK.render.createRendition(book, host, true);
    S.measureRendition = rendition;
    const spine = book.spine.spineItems;
    const pages = new Array(spine.length).fill(0);
    // The chapter being read was laid out by the reader's own rendition in this very layout: its
    // count is taken from there, so a book of one long chapter has its table at once and is never
    // laid out a second time. The others go nearest first.
    const here = readerChapter(lkey);
    if (here) pages[here.index] = here.total;
    let sum = here ? here.total : 0;
    const order = spine.map((item, i) => i).filter((i) => !pages[i]);
    const from = here ? here.index : 0;
    order.sort((a, b) => Math.abs(a - from) - Math.abs(b - from) || a - b);
    const started = performance.now();
    try {
      for (const i of order) {
        while (performance.now() - (S.lastInteraction || 0) < 400) {
          await sleep(150);
          if (token !== measureToken) return;
        }
        await rendition.display(spine[i].href);
        if (token !== measureToken) return;
        const loc = rendition.currentLocation();
        const total = loc && loc.start && loc.start.displayed ? loc.start.displayed.total : 1;
        pages[i] = Math.max(1, total | 0);
        if ((sum += pages[i]) > VK.util.LIMITS.pages) {
          // Page numbers of a book this long would mean nothing; the chapter pages still show.
          VK.log('page table given up beyond ' + VK.util.LIMITS.pages + ' pages', 'ReaderPages');
          VK.pages.stopMeasuring();
          return;
        }
        await sleep(0);
        if (token !== measureToken) return;
      }
    } catch (e) {
      if (token === measureToken) VK.log('page table failed: ' + (e && e.message), 'ReaderPages');
      VK.pages.stopMeasuring();
      return;
    }
    VK.pages.stopMeasuring();
    if (S.book !== book || S.layoutKey !== lkey) return;
    S.pageTable = withLayout(S.pageTable, lkey, pages);
    VK.post(S.pageTable);
    VK.log('page table for ' + pages.length + ' chapters in ' + Math.round(performance.now() - started) + ' ms', 'ReaderPages');
    VK.render.postPageChange();
  };

  // Locations stop once there are more than the limit; a book that long keeps the percentage
  // estimated from chapter sizes.
  VK.pages.capLocations = function (book) {
    const locations = book.locations;
    const process = locations.process;
    locations.process = function (section) {
      if (this._locations && this._locations.length > VK.util.LIMITS.locations) {
        this.__vkCapped = true;
        return Promise.resolve([]);
      }
      return process.call(this, section);
    };
  };

  VK.pages.generateLocations = async function () {
    const book = S.book;
    if (!book || S.locationsReady) return;
    const started = performance.now();
    await book.locations.generate(LOCATION_CHARS);
    if (S.book !== book) return;
    if (book.locations.__vkCapped || book.locations._locations.length > VK.util.LIMITS.locations) {
      VK.log('locations given up beyond ' + VK.util.LIMITS.locations, 'ReaderPages');
      book.locations._locations = [];
      return;
    }
    const cfis = JSON.parse(book.locations.save());
    S.locationsReady = true;
    VK.post({ type: 'locationsSaved', locations: locationsText(S.bookKey, cfis) });
    VK.log('locations: ' + cfis.length + ' in ' + Math.round(performance.now() - started) + ' ms', 'ReaderPages');
    VK.render.repostLocation();
  };
})(typeof window !== 'undefined' ? window : globalThis);
