// Keyboard shortcuts, the quick language and theme buttons, the DID pill and
// the install prompt.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { shellView, toasts, useShellBrowser, waitForConsole } from '../support/shell-page.mjs';

const REMOTE_ZH = { tavix_mode: 'remote', tavix_lang: 'zh' };
const COMMAND_PROMPT =
  '全局快捷检索 / 命令 (输入 home, chat, forum, files, apps, network, identity, devtools, settings):';

const env = useShellBrowser({ harness: true });

async function currentTab(page) {
  return (await shellView(page)).hash.slice(1);
}

/** Presses Ctrl/Cmd+K and answers the prompt (null dismisses it); returns the prompt's text. */
async function askCommand(page, answer, modifier = 'Control') {
  const dialog = page.waitForEvent('dialog');
  const pressed = page.keyboard.press(`${modifier}+k`);
  const prompt = await dialog;
  const text = prompt.message();
  if (answer === null) await prompt.dismiss();
  else await prompt.accept(answer);
  await pressed;
  return text;
}

test('Ctrl/Cmd+K navigates to a route named in any case, and to nothing else', async () => {
  await env.withShell({ storage: REMOTE_ZH }, async (shell) => {
    const { page } = shell;
    const cases = [
      { answer: '', tab: 'home' }, // empty
      { answer: ' chat ', tab: 'home' }, // blanks are not trimmed
      { answer: 'nowhere', tab: 'home' }, // no such route
      { answer: '__proto__', tab: 'home' }, // inherited names are no routes
      { answer: null, tab: 'home' }, // cancelled
      { answer: 'SETTINGS', tab: 'settings' },
      { answer: 'Chat', tab: 'chat', modifier: 'Meta' }, // Cmd on a Mac
    ];
    for (const { answer, tab, modifier } of cases) {
      const text = await askCommand(page, answer, modifier);
      assert.equal(text, COMMAND_PROMPT);
      assert.equal(await currentTab(page), tab, `answer ${JSON.stringify(answer)}`);
    }

    // It also works while a field has the focus.
    await page.evaluate(() => {
      const field = document.createElement('input');
      field.id = 'typing-field';
      document.getElementById('content-container').append(field);
    });
    await page.focus('#typing-field');
    await askCommand(page, 'files');
    assert.equal(await currentTab(page), 'files');
    assert.deepEqual(shell.pageErrors, []);
  });
});

test('digits 1 to 9 open the routes in order, but not from inside a field, and 0 does nothing', async () => {
  await env.withShell({ storage: REMOTE_ZH }, async (shell) => {
    const { page } = shell;
    const order = ['home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools', 'settings'];
    for (const [index, tab] of order.entries()) {
      await page.keyboard.press(String(index + 1));
      assert.equal(await currentTab(page), tab, `digit ${index + 1}`);
    }
    await page.keyboard.press('0');
    assert.equal(await currentTab(page), 'settings', 'digit 0');

    const fields = [
      '<input type="text">',
      '<input type="checkbox">', // any type of input
      '<textarea></textarea>',
    ];
    for (const markup of fields) {
      await page.evaluate((html) => {
        const holder = document.getElementById('content-container');
        holder.insertAdjacentHTML('beforeend', html);
        holder.lastElementChild.id = 'focus-target';
      }, markup);
      await page.focus('#focus-target');
      await page.keyboard.press('3');
      assert.equal(await currentTab(page), 'settings', `digit typed in ${markup}`);
      await page.evaluate(() => document.getElementById('focus-target').remove());
    }
  });
});

test('Escape hides the overlay, with or without a dialog, and answers a waiting confirmation as cancelled', async () => {
  await env.withShell({ storage: REMOTE_ZH, bundle: env.bundle }, async (shell) => {
    const { page } = shell;
    const overlayShown = () => page.evaluate(() => getComputedStyle(document.getElementById('modal-overlay')).display !== 'none');

    await page.evaluate(() => {
      window.__answer = window.__tavixTest.showConfirm('删除节点', '确定吗?').then((value) => {
        window.__answered = value;
      });
    });
    assert.equal(await overlayShown(), true);
    await page.keyboard.press('Escape');
    assert.equal(await overlayShown(), false);
    assert.equal(await page.evaluate(async () => {
      await window.__answer;
      return window.__answered;
    }), false);

    // An overlay shown without a dialog, with a field focused.
    await page.evaluate(() => {
      document.getElementById('modal-overlay').style.display = 'flex';
      const field = document.createElement('input');
      field.id = 'typing-field';
      document.getElementById('content-container').append(field);
    });
    await page.focus('#typing-field');
    await page.keyboard.press('Escape');
    assert.equal(await overlayShown(), false);
  });
});

test('the theme button goes contrast → dark → light → dark and draws the tab again', async () => {
  await env.withShell({ storage: { ...REMOTE_ZH, tavix_theme: 'contrast' } }, async (shell) => {
    const { page } = shell;
    const theme = () =>
      page.evaluate(() => [document.documentElement.dataset.theme, localStorage.getItem('tavix_theme')]);
    assert.deepEqual(await theme(), ['contrast', 'contrast']);
    for (const expected of ['dark', 'light', 'dark']) {
      await page.evaluate(() => document.getElementById('content-container').firstElementChild.classList.add('stale'));
      await page.click('#quick-theme-btn');
      assert.deepEqual(await theme(), [expected, expected]);
      assert.equal(await page.locator('#content-container .stale').count(), 0, 'the tab is drawn again');
    }
  });
});

test('the language button switches zh → en → zh and relabels everything', async () => {
  await env.withShell({ storage: REMOTE_ZH, hash: '#apps' }, async (shell) => {
    const { page } = shell;
    const labels = () =>
      page.evaluate(() => ({
        first: document.querySelector('.nav-label').textContent,
        bottom: [...document.querySelectorAll('.bottom-label')].map((label) => label.textContent),
        badge: document.getElementById('sidebar-node-label').textContent,
        stored: localStorage.getItem('tavix_lang'),
      }));
    assert.deepEqual((await labels()).bottom, ['总览', '通讯', '存储', '应用', '网络', '设置']);
    await page.fill('#real-arguments', '{"typed": true}');

    await page.click('#quick-lang-btn');
    await page.waitForFunction(() => document.getElementById('current-page-title').textContent === 'App Store');
    let view = await shellView(page);
    assert.equal(view.title, 'App Store - Tavix Unified Graphical Client');
    assert.equal(view.hash, '#apps', 'the tab is kept');
    assert.ok(view.content.includes('Pakro 与原生应用管理'));
    assert.equal(await page.inputValue('#real-arguments'), '{}', 'the tab is drawn again, its typed input gone');
    let now = await labels();
    assert.equal(now.first, 'Home');
    assert.deepEqual(now.bottom, ['Home', 'Brisle', 'Files & Vault', 'App Store', 'Network Nodes', 'Settings']);
    assert.ok(now.badge.startsWith('Remote:'), now.badge);
    assert.equal(now.stored, 'en');

    await page.click('#quick-lang-btn');
    await page.waitForFunction(() => document.getElementById('current-page-title').textContent === '应用中心');
    view = await shellView(page);
    assert.equal(view.title, '应用中心 - Tavix 统一图形客户端');
    now = await labels();
    // From now on the bottom bar carries the full titles.
    assert.deepEqual(now.bottom, ['首页总览', '加密通讯', '安全存储', '应用中心', '网络节点', '系统设置']);
    assert.ok(now.badge.startsWith('远程网关:'), now.badge);
    assert.equal(now.stored, 'zh');
  });
});

test('the DID pill copies the DID, or shows it in a notice when the clipboard fails', async () => {
  const did = 'did:tavix:0123456789abcdef0123456789abcdef';
  const cases = [
    { name: 'clipboard available', lang: 'en', breakClipboard: false, toast: { type: 'success', text: 'Copied to clipboard' } },
    { name: 'clipboard available', lang: 'zh', breakClipboard: false, toast: { type: 'success', text: '已复制到剪贴板' } },
    { name: 'no clipboard interface', lang: 'zh', breakClipboard: true, toast: { type: 'info', text: did } },
  ];
  for (const { name, lang, breakClipboard, toast } of cases) {
    await env.withShell({
      storage: { tavix_mode: 'remote', tavix_lang: lang, tavix_did: did },
      initScript: breakClipboard
        ? () => Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined })
        : null,
    }, async (shell) => {
      const { page } = shell;
      await page.click('#user-did-pill');
      await page.waitForFunction(() => window.__notices.length > 0);
      assert.deepEqual(await toasts(page), [toast], name);
      if (!breakClipboard) assert.equal(await page.evaluate(() => navigator.clipboard.readText()), did, name);
    });
  }
});

test('the install button appears with the platform prompt and goes once it is answered or installed', async () => {
  await env.withShell({ storage: REMOTE_ZH }, async (shell) => {
    const { page } = shell;
    const button = page.locator('#pwa-install-btn');
    assert.equal(await button.isVisible(), false);

    const cancelled = await page.evaluate(() => {
      const event = new Event('beforeinstallprompt', { cancelable: true });
      window.__prompts = 0;
      event.prompt = () => {
        window.__prompts += 1;
        return Promise.resolve();
      };
      event.userChoice = Promise.resolve({ outcome: 'accepted' });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
    assert.equal(cancelled, true, "the platform's own banner is cancelled");
    assert.equal(await button.evaluate((element) => element.style.display), 'inline-flex');

    await button.click();
    await page.waitForFunction(() => window.__prompts === 1);
    assert.equal(await button.isVisible(), false);
    await waitForConsole(shell, '[PWA] User choice: accepted');

    await page.evaluate(() => {
      document.getElementById('pwa-install-btn').style.display = 'inline-flex';
      window.dispatchEvent(new Event('appinstalled'));
    });
    assert.equal(await button.isVisible(), false);
    assert.deepEqual(await toasts(page), [{ type: 'success', text: 'Tavix 客户端已成功安装到本地设备' }]);
    await waitForConsole(shell, '[PWA] Application successfully installed.');
  });
});
