// Text selection: reports a finished selection to the host with its range, context and geometry,
// reports its end, clears it on request and moves either end when the host drags a handle.
(function (root) {
  'use strict';

  const VK = root.VK;
  const S = VK.state;
  const util = VK.util;

  const SEL = (VK.selection = {});
  const CONTEXT_CHARS = 32;

  let sessionCounter = 0;
  let revision = 0; // rises with every report, across sessions
  let current = null; // { sessionId, contents, range, cfiRange, geometry }
  let drag = null;
  let timer = null;
  let pointerDown = false;

  function docOf(contents) {
    return contents && contents.document;
  }

  function sectionContext(range, doc) {
    const body = doc.body || doc.documentElement;
    const before = doc.createRange();
    before.setStart(body, 0);
    before.setEnd(range.startContainer, range.startOffset);
    const after = doc.createRange();
    after.setStart(range.endContainer, range.endOffset);
    const marker = body.querySelector('.vk-chapter-note');
    if (marker) after.setEndBefore(marker);
    else after.setEnd(body, body.childNodes.length);
    const squeeze = (s) => String(s).replace(/\s+/g, ' ');
    const prefix = squeeze(before.toString());
    const suffix = squeeze(after.toString());
    return { prefix: prefix.slice(-CONTEXT_CHARS).replace(/^\s+/, ''), suffix: suffix.slice(0, CONTEXT_CHARS).replace(/\s+$/, '') };
  }

  function report(contents, range, force) {
    const doc = docOf(contents);
    const iframe = doc.defaultView && doc.defaultView.frameElement;
    if (!iframe) return;
    let cfiRange;
    try {
      cfiRange = contents.cfiFromRange(range);
    } catch (e) {
      return;
    }
    if (!force && current && current.cfiRange === cfiRange && current.contents === contents) return;
    const lines = VK.highlights.lineRects(range);
    if (!lines.length) return;
    if (!current) current = { sessionId: 's' + Date.now().toString(36) + '-' + ++sessionCounter };
    const geometry = VK.highlights.geometry(lines, iframe);
    Object.assign(current, { contents, range: range.cloneRange(), cfiRange, geometry });
    const ctx = sectionContext(range, doc);
    VK.post({
      type: 'selection',
      sessionId: current.sessionId,
      revision: ++revision,
      text: range.toString(),
      cfiRange,
      prefix: ctx.prefix,
      suffix: ctx.suffix,
      rect: geometry.rect,
      startPoint: geometry.startPoint,
      endPoint: geometry.endPoint,
    });
  }

  function check(contents) {
    if (drag || pointerDown) return;
    const doc = docOf(contents);
    const sel = doc && doc.getSelection();
    if (!sel || sel.rangeCount === 0 || sel.isCollapsed || !sel.toString().trim()) {
      if (current && current.contents === contents) {
        current = null;
        VK.post({ type: 'selectionCancel' });
      }
      return;
    }
    S.lastInteraction = performance.now();
    report(contents, sel.getRangeAt(0), false);
  }

  function schedule(contents, delay) {
    clearTimeout(timer);
    timer = setTimeout(() => check(contents), delay);
  }

  SEL.attach = function (contents) {
    const doc = docOf(contents);
    if (!doc || doc.__vkSelection) return;
    doc.__vkSelection = true;
    doc.addEventListener('selectionchange', () => schedule(contents, 180));
    doc.addEventListener('pointerdown', (ev) => {
      if (ev.button === 0) pointerDown = true;
    });
    const up = () => {
      if (!pointerDown) return;
      pointerDown = false;
      schedule(contents, 10);
    };
    doc.addEventListener('pointerup', up);
    doc.addEventListener('pointercancel', up);
  };

  SEL.hasSelection = function () {
    return !!current;
  };

  SEL.isSelectingInside = function (doc) {
    const sel = doc.getSelection();
    return !!(sel && !sel.isCollapsed && sel.toString().trim());
  };

  function allDocs() {
    const docs = [];
    if (S.rendition && S.rendition.manager) for (const v of S.rendition.manager.views.all()) if (v.contents) docs.push(v.contents.document);
    return docs;
  }

  // Drops the selection without telling the host (it asked for it, or it is moving the page).
  SEL.clear = function () {
    clearTimeout(timer);
    drag = null;
    current = null;
    for (const doc of allDocs()) {
      const sel = doc.getSelection();
      if (sel && sel.rangeCount) sel.removeAllRanges();
    }
  };

  SEL.reset = function () {
    clearTimeout(timer);
    current = null;
    drag = null;
    pointerDown = false;
  };

  root.clearSelection = function () {
    SEL.clear();
  };

  // ---- handle drags ----
  // The host sends the handle's anchor: the bottom of the first line for the start handle, the top
  // of the last line for the end handle. Half a line inwards is where the text is.

  function moveEnd(x, y) {
    const contents = drag.contents;
    const doc = docOf(contents);
    const iframe = doc.defaultView.frameElement;
    const off = iframe.getBoundingClientRect();
    const lx = x - off.left;
    const ly = y - off.top + (drag.which === 'start' ? -drag.lineHeight / 2 : drag.lineHeight / 2);
    const caret = doc.caretRangeFromPoint ? doc.caretRangeFromPoint(lx, ly) : null;
    if (!caret || !doc.body.contains(caret.startContainer)) return false;
    if (caret.startContainer.parentNode && caret.startContainer.parentNode.closest && caret.startContainer.parentNode.closest('.vk-chapter-note')) return false;
    const r = current.range;
    const fixed = drag.which === 'start' ? [r.endContainer, r.endOffset] : [r.startContainer, r.startOffset];
    const probe = doc.createRange();
    probe.setStart(fixed[0], fixed[1]);
    const cmp = probe.comparePoint(caret.startContainer, caret.startOffset);
    const next = doc.createRange();
    if (cmp < 0) {
      next.setStart(caret.startContainer, caret.startOffset);
      next.setEnd(fixed[0], fixed[1]);
      if (drag.which === 'end') drag.which = 'start';
    } else {
      next.setStart(fixed[0], fixed[1]);
      next.setEnd(caret.startContainer, caret.startOffset);
      if (drag.which === 'start') drag.which = 'end';
    }
    if (next.collapsed || !next.toString().trim()) return false;
    const sel = doc.getSelection();
    sel.removeAllRanges();
    sel.addRange(next);
    current.range = next.cloneRange();
    return true;
  }

  let framePending = false;
  function reportSoon() {
    if (framePending) return;
    framePending = true;
    requestAnimationFrame(() => {
      framePending = false;
      if (current) report(current.contents, current.range, false);
    });
  }

  root.startHandleDrag = function (which) {
    if (!current || !current.geometry) return;
    const w = which === 'start' ? 'start' : 'end';
    const point = w === 'start' ? current.geometry.startPoint : current.geometry.endPoint;
    drag = { which: w, contents: current.contents, original: current.range.cloneRange(), lineHeight: point.lineHeight || S.options.fontSize * 1.2 };
    S.lastInteraction = performance.now();
  };

  root.updateHandleDrag = function (x, y) {
    if (!drag || !current) return;
    if (moveEnd(util.num(x, 0), util.num(y, 0))) reportSoon();
  };

  root.endHandleDrag = function (x, y) {
    if (!drag || !current) return;
    moveEnd(util.num(x, 0), util.num(y, 0));
    drag = null;
    report(current.contents, current.range, true);
  };

  root.cancelHandleDrag = function () {
    if (!drag || !current) return;
    const doc = docOf(drag.contents);
    const sel = doc.getSelection();
    sel.removeAllRanges();
    sel.addRange(drag.original);
    current.range = drag.original.cloneRange();
    drag = null;
    report(current.contents, current.range, true);
  };
})(window);
