// The indicators view draws once per change it is told of, and the navigation
// lists drawn from the tab table are the page's own, as served.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { useShellBrowser } from '../support/shell-page.mjs';

const env = useShellBrowser({ harness: true });

/** Counts every write of the node badge's label from now on (window.__badgeWrites). */
function countBadgeWrites(page) {
  return page.evaluate(() => {
    window.__badgeWrites = 0;
    new MutationObserver((records) => {
      window.__badgeWrites += records.length;
    }).observe(document.getElementById('sidebar-node-label'), { childList: true });
  });
}

// Regression: the badge was drawn twice for each change: by the module that
// changed the state (registry, language, probe) and again by the shell on
// that module's event.
test('each change draws the node badge once', async () => {
  const cases = [
    {
      name: 'language switch',
      storage: { tavix_mode: 'remote', tavix_lang: 'zh' },
      act: (page) => page.click('#quick-lang-btn'),
      done: () => document.getElementById('sidebar-node-label').textContent === 'Remote: Disconnected',
      writes: 1,
    },
    {
      name: 'local probe from settings (checking, then online)',
      storage: { tavix_mode: 'local', tavix_lang: 'en' },
      localNode: 'online',
      hash: '#settings',
      act: (page) => page.click('#probe-local-node-btn'),
      done: () => document.getElementById('local-node-online-note') !== null,
      writes: 2,
    },
    {
      name: 'node activation',
      storage: {
        tavix_mode: 'remote',
        tavix_lang: 'en',
        tavix_remote_nodes: JSON.stringify([
          { id: 'node-official-tokyo', name: 'Tokyo', url: 'https://tokyo.example', isDefault: true, status: 'unverified', latency: '--', verifiedAt: null },
          { id: 'node-lab', name: 'Lab', url: 'https://lab.example', isDefault: false, status: 'unverified', latency: '--', verifiedAt: null },
        ]),
      },
      hash: '#settings',
      act: (page) => page.click('.activate-node-btn[data-id="node-lab"]'),
      done: () => document.querySelector('.remote-node-row[data-id="node-lab"] .remote-node-active') !== null,
      writes: 1,
    },
  ];
  for (const { name, storage, localNode, hash, act, done, writes } of cases) {
    await env.withShell({ storage, localNode, hash }, async (shell) => {
      const { page } = shell;
      await countBadgeWrites(page);
      await act(page);
      await page.waitForFunction(done);
      // The drawings run inline with the change; whatever is still queued for the observer counts too.
      assert.equal(await page.evaluate(() => window.__badgeWrites), writes, name);
      assert.deepEqual(shell.pageErrors, [], name);
    });
  }
});

test('the navigation drawn from the tab table is the page as served, in Chinese; in English it shows the titles', async () => {
  const lists = (source) => {
    const doc = source === null ? document : new DOMParser().parseFromString(source, 'text/html');
    return [...doc.querySelectorAll('#sidebar .nav-menu > a, #bottombar > a')].map((item) => [
      item.className.replace(/ ?nav-locked/, ''),
      item.getAttribute('href'),
      item.dataset.tab,
      item.innerHTML,
    ]);
  };
  await env.withShell({ storage: { tavix_mode: 'remote', tavix_lang: 'zh' } }, async ({ page }) => {
    const seen = await page.evaluate(
      async (read) => {
        const served = await (await fetch('index.html', { cache: 'no-store' })).text();
        const fn = new Function(`return (${read})`)();
        return { served: fn(served), drawn: fn(null) };
      },
      lists.toString(),
    );
    assert.equal(seen.drawn.length, 15);
    assert.deepEqual(seen.drawn, seen.served);
  });
  await env.withShell({ storage: { tavix_mode: 'remote', tavix_lang: 'en' } }, async ({ page }) => {
    const labels = await page.$$eval('.bottom-label', (items) => items.map((item) => item.textContent));
    assert.deepEqual(labels, ['Home', 'Brisle', 'Files & Vault', 'App Store', 'Network Nodes', 'Settings']);
  });
});
