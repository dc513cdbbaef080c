// The install manifest and the icons: what a browser installing the interface
// reads, and the committed raster icons against a fresh run of their script.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { test } from 'node:test';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const ui = path.join(repo, 'ui');

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const COLOUR_TYPES = { 0: 'grey', 2: 'RGB', 3: 'palette', 4: 'grey+alpha', 6: 'RGBA' };

/** Size, colour type and chunk names of a PNG file. */
async function pngInfo(file) {
  const bytes = await readFile(file);
  assert.ok(bytes.subarray(0, 8).equals(PNG_SIGNATURE), `${file} is not a PNG`);
  const chunks = [];
  for (let at = 8; at < bytes.length; at += 12 + bytes.readUInt32BE(at)) {
    chunks.push(bytes.toString('latin1', at + 4, at + 8));
  }
  return {
    width: bytes.readUInt32BE(16),
    height: bytes.readUInt32BE(20),
    bitDepth: bytes[24],
    colour: COLOUR_TYPES[bytes[25]],
    chunks,
  };
}

test('the manifest carries its members and icon entries in order', async () => {
  const text = await readFile(path.join(ui, 'manifest.json'), 'utf8');
  const manifest = JSON.parse(text);
  assert.deepEqual(Object.keys(manifest), [
    'name', 'short_name', 'description', 'start_url', 'scope', 'display', 'background_color',
    'theme_color', 'orientation', 'icons', 'categories', 'screenshots', 'lang',
  ]);
  assert.deepEqual({ ...manifest, icons: undefined }, {
    name: 'Tavix 统一图形客户端',
    short_name: 'Tavix',
    description: 'Tavix 跨平台统一桌面与移动端图形客户端 (Desktop & Mobile Unified GUI)',
    start_url: './index.html',
    scope: './',
    display: 'standalone',
    background_color: '#0b0f19',
    theme_color: '#0284c7',
    orientation: 'any',
    icons: undefined,
    categories: ['utilities', 'productivity', 'social'],
    screenshots: [],
    lang: 'zh-CN',
  });
  for (const icon of manifest.icons) assert.deepEqual(Object.keys(icon), ['src', 'sizes', 'type', 'purpose']);
  assert.deepEqual(manifest.icons.map((icon) => [icon.src, icon.sizes, icon.type, icon.purpose]), [
    ['icons/icon-192.png', '192x192', 'image/png', 'any maskable'],
    ['icons/icon-512.png', '512x512', 'image/png', 'any maskable'],
    ['icons/icon.svg', 'any', 'image/svg+xml', 'any maskable'],
  ]);
});

test('the page and the manifest agree on the theme colour and the touch icon', async () => {
  const page = await readFile(path.join(ui, 'index.html'), 'utf8');
  const manifest = JSON.parse(await readFile(path.join(ui, 'manifest.json'), 'utf8'));
  assert.match(page, new RegExp(`<meta name="theme-color" content="${manifest.theme_color}">`));
  assert.match(page, /<link rel="apple-touch-icon" href="icons\/icon-192.png">/);
  assert.match(page, /<link rel="manifest" href="manifest.json">/);
});

test('every PNG icon has its size and colour type: the web app\'s are opaque RGB', async () => {
  const cases = [
    // [file, size, colour type]
    ['ui/icons/icon-192.png', 192, 'RGB'],
    ['ui/icons/icon-512.png', 512, 'RGB'],
    ['host/icons/32x32.png', 32, 'RGBA'],
    ['host/icons/128x128.png', 128, 'RGBA'],
    ['host/icons/128x128@2x.png', 256, 'RGBA'],
  ];
  for (const [file, size, colour] of cases) {
    const info = await pngInfo(path.join(repo, file));
    assert.deepEqual([info.width, info.height, info.bitDepth, info.colour], [size, size, 8, colour], file);
    // A transparency chunk would make an RGB image see-through after all.
    assert.ok(!info.chunks.includes('tRNS'), `${file} has a transparency chunk`);
  }
});

test('the committed raster icons are what scripts/make-icons.sh renders from the artwork', async (t) => {
  const out = await mkdtemp(path.join(os.tmpdir(), 'tavix-icons-'));
  t.after(() => rm(out, { recursive: true, force: true }));
  await promisify(execFile)(path.join(repo, 'scripts', 'make-icons.sh'), [out]);
  const written = [];
  for (const folder of ['ui/icons', 'host/icons']) {
    for (const name of await readdir(path.join(out, folder))) written.push(`${folder}/${name}`);
  }
  assert.deepEqual(written.sort(), [
    'host/icons/128x128.png', 'host/icons/128x128@2x.png', 'host/icons/32x32.png', 'host/icons/icon.icns',
    'host/icons/icon.ico', 'ui/icons/icon-192.png', 'ui/icons/icon-512.png',
  ]);
  const stale = [];
  for (const file of written) {
    const fresh = await readFile(path.join(out, file));
    const committed = await readFile(path.join(repo, file)).catch(() => null);
    if (!committed?.equals(fresh)) stale.push(file);
  }
  assert.deepEqual(stale, [], 'run scripts/make-icons.sh and commit its output');
});
