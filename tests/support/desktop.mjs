/**
 * Desktop integration checks shared by the install and package tests: the files an
 * installation holds, its menu entry, and the host's X11 window (found by its class,
 * with its title and _NET_WM_ICON). The X11 helpers need the tests' xvfb-run display.
 */
import { execFile } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';
import { setTimeout as delay } from 'node:timers/promises';

const run = promisify(execFile);

export const WINDOW_TITLE = 'Tavix 统一图形客户端';

// Executables the build makes for tests and benchmarks only.
export const TEST_ONLY = [
  'tavix-client-automation', 'tavix-client-startup-probe', 'bare-webview', 'close-window', 'catalog_gen',
  'tavix_unit_tests', 'catalog_bench', 'url_conformance', 'ping_bench',
];

/** The files (not folders) under `root`, as sorted relative paths. */
export async function filesUnder(root) {
  const entries = await readdir(root, { recursive: true, withFileTypes: true });
  return entries.filter((entry) => !entry.isDirectory())
    .map((entry) => path.relative(root, path.join(entry.parentPath ?? entry.path, entry.name))).sort();
}

/** Width and height of a PNG file's bytes. */
export function pngSize(bytes) {
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

/** The entries of the [Desktop Entry] group. */
export function desktopEntry(text) {
  return Object.fromEntries(text.split('\n').filter((line) => line.includes('=')).map((line) => {
    const at = line.indexOf('=');
    return [line.slice(0, at), line.slice(at + 1)];
  }));
}

/**
 * The window ids of X11 windows whose class is the host's; none when the tree changed
 * while xwininfo walked it (a previous host's window going away), so the caller looks again.
 */
async function hostWindows() {
  const listing = await run('xwininfo', ['-root', '-tree']).catch((error) => {
    if (/Bad (Window|Drawable)/.test(error.stderr)) return { stdout: '' };
    throw error;
  });
  return listing.stdout.split('\n').filter((line) => line.includes('("tavix-client" ')).map((line) => line.trim().split(' ')[0]);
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

/**
 * Waits until the `host` process shows its window and returns the window's id; fails
 * when the host ends first.
 * @param {import('node:child_process').ChildProcess} host
 */
export async function waitForHostWindow(host) {
  for (;;) {
    if (host.exitCode !== null || host.signalCode !== null) {
      throw new Error(`the host ended (${host.exitCode ?? host.signalCode}) before its window was shown`);
    }
    const [id] = await hostWindows();
    if (id && await isViewable(id)) return id;
    await delay(50);
  }
}

/** The window's title as the window manager reads it (_NET_WM_NAME), or null. */
export async function windowTitle(id) {
  // xprop writes the UTF-8 title as it is only under a UTF-8 locale.
  const { stdout } = await run('xprop', ['-id', id, '-notype', '_NET_WM_NAME'], { env: { ...process.env, LC_ALL: 'C.UTF-8' } });
  const match = /^_NET_WM_NAME = "(.*)"$/m.exec(stdout);
  return match ? match[1] : null;
}

/** _NET_WM_ICON of a window as its numbers (width, height, ARGB pixels, ...), or null while it has none. */
export async function windowIcon(id) {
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

/**
 * How the window's icon differs from the PNG `file`: null when it is the same image
 * (pixels transparent in both may differ in colour), else what differs.
 */
export async function iconDifference(id, file) {
  const icon = await windowIcon(id);
  if (!icon) return 'the window has no icon';
  const [width, height] = icon;
  const [fileWidth, fileHeight] = pngSize(await readFile(file));
  if (width !== fileWidth || height !== fileHeight) return `the icon is ${width}x${height}, ${file} ${fileWidth}x${fileHeight}`;
  const expected = await argbPixels(file);
  const shown = icon.slice(2, 2 + width * height);
  const differing = shown.filter((pixel, index) => pixel !== expected[index] && (pixel >>> 24 || expected[index] >>> 24));
  return differing.length ? `${differing.length} of ${shown.length} pixels differ from ${file}` : null;
}
