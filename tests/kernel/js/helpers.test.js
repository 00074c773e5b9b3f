// The kernel's pure helpers, without a web engine.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const kernel = path.resolve(__dirname, '../../../kernel');
const util = require(path.join(kernel, 'kernel.01-core.js'));
const content = require(path.join(kernel, 'kernel.02-content.js'));
const pages = require(path.join(kernel, 'kernel.03-pagetable.js'));

test('options from the host are completed and kept in range', () => {
  assert.deepEqual(util.normalizeOptions(null), { ...util.DEFAULT_OPTIONS });
  const o = util.normalizeOptions({ background: '#ffffff', color: 'red', fontSize: 500, lineHeight: 'x', fontFamily: 'comic', turnMode: 'scroll', isDark: 'yes', safeTop: -3 });
  assert.equal(o.background, '#FFFFFF');
  assert.equal(o.color, util.DEFAULT_OPTIONS.color);
  assert.equal(o.fontSize, 72);
  assert.equal(o.lineHeight, 2.0);
  assert.equal(o.fontFamily, 'system');
  assert.equal(o.turnMode, 'scroll');
  assert.equal(o.isDark, false);
  assert.equal(o.safeTop, 0);
  assert.equal(util.normalizeOptions({ turnMode: 'page' }).turnMode, 'slide');
});

test('book slices decode into place and bad slices are refused', () => {
  const target = new Uint8Array(6);
  let n = util.decodeBase64Into(Buffer.from([1, 2, 3]).toString('base64'), target, 0);
  n += util.decodeBase64Into(Buffer.from([4, 5, 6]).toString('base64'), target, n);
  assert.equal(n, 6);
  assert.deepEqual([...target], [1, 2, 3, 4, 5, 6]);
  for (const bad of ['AQID!', 'AQ=D', 'AQI']) assert.throws(() => util.decodeBase64Into(bad, new Uint8Array(8), 0), /base64/);
  assert.throws(() => util.decodeBase64Into('AQIDBA==', new Uint8Array(3), 0), /declared book length/);
});

test('taps turn pages at the sides and open the menu in the middle', () => {
  const cases = [[0, 'prev'], [299, 'prev'], [300, 'menu'], [700, 'menu'], [701, 'next'], [999, 'next']];
  for (const [x, action] of cases) assert.equal(util.tapAction(x, 1000), action, `x=${x}`);
  assert.equal(util.tapAction(10, 0), 'menu');
});

test('short markers read as note references, words do not', () => {
  for (const t of ['1', '[2]', '（3）', '*', '†', '注1', '①', 'iv', '', '【12】']) assert.ok(content.looksLikeNoteMarker(t), t);
  for (const t of ['第一章', 'see chapter two', 'Lighthouse', '外面的一篇文章']) assert.ok(!content.looksLikeNoteMarker(t), t);
});

test('the chapter style sheet follows the options', () => {
  const o = util.normalizeOptions({ fontSize: 21, lineHeight: 2.4, fontFamily: 'kai', indent: 'none', isDark: true, color: '#B8B8B8' });
  const css = content.contentCss(o, 600, 'file:///r/');
  assert.match(css, /font-size: 21px !important/);
  assert.match(css, /line-height: 2.4 !important/);
  assert.match(css, /"VK LXGW WenKai"/);
  assert.match(css, /url\("file:\/\/\/r\/fonts\/lxgw_wenkai.woff2"\)/);
  // A picture in a line of text leaves room for the line's box; one on a picture page takes the page.
  assert.match(css, /max-height: 549px/);
  assert.match(content.contentCss(o, 600, '', true), /max-height: 600px/);
  assert.match(css, /text-indent: 0 !important/);
  assert.doesNotMatch(content.contentCss({ ...o, indent: 'book' }, 0, ''), /p \{ text-indent/);
  assert.doesNotMatch(content.contentCss(o, 0, ''), /max-height: \d+px !important;/);
});

test('chapters that are only a picture are told from text chapters', () => {
  const picture = [
    '<html><body class="cover"><section epub:type="cover"><img src="../images/cover.jpg" alt="菜根谭"/></section></body></html>',
    '<html><head><title>Cover</title><style>img{}</style></head><body><div><svg xmlns="http://www.w3.org/2000/svg"><title>封面</title><image href="c.jpg"/></svg></div>&nbsp;</body></html>',
    '<body>\n  <p><img src="plate.png"/></p>\u3000\n</body>',
  ];
  const text = [
    '<html><body><p>插图<img src="a.png"/></p></body></html>',
    '<html><body><p>  </p></body></html>',
    '<html><body><h1>第一章</h1></body></html>',
  ];
  for (const html of picture) assert.ok(content.isPictureOnly(html), html);
  for (const html of text) assert.ok(!content.isPictureOnly(html), html);
});

test('pages keep their blank band above and below the text, in either mode', () => {
  const paged = util.normalizeOptions({});
  const scrolled = util.normalizeOptions({ turnMode: 'scroll' });
  assert.match(content.contentCss(paged, 600, ''), new RegExp(`html body \\{ padding-top: ${content.PAGE_PADDING_Y}px !important; padding-bottom: ${content.PAGE_PADDING_Y}px !important; \\}`));
  assert.match(content.contentCss(scrolled, 0, ''), /html body \{ padding: 0 0 3em !important; \}/);
  // Nothing else zeroes the body's padding after the band is set.
  assert.doesNotMatch(content.contentCss(paged, 600, ''), /\bbody \{[^}]*padding: 0/);
});

test('caches of another book, version or kind are not used', () => {
  const key = pages.bookKey(1000, ['a.xhtml', 'b.xhtml']);
  assert.notEqual(key, pages.bookKey(1001, ['a.xhtml', 'b.xhtml']));
  const text = pages.locationsText(key, ['epubcfi(/6/2!/4/2/1:0)']);
  assert.deepEqual(pages.parseLocations(text, key), ['epubcfi(/6/2!/4/2/1:0)']);
  assert.equal(pages.parseLocations(text, 'other'), null);
  assert.equal(pages.parseLocations('["epubcfi(/6/2!/4/2/1:0)"]', key), null);
  assert.equal(pages.parseLocations('{broken', key), null);
  assert.equal(pages.parseLocations(null, key), null);

  let table = pages.emptyTable(key);
  table = pages.withLayout(table, 'L1', [3, 4]);
  const back = pages.parsePageTable(JSON.stringify(table), key);
  assert.deepEqual(pages.pagesFor(back, 'L1', 2), [3, 4]);
  assert.equal(pages.pagesFor(back, 'L1', 3), null, 'a different spine length means another book layout');
  assert.deepEqual(pages.parsePageTable(JSON.stringify(table), 'other').layouts, []);
  assert.deepEqual(pages.parsePageTable(JSON.stringify({ ...table, type: 'x' }), key).layouts, []);
  assert.deepEqual(pages.parsePageTable(JSON.stringify({ ...table, layouts: [{ key: 'L', pages: [1, -2] }] }), key).layouts, []);
});

test('the page table keeps the newest four layouts', () => {
  let t = pages.emptyTable('k');
  for (const k of ['a', 'b', 'c', 'd', 'e']) t = pages.withLayout(t, k, [1]);
  assert.deepEqual(t.layouts.map((l) => l.key), ['e', 'd', 'c', 'b']);
  t = pages.withLayout(t, 'c', [2]);
  assert.deepEqual(t.layouts.map((l) => l.key), ['c', 'e', 'd', 'b']);
});

test('book pages count across chapters', () => {
  const p = [3, 5, 2];
  assert.deepEqual(pages.globalPosition(p, 0, 1), { globalPage: 1, globalTotal: 10 });
  assert.deepEqual(pages.globalPosition(p, 1, 5), { globalPage: 8, globalTotal: 10 });
  assert.deepEqual(pages.globalPosition(p, 2, 9), { globalPage: 10, globalTotal: 10 });
  assert.deepEqual(pages.globalPosition(null, 1, 1), { globalPage: 0, globalTotal: 0 });
  assert.deepEqual(pages.globalPosition(p, 7, 1), { globalPage: 0, globalTotal: 0 });
});

test('the percentage estimate weighs chapters by size', () => {
  assert.equal(pages.estimatePercentage([100, 300], 0, 1, 4), 0);
  assert.equal(pages.estimatePercentage([100, 300], 1, 1, 4), 0.25);
  assert.equal(pages.estimatePercentage([100, 300], 1, 3, 4), 0.25 + 0.75 * 0.5);
  assert.equal(pages.estimatePercentage([], 0, 1, 1), 0);
});

test('a position reaches all of the book only at its end, however few the locations', () => {
  const compare = (a, b) => a - b;
  // Three stretches starting at 0, 10 and 20 of a book that runs on past 20.
  const starts = [0, 10, 20];
  const cases = [[0, 0], [5, 0], [10, 1 / 3], [19, 1 / 3], [20, 2 / 3], [29, 2 / 3]];
  for (const [at, share] of cases) assert.equal(pages.locationsPercentage(starts, at, compare), share, `at ${at}`);
  assert.ok(Number.isNaN(pages.locationsPercentage([], 5, compare)));
  // A single stretch: the whole book is its first part.
  assert.equal(pages.locationsPercentage([0], 7, compare), 0);
});

test('chapters with MathML are told from those without', () => {
  for (const t of ['<math xmlns="http://www.w3.org/1998/Math/MathML"><mi>x</mi></math>', '<m:math display="block">', '<p><math>']) assert.ok(content.hasMathMl(t), t);
  for (const t of ['<p>mathematics</p>', '<mathematics>', '<p>math</p>']) assert.ok(!content.hasMathMl(t), t);
});

test('the entry count of an archive is read from its end record, ZIP64 too', () => {
  const end = (count) => {
    const b = Buffer.alloc(22);
    b.writeUInt32LE(0x06054b50, 0);
    b.writeUInt16LE(count, 8);
    b.writeUInt16LE(count, 10);
    return b;
  };
  const withComment = Buffer.concat([Buffer.from('local entries'), end(12000), Buffer.alloc(0)]);
  assert.equal(util.zipEntryCount(new Uint8Array(withComment)), 12000);
  // ZIP64: the end record says 0xFFFF, the ZIP64 record behind the locator says how many.
  const z64 = Buffer.alloc(56);
  z64.writeUInt32LE(0x06064b50, 0);
  z64.writeBigUInt64LE(200000n, 32);
  const locator = Buffer.alloc(20);
  locator.writeUInt32LE(0x07064b50, 0);
  locator.writeBigUInt64LE(4n, 8);
  const big = Buffer.concat([Buffer.from('data'), z64, locator, end(0xffff)]);
  assert.equal(util.zipEntryCount(new Uint8Array(big)), 200000);
  assert.equal(util.zipEntryCount(new Uint8Array(Buffer.from('no archive here at all, not one record'))), -1);
});

test('book text is defused before parsing and layout', () => {
  assert.equal(util.withoutControlCharacters('控制\u0001字\u001f符&#1;&#x1F;&#9;&#10;'), '控制字符&#9;&#10;');
  assert.equal(
    util.withoutEntityDeclarations('<?xml?>\n<!DOCTYPE html [\n<!ENTITY a "aaaa">\n<!ENTITY b "&a;&a;">\n]>\n<html/>'),
    '<?xml?>\n<!DOCTYPE html >\n<html/>'
  );
  assert.equal(util.withoutEntityDeclarations('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd">'), '<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "x.dtd">');
  const css = 'html { column-count: 1000000 !important; column-width: 1px; color: red }\n' +
    '.g { grid-template-columns: repeat(1000000, 1px); } .h { grid-template-columns: 1fr 2fr; margin: 0 }';
  assert.equal(util.withoutHugeLayout(css), 'html { ; ; color: red }\n.g { ; } .h { grid-template-columns: 1fr 2fr; margin: 0 }');
  assert.equal(util.withoutHugeLayout('"columns: 1000 1px"'), '""');
});
