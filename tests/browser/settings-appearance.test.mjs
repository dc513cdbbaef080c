// The lower half of the settings page in a plain browser: the component
// launcher without the host, the theme and language cards, the shortcut card
// and the reset.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readStorage } from '../support/browser.mjs';
import { nextNotice, useSettingsBrowser } from '../support/settings-page.mjs';

const env = useSettingsBrowser();

const NO_HOST = '此浏览器没有本地进程管理权限；请通过原生客户端或服务管理器操作';

function componentRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.component-row')].map((row) => ({
      key: row.dataset.key,
      text: row.textContent.replace(/\s+/g, ' ').trim(),
      color: row.querySelector('.component-status').style.color,
      button: row.querySelector('.toggle-comp-btn').className,
      enabled: !row.querySelector('.toggle-comp-btn').disabled,
    })),
  );
}

test('without the host every component switch shows the one fixed notice, in both languages, and changes nothing', async () => {
  for (const lang of ['zh', 'en']) {
    await env.withSettings({ storage: { tavix_mode: 'remote', tavix_lang: lang } }, async ({ page }) => {
      const before = await componentRows(page);
      assert.deepEqual(before.map((row) => row.key), ['ostrel', 'kavren8', 'nrs', 'brisle', 'hxp']);
      assert.equal(
        before[0].text,
        lang === 'en'
          ? 'Ostrel Blockchain Local Port: 8545 • Status: UNVERIFIED ▶️ Start Service'
          : 'Ostrel Blockchain 本地端口: 8545 • 状态: UNVERIFIED ▶️ 启动服务',
      );
      assert.equal(before[0].color, 'var(--accent-red)');
      assert.equal(before[0].button, 'toggle-comp-btn btn btn-sm btn-primary');

      const buttons = page.locator('.toggle-comp-btn');
      for (let index = 0; index < 5; index += 1) {
        await buttons.nth(index).click();
        assert.deepEqual(await nextNotice(page, index + 1), { type: 'error', text: NO_HOST }, `${lang} #${index}`);
      }
      assert.deepEqual(await componentRows(page), before);
    });
  }
});

/**
 * A stand-in host bridge in the page: units keep their state ("active" or
 * "inactive") in `window.__units`, and every call is logged in `window.__hostCalls`.
 */
function fakeHostBridge(units) {
  window.__units = { ...units };
  window.__hostCalls = [];
  window.tavixHost = {
    invoke: async (command, { name, action }) => {
      window.__hostCalls.push(`${action} ${name}`);
      if (action === 'start') window.__units[name] = 'active';
      if (action === 'stop') window.__units[name] = 'inactive';
      return { name, status: window.__units[name] ?? 'inactive', message: `Observed ${name}` };
    },
  };
}

// Regression: a row showing "▶️ Start" stopped its service when the status
// query found it running, and a stop button started a stopped one.
test('a component switch does what its label says; a unit already in that state is only recorded, with a notice', async () => {
  const storage = { tavix_mode: 'remote', tavix_lang: 'en' };
  await env.withSettings({ storage, initScript: fakeHostBridge, initScriptArg: { hxp: 'active' } }, async ({ page }) => {
    const rowOf = async (key) => (await componentRows(page)).find((row) => row.key === key);
    const cases = [
      // [key, unit state changed behind the page's back, host calls, notice, row text afterwards]
      ['hxp', null, ['status hxp'], 'The component is already running; nothing was started.', 'ONLINE ⏹️ Stop Service'],
      ['hxp', 'inactive', ['status hxp'], 'The component is already stopped; nothing was stopped.', 'INACTIVE ▶️ Start Service'],
      ['brisle', null, ['status brisle', 'start brisle'], 'Observed brisle', 'ONLINE ⏹️ Stop Service'],
      ['brisle', null, ['status brisle', 'stop brisle'], 'Observed brisle', 'INACTIVE ▶️ Start Service'],
    ];
    for (const [index, [key, changed, calls, notice, shown]] of cases.entries()) {
      await page.evaluate(([name, state]) => {
        window.__hostCalls = [];
        if (state) window.__units[name] = state;
      }, [key, changed]);
      await page.click(`.toggle-comp-btn[data-key="${key}"]`);
      assert.deepEqual(await nextNotice(page, index + 1), { type: 'info', text: notice }, `${key} #${index}`);
      assert.deepEqual(await page.evaluate(() => window.__hostCalls), calls, `${key} #${index}`);
      await page.waitForFunction(([name, text]) => {
        const row = document.querySelector(`.component-row[data-key="${name}"]`);
        return row.textContent.replace(/\s+/g, ' ').trim().endsWith(text);
      }, [key, shown]);
      assert.equal((await rowOf(key)).enabled, true);
    }
  });
});

test('a theme button applies its theme, is the only one highlighted, and names itself as drawn', async () => {
  const cases = [
    { lang: 'en', theme: 'contrast', notice: 'Theme switched to: ⚡ High Contrast' },
    { lang: 'zh', theme: 'light', notice: '主题已切换为: ☀️ 清爽明亮' },
  ];
  for (const { lang, theme, notice } of cases) {
    await env.withSettings({ storage: { tavix_mode: 'remote', tavix_lang: lang } }, async ({ page }) => {
      assert.equal(await page.getAttribute('.theme-btn.btn-primary', 'data-theme'), 'dark');
      await page.click(`.theme-btn[data-theme="${theme}"]`);
      assert.deepEqual(await nextNotice(page, 1), { type: 'info', text: notice });
      const view = await page.evaluate(() => ({
        root: document.documentElement.dataset.theme,
        highlighted: [...document.querySelectorAll('.theme-btn.btn-primary')].map((b) => b.dataset.theme),
        others: [...document.querySelectorAll('.theme-btn.btn-secondary')].map((b) => b.dataset.theme),
        drawings: document.querySelectorAll('#settings-page').length,
      }));
      assert.deepEqual(view, {
        root: theme,
        highlighted: [theme],
        others: ['dark', 'light', 'contrast'].filter((name) => name !== theme),
        drawings: 1,
      });
      assert.equal((await readStorage(page)).tavix_theme, theme);
    });
  }
});

test('switching to Chinese from English says so in English, on a page drawn in Chinese', async () => {
  await env.withSettings({ storage: { tavix_mode: 'remote', tavix_lang: 'en' } }, async ({ page }) => {
    assert.equal(await page.textContent('#settings-page h2'), 'System & Component Lifecycle Settings');
    await page.click('.lang-btn[data-lang="zh"]');
    assert.deepEqual(await nextNotice(page, 1), { type: 'info', text: 'Language switched to: 🇨🇳 简体中文' });
    await page.waitForFunction(() => document.querySelector('#settings-page h2').textContent === '系统与组件生命周期设置');
    assert.equal(await page.getAttribute('.lang-btn.btn-primary', 'data-lang'), 'zh');
    assert.equal(await page.textContent('#clear-cache-btn'), '清除客户端本地缓存并重置会话');
    assert.equal((await readStorage(page)).tavix_lang, 'zh');
  });
});

test('the shortcut card lists the nine tabs under their digits', async () => {
  await env.withSettings({ storage: { tavix_mode: 'remote', tavix_lang: 'en' } }, async ({ page }) => {
    const entries = await page.$$eval('#shortcut-card .card-title ~ div > div', (items) => items.map((item) => item.textContent));
    assert.deepEqual(entries, [
      '[1] Home Overview', '[2] Brisle Comms', '[3] Community Forum', '[4] Safe Storage', '[5] App Store',
      '[6] Mesh Nodes', '[7] Identity & Stake', '[8] Dev Tools', '[9] System Settings',
    ]);
  });
});

/** Keeps every notice across reloads (in the tab's session storage, which the reset does not touch). */
function keepNotices() {
  document.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(() => {
      const shown = [...document.querySelectorAll('#toast-container .toast')].map((toast) => toast.lastElementChild.textContent);
      const kept = JSON.parse(sessionStorage.getItem('kept-notices') ?? '[]');
      for (const text of shown) if (!kept.includes(text)) kept.push(text);
      sessionStorage.setItem('kept-notices', JSON.stringify(kept));
    }).observe(document.getElementById('toast-container'), { childList: true });
  });
}

const STORED = {
  tavix_mode: 'remote',
  tavix_lang: 'en',
  tavix_theme: 'light',
  tavix_did: 'did:tavix:someone',
  brisle_ui_mode: 'minimalist',
  brisle_logged_in: 'true',
  brisle_msgs: '{"contacts":[]}',
};
/** What start-up itself writes after a reset: the theme and the migrated node list. */
const START_UP_WRITES = { tavix_theme: 'dark', tavix_remote_nodes: '[]' };

test('the reset asks first; cancelled it keeps everything, confirmed it clears the store and reloads', async () => {
  const cases = [
    { name: 'cancelled', answer: '#modal-cancel' },
    { name: 'confirmed', answer: '#modal-ok', after: START_UP_WRITES },
  ];
  for (const { name, answer, after } of cases) {
    await env.withSettings({ storage: STORED, initScript: keepNotices }, async (shell) => {
      const { page } = shell;
      const storedAtStart = await readStorage(page);
      await page.click('#clear-cache-btn');
      assert.equal(await page.textContent('#modal-title'), 'Reset Confirmation', name);
      assert.equal(
        await page.textContent('#modal-body'),
        'Are you sure you want to clear all local sessions and caches? The app will reset to defaults.',
      );
      if (!after) {
        await page.click(answer);
        assert.equal(await page.isVisible('#modal-overlay'), false);
        assert.deepEqual(await readStorage(page), storedAtStart, name);
        assert.deepEqual(await page.evaluate(() => window.__notices), [], name);
        return;
      }
      const reloaded = page.waitForEvent('load');
      await page.click(answer);
      await reloaded;
      await page.waitForSelector('#settings-page');
      const kept = await page.evaluate(() => JSON.parse(sessionStorage.getItem('kept-notices') ?? '[]'));
      assert.deepEqual(kept, ['Cache cleared, resetting client...'], name);
      assert.deepEqual(await readStorage(page), after, name);
      assert.equal(await page.evaluate(() => window.__tavixTest.State.runtimeMode), 'local', 'the default mode of a plain http page');
    });
  }
});

// Regression: when clearing the store failed, the reset still said
// "Cache cleared, resetting client..." and reloaded with everything kept.
test('a reset whose clearing fails says so as an error, claims nothing and keeps the page', async () => {
  await env.withSettings({ storage: STORED }, async ({ page }) => {
    const storedAtStart = await readStorage(page);
    await page.evaluate(() => {
      window.__samePage = true;
      Storage.prototype.clear = () => {
        throw new DOMException('The store refused', 'SecurityError');
      };
    });
    await page.click('#clear-cache-btn');
    await page.click('#modal-ok');
    assert.deepEqual(await nextNotice(page, 1), {
      type: 'error',
      text: 'The local cache could not be cleared; the client was not reset: The store refused',
    });
    assert.equal(await page.evaluate(() => window.__samePage), true, 'not reloaded');
    assert.deepEqual(await readStorage(page), storedAtStart);
    assert.equal(await page.evaluate(() => window.__notices.length), 1);
  });
});
