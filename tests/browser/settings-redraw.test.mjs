// The settings page drawn again by the shell (language, theme, a second click
// on Settings) while one of its operations runs: the operation's result shows
// on the page on screen when it ends, and nowhere once the tab was left.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { customNode, DEFAULT_NODE, nextNotice, useSettingsBrowser } from '../support/settings-page.mjs';

const env = useSettingsBrowser({ tokens: ['test-token'] });

/** A host bridge whose calls wait until the test runs `window.__releaseHost()`; units start inactive. */
function heldHostBridge() {
  const released = new Promise((resolve) => {
    window.__releaseHost = resolve;
  });
  const units = {};
  window.tavixHost = {
    invoke: async (command, { name, action }) => {
      await released;
      if (action === 'start') units[name] = 'active';
      return { name, status: units[name] ?? 'inactive', message: `Observed ${name}` };
    },
  };
}

/** Holds the remote gateway's tool listing (the node check) until the returned release is called. */
function holdNodeCheck() {
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  env.remote.script({ toolsReply: async () => {
    await held;
    return { json: { tools: [], count: 0 } };
  } });
  return release;
}

const NODE_STATUS = '.remote-node-row[data-id="node-lab"] .remote-node-status';
const LOCAL_STATUS = '#local-node-status';
const BRISLE_STATUS = '.component-row[data-key="brisle"] .component-status';
const shownText = async (page, selector) => (await page.textContent(selector)).trim();

// Regression: a drawing by the shell made while an operation ran never showed
// that operation's result: it kept "checking" or the old status until the user
// acted again.
test('an operation that outlives its drawing shows its result on the drawing on screen', async () => {
  const cases = [
    {
      name: 'node check, then the theme switch',
      start: async (page) => {
        await page.fill('.node-token-input[data-id="node-lab"]', 'test-token');
        await page.click('.save-token-btn[data-id="node-lab"]');
        await nextNotice(page, 1);
        const release = holdNodeCheck();
        await page.click('.test-node-btn[data-id="node-lab"]');
        return release;
      },
      redraw: (page) => page.click('#quick-theme-btn'),
      status: NODE_STATUS,
      shown: /^● Auth Verified \(\d+ms\)$/,
    },
    {
      name: 'local probe, then the language switch',
      start: async (page, shell) => {
        await page.click('#probe-local-node-btn');
        await shell.node.reached(1);
        return () => shell.node.release('online');
      },
      redraw: (page) => page.click('#quick-lang-btn'),
      status: LOCAL_STATUS,
      shown: /^本地真实节点在线$/,
    },
    {
      name: 'host call, then a second click on Settings',
      initScript: heldHostBridge,
      start: async (page) => {
        await page.click('.toggle-comp-btn[data-key="brisle"]');
        return () => page.evaluate(() => window.__releaseHost());
      },
      redraw: (page) => page.click('.nav-item[data-tab="settings"]'),
      status: BRISLE_STATUS,
      shown: /^ONLINE$/,
    },
  ];
  for (const { name, initScript, start, redraw, status, shown } of cases) {
    env.remote.reset();
    const storage = {
      tavix_mode: 'remote',
      tavix_lang: 'en',
      tavix_remote_nodes: JSON.stringify([DEFAULT_NODE, customNode('node-lab', 'Lab', env.remote.url)]),
    };
    await env.withSettings({ storage, localNode: 'held', initScript }, async (shell) => {
      const { page } = shell;
      // Held until released: the shell's drawing comes first, the result after it.
      const release = await start(page, shell);
      await page.evaluate(() => {
        document.getElementById('settings-page').dataset.testDrawing = 'before';
      });
      await redraw(page);
      await page.waitForFunction(() => document.getElementById('settings-page')?.dataset.testDrawing !== 'before');
      assert.doesNotMatch(await shownText(page, status), shown, `${name}: the new drawing shows the state before`);
      await release();
      await page.waitForFunction(
        ([selector, pattern]) => new RegExp(pattern).test(document.querySelector(selector)?.textContent.trim() ?? ''),
        [status, shown.source],
      );
      assert.match(await shownText(page, status), shown, name);
    });
  }
});

test('an operation that ends after the tab was left draws nothing, and the tab opened again shows its result', async () => {
  await env.withSettings({ storage: { tavix_mode: 'remote', tavix_lang: 'en' }, localNode: 'held' }, async (shell) => {
    const { page } = shell;
    await page.click('#probe-local-node-btn');
    await shell.node.reached(1);
    await page.click('.nav-item[data-tab="forum"]');
    shell.node.release('online');
    await nextNotice(page, 1);
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await page.locator('#settings-page').count(), 0);
    await page.click('.nav-item[data-tab="settings"]');
    assert.equal(await shownText(page, LOCAL_STATUS), 'Local Real Node Online');
  });
});
