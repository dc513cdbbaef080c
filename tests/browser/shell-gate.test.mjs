// The offline gate: in local mode with no local node every way to a tab ends on
// settings, with the notice each way is meant to give; the lock marks follow.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shellView, toasts, useShellBrowser } from '../support/shell-page.mjs';

const SHORT_NOTICE = {
  en: 'Local node is offline. Only Settings is accessible.',
  zh: '本地节点未启动，当前仅开放【系统设置】页。',
};
const LONG_NOTICE = {
  en: 'Local node is offline. Local mode requires a running node; only Settings is accessible.',
  zh: '本地节点未启动。使用本地节点需要用户本地真实有节点运行，当前仅开放【系统设置】页。',
};
const LOCK_TITLE = {
  en: 'Locked: Local node is offline (Settings only)',
  zh: '已锁定: 本地节点未运行 (仅开放系统设置)',
};

const env = useShellBrowser({ harness: true });

/** The lock state of every navigation item, as "kind:tab" → title or null when unlocked. */
function lockMarks(page) {
  return page.evaluate(() =>
    Object.fromEntries(
      [...document.querySelectorAll('.nav-item, .bottom-item')].map((item) => [
        `${item.className.split(' ')[0]}:${item.dataset.tab}`,
        item.classList.contains('nav-locked') ? item.getAttribute('title') : null,
      ]),
    ),
  );
}

test('every way to a tab ends on settings, with the notice meant for it', async () => {
  const cases = [
    { lang: 'zh', locked: '.nav-item[data-tab="forum"]', viewport: { width: 1240, height: 820 } },
    { lang: 'en', locked: '.bottom-item[data-tab="files"]', viewport: { width: 390, height: 844 } },
  ];
  for (const { lang, locked, viewport } of cases) {
    await env.withShell({
      storage: { tavix_mode: 'local', tavix_lang: lang },
      localNode: 'offline',
      hash: '#chat',
      viewport,
    }, async (shell) => {
      const { page } = shell;
      // Start-up on #chat: settings, no notice.
      assert.equal((await shellView(page)).hash, '#settings', lang);
      assert.deepEqual(await toasts(page), [], `${lang}: no notice at start`);

      // A locked item: the short notice once (the router adds no second one).
      await page.click(locked);
      assert.equal((await shellView(page)).hash, '#settings');
      assert.deepEqual(await toasts(page), [{ type: 'warning', text: SHORT_NOTICE[lang] }]);

      // The settings item itself: no notice. On a narrow screen this click also
      // pins that the notice does not cover the bottom bar's settings item
      // (the click would wait until the toast had gone).
      await page.click(`${locked.split('[')[0]}[data-tab="settings"]`);
      assert.equal((await toasts(page)).length, 1);

      // The digit 4 (files): the long notice.
      await page.keyboard.press('4');
      assert.equal((await shellView(page)).hash, '#settings');
      assert.deepEqual((await toasts(page)).slice(1), [{ type: 'warning', text: LONG_NOTICE[lang] }]);

      // #files typed into the address bar: settings again, without a notice.
      await page.evaluate(() => {
        location.hash = '#files';
      });
      await page.waitForFunction(() => location.hash === '#settings');
      assert.equal((await toasts(page)).length, 2);
      assert.equal((await shellView(page)).heading, lang === 'en' ? 'Settings' : '系统设置');
    });
  }
});

test('the lock marks sit on every item but settings and go when the mode leaves local', async () => {
  await env.withShell({
    storage: { tavix_mode: 'local', tavix_lang: 'zh' },
    localNode: 'offline',
    bundle: env.bundle,
  }, async (shell) => {
    const { page } = shell;
    const marks = await lockMarks(page);
    const items = Object.keys(marks);
    assert.equal(items.length, 15);
    for (const item of items) {
      assert.equal(marks[item], item.endsWith(':settings') ? null : LOCK_TITLE.zh, item);
    }

    await page.evaluate(() => {
      const { State, Events } = window.__tavixTest;
      State.runtimeMode = 'remote';
      Events.emit('mode_changed');
    });
    const after = await lockMarks(page);
    assert.ok(Object.values(after).every((title) => title === null), JSON.stringify(after));
    assert.equal(await page.locator('.nav-item[title], .bottom-item[title]').count(), 0, 'tooltips removed');

    await page.click('.nav-item[data-tab="forum"]');
    assert.equal((await shellView(page)).hash, '#forum');
    assert.deepEqual(await toasts(page), []);
  });
});

test('the gate closes on the current tab when the local node is lost or local mode begins', async () => {
  const cases = [
    {
      name: 'a later probe finds the local node gone',
      storage: { tavix_mode: 'local', tavix_lang: 'en' },
      localNode: 'online',
      change: async (shell) => {
        shell.node.mode = 'offline';
        await shell.page.evaluate(() => window.__tavixTest.checkLocalNodeHealth());
      },
    },
    {
      name: 'the mode switches to local while the local node is known to be offline',
      storage: { tavix_mode: 'remote', tavix_lang: 'en' },
      localNode: 'offline',
      change: (shell) =>
        shell.page.evaluate(() => {
          const { State, Events } = window.__tavixTest;
          State.localNodeStatus = 'offline';
          State.runtimeMode = 'local';
          Events.emit('mode_changed');
        }),
    },
  ];
  for (const { name, storage, localNode, change } of cases) {
    await env.withShell({ storage, localNode, hash: '#network', bundle: env.bundle }, async (shell) => {
      const { page } = shell;
      assert.equal((await shellView(page)).hash, '#network', name);
      await change(shell);
      const view = await shellView(page);
      assert.equal(view.hash, '#settings', name);
      assert.equal(view.heading, 'Settings', name);
      assert.deepEqual(await toasts(page), [], `${name}: no notice`);
      assert.equal((await lockMarks(page))['nav-item:network'], LOCK_TITLE.en, name);
    });
  }
});
