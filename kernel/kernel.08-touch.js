// Pointer input on the page: taps by zone, links (external, note previews, cross-references),
// pictures, drawn highlights and chapter-thought markers.
(function (root) {
  'use strict';

  const VK = root.VK;
  const S = VK.state;
  const util = VK.util;
  const C = VK.content;

  const TOUCH = (VK.touch = {});
  const TAP_SLOP = 6;

  let down = null;

  function onPointerDown(ev) {
    down = { x: ev.screenX, y: ev.screenY, hadSelection: VK.selection.hasSelection() };
  }

  function isTap(ev) {
    if (!down || ev.button !== 0 || ev.detail > 1) return false;
    return Math.abs(ev.screenX - down.x) <= TAP_SLOP && Math.abs(ev.screenY - down.y) <= TAP_SLOP && !down.hadSelection;
  }

  function postTap(pageX) {
    S.lastInteraction = performance.now();
    VK.post({ type: 'tap', action: util.tapAction(pageX, root.innerWidth) });
  }

  function hrefOf(a) {
    return a.getAttribute('href') || a.getAttributeNS('http://www.w3.org/1999/xlink', 'href') || '';
  }

  function findById(doc, id) {
    if (!id) return null;
    let el = doc.getElementById ? doc.getElementById(id) : null;
    if (!el) {
      const all = doc.getElementsByTagName('*');
      for (let i = 0; i < all.length && !el; i++) if (all[i].getAttribute('id') === id || all[i].getAttribute('name') === id) el = all[i];
    }
    return el;
  }

  async function openLink(a, contents, section) {
    const raw = hrefOf(a).trim();
    if (!raw) return;
    if (/^[a-z][a-z0-9+.-]*:/i.test(raw)) {
      VK.post({ type: 'externalLink', url: raw });
      return;
    }
    const target = VK.render.resolveHref(raw, section.href);
    const hash = target.indexOf('#');
    const path = hash >= 0 ? target.slice(0, hash) : target;
    const frag = hash >= 0 ? decodeURIComponent(target.slice(hash + 1)) : '';
    const book = S.book;
    const targetSection = path ? book.spine.get(path) : section;
    if (!targetSection) {
      VK.log('broken link ' + raw + ' in ' + section.href, 'ReaderLinks');
      return;
    }
    let doc = null;
    let loaded = false;
    if (targetSection === section) doc = contents.document;
    else {
      loaded = !targetSection.document;
      await targetSection.load(book.load.bind(book));
      doc = targetSection.document;
    }
    const el = findById(doc, frag);
    const fullTarget = targetSection.href + (frag ? '#' + frag : '');
    try {
      if (C.isNoteLink(a, el)) {
        if (!el) {
          VK.log('link target missing ' + raw + ' in ' + section.href, 'ReaderLinks');
          VK.post({ type: 'linkPreview', target: fullTarget, title: '', html: '', truncated: false });
          return;
        }
        const block = C.noteBlock(el);
        const preview = C.previewHtml(block);
        VK.post({ type: 'linkPreview', target: fullTarget, title: C.noteTitle(block), html: preview.html, truncated: preview.truncated });
        return;
      }
    } finally {
      if (loaded) targetSection.unload();
    }
    VK.selection.clear();
    await VK.render.displayTarget(el ? fullTarget : targetSection.href);
  }

  async function tapImage(el) {
    let url = '';
    if (el.localName === 'img') url = el.currentSrc || el.src;
    else {
      const img = el.localName === 'image' ? el : el.querySelector('image');
      if (img) url = (img.href && img.href.baseVal) || img.getAttribute('href') || img.getAttributeNS('http://www.w3.org/1999/xlink', 'href') || '';
    }
    if (!url) return false;
    try {
      const blob = await (await fetch(url)).blob();
      const dataUrl = await new Promise((resolve, reject) => {
        const reader = new FileReader();
        reader.onload = () => resolve(reader.result);
        reader.onerror = () => reject(reader.error);
        reader.readAsDataURL(blob);
      });
      VK.post({ type: 'imageTap', dataUrl });
    } catch (e) {
      VK.log('image tap failed: ' + (e && e.message), 'ReaderTouch');
    }
    return true;
  }

  function onContentClick(ev, contents) {
    const doc = contents.document;
    const target = ev.target && ev.target.nodeType === 1 ? ev.target : ev.target && ev.target.parentNode;
    const link = target && target.closest ? target.closest('a') : null;
    if (link) ev.preventDefault();
    if (!isTap(ev) || VK.selection.isSelectingInside(doc)) return;
    const section = S.book && contents.sectionIndex != null ? S.book.spine.get(contents.sectionIndex) : null;
    const iframe = doc.defaultView.frameElement;
    const pageX = iframe.getBoundingClientRect().left + ev.clientX;
    if (!section || !target) {
      postTap(pageX);
      return;
    }
    const marker = target.closest('.vk-chapter-note');
    if (marker) {
      if (target.closest('.vk-chapter-note span')) {
        S.lastInteraction = performance.now();
        const index = section.index;
        let title = null;
        for (const e of S.tocOrder || []) {
          if (e.index === index) {
            title = e.label;
            break;
          }
          if (e.index >= 0 && e.index < index) title = e.label;
        }
        VK.post({ type: 'chapterNoteTap', cfi: VK.highlights.chapterCfi(section, doc), chapterTitle: title || '' });
      } else postTap(pageX);
      return;
    }
    if (link && hrefOf(link)) {
      S.lastInteraction = performance.now();
      openLink(link, contents, section).catch((e) => VK.log('link failed: ' + (e && e.message), 'ReaderLinks'));
      return;
    }
    const hit = VK.highlights.hitTest(doc, ev.clientX, ev.clientY);
    if (hit && hit.entry) {
      S.lastInteraction = performance.now();
      const geo = VK.highlights.geometry(hit.drawn.lines, iframe);
      VK.post({
        type: 'highlightClicked',
        id: hit.entry.id,
        cfiRange: hit.entry.cfiRange,
        rect: geo.rect,
        startPoint: { x: geo.startPoint.x, y: geo.startPoint.y, lineHeight: geo.startPoint.lineHeight },
        endPoint: { x: geo.endPoint.x, y: geo.endPoint.y, lineHeight: geo.endPoint.lineHeight },
      });
      return;
    }
    const picture = target.closest('img, svg, image');
    if (picture) {
      S.lastInteraction = performance.now();
      tapImage(picture);
      return;
    }
    postTap(pageX);
  }

  TOUCH.attach = function (contents) {
    const doc = contents.document;
    if (!doc || doc.__vkTouch) return;
    doc.__vkTouch = true;
    doc.addEventListener('pointerdown', onPointerDown, true);
    doc.addEventListener('click', (ev) => onContentClick(ev, contents), true);
    // Nothing in a book may navigate its frame or submit anything.
    doc.addEventListener('submit', (ev) => ev.preventDefault(), true);
    doc.addEventListener('dragstart', (ev) => ev.preventDefault(), true);
    doc.addEventListener('auxclick', (ev) => ev.preventDefault(), true);
    doc.addEventListener('contextmenu', (ev) => ev.preventDefault(), true);
    if (doc.fonts && doc.fonts.status !== 'loaded') {
      // A web font that arrives after the first layout moves the text: redraw the marks then.
      doc.fonts.ready.then(() => VK.highlights.redrawAll());
    }
  };

  // Clicks on the page around the chapter frames (the top and bottom margins).
  document.addEventListener('pointerdown', onPointerDown, true);
  document.addEventListener('click', (ev) => {
    if (isTap(ev)) postTap(ev.clientX);
  });
  document.addEventListener('contextmenu', (ev) => ev.preventDefault());
})(window);
