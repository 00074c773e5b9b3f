// Highlights and chapter-thought markers: the host's list, drawing the three highlight types in
// each chapter frame, hit-testing clicks on them, and checking which ranges still resolve.
(function (root) {
  'use strict';

  const VK = root.VK;
  const S = VK.state;
  const util = VK.util;

  const H = (VK.highlights = {});

  const SWATCH = { red: '#E05344', purple: '#9C77DC', blue: '#4A90E2', green: '#4EBA75', yellow: '#ECA542' };
  const TYPES = ['marker', 'straight', 'wavy'];
  const ACCENT = '#BC513B';

  let store = new Map(); // id -> entry, in the host's order
  let drawn = new Map(); // id -> { doc, iframe, lines }
  let chapterEntries = []; // { cfi, count, index }
  let searchMark = null; // { cfiRange, spine }: the search hit jumped to, marked on its page

  function text(v) {
    return v == null ? null : String(v);
  }

  function spineIndexOf(cfi) {
    try {
      return new root.ePub.CFI(cfi).spinePos;
    } catch (e) {
      return -1;
    }
  }

  // A host entry; older entries carry only the legacy style word, which still gives a drawing.
  function entry(id, cfiRange, style, type, color, textValue, note, origin) {
    let t = TYPES.includes(type) ? type : null;
    let c = SWATCH[color] ? color : null;
    if (!t) t = style === 'underline' ? 'straight' : 'marker';
    if (!c) c = style === 'blue' || style === 'green' ? style : style === 'yellow' ? 'yellow' : 'red';
    return { id: String(id), cfiRange: String(cfiRange || ''), style: text(style), type: t, color: c, text: text(textValue) || '', note: text(note), origin: text(origin), spine: spineIndexOf(cfiRange) };
  }

  H.reset = function () {
    store = new Map();
    drawn = new Map();
    chapterEntries = [];
    searchMark = null;
  };

  H.entries = function () {
    return Array.from(store.values());
  };

  // ---- geometry ----

  // Line boxes of the text in a range. Element boxes are left out on purpose: a range over whole
  // paragraphs would otherwise report each paragraph's full box, margins and all.
  function lineRects(range) {
    const doc = range.startContainer.ownerDocument || range.startContainer;
    const rects = [];
    const rootNode = range.commonAncestorContainer;
    const walker = doc.createTreeWalker(rootNode.nodeType === 3 ? rootNode.parentNode : rootNode, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!range.intersectsNode(n) || !n.nodeValue.length) continue;
      const r = doc.createRange();
      r.selectNodeContents(n);
      if (n === range.startContainer) r.setStart(n, range.startOffset);
      if (n === range.endContainer) r.setEnd(n, range.endOffset);
      if (r.collapsed) continue;
      for (const c of r.getClientRects()) if (c.width > 0.5 && c.height > 0.5) rects.push({ left: c.left, top: c.top, right: c.right, bottom: c.bottom });
    }
    rects.sort((a, b) => a.top - b.top || a.left - b.left);
    const lines = [];
    for (const r of rects) {
      const last = lines[lines.length - 1];
      const sameLine = last && Math.abs((last.top + last.bottom) / 2 - (r.top + r.bottom) / 2) < Math.min(last.bottom - last.top, r.bottom - r.top) / 2;
      if (sameLine && r.left <= last.right + 4 && r.right >= last.left - 4) {
        last.left = Math.min(last.left, r.left);
        last.right = Math.max(last.right, r.right);
        last.top = Math.min(last.top, r.top);
        last.bottom = Math.max(last.bottom, r.bottom);
      } else lines.push(Object.assign({}, r));
    }
    return lines;
  }
  H.lineRects = lineRects;

  function frameOffset(iframe) {
    const r = iframe.getBoundingClientRect();
    return { x: r.left, y: r.top };
  }

  // Rectangle and handle points of some lines, in the coordinates of the kernel page (the web view).
  H.geometry = function (lines, iframe) {
    const off = frameOffset(iframe);
    const first = lines[0];
    const last = lines[lines.length - 1];
    let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
    for (const l of lines) {
      left = Math.min(left, l.left);
      top = Math.min(top, l.top);
      right = Math.max(right, l.right);
      bottom = Math.max(bottom, l.bottom);
    }
    const vw = root.innerWidth, vh = root.innerHeight;
    const visible = (x, y) => x >= -1 && x <= vw + 1 && y >= -1 && y <= vh + 1;
    const sx = first.left + off.x, sy = first.bottom + off.y;
    const ex = last.right + off.x, ey = last.bottom + off.y;
    return {
      rect: { left: left + off.x, top: top + off.y, width: right - left, height: bottom - top },
      startPoint: { x: sx, y: sy, lineHeight: first.bottom - first.top, visible: visible(sx, sy) },
      endPoint: { x: ex, y: ey, lineHeight: last.bottom - last.top, visible: visible(ex, ey) },
    };
  };

  // ---- drawing ----

  function wavySvg(color) {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="8" height="5" viewBox="0 0 8 5"><path d="M0 2.5 Q2 0.4 4 2.5 T8 2.5" fill="none" stroke="${color}" stroke-width="1.3" stroke-linecap="round"/></svg>`;
    return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
  }

  function markLayer(doc) {
    let layer = doc.getElementById('vk-marks');
    if (!layer) {
      layer = doc.createElement('div');
      layer.id = 'vk-marks';
      layer.setAttribute('style', 'position:absolute;left:0;top:0;width:0;height:0;z-index:-1;pointer-events:none;');
      doc.documentElement.appendChild(layer);
    }
    return layer;
  }

  function drawLines(doc, layer, h, lines) {
    const win = doc.defaultView;
    const sx = win.scrollX || 0, sy = win.scrollY || 0;
    const color = SWATCH[h.color];
    const dark = S.options.isDark;
    const thick = Math.max(1.5, Math.round((S.options.fontSize / 11) * 2) / 2);
    for (const l of lines) {
      const d = doc.createElement('div');
      const w = l.right - l.left;
      let css = `position:absolute;left:${l.left + sx}px;width:${w}px;`;
      if (h.type === 'marker') {
        css += `top:${l.top + sy - 1}px;height:${l.bottom - l.top + 2}px;background:${VK.content.rgba(color, dark ? 0.36 : 0.3)};border-radius:3px;`;
      } else if (h.type === 'straight') {
        css += `top:${l.bottom + sy + 1}px;height:${thick}px;background:${VK.content.rgba(color, dark ? 0.85 : 0.9)};border-radius:${thick}px;`;
      } else {
        css += `top:${l.bottom + sy}px;height:5px;background-image:${wavySvg(color)};background-repeat:repeat-x;background-size:8px 5px;opacity:${dark ? 0.85 : 0.95};`;
      }
      d.setAttribute('style', css);
      d.setAttribute('data-vk-id', h.id);
      layer.appendChild(d);
    }
  }

  H.drawView = function (view) {
    if (!view || !view.contents || !view.section) return;
    const doc = view.contents.document;
    if (!doc || !doc.documentElement) return;
    const layer = markLayer(doc);
    layer.textContent = '';
    for (const [id, d] of drawn) if (d.doc === doc) drawn.delete(id);
    if (searchMark && searchMark.spine === view.section.index) drawSearchMark(doc, layer);
    for (const h of store.values()) {
      if (h.spine !== view.section.index) continue;
      let range = null;
      try {
        range = new root.ePub.CFI(h.cfiRange).toRange(doc);
      } catch (e) {
        range = null;
      }
      if (!range || range.collapsed) continue;
      const lines = lineRects(range);
      if (!lines.length) continue;
      drawLines(doc, layer, h, lines);
      drawn.set(h.id, { doc, iframe: view.iframe, lines });
    }
    H.updateMarker(view);
  };

  // The hit of a search jump: a tinted box with an outline in the accent, under the text.
  function drawSearchMark(doc, layer) {
    let range = null;
    try {
      range = new root.ePub.CFI(searchMark.cfiRange).toRange(doc);
    } catch (e) {
      range = null;
    }
    if (!range || range.collapsed) return;
    const win = doc.defaultView;
    const sx = win.scrollX || 0, sy = win.scrollY || 0;
    for (const l of lineRects(range)) {
      const d = doc.createElement('div');
      d.className = 'vk-search-hit';
      d.setAttribute('style', `position:absolute;left:${l.left + sx - 2}px;top:${l.top + sy - 2}px;width:${l.right - l.left + 4}px;height:${l.bottom - l.top + 4}px;background:${VK.content.rgba(ACCENT, S.options.isDark ? 0.34 : 0.22)};box-shadow:0 0 0 1.5px ${VK.content.rgba(ACCENT, 0.8)};border-radius:3px;`);
      layer.appendChild(d);
    }
  }

  H.setSearchMark = function (cfi) {
    searchMark = cfi ? { cfiRange: String(cfi), spine: spineIndexOf(cfi) } : null;
    H.redrawAll();
  };

  H.redrawAll = function () {
    if (!S.rendition || !S.rendition.manager) return;
    for (const view of S.rendition.manager.views.all()) H.drawView(view);
  };

  // The highlight under a point of a chapter frame's document, if any.
  H.hitTest = function (doc, x, y) {
    let best = null;
    for (const [id, d] of drawn) {
      if (d.doc !== doc) continue;
      for (const l of d.lines) {
        if (x >= l.left - 2 && x <= l.right + 2 && y >= l.top - 3 && y <= l.bottom + 6) {
          best = id;
        }
      }
    }
    return best ? { entry: store.get(best), drawn: drawn.get(best) } : null;
  };

  // ---- chapter-thought markers ----

  function countFor(index) {
    return chapterEntries.filter((e) => e.index === index).reduce((a, e) => a + e.count, 0);
  }

  H.markerLabel = function (index) {
    const n = countFor(index);
    return n > 0 ? `本章想法 · ${n}` : '写本章想法';
  };

  H.updateMarker = function (view) {
    const doc = view.contents && view.contents.document;
    const el = doc && doc.querySelector('.vk-chapter-note span');
    if (!el) return;
    const label = H.markerLabel(view.section.index);
    if (el.textContent !== label) el.textContent = label;
    el.classList.toggle('vk-has-notes', countFor(view.section.index) > 0);
  };

  // The position a chapter's thoughts hang on: the range of the host's chapter highlight when there
  // is one, else the start of the chapter's first text (the same text every time it is asked).
  H.chapterCfi = function (section, doc) {
    const known = chapterEntries.find((e) => e.index === section.index);
    if (known) return known.cfi;
    const body = doc.body || doc.documentElement;
    const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT, {
      acceptNode: (n) => (n.nodeValue.trim() && !(n.parentNode.closest && n.parentNode.closest('.vk-chapter-note')) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP),
    });
    const first = walker.nextNode();
    const range = doc.createRange();
    if (first) {
      range.setStart(first, 0);
      range.setEnd(first, 0);
    } else {
      range.setStart(body, 0);
      range.setEnd(body, 0);
    }
    return new root.ePub.CFI(range, section.cfiBase).toString();
  };

  // ---- calls from the host ----

  root.loadHighlights = function (list) {
    store = new Map();
    for (const h of Array.isArray(list) ? list : []) {
      if (!h || typeof h !== 'object' || !h.id) continue;
      store.set(String(h.id), entry(h.id, h.cfiRange, h.style, h.type, h.color, h.text, h.note, h.origin));
    }
    H.redrawAll();
    const all = H.entries();
    VK.enqueue('loadHighlights', () => {
      H.redrawAll();
      scheduleAnchorCheck(all);
    });
  };

  root.addHighlight = function (id, cfiRange, style, type, color, textValue, note, origin) {
    if (!id) return;
    const h = entry(id, cfiRange, style, type, color, textValue, note, origin);
    store.delete(h.id);
    store.set(h.id, h);
    H.redrawAll();
    VK.enqueue('addHighlight', () => {
      H.redrawAll();
      scheduleAnchorCheck([h]);
    });
  };

  root.removeHighlight = function (cfiRange, id) {
    if (id && store.has(String(id))) store.delete(String(id));
    else if (cfiRange) for (const [k, h] of store) if (h.cfiRange === cfiRange) store.delete(k);
    H.redrawAll();
  };

  root.updateChapterEntries = function (list) {
    chapterEntries = (Array.isArray(list) ? list : [])
      .filter((e) => e && typeof e.cfi === 'string' && e.cfi)
      .map((e) => ({ cfi: e.cfi, count: Math.max(0, Math.floor(Number(e.count) || 0)), index: spineIndexOf(e.cfi) }));
    if (S.rendition && S.rendition.manager) for (const view of S.rendition.manager.views.all()) H.updateMarker(view);
  };

  // ---- anchor checks ----

  let pendingChecks = [];
  let checkTimer = null;

  function scheduleAnchorCheck(list) {
    pendingChecks = pendingChecks.concat(list);
    clearTimeout(checkTimer);
    checkTimer = setTimeout(() => {
      const batch = pendingChecks;
      pendingChecks = [];
      H.checkAnchors(batch).catch((e) => VK.log('anchor check failed: ' + (e && e.message), 'ReaderHighlights'));
    }, 30);
  }

  // Re-locates each highlight in its chapter's source document and says whether its range still
  // resolves to the text it was made on.
  H.checkAnchors = async function (list) {
    const book = S.book;
    if (!book || !list.length) return;
    const bySpine = new Map();
    for (const h of list) {
      if (!bySpine.has(h.spine)) bySpine.set(h.spine, []);
      bySpine.get(h.spine).push(h);
    }
    const results = [];
    for (const [spine, group] of bySpine) {
      const section = spine >= 0 ? book.spine.get(spine) : null;
      if (!section) {
        for (const h of group) results.push({ id: h.id, ok: false, reason: spine < 0 ? 'invalidCfi' : 'chapterMissing' });
        continue;
      }
      const had = !!section.document;
      let doc = null;
      try {
        await section.load(book.load.bind(book));
        doc = section.document;
      } catch (e) {
        doc = null;
      }
      for (const h of group) {
        if (!doc) {
          results.push({ id: h.id, ok: false, reason: 'chapterUnreadable' });
          continue;
        }
        let range = null;
        try {
          range = new root.ePub.CFI(h.cfiRange).toRange(doc);
        } catch (e) {
          range = null;
        }
        if (!range) results.push({ id: h.id, ok: false, reason: 'unresolved' });
        else if (h.text && util.collapseSpaces(range.toString()) !== util.collapseSpaces(h.text)) results.push({ id: h.id, ok: false, reason: 'textMismatch' });
        else results.push({ id: h.id, ok: true, reason: 'ok' });
      }
      if (!had) section.unload();
    }
    if (S.book === book) VK.post({ type: 'anchorCheck', results });
  };
})(window);
