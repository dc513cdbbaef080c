// Opens the interface in headless Chromium for the shell's browser tests.
//
// Pages are served from dist/ on a loopback port. The local node's address is
// answered by a route (offline, online, or held until the test releases it) and
// every other request that leaves the page's origin is refused, so nothing
// touches the network. A "harness" bundle is the real bundle plus a window hook
// (State, Events, a few core calls) and, optionally, tab modules swapped for
// fixtures; it replaces app.js for the tests that need to reach inside.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { chromium } from 'playwright-core';

export const repoDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const distDir = path.join(repoDir, 'dist');
export const screenshotDir = path.join(repoDir, 'test-artifacts', 'screenshots');
export const LOCAL_NODE = 'http://127.0.0.1:8185';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
};

/** Builds dist/ when a fresh clone has none yet. */
function ensureDist() {
  if (existsSync(path.join(distDir, 'index.html'))) return;
  const result = spawnSync(process.execPath, [path.join(repoDir, 'ui', 'build.mjs')], { stdio: 'inherit' });
  if (result.status !== 0) throw new Error('could not build dist/');
}

/**
 * Serves dist/ on 127.0.0.1 at a free port.
 * @returns {Promise<{origin: string, close: () => Promise<void>}>}
 */
export async function startServer() {
  ensureDist();
  const server = http.createServer(async (request, response) => {
    const { pathname } = new URL(request.url, 'http://localhost');
    const file = path.join(distDir, decodeURIComponent(pathname === '/' ? '/index.html' : pathname));
    if (!file.startsWith(distDir + path.sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

/**
 * Chromium with a fresh temporary profile (Playwright makes one per launch and
 * removes it on close); every test then opens its own context.
 * @returns {Promise<import('playwright-core').Browser>}
 */
export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

const bundleCache = new Map();

/**
 * The harness bundle: the real entry plus a window hook, with tab modules
 * optionally replaced, e.g. `{ forum: 'tests/browser/fixtures/throwing-tab.js' }`.
 * @param {Record<string, string>} [overrides] tab name to a fixture path (repo-relative)
 * @returns {Promise<string>}
 */
export async function harnessBundle(overrides = {}) {
  const key = JSON.stringify(overrides);
  if (bundleCache.has(key)) return bundleCache.get(key);
  const swapModules = {
    name: 'swap-tab-modules',
    setup(builder) {
      builder.onResolve({ filter: /^\.\/modules\/[a-z]+\.js$/ }, (args) => {
        const tab = path.basename(args.path, '.js');
        if (!Object.hasOwn(overrides, tab)) return undefined;
        return { path: path.join(repoDir, overrides[tab]) };
      });
    },
  };
  const result = await build({
    entryPoints: [path.join(repoDir, 'tests', 'browser', 'fixtures', 'shell-harness-entry.js')],
    bundle: true,
    format: 'iife',
    banner: { js: '"use strict";' },
    charset: 'utf8',
    target: 'es2020',
    write: false,
    logLevel: 'silent',
    plugins: [swapModules],
  });
  const text = result.outputFiles[0].text;
  bundleCache.set(key, text);
  return text;
}

/**
 * Opens the page in a new browser context.
 *
 * @param {import('playwright-core').Browser} browser
 * @param {string} origin the static server's origin
 * @param {object} [options]
 * @param {Record<string, string>} [options.storage] local storage set before any script runs
 * @param {string} [options.hash] the address's fragment, with its "#"
 * @param {'offline'|'online'|'held'} [options.localNode] how the local node's address answers
 * @param {string|null} [options.bundle] replacement text for app.js (see harnessBundle)
 * @param {{width: number, height: number}} [options.viewport]
 * @param {string} [options.locale] the browser's language
 * @param {string} [options.initScript] script run in the page before any other
 * @param {boolean} [options.waitForStart] wait until the first tab has rendered (default true)
 */
export async function openShell(browser, origin, options = {}) {
  const {
    storage = {},
    hash = '',
    localNode = 'offline',
    bundle = null,
    viewport = { width: 1240, height: 820 },
    locale = 'zh-CN',
    initScript = null,
    waitForStart = true,
  } = options;

  const context = await browser.newContext({ viewport, locale });
  // Registered first, so it runs last: anything leaving the page's origin fails.
  await context.route(
    (url) => url.origin !== origin,
    (route) => route.abort('connectionrefused'),
  );

  const node = { mode: localNode, release: null, requests: 0 };
  let releaseHeld;
  const held = new Promise((resolve) => {
    releaseHeld = resolve;
  });
  node.release = (mode) => releaseHeld(mode);
  await context.route(`${LOCAL_NODE}/**`, async (route) => {
    node.requests += 1;
    let mode = node.mode;
    if (mode === 'held') mode = await held;
    if (mode === 'online') {
      await route.fulfill({
        status: 200,
        headers: { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'application/json' },
        body: JSON.stringify({ status: 'ok', identity: 'did:tavix:local:test-node-identity' }),
      });
    } else {
      await route.abort('connectionrefused');
    }
  });

  // No offline worker: it would cache files across a test's reloads.
  await context.route(`${origin}/sw.js*`, (route) => route.fulfill({ status: 404, body: '' }));

  if (bundle !== null) {
    await context.route(`${origin}/app.js`, (route) =>
      route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: bundle }),
    );
  }

  await context.addInitScript((entries) => {
    // Only on the first load of the context: a reload keeps what the page stored.
    if (sessionStorage.getItem('__seeded')) return;
    sessionStorage.setItem('__seeded', '1');
    for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
  }, storage);
  // The page's history length before any script of the page runs.
  await context.addInitScript(() => {
    window.__historyAtLoad = history.length;
  });
  if (initScript) await context.addInitScript(initScript);

  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push(message.text()));
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));

  await page.goto(`${origin}/index.html${hash}`);
  if (waitForStart) await waitForFirstRender(page);
  return { page, context, node, consoleLines, pageErrors, close: () => context.close() };
}

/** Waits until the loading placeholder has given way to a tab. */
export async function waitForFirstRender(page) {
  await page.waitForFunction(() => {
    const container = document.getElementById('content-container');
    return !document.getElementById('app-loading-placeholder') && container.children.length > 0;
  });
}

/**
 * Waits until the page has logged a line beginning with `prefix`.
 * @param {{consoleLines: string[]}} shell
 * @param {string} prefix
 */
export async function waitForConsole(shell, prefix, timeoutMs = 5000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (shell.consoleLines.some((line) => line.startsWith(prefix))) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`no console line starting with ${prefix}: ${shell.consoleLines.join(' | ')}`);
}

/** The texts of the toasts now shown, with their type classes. */
export async function toasts(page) {
  return page.$$eval('#toast-container .toast', (items) =>
    items.map((item) => ({ type: item.classList[1], text: item.lastElementChild.textContent })),
  );
}

/** What the shell shows: tab, hash, heading, document title and active items. */
export async function shellView(page) {
  return page.evaluate(() => ({
    hash: location.hash,
    heading: document.getElementById('current-page-title').textContent,
    title: document.title,
    active: [...document.querySelectorAll('.nav-item.active, .bottom-item.active')].map(
      (item) => `${item.className.split(' ')[0]}:${item.dataset.tab}`,
    ),
    content: document.getElementById('content-container').textContent.trim(),
  }));
}
