// Opens the interface in headless Chromium for the shell's browser tests, on
// top of the shared browser support (private build, loopback server, profile).
//
// Each page gets its own fake gateway (tests/support/fake-gateway.mjs) standing
// in for the local node: requests to the local node's address are sent on to it
// when the node is online or held, and refused at the connection when it is
// offline (what an absent node looks like). Every other request that leaves
// the page's origin is refused, so nothing touches the network. A held status
// answer gets its head at once and its body when the test releases it, so the
// probe's 2500 ms limit on the head cannot end it while a slow machine runs the
// test; releasing it as offline cuts the answer off. A "harness" bundle is the
// real bundle plus a window hook (State, Events, a few core calls) and,
// optionally, tab modules swapped for fixtures; it replaces app.js for the
// tests that need to reach inside.
import path from 'node:path';
import { after, before } from 'node:test';
import { build } from 'esbuild';
import { CLASSIC_SCRIPT, sharedOptions } from '../../ui/build-options.mjs';
import {
  buildInterface,
  launchBrowser as launchSharedBrowser,
  LOCAL_GATEWAY_URL,
  openPage,
  REPO_DIR,
  startStaticServer,
} from './browser.mjs';
import { startFakeGateway } from './fake-gateway.mjs';

export const repoDir = REPO_DIR;
export const screenshotDir = path.join(repoDir, 'test-artifacts', 'screenshots');
export const LOCAL_NODE = LOCAL_GATEWAY_URL;
/** The status document the local node's stand-in answers with. */
export const LOCAL_NODE_STATUS = { identity: 'did:tavix:local:test-node-identity', network: 'tavix-testnet', version: '1.1.0' };

/**
 * Serves a private build of the interface on 127.0.0.1.
 * @returns {Promise<{origin: string, close: () => Promise<void>}>}
 */
export async function startServer() {
  const site = await startStaticServer({ roots: [await buildInterface()] });
  return { origin: site.url, close: () => site.close() };
}

/**
 * Chromium with a fresh profile; the clipboard is allowed so that the DID
 * pill's copy can be read back. No offline worker: it would cache files across
 * tests and answer the page's requests itself, out of reach of the page's
 * routes. Its script is refused for the whole context, because a page's routes
 * do not see the worker's own fetch.
 */
export async function launchBrowser() {
  const browser = await launchSharedBrowser({ permissions: ['clipboard-read', 'clipboard-write'] });
  await browser.context.route(
    (url) => url.pathname.endsWith('/sw.js'),
    (route) => route.fulfill({ status: 404, body: '' }),
  );
  return browser;
}

/**
 * Registers with node:test the hooks a file of shell tests shares, and returns
 * what they set up. Before all: the served interface, a browser and, with
 * `harness`, the harness bundle without replaced tabs; after all, the browser
 * and the server are closed.
 *
 * The returned object's `browser`, `origin` and `bundle` are set once the
 * before hook has run. `withShell(options, body)` opens the shell (see
 * openShell), runs `body(shell)` and closes the shell whatever the outcome.
 * @param {{harness?: boolean}} [options]
 */
export function useShellBrowser({ harness = false } = {}) {
  let server;
  let browser;
  let bundle = null;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    if (harness) bundle = await harnessBundle();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  return {
    get browser() {
      return browser;
    },
    get origin() {
      return server.origin;
    },
    get bundle() {
      return bundle;
    },
    async withShell(options, body) {
      const shell = await openShell(browser, server.origin, options);
      try {
        return await body(shell);
      } finally {
        await shell.close();
      }
    },
  };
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
  const shared = sharedOptions();
  const result = await build({
    ...shared,
    ...CLASSIC_SCRIPT,
    entryPoints: [path.join(repoDir, 'tests', 'browser', 'fixtures', 'shell-harness-entry.js')],
    write: false,
    logLevel: 'silent',
    plugins: [...shared.plugins, swapModules],
  });
  const text = result.outputFiles[0].text;
  bundleCache.set(key, text);
  return text;
}

/**
 * Opens the page in a new tab of the shared browser, with the origin's local
 * storage replaced by `storage`.
 *
 * The result's `node` steers the local node: `mode` (may be changed during the
 * test; it applies to the next request), `requests` (how many requests the page
 * sent to the local node's address), `reached(count)` (resolves once that many
 * have arrived; a request is counted a while after the page sends it, so wait
 * for it rather than read the count) and `release('online' | 'offline')`, which
 * ends the held status answers (with the status document, or cut off). The
 * result's `gateway` is the fake gateway behind the local node's address.
 *
 * @param {{newPage: () => Promise<import('playwright-core').Page>}} browser
 * @param {string} origin the static server's origin
 * @param {object} [options]
 * @param {Record<string, string>} [options.storage] local storage at load
 * @param {string} [options.hash] the address's fragment, with its "#"
 * @param {'offline'|'online'|'held'} [options.localNode] how the local node's address answers
 * @param {string|null} [options.bundle] replacement text for app.js (see harnessBundle)
 * @param {{width: number, height: number}} [options.viewport]
 * @param {Function|null} [options.initScript] script run in the page before any other
 * @param {unknown} [options.initScriptArg] the argument initScript is called with
 * @param {boolean} [options.waitForStart] wait until the first tab has rendered (default true)
 */
export async function openShell(browser, origin, options = {}) {
  const {
    storage = {},
    hash = '',
    localNode = 'offline',
    bundle = null,
    viewport = { width: 1240, height: 820 },
    initScript = null,
    initScriptArg = undefined,
    waitForStart = true,
  } = options;

  let release;
  const released = new Promise((resolve, reject) => {
    release = (outcome) => (outcome === 'online' ? resolve() : reject(new Error('the local node went away')));
  });
  released.catch(() => {}); // a rejection is for the held answers, not the process
  const arrivals = [];
  const node = {
    mode: localNode,
    requests: 0,
    release,
    /** Resolves once `count` requests have reached the local node's address. */
    reached(count = 1) {
      if (node.requests >= count) return Promise.resolve();
      return new Promise((resolve) => arrivals.push({ count, resolve }));
    },
  };

  const gateway = await startFakeGateway();
  gateway.script({
    status: () => (node.mode === 'held' ? { json: LOCAL_NODE_STATUS, bodyAfter: released } : { json: LOCAL_NODE_STATUS }),
  });

  const consoleLines = [];
  const pageErrors = [];
  let page;
  try {
    page = await openPage(browser, `${origin}/index.html${hash}`, {
      storage,
      beforeLoad: async (tab) => {
        await tab.setViewportSize(viewport);
        tab.on('console', (message) => consoleLines.push(message.text()));
        tab.on('pageerror', (error) => pageErrors.push(error));
        // Registered first, so it runs last: anything leaving the page's origin fails.
        await tab.route(
          (url) => url.origin !== origin,
          (route) => route.abort('connectionrefused'),
        );
        await tab.route(`${LOCAL_NODE}/**`, async (route) => {
          node.requests += 1;
          for (const arrival of arrivals.filter((waiting) => node.requests >= waiting.count)) {
            arrivals.splice(arrivals.indexOf(arrival), 1);
            arrival.resolve();
          }
          if (node.mode === 'offline') {
            await route.abort('connectionrefused');
            return;
          }
          const { pathname, search } = new URL(route.request().url());
          await route.continue({ url: `${gateway.url}${pathname}${search}` });
        });
        // The served page is installable, so Chromium may offer its own install
        // prompt at any moment; the tests dispatch the prompts they need.
        await tab.addInitScript(() => {
          window.addEventListener('beforeinstallprompt', (event) => {
            if (event.isTrusted) event.stopImmediatePropagation();
          }, true);
        });
        if (bundle !== null) {
          await tab.route(`${origin}/app.js`, (route) =>
            route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: bundle }),
          );
        }
        // The page's history length before any script of the page runs, and a
        // log of every notice shown (a toast lives 3.75 s; a loaded machine can
        // be slower than that between two steps of a test).
        await tab.addInitScript(() => {
          window.__historyAtLoad = history.length;
          window.__notices = [];
          document.addEventListener('DOMContentLoaded', () => {
            const container = document.getElementById('toast-container');
            if (!container) return;
            new MutationObserver((records) => {
              for (const record of records) {
                for (const toast of record.addedNodes) {
                  if (toast.nodeType !== 1 || !toast.classList.contains('toast')) continue;
                  window.__notices.push({ type: toast.classList[1], text: toast.lastElementChild.textContent });
                }
              }
            }).observe(container, { childList: true });
          });
        });
        if (initScript) await tab.addInitScript(initScript, initScriptArg);
      },
    });
    if (waitForStart) await waitForFirstRender(page);
  } catch (error) {
    await page?.close();
    await gateway.close();
    throw error;
  }
  return {
    page,
    node,
    gateway,
    consoleLines,
    pageErrors,
    close: async () => {
      await page.close();
      await gateway.close();
    },
  };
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

/** Every notice shown since the page loaded, in order, with its type. */
export function toasts(page) {
  return page.evaluate(() => window.__notices);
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
