// The settings tab in the shell for browser tests, on top of shell-page.mjs:
// the shell opened on #settings with the window hook, a second fake gateway
// standing in for remote nodes (reachable from the page, unlike every other
// address off the page's origin), and helpers to wait for notices and drawings.
//
//   const env = useSettingsBrowser();                    // hooks: browser, server, remote gateway
//   await env.withSettings({ storage }, async (shell) => { ... });
//   env.remote                                           // the remote nodes' fake gateway
//   await nextNotice(shell.page, count)                  // waits for the count-th notice, returns it
//   await markDrawing(page); await isSameDrawing(page)   // tells a redraw from none
import { after, afterEach, before } from 'node:test';
import { assertNoTokenInStorage } from './browser.mjs';
import { startFakeGateway } from './fake-gateway.mjs';
import { useShellBrowser } from './shell-page.mjs';

/** The default node as the registry stores it, for hand-written node lists. */
export const DEFAULT_NODE = {
  id: 'node-official-tokyo',
  name: 'Tavix Mainnet Gateway (Tokyo)',
  url: 'https://app.tavix.example',
  isDefault: true,
  status: 'unverified',
  latency: '--',
  verifiedAt: null,
};

/** A stored custom node. */
export function customNode(id, name, url) {
  return { id, name, url, isDefault: false, status: 'unverified', latency: '--', verifiedAt: null };
}

/**
 * Registers the hooks of a file of settings tests. After each test every page
 * opened through `withSettings` has had its storage checked for `tokens`.
 * @param {{tokens?: string[]}} [options]
 */
export function useSettingsBrowser({ tokens = [] } = {}) {
  const shellEnv = useShellBrowser({ harness: true });
  let remote;
  before(async () => {
    remote = await startFakeGateway();
  });
  after(async () => {
    await remote?.close();
  });
  afterEach(() => remote?.reset());

  return {
    get remote() {
      return remote;
    },
    get bundle() {
      return shellEnv.bundle;
    },
    /**
     * Opens the shell on #settings with the window hook and runs `body`; the
     * remote gateway is reachable from the page. Storage is checked for tokens
     * before the page closes.
     */
    async withSettings(options, body) {
      return shellEnv.withShell({ hash: '#settings', bundle: shellEnv.bundle, ...options }, async (shell) => {
        // Later routes take precedence over the shell's refusal of foreign addresses.
        await shell.page.route(`${remote.url}/**`, (route) => route.continue());
        await shell.page.waitForSelector('#settings-page');
        const result = await body(shell);
        await assertNoTokenInStorage(shell.page, tokens);
        return result;
      });
    },
  };
}

/**
 * Waits until at least `count` notices were shown and returns the count-th.
 * @returns {Promise<{type: string, text: string}>}
 */
export async function nextNotice(page, count) {
  await page.waitForFunction((n) => window.__notices.length >= n, count);
  return page.evaluate((n) => window.__notices[n - 1], count);
}

/** Marks the settings page as drawn now, so that a later drawing can be told from it. */
export function markDrawing(page) {
  return page.evaluate(() => {
    document.getElementById('settings-page').dataset.testDrawing = 'marked';
  });
}

/** True while the drawing marked last is still the one shown. */
export function isSameDrawing(page) {
  return page.evaluate(() => document.getElementById('settings-page')?.dataset.testDrawing === 'marked');
}

/** Waits until the marked drawing has been replaced by a new one. */
export function waitForRedraw(page) {
  return page.waitForFunction(() => {
    const drawing = document.getElementById('settings-page');
    return drawing && drawing.dataset.testDrawing !== 'marked';
  });
}

/** Sets a field's value and commits it as the user would (a change event on leaving it). */
export async function commitField(page, selector, value) {
  await page.fill(selector, value);
  await page.locator(selector).evaluate((field) => field.blur());
}
