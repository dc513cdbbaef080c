// Desktop integration on Linux: what `cmake --install` puts under a prefix, and
// the icon the release host's window carries.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { once } from 'node:events';
import { access, constants, mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { test } from 'node:test';
import { buildDir, makeUserDirs } from '../support/host-window.mjs';

const run = promisify(execFile);
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const WINDOW_TITLE = 'Tavix 统一图形客户端';
const MENU_ICON = path.join(repo, 'host', 'icons', '128x128@2x.png');

// Executables the build makes for tests and benchmarks only.
const TEST_ONLY = [
  'tavix-client-automation', 'tavix-client-startup-probe', 'bare-webview', 'close-window', 'catalog_gen',
  'tavix_unit_tests', 'catalog_bench', 'url_conformance', 'ping_bench',
];

async function filesUnder(root) {
  const entries = await readdir(root, { recursive: true, withFileTypes: true });
  return entries.filter((entry) => !entry.isDirectory())
    .map((entry) => path.relative(root, path.join(entry.parentPath ?? entry.path, entry.name))).sort();
}

function pngSize(bytes) {
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

/** The entries of the [Desktop Entry] group. */
function desktopEntry(text) {
  return Object.fromEntries(text.split('\n').filter((line) => line.includes('=')).map((line) => {
    const at = line.indexOf('=');
    return [line.slice(0, at), line.slice(at + 1)];
  }));
}

test('cmake --install puts the client, a valid menu entry and its icons under the prefix, and nothing test-only', async (t) => {
  const prefix = await mkdtemp(path.join(os.tmpdir(), 'tavix-install-'));
  t.after(() => rm(prefix, { recursive: true, force: true }));
  await run('cmake', ['--install', buildDir, '--prefix', prefix]);
  const files = await filesUnder(prefix);

  const required = [
    'bin/tavix-client',
    'share/applications/tavix-client.desktop',
    'share/icons/hicolor/128x128/apps/tavix-client.png',
    'share/icons/hicolor/256x256/apps/tavix-client.png',
    'share/icons/hicolor/32x32/apps/tavix-client.png',
    'share/icons/hicolor/scalable/apps/tavix-client.svg',
  ];
  for (const file of required) assert.ok(files.includes(file), `${file} is not installed: ${files.join(', ')}`);
  const testOnly = files.filter((file) => TEST_ONLY.includes(path.basename(file)) || /\.(a|h|o)$/.test(file));
  assert.deepEqual(testOnly, []);
  await access(path.join(prefix, 'bin/tavix-client'), constants.X_OK);

  const entryFile = path.join(prefix, 'share/applications/tavix-client.desktop');
  const validation = await run('desktop-file-validate', [entryFile]);
  assert.equal(`${validation.stdout}${validation.stderr}`, '', 'desktop-file-validate has remarks');
  const entry = desktopEntry(await readFile(entryFile, 'utf8'));
  assert.equal(entry.Exec, `"${prefix}/bin/tavix-client"`, 'the entry starts the installed client');
  assert.equal(entry.Icon, 'tavix-client');
  assert.equal(entry.Name, 'Tavix Client');
  for (const size of [32, 128, 256]) {
    const icon = await readFile(path.join(prefix, `share/icons/hicolor/${size}x${size}/apps/${entry.Icon}.png`));
    assert.deepEqual(pngSize(icon), [size, size]);
  }
});

/** The window ids of X11 windows whose class is the host's. */
async function hostWindows() {
  const { stdout } = await run('xwininfo', ['-root', '-tree']);
  return stdout.split('\n').filter((line) => line.includes('("tavix-client" ')).map((line) => line.trim().split(' ')[0]);
}

/** Whether the window is shown; a window that is gone by now (a previous host's) is not. */
async function isViewable(id) {
  try {
    const { stdout } = await run('xwininfo', ['-id', id]);
    return /Map State: IsViewable/.test(stdout);
  } catch {
    return false;
  }
}

/** _NET_WM_ICON of a window as its numbers (width, height, ARGB pixels, ...), or null while it has none. */
async function windowIcon(id) {
  const { stdout } = await run('xprop', ['-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON'],
    { maxBuffer: 64 * 1024 * 1024 });
  if (!stdout.startsWith('_NET_WM_ICON=')) return null;
  return stdout.slice('_NET_WM_ICON='.length).split(',').map((value) => Number(value.trim()));
}

/** The PNG's pixels as ARGB numbers, the layout of _NET_WM_ICON. */
async function argbPixels(file) {
  const { stdout } = await run('convert-im6.q16', [file, '-depth', '8', 'rgba:-'], { encoding: 'buffer', maxBuffer: 16 * 1024 * 1024 });
  const pixels = [];
  for (let at = 0; at < stdout.length; at += 4) {
    pixels.push(((stdout[at + 3] << 24) | (stdout[at] << 16) | (stdout[at + 1] << 8) | stdout[at + 2]) >>> 0);
  }
  return pixels;
}

test('the release host\'s window carries the menu entry\'s icon', async (t) => {
  const userDirs = await makeUserDirs();
  t.after(() => userDirs.dispose());
  const host = spawn(path.join(buildDir, 'tavix-client'), [], { env: { ...process.env, ...userDirs.env }, stdio: 'ignore' });
  const ended = once(host, 'exit');
  t.after(async () => {
    if (host.exitCode === null && host.signalCode === null) {
      host.kill();
      await ended;
    }
  });

  // The icon is set while the window is realised, before it is shown.
  let id;
  while (!id || !(await isViewable(id))) {
    assert.equal(host.exitCode, null, 'the host ended before its window was shown');
    await new Promise((resolve) => setTimeout(resolve, 50));
    [id] = await hostWindows();
  }
  const icon = await windowIcon(id);
  assert.ok(icon, 'the window has no icon');
  const [width, height] = icon;
  assert.deepEqual([width, height], pngSize(await readFile(MENU_ICON)));
  const expected = await argbPixels(MENU_ICON);
  const shown = icon.slice(2, 2 + width * height);
  const differing = shown.filter((pixel, index) => pixel !== expected[index] && (pixel >>> 24 || expected[index] >>> 24));
  assert.equal(differing.length, 0, `${differing.length} of ${shown.length} pixels differ`);

  const closer = spawn(path.join(buildDir, 'close-window'), [WINDOW_TITLE], { stdio: 'ignore' });
  assert.equal((await once(closer, 'exit'))[0], 0);
  assert.deepEqual(await ended, [0, null]);
});
