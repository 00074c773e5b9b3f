// Reading a book's archive within limits, with the real JSZip the kernel ships.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const kernel = path.resolve(__dirname, '../../../kernel');
const util = require(path.join(kernel, 'kernel.01-core.js'));
const JSZip = require(path.join(kernel, 'node_modules/jszip'));
const zlib = require('node:zlib');

async function archiveWith(files) {
  const zip = new JSZip();
  for (const [name, data] of Object.entries(files)) zip.file(name, data, { compression: 'DEFLATE' });
  const bytes = await zip.generateAsync({ type: 'uint8array' });
  return JSZip.loadAsync(bytes);
}

test('an entry within its limit is read whole', async () => {
  const text = '山不在高，有仙则名。'.repeat(1000);
  const zip = await archiveWith({ 'a.xhtml': text });
  const bytes = await util.readEntryCapped(zip.file('a.xhtml'), 1024 * 1024);
  assert.equal(new TextDecoder().decode(bytes), text);
});

// One deflated entry whose directory claims `claimed` bytes, written by hand: JSZip's own
// compressor would take seconds for a bomb.
function forgedArchive(name, data, claimed) {
  const body = zlib.deflateRawSync(data, { level: 9 });
  const n = Buffer.from(name);
  const local = Buffer.alloc(30);
  local.writeUInt32LE(0x04034b50, 0);
  local.writeUInt16LE(20, 4);
  local.writeUInt16LE(8, 8);
  local.writeUInt32LE(body.length, 18);
  local.writeUInt32LE(claimed, 22);
  local.writeUInt16LE(n.length, 26);
  const central = Buffer.alloc(46);
  central.writeUInt32LE(0x02014b50, 0);
  central.writeUInt16LE(20, 4);
  central.writeUInt16LE(20, 6);
  central.writeUInt16LE(8, 10);
  central.writeUInt32LE(body.length, 20);
  central.writeUInt32LE(claimed, 24);
  central.writeUInt16LE(n.length, 28);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(1, 8);
  end.writeUInt16LE(1, 10);
  end.writeUInt32LE(46 + n.length, 12);
  end.writeUInt32LE(30 + n.length + body.length, 16);
  return Buffer.concat([local, n, body, central, n, end]);
}

test('an entry that inflates beyond its limit is given up early, whatever its directory says', async () => {
  // 64 MB of text whose directory claims ten bytes.
  const zip = await JSZip.loadAsync(forgedArchive('bomb.xhtml', Buffer.alloc(64 * 1024 * 1024, 'a'), 10));
  const entry = zip.file('bomb.xhtml');
  // Count what the archive inflates, also after the read has given up.
  let inflated = 0;
  const counted = Object.create(entry, {
    internalStream: {
      value: (type) => entry.internalStream(type).on('data', (chunk) => (inflated += chunk.length)),
    },
  });
  await assert.rejects(util.readEntryCapped(counted, 1024 * 1024), (e) => e.vkTooLarge === true);
  for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
  // One piece of the archive inflates at once (at most about 16 MB); none after the limit is passed.
  assert.ok(inflated < 20 * 1024 * 1024, `inflated ${inflated} bytes`);
  // Exactly at the limit is still fine.
  const exact = await archiveWith({ 'x.xhtml': 'b'.repeat(4096) });
  assert.equal((await util.readEntryCapped(exact.file('x.xhtml'), 4096)).length, 4096);
  await assert.rejects(util.readEntryCapped(exact.file('x.xhtml'), 4095), /inflates beyond 4095 bytes/);
});

test('each file of a book is read under the limit of its kind', () => {
  const opened = { packaging: {}, navPath: '/OEBPS/nav.xhtml' };
  const cases = [
    ['/META-INF/container.xml', { packaging: undefined, navPath: null }, 'container'],
    ['/OEBPS/content.opf', { packaging: undefined, navPath: null }, 'package'],
    ['/OEBPS/nav.xhtml', opened, 'nav'],
    ['/OEBPS/text/ch1.xhtml', opened, 'chapter'],
    ['/OEBPS/text/ch1.HTML', opened, 'chapter'],
    ['/OEBPS/toc.ncx', opened, 'file'],
    ['/META-INF/com.apple.ibooks.display-options.xml', opened, 'file'],
  ];
  for (const [p, book, role] of cases) assert.equal(util.archiveRole(p, book), role, p);
  for (const role of ['container', 'package', 'nav', 'chapter', 'file']) assert.ok(util.LIMITS[role] > 0, role);
});
