// Turning pages: the host's prevPage/nextPage, in both turn modes.
(function (root) {
  'use strict';

  const VK = root.VK;
  const S = VK.state;

  const T = (VK.turn = {});

  T.turn = function (dir) {
    const r = S.rendition;
    if (!r || !S.opened) return;
    S.lastInteraction = performance.now();
    S.anchorCfi = null;
    if (S.options.turnMode === 'scroll') {
      // Keep a line of the previous screen in view so the eye finds its place.
      const c = r.manager && r.manager.container;
      if (!c) return;
      const step = Math.max(40, c.clientHeight - Math.round(S.options.fontSize * S.options.lineHeight));
      c.scrollTop = c.scrollTop + dir * step;
      return;
    }
    const p = dir > 0 ? r.next() : r.prev();
    if (!p || !p.then) return;
    // Report the new page as soon as it is in place; the library's own report waits for the next
    // animation frame. The later duplicate is dropped.
    p.then(() => {
      if (S.rendition !== r) return;
      const loc = r.currentLocation();
      if (loc && loc.start && !loc.then) VK.render.relocated(loc);
    }).catch((e) => VK.log('page turn failed: ' + (e && e.message), 'ReaderTurn'));
  };

  root.nextPage = function () {
    T.turn(1);
  };

  root.prevPage = function () {
    T.turn(-1);
  };
})(window);
