// Content styling and content-document helpers: the style sheet every chapter gets from the reader
// options, the chapter-thought marker, link classification and the preview HTML of a link target.
(function (root) {
  'use strict';

  const FONT_FILES = {
    kai: { family: 'VK LXGW WenKai', file: 'fonts/lxgw_wenkai.woff2' },
    serif: { family: 'VK Source Han Serif', file: 'fonts/source_han_serif.woff2' },
  };

  const FONT_STACKS = {
    system:
      '"Noto Sans CJK SC", "Source Han Sans SC", "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "WenQuanYi Micro Hei", sans-serif',
    kai: '"VK LXGW WenKai", "LXGW WenKai", "Noto Serif CJK SC", serif',
    serif: '"VK Source Han Serif", "Noto Serif CJK SC", "Source Han Serif SC", "Songti SC", serif',
  };

  const MONO_STACK = '"DejaVu Sans Mono", "Noto Sans Mono CJK SC", monospace';

  function hexToRgb(hex) {
    const n = parseInt(String(hex).slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }

  function rgba(hex, a) {
    const [r, g, b] = hexToRgb(hex);
    return `rgba(${r}, ${g}, ${b}, ${a})`;
  }

  function fontFaceCss(baseUrl) {
    return Object.keys(FONT_FILES)
      .map((k) => {
        const f = FONT_FILES[k];
        return `@font-face { font-family: "${f.family}"; src: url("${baseUrl}${f.file}") format("woff2"); font-display: block; }`;
      })
      .join('\n');
  }

  // Paragraph indent modes: "book" keeps the book's own indent, "none" removes it, anything else
  // gives the customary two-character indent.
  function indentRule(indent) {
    if (indent === 'book') return '';
    if (indent === 'none' || indent === '0') return 'p { text-indent: 0 !important; }';
    return 'p { text-indent: 2em !important; }';
  }

  // Code takes one size from the reader's font size, whatever the book nests inside it (highlighter
  // spans, lines as divs), and a block of code keeps the line spacing code is written for.
  function codeSize(o) {
    return Math.round(o.fontSize * 0.88);
  }

  function codeCss(o) {
    return `pre, code, kbd, samp, tt { font-family: ${MONO_STACK} !important; font-size: ${codeSize(o)}px !important; }
pre { line-height: 1.5 !important; white-space: pre-wrap !important; overflow-wrap: anywhere !important; text-indent: 0 !important; text-align: left !important; }
pre *, code *, kbd *, samp *, tt * { font-family: inherit !important; font-size: inherit !important; line-height: inherit !important; text-indent: 0 !important; }`;
  }

  // Blank space above and below the text of a page, inside the stage: the running title and the
  // page counter stand just outside it, so the first line or a picture at the top of a page never
  // runs into them, whatever padding the book gives its body.
  const PAGE_PADDING_Y = 20;

  function pagePaddingRule(o) {
    if (o.turnMode === 'scroll') return 'html body { padding: 0 0 3em !important; }';
    return `html body { padding-top: ${PAGE_PADDING_Y}px !important; padding-bottom: ${PAGE_PADDING_Y}px !important; }`;
  }

  // A picture page shows its picture on one page: no margins, line boxes or forced breaks around
  // it may push anything onto a page of its own.
  const PICTURE_PAGE_CSS = `html body * { margin-top: 0 !important; margin-bottom: 0 !important; padding-top: 0 !important; padding-bottom: 0 !important; break-before: auto !important; break-after: auto !important; page-break-before: auto !important; page-break-after: auto !important; }
img, svg { display: block !important; margin-left: auto !important; margin-right: auto !important; }`;

  // The style sheet laid over every chapter. `pageHeight` is the height of one page's text area
  // (so pictures never overflow a page); 0 in scroll mode, where only the width limits them.
  // `picture`: the chapter is a picture page (isPictureOnly).
  function contentCss(options, pageHeight, baseUrl, picture) {
    const o = options;
    const family = FONT_STACKS[o.fontFamily] || FONT_STACKS.system;
    const muted = rgba(o.color, o.isDark ? 0.55 : 0.5);
    const link = o.isDark ? '#D08A70' : '#A8473A';
    // A picture inside a line of text also needs room for that line's box below its baseline; on a
    // picture page it stands alone and may take the whole height.
    const imgRoom = picture ? pageHeight : pageHeight - Math.ceil(o.fontSize * o.lineHeight);
    const imgMax = pageHeight > 0 ? `max-height: ${Math.max(80, Math.floor(imgRoom))}px !important;` : '';
    const textTags = 'body, p, div, li, ul, ol, dl, dd, dt, blockquote, td, th, caption, figcaption, section, article, aside, header, footer, h1, h2, h3, h4, h5, h6, span, a, em, i, b, strong, small, cite, q, sub, sup, label, font';
    return `${fontFaceCss(baseUrl)}
html { color: ${o.color} !important; background: transparent !important; -webkit-text-size-adjust: none; text-size-adjust: none; }
body { color: ${o.color} !important; background: transparent !important; font-size: ${o.fontSize}px !important; line-height: ${o.lineHeight} !important; margin: 0 !important; text-align: justify; text-rendering: optimizeLegibility; -webkit-font-smoothing: antialiased; overflow-wrap: break-word; line-break: strict; widows: 2; orphans: 2; font-kerning: normal; }
${textTags} { font-family: ${family} !important; }
body * { color: inherit !important; background-color: transparent !important; border-color: ${rgba(o.color, 0.25)} !important; }
p, li, dd, dt, blockquote, div { line-height: ${o.lineHeight} !important; }
${codeCss(o)}
p { margin-top: 0 !important; margin-bottom: 0.55em !important; }
h1, h2, h3, h4, h5, h6 { line-height: 1.45 !important; font-weight: 600 !important; margin: 0.9em 0 0.8em !important; break-after: avoid; page-break-after: avoid; break-inside: avoid; }
h1 { font-size: 1.55em !important; } h2 { font-size: 1.35em !important; } h3 { font-size: 1.18em !important; } h4, h5, h6 { font-size: 1.05em !important; }
sup, sub { line-height: 0 !important; font-size: 0.72em !important; }
a, a * { color: ${link} !important; text-decoration: none !important; }
img, svg, video, image { max-width: 100% !important; ${imgMax} height: auto; object-fit: contain; break-inside: avoid; page-break-inside: avoid; }
${o.isDark ? 'img, svg image { filter: brightness(0.86); }' : ''}
table { border-collapse: collapse !important; max-width: 100% !important; width: auto !important; table-layout: auto !important; margin: 0.8em auto !important; font-size: 0.92em !important; text-indent: 0 !important; }
html body th, html body td { padding: 0.35em 0.65em !important; border: 1px solid ${rgba(o.color, 0.22)} !important; vertical-align: top !important; text-align: left; line-height: 1.5 !important; text-indent: 0 !important; width: auto !important; }
html body th, html body thead td { font-weight: 600 !important; background-color: ${rgba(o.color, o.isDark ? 0.1 : 0.06)} !important; border-bottom: 1.5px solid ${rgba(o.color, 0.45)} !important; }
html body td p, html body th p { margin: 0 !important; text-indent: 0 !important; line-height: 1.5 !important; }
mjx-container { display: inline-block; line-height: 0; text-indent: 0 !important; }
mjx-container[display="true"] { display: block; text-align: center !important; margin: 0.8em 0; max-width: 100%; overflow-x: auto; }
mjx-container svg { overflow: visible; vertical-align: inherit; }
caption { caption-side: top; text-align: center !important; font-size: 0.9em !important; color: ${muted} !important; padding-bottom: 0.4em; }
hr { border: none !important; border-top: 1px solid ${rgba(o.color, 0.2)} !important; margin: 1.2em 12%; }
::selection { background: rgba(188, 81, 59, ${o.isDark ? 0.45 : 0.26}); }
${indentRule(o.indent)}
${pagePaddingRule(o)}
${picture ? PICTURE_PAGE_CSS : ''}
.vk-chapter-note { display: block !important; text-align: center !important; text-indent: 0 !important; margin: 2.4em 0 0.6em !important; padding: 0 !important; break-inside: avoid; line-height: 1.6 !important; font-size: 0.8em !important; color: ${muted} !important; -webkit-user-select: none; user-select: none; }
.vk-chapter-note span { display: inline-block; padding: 0.35em 1.1em; border: 1px solid ${rgba(o.color, 0.22)} !important; border-radius: 999px; cursor: pointer; color: ${muted} !important; }
.vk-chapter-note span.vk-has-notes { color: ${link} !important; border-color: ${rgba(link, 0.5)} !important; }
`;
  }

  // A chapter that is only a picture (a cover, a plate): no text once tags, scripts and styles are
  // gone, but an image.
  function isPictureOnly(html) {
    const m = /<body[^>]*>([\s\S]*)<\/body>/i.exec(String(html));
    const body = m ? m[1] : String(html);
    if (!/<(img|svg|image)\b/i.test(body)) return false;
    const text = body
      .replace(/<(script|style|title|desc)\b[\s\S]*?<\/\1\s*>/gi, '')
      .replace(/<[^>]*>/g, '')
      .replace(/&(nbsp|#160|#xa0|ensp|emsp|thinsp|#8203|#x200b);/gi, '')
      .replace(/[\s\u00a0\u200b\u3000]+/g, '');
    return text.length === 0;
  }

  // Footnote-style links: marked as note references, pointing at a note, or a bare short marker
  // such as "1", "[2]", "*" or a superscript.
  function looksLikeNoteMarker(text) {
    const t = String(text || '').trim();
    if (!t) return true;
    if (t.length > 6) return false;
    return /^[\[\(（【〔]?\s*([0-9０-９]+|[a-zA-Z]|[*†‡§¶#]+|[ivxlcIVXLC]+|注\s*[0-9０-９]*|[①-⑳⑴-⒇])\s*[\]\)）】〕]?$/.test(t);
  }

  const NOTE_TYPES = /\b(footnote|endnote|rearnote|note|annotation)\b/i;

  function epubType(el) {
    if (!el || !el.getAttribute) return '';
    return el.getAttribute('epub:type') || el.getAttributeNS && el.getAttributeNS('http://www.idpf.org/2007/ops', 'type') || '';
  }

  function isNoteElement(el) {
    for (let e = el, depth = 0; e && e.nodeType === 1 && depth < 4; e = e.parentNode, depth++) {
      if (NOTE_TYPES.test(epubType(e))) return true;
      const role = (e.getAttribute('role') || '').toLowerCase();
      if (role === 'doc-footnote' || role === 'doc-endnote' || role === 'doc-rearnote') return true;
      if (e.localName === 'aside') return true;
    }
    return false;
  }

  function isNoteLink(a, targetEl) {
    if (/\bnoteref\b/i.test(epubType(a))) return true;
    const role = (a.getAttribute('role') || '').toLowerCase();
    if (role === 'doc-noteref') return true;
    if (targetEl && isNoteElement(targetEl)) return true;
    if (a.closest && a.closest('sup')) return true;
    return looksLikeNoteMarker(a.textContent);
  }

  function escapeText(s) {
    return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  const BLOCK_MAP = { h1: 'h3', h2: 'h3', h3: 'h3', h4: 'h3', h5: 'h3', h6: 'h3', p: 'p', div: 'p', aside: 'p', section: 'p', dd: 'p', dt: 'p', figcaption: 'p', blockquote: 'blockquote', li: 'li', pre: 'pre' };
  const INLINE_MAP = { em: 'em', i: 'i', strong: 'strong', b: 'b', cite: 'em' };
  const PREVIEW_LIMIT = 1500;

  // Writes `el` as the small HTML subset the host's preview panel reads, at most PREVIEW_LIMIT
  // characters of text. Scripts, styles and anything else are dropped.
  function previewHtml(el) {
    let out = '';
    let count = 0;
    let truncated = false;
    function walk(node) {
      if (truncated) return;
      if (node.nodeType === 3) {
        let t = node.nodeValue.replace(/\s+/g, ' ');
        if (count + t.length > PREVIEW_LIMIT) {
          t = t.slice(0, PREVIEW_LIMIT - count) + '…';
          truncated = true;
        }
        count += t.length;
        out += escapeText(t);
        return;
      }
      if (node.nodeType !== 1) return;
      const name = (node.localName || '').toLowerCase();
      if (name === 'script' || name === 'style' || name === 'head' || name === 'title') return;
      if (name === 'br') {
        out += '<br/>';
        return;
      }
      if (name === 'a' && /^\s*([\[\(]?\s*[0-9]+\s*[\]\)]?|↩|⤴|↑|返回)\s*$/.test(node.textContent) && node.getAttribute('href')) {
        // Back-links at the start or end of a note ("1", "↩") carry no content.
        return;
      }
      const block = BLOCK_MAP[name];
      const inline = INLINE_MAP[name];
      const hasBlockChild = block && Array.prototype.some.call(node.children || [], (c) => BLOCK_MAP[(c.localName || '').toLowerCase()]);
      const tag = block && !hasBlockChild ? block : inline;
      if (tag) out += `<${tag}>`;
      for (let c = node.firstChild; c && !truncated; c = c.nextSibling) walk(c);
      if (tag) out += `</${tag}>`;
    }
    walk(el);
    const html = out
      .replace(/(<(?:p|li|h3|blockquote|pre)>)\s+/g, '$1')
      .replace(/\s+(<\/)/g, '$1')
      .trim();
    return { html, truncated };
  }

  // The element a note target points at, widened to the note's block: a bare anchor inside a
  // paragraph stands for that paragraph.
  function noteBlock(target) {
    let el = target;
    const blockNames = /^(p|li|aside|div|dd|blockquote|section|td)$/i;
    while (el && el.nodeType === 1 && !blockNames.test(el.localName || '')) el = el.parentNode;
    if (!el || el.nodeType !== 1 || /^(body|html)$/i.test(el.localName)) return target;
    return el;
  }

  function noteTitle(el) {
    for (let e = el; e && e.nodeType === 1; e = e.parentNode) {
      if (/^(aside|section)$/i.test(e.localName || '')) {
        const h = e.querySelector && e.querySelector('h1, h2, h3, h4, h5, h6');
        if (h && h.textContent.trim()) return h.textContent.trim();
      }
    }
    return '';
  }

  // ---- MathML ----
  // The web engine draws no MathML, so formulas are typeset to SVG before a chapter is laid out,
  // by the typesetter from npm (loaded from the kernel's own folder the first time a chapter has
  // formulas). It runs in the kernel page and only reads the MathML as data: nothing of the book
  // runs. A formula it cannot read stays as the book wrote it.

  const MATHML_NS = 'http://www.w3.org/1998/Math/MathML';

  function hasMathMl(markup) {
    return /<([A-Za-z_][\w.-]*:)?math[\s>/]/.test(String(markup));
  }

  let typesetter = null;
  function loadTypesetter() {
    if (!typesetter) {
      typesetter = new Promise((resolve, reject) => {
        root.MathJax = {
          startup: { typeset: false },
          options: { enableMenu: false, menuOptions: { settings: { assistiveMml: false } } },
          svg: { fontCache: 'local' },
        };
        const script = document.createElement('script');
        script.src = 'mathjax-mml-svg.js';
        script.onload = () => root.MathJax.startup.promise.then(() => resolve(root.MathJax), reject);
        script.onerror = () => reject(new Error('math typesetter missing'));
        document.head.appendChild(script);
      });
      typesetter.catch(() => {
        typesetter = null;
      });
    }
    return typesetter;
  }

  // The chapter's markup with each MathML formula replaced by its SVG drawing.
  async function typesetMath(markup) {
    if (!hasMathMl(markup)) return markup;
    const doc = root.ePub.utils.parse(markup, 'application/xhtml+xml');
    const formulas = Array.from(doc.getElementsByTagNameNS(MATHML_NS, 'math'));
    if (!formulas.length || doc.getElementsByTagName('parsererror').length) return markup;
    const mj = await loadTypesetter();
    const serializer = new XMLSerializer();
    for (const math of formulas) {
      try {
        const display = math.getAttribute('display') === 'block';
        const node = await mj.mathml2svgPromise(serializer.serializeToString(math), { display });
        for (const extra of Array.from(node.querySelectorAll('mjx-assistive-mml'))) extra.remove();
        const drawn = doc.importNode(node, true);
        const label = math.getAttribute('alttext');
        if (label) drawn.setAttribute('aria-label', label);
        math.parentNode.replaceChild(drawn, math);
      } catch (e) {
        root.VK && root.VK.log && root.VK.log('formula not typeset: ' + (e && e.message), 'ReaderMath');
      }
    }
    return serializer.serializeToString(doc);
  }

  const api = { contentCss, PAGE_PADDING_Y, isPictureOnly, fontFaceCss, indentRule, looksLikeNoteMarker, isNoteLink, isNoteElement, previewHtml, noteBlock, noteTitle, escapeText, rgba, hasMathMl, typesetMath, FONT_STACKS, FONT_FILES };

  if (typeof module === 'object' && module.exports) {
    module.exports = api;
    return;
  }
  root.VK.content = api;
})(typeof window !== 'undefined' ? window : globalThis);
