/**
 * Shared support for browser tests: the built interface, a static server for
 * it on loopback, headless Chromium with a fresh profile, and the storage check
 * that follows every test.
 *
 *   const dist = await buildInterface();                 // built once per process into a temp folder
 *   const site = await startStaticServer({ roots: [fixtures, dist] });
 *   site.override('/i18n/zh.json', { status: 404 });     // or { body, contentType, delayMs }, or (req) => reply; null removes
 *   site.setOffline(true);                               // every request cut off at the connection
 *   const browser = await launchBrowser();               // { context, newPage(), close() }
 *   const page = await openPage(browser, `${site.url}/core-fixture.html`, { storage: { tavix_lang: 'en' } });
 *   await assertNoTokenInStorage(page, ['test-token']);
 *
 * A file of core tests registers its shared hooks with one call:
 *
 *   const env = useCoreFixture({ tokens: ['test-token'], gateway: true });
 *   page = await env.open({ tavix_lang: 'en' });          // env.browser, env.site, env.gateway
 *
 * The folder holds the test bundles too (`core.js`, `modules/`: ui/build.mjs --test-bundles).
 * Set TAVIX_DIST to a folder built that way to skip the build.
 */
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { rmSync } from 'node:fs';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';
import client from '../../config/client.json' with { type: 'json' };
import { startFakeGateway } from './fake-gateway.mjs';

export const REPO_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
/** The local node's gateway address the page is built with (config/client.json). */
export const LOCAL_GATEWAY_URL = client.localGateway;
export const CHROMIUM = process.env.TAVIX_CHROMIUM ?? '/usr/bin/chromium';
export const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

let built = null;

/**
 * Builds the interface into a private temp folder (other engineers' runs may
 * be rebuilding dist/ at the same time). Memoised per process.
 * @returns {Promise<string>} the folder
 */
export function buildInterface() {
  if (process.env.TAVIX_DIST) return Promise.resolve(path.resolve(process.env.TAVIX_DIST));
  built ??= (async () => {
    const out = await mkdtemp(path.join(os.tmpdir(), 'tavix-dist-'));
    const args = [path.join(REPO_DIR, 'ui', 'build.mjs'), '--out', out, '--test-bundles'];
    await promisify(execFile)(process.execPath, args, { cwd: REPO_DIR });
    process.once('exit', () => rmSync(out, { recursive: true, force: true }));
    return out;
  })();
  return built;
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

/** An override as given, or what a function override answers for this request. */
function replyFor(override, req) {
  return typeof override === 'function' ? override(req) : override;
}

/**
 * Serves files from the first of `roots` that has them, on 127.0.0.1 at a
 * random port. `/__blank` is an empty page (to reach the origin's storage).
 * `requests` lists every request that arrived, as "METHOD /path".
 * @param {{roots: string[]}} options
 */
export async function startStaticServer({ roots }) {
  const overrides = new Map();
  const requests = [];
  let offline = false;
  const server = http.createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, 'http://site.invalid').pathname);
    requests.push(`${req.method} ${pathname}`);
    if (offline) {
      req.socket.destroy();
      return;
    }
    const override = replyFor(overrides.get(pathname), req);
    if (override) {
      if (override.delayMs) await new Promise((resolve) => setTimeout(resolve, override.delayMs));
      res.writeHead(override.status ?? 200, { 'Content-Type': override.contentType ?? 'application/json', 'Cache-Control': 'no-store' });
      res.end(override.body ?? '');
      return;
    }
    if (pathname === '/__blank') {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<!DOCTYPE html><title>blank</title>');
      return;
    }
    const relative = path.normalize(pathname === '/' ? '/index.html' : pathname).replace(/^([/\\])+/, '');
    if (relative.startsWith('..')) {
      res.writeHead(403).end();
      return;
    }
    for (const root of roots) {
      const file = path.join(root, relative);
      const info = await stat(file).catch(() => null);
      if (info?.isFile()) {
        res.writeHead(200, {
          'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream',
          'Cache-Control': 'no-store',
        });
        res.end(await readFile(file));
        return;
      }
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    /** While on, every request fails as a network error does: the connection is cut without an answer. */
    setOffline(on) {
      offline = on;
    },
    /**
     * Answers `pathname` with {status, body, contentType, delayMs} instead of a
     * file, or with what a function of the request (node's IncomingMessage)
     * returns; null removes it.
     */
    override(pathname, reply) {
      if (reply) overrides.set(pathname, reply);
      else overrides.delete(pathname);
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

/**
 * Headless Chromium with a fresh profile in a temp folder.
 * @param {{permissions?: string[]}} [options]
 */
export async function launchBrowser({ permissions = [] } = {}) {
  const profile = await mkdtemp(path.join(os.tmpdir(), 'tavix-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    permissions,
  });
  return {
    context,
    newPage: () => context.newPage(),
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Page step: replaces the page origin's whole local storage with `entries`.
 * @param {Record<string, string>} entries
 */
export function replaceStorage(entries) {
  localStorage.clear();
  for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
}

/**
 * Opens `url` in a new page after replacing the origin's whole local storage
 * with `storage`.
 * @param {{newPage: () => Promise<import('playwright-core').Page>}} browser
 * @param {string} url
 * @param {{storage?: Record<string, string>, beforeLoad?: (page) => Promise<void>}} [options]
 */
export async function openPage(browser, url, { storage = {}, beforeLoad } = {}) {
  const page = await browser.newPage();
  await page.goto(new URL('/__blank', url).href);
  await page.evaluate(replaceStorage, storage);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(url);
  return page;
}

/**
 * The whole local storage of the page's origin.
 * @returns {Promise<Record<string, string>>}
 */
export function readStorage(page) {
  return page.evaluate(() => {
    const entries = {};
    for (let index = 0; index < localStorage.length; index += 1) {
      const key = localStorage.key(index);
      entries[key] = localStorage.getItem(key);
    }
    return entries;
  });
}

/**
 * Reads the whole local storage and fails when any token is in it: the
 * auth-token key, an `authToken` field, or any of the given token texts.
 * @param {import('playwright-core').Page} page
 * @param {string[]} tokens
 */
export async function assertNoTokenInStorage(page, tokens) {
  const entries = await readStorage(page);
  assert.ok(!Object.hasOwn(entries, 'tavix_auth_token'), 'tavix_auth_token is stored');
  for (const [key, value] of Object.entries(entries)) {
    assert.doesNotMatch(value, /authToken/, `${key} holds an authToken field`);
    for (const token of tokens) {
      assert.ok(!value.includes(token) && !key.includes(token), `${key} holds the token ${token}`);
    }
  }
  return entries;
}

/** The folder of the core's fixture page, served before the built interface. */
export const CORE_FIXTURES = path.join(REPO_DIR, 'tests', 'browser', 'fixtures');

/**
 * Opens the core's fixture page (the page elements the core draws into and
 * `window.core`, the core module) and waits until the core has loaded.
 * @param {{newPage: () => Promise<import('playwright-core').Page>}} browser
 * @param {string} siteUrl a static server holding CORE_FIXTURES and the built interface
 * @param {Record<string, string>} [storage] the origin's local storage at load
 */
export async function openCoreFixture(browser, siteUrl, storage = {}) {
  const page = await openPage(browser, `${siteUrl}/core-fixture.html`, { storage });
  await page.waitForSelector('html[data-core-ready="yes"]', { state: 'attached' });
  return page;
}

/**
 * Registers with node:test the hooks a file of core tests shares, and returns
 * what they set up.
 *
 * Before all: a static server of CORE_FIXTURES and the built interface, a
 * browser (with `permissions`) and, when `gateway` is set, a fake gateway.
 * After each test: every page opened through `open` or handed to `track` that
 * is still open has its whole local storage checked for `tokens` (see
 * assertNoTokenInStorage) and is closed; then the fake gateway is reset.
 * After all: everything is closed.
 *
 * The returned object's `browser`, `site` and `gateway` are set once the
 * before hook has run.
 * @param {{tokens?: string[], gateway?: boolean, permissions?: string[]}} [options]
 */
export function useCoreFixture({ tokens = [], gateway: withGateway = false, permissions = [] } = {}) {
  let browser;
  let site;
  let gateway;
  const pages = [];

  before(async () => {
    site = await startStaticServer({ roots: [CORE_FIXTURES, await buildInterface()] });
    browser = await launchBrowser({ permissions });
    if (withGateway) gateway = await startFakeGateway();
  });
  after(async () => {
    await browser?.close();
    await site?.close();
    await gateway?.close();
  });
  afterEach(async () => {
    const open = pages.splice(0).filter((page) => !page.isClosed());
    try {
      for (const page of open) await assertNoTokenInStorage(page, tokens);
    } finally {
      for (const page of open) await page.close();
      gateway?.reset();
    }
  });

  const track = (page) => {
    pages.push(page);
    return page;
  };
  return {
    get browser() {
      return browser;
    },
    get site() {
      return site;
    },
    get gateway() {
      return gateway;
    },
    /** Opens the core's fixture page (see openCoreFixture), checked and closed after the test. */
    open: async (storage = {}) => track(await openCoreFixture(browser, site.url, storage)),
    /** Has `page` checked and closed after the test, like the pages of `open`; returns it. */
    track,
  };
}
