// Start-up: the first tab, titles, the English relabelling, and the two
// last-resort panels (load error, render error).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  harnessBundle,
  shellView,
  toasts,
  useShellBrowser,
  waitForConsole,
  waitForFirstRender,
} from '../support/shell-page.mjs';

const REMOTE = { tavix_mode: 'remote', tavix_lang: 'zh' };

const env = useShellBrowser();

test('the address fragment at start chooses the first tab and is rewritten to its name', async () => {
  const cases = [
    { hash: '#Chat', tab: 'chat' }, // capitals
    { hash: '#%20cHaT%20', tab: 'chat' }, // blanks around, as the address bar encodes them
    { hash: '#settings', tab: 'settings' },
    { hash: '#nowhere', tab: 'home' }, // names no tab
    { hash: '#constructor', tab: 'home' }, // an inherited name is no route
    { hash: '#%E0', tab: 'home' }, // a malformed escape
    { hash: '', tab: 'home' },
  ];
  for (const { hash, tab } of cases) {
    await env.withShell({ storage: REMOTE, hash }, async (shell) => {
      const view = await shellView(shell.page);
      assert.equal(view.hash, `#${tab}`, `hash for ${JSON.stringify(hash)}`);
      assert.deepEqual(view.active, [`nav-item:${tab}`, ...(['forum', 'identity', 'devtools'].includes(tab) ? [] : [`bottom-item:${tab}`])]);
      assert.equal(await historyAdded(shell.page), 0, 'no history entry is added');
      assert.equal(await shell.page.locator('#app-loading-placeholder').count(), 0, 'the placeholder is gone');
      assert.deepEqual(shell.pageErrors, []);
    });
  }
});

test('the page title and the heading follow the tab in both languages', async () => {
  const cases = [
    // The tool panels' own texts are Chinese in both languages.
    { lang: 'zh', hash: '#files', heading: '安全存储', title: '安全存储 - Tavix 统一图形客户端', panel: 'Cofrex 分块对象存储' },
    { lang: 'en', hash: '#files', heading: 'Files & Vault', title: 'Files & Vault - Tavix Unified Graphical Client', panel: 'Cofrex 分块对象存储' },
    { lang: 'en', hash: '#identity', heading: 'Identity & PoUW', title: 'Identity & PoUW - Tavix Unified Graphical Client', panel: '身份、所有权与白名单审批' },
  ];
  for (const { lang, hash, heading, title, panel } of cases) {
    await env.withShell({ storage: { ...REMOTE, tavix_lang: lang }, hash }, async (shell) => {
      const view = await shellView(shell.page);
      assert.equal(view.heading, heading);
      assert.equal(view.title, title);
      assert.ok(view.content.includes(panel), `content: ${view.content}`);
    });
  }
});

test('an English start relabels the navigation while the loading placeholder is still up', async () => {
  await env.withShell({
    storage: { tavix_lang: 'en', tavix_mode: 'local' },
    localNode: 'held',
    waitForStart: false,
  }, async (shell) => {
    const { page, node } = shell;
    await page.waitForFunction(() => document.querySelector('#sidebar-node-label').textContent.includes('Checking'));
    await node.reached(1); // held: the probe stays open, so the placeholder stays up
    assert.equal(node.requests, 1);
    const labels = await page.evaluate(() => ({
      placeholder: Boolean(document.getElementById('app-loading-placeholder')),
      sidebar: [...document.querySelectorAll('.nav-label')].map((label) => label.textContent),
      bottom: [...document.querySelectorAll('.bottom-label')].map((label) => label.textContent),
    }));
    assert.equal(labels.placeholder, true);
    assert.deepEqual(labels.sidebar, [
      'Home', 'Brisle', 'Forum', 'Files & Vault', 'App Store', 'Network Nodes', 'Identity & PoUW', 'Dev Tools', 'Settings',
    ]);
    assert.deepEqual(labels.bottom, ['Home', 'Brisle', 'Files & Vault', 'App Store', 'Network Nodes', 'Settings']);
    node.release('online');
    await waitForFirstRender(page);
    assert.equal((await shellView(page)).heading, 'Home');
    assert.equal(shell.gateway.received('GET', '/api/gateway/status').length, 1, 'the one probe reached the node');
  });
});

test('a navigation made while the local probe runs keeps its tab, or yields to the gate', async () => {
  const cases = [
    { outcome: 'online', tab: 'chat' },
    { outcome: 'offline', tab: 'settings' }, // the gate applies at the first tab, without a notice
  ];
  for (const { outcome, tab } of cases) {
    await env.withShell({
      storage: { tavix_mode: 'local', tavix_lang: 'zh' },
      localNode: 'held',
      waitForStart: false,
    }, async (shell) => {
      const { page, node } = shell;
      await page.waitForFunction(() => document.querySelector('#sidebar-node-label').textContent.includes('检测中'));
      await page.click('.nav-item[data-tab="chat"]');
      assert.equal((await shellView(page)).heading, '加密通讯', 'the click is live during the probe');
      node.release(outcome);
      await waitForConsole(shell, '[Tavix GUI] Universal Client Initialized.');
      const view = await shellView(page);
      assert.equal(view.hash, `#${tab}`);
      assert.deepEqual(await toasts(page), []);
    });
  }
});

test('a script error while the placeholder shows brings up the load-error panel', async () => {
  const cases = [
    {
      name: 'the bundle throws while it is evaluated',
      options: { bundle: 'throw new Error("bundle exploded");' },
      message: 'bundle exploded',
    },
    {
      name: 'the asynchronous start-up fails',
      options: {
        initScript: () => {
          const setAttribute = Element.prototype.setAttribute;
          Element.prototype.setAttribute = function patched(name, value) {
            if (name === 'data-theme') throw new Error('theme could not be applied');
            return setAttribute.call(this, name, value);
          };
        },
      },
      message: 'theme could not be applied',
    },
  ];
  for (const { name, options, message } of cases) {
    await env.withShell({ storage: REMOTE, waitForStart: false, ...options }, async (shell) => {
      const { page } = shell;
      await page.waitForSelector('#content-container h3');
      const panel = await page.evaluate(() => {
        const container = document.getElementById('content-container');
        return {
          placeholder: Boolean(document.getElementById('app-loading-placeholder')),
          heading: container.querySelector('h3').textContent,
          text: container.querySelector('p').textContent,
          button: container.querySelector('button').textContent,
        };
      });
      assert.equal(panel.placeholder, false, name);
      assert.equal(panel.heading, '客户端加载异常 / Application Load Error', name);
      assert.ok(panel.text.includes(message), `${name}: ${panel.text}`);
      assert.equal(panel.button, '🔄 清除缓存并重载 (Clear Cache & Reload)', name);
      assert.ok(shell.consoleLines.some((line) => line.startsWith('[Tavix Global Error]')), name);
    });
  }
});

test('the load-error panel button empties the caches and reloads', async () => {
  await env.withShell({
    storage: REMOTE,
    waitForStart: false,
    bundle: 'throw new Error("bundle exploded");',
  }, async (shell) => {
    const { page } = shell;
    await page.waitForSelector('#content-container button');
    await page.evaluate(async () => {
      await (await caches.open('stale-shell')).put('/probe', new Response('old'));
    });
    await Promise.all([page.waitForEvent('load'), page.click('#content-container button')]);
    assert.deepEqual(await page.evaluate(() => caches.keys()), []);
  });
});

test('a script error after the first tab has rendered leaves the page as it is', async () => {
  await env.withShell({ storage: REMOTE }, async (shell) => {
    const { page } = shell;
    const before = await page.locator('#content-container').innerHTML();
    await page.evaluate(() => setTimeout(() => {
      throw new Error('late failure');
    }));
    await waitForConsole(shell, '[Tavix Global Error]');
    assert.equal(await page.locator('#content-container').innerHTML(), before);
  });
});

test('a renderer that throws shows the render-error panel naming the tab, and its button leads home', async () => {
  const bundle = await harnessBundle({
    forum: 'tests/browser/fixtures/throwing-forum.js',
    network: 'tests/browser/fixtures/throwing-network.js',
    files: 'tests/browser/fixtures/throwing-files.js',
  });
  const cases = [
    { hash: '#forum', tab: 'forum', message: 'forum exploded <img src=x id=injected>' },
    { hash: '#network', tab: 'network', message: 'plain failure' }, // not an Error: the value itself
    { hash: '#files', tab: 'files', message: 'vault refused the listing' }, // not an Error, but it has a message
  ];
  for (const { hash, tab, message } of cases) {
    await env.withShell({ storage: REMOTE, hash, bundle }, async (shell) => {
      const { page } = shell;
      const panel = await page.evaluate(() => {
        const container = document.getElementById('content-container');
        return {
          heading: container.querySelector('h3').textContent,
          text: container.querySelector('p').textContent,
          bold: [...container.querySelectorAll('b')].map((b) => b.textContent),
          injected: Boolean(document.getElementById('injected')),
          button: container.querySelector('button').textContent,
        };
      });
      assert.equal(panel.heading, '⚠️ 模块加载异常 / Component Render Error');
      assert.equal(panel.text, `无法加载模块 ${tab}: ${message}`);
      assert.deepEqual(panel.bold, [tab]);
      assert.equal(panel.injected, false, 'the message is text, not markup');
      assert.equal(panel.button, '返回首页 / Return Home');
      assert.ok(shell.consoleLines.some((line) => line.startsWith(`[Router] Error rendering ${tab}:`)));
      assert.equal((await shellView(page)).hash, `#${tab}`);

      await page.click('#content-container button');
      await page.waitForFunction(() => location.hash === '#home');
      const view = await shellView(page);
      assert.equal(view.heading, '首页总览');
      assert.ok(view.content.includes('节点实时总览'));
      // The button sets the hash (one entry); the navigation it causes adds none.
      assert.equal(await historyAdded(page), 1);
    });
  }
});

test('when home itself fails to draw, the panel button draws it again', async () => {
  const bundle = await harnessBundle({ home: 'tests/browser/fixtures/flaky-home.js' });
  await env.withShell({ storage: REMOTE, hash: '#home', bundle }, async (shell) => {
    const { page } = shell;
    assert.ok((await shellView(page)).content.includes('home not ready'));
    await page.click('#content-container button');
    assert.equal(await page.locator('#flaky-home-panel').textContent(), 'home drawn on call 2');
  });
});

/** History entries added since the page loaded. */
function historyAdded(page) {
  return page.evaluate(() => history.length - window.__historyAtLoad);
}
