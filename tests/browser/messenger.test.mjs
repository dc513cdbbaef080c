// The messenger tab in the page: sign-in with the device passphrase, both
// layouts of the sign-in screen and the room, and every control of the room.
// The messenger needs no gateway; the pages run in remote mode, so the local
// node's offline gate stays out of the way.
import assert from 'node:assert/strict';
import { before, test } from 'node:test';
import { readStorage } from '../support/browser.mjs';
import { shellView, toasts, useShellBrowser } from '../support/shell-page.mjs';
import { useStorage } from '../../ui/src/core.js';
import { MemoryStorage } from '../support/memory-storage.mjs';
import { checkPassphrase, VERIFIER_KEY } from '../../ui/src/modules/chat-passphrase.js';

const REMOTE = { tavix_mode: 'remote', tavix_lang: 'zh' };
const SIGNED_IN = { ...REMOTE, brisle_logged_in: 'true' };
const MINIMALIST = { ...SIGNED_IN, brisle_ui_mode: 'minimalist' };
const PASSPHRASE = 'open sesame 芝麻开门';
const SEED_TEXTS = [
  '欢迎加入 Tavix 鸣笺端到端加密通讯网络！所有消息均由 XChaCha20-Poly1305 密封。',
  '收到！经典丰富版已直接复刻鸣笺原生界面架构。',
  '可在上方随时切换“现代简约版”与“经典丰富版”，加密会话状态实时无损保持。',
];
const HANDSHAKE = '端到端加密握手已建立。';

const env = useShellBrowser();
/** The stored verifier of PASSPHRASE, made once by the page's own code in Node. */
let verifier;

before(async () => {
  useStorage(new MemoryStorage());
  verifier = (await checkPassphrase(PASSPHRASE)).newVerifier;
});

/** Opens the messenger tab with `storage` and runs `body(shell)`. */
function withMessenger(storage, body, options = {}) {
  return env.withShell({ storage, hash: '#chat', ...options }, async (shell) => {
    await shell.page.waitForSelector('#toggle-classic');
    await body(shell);
    assert.deepEqual(shell.pageErrors, []);
  });
}

/**
 * Answers the page's prompts in turn (a string accepts it, null cancels it)
 * and records each as {message, defaultValue}.
 */
function answerPrompts(page, answers) {
  const seen = [];
  page.on('dialog', async (dialog) => {
    seen.push({ message: dialog.message(), defaultValue: dialog.defaultValue() });
    const answer = answers.shift();
    if (answer === null || answer === undefined) await dialog.dismiss();
    else await dialog.accept(answer);
  });
  return seen;
}

/** What the room shows, in either layout. */
function room(page) {
  return page.evaluate(() => {
    const minimalist = Boolean(document.querySelector('.chat-subheader'));
    const box = document.getElementById('messages-box');
    const records = minimalist
      ? [...box.querySelectorAll('.chat-bubble')].map((bubble) => ({
          text: bubble.children[0].textContent,
          time: bubble.children[1].textContent,
          mine: bubble.classList.contains('bubble-mine'),
        }))
      : [...box.querySelectorAll('article.message.chat-classic-msg')].map((article) => ({
          text: article.firstChild.textContent,
          time: article.querySelector('time').textContent,
          mine: article.classList.contains('mine'),
        }));
    const header = minimalist
      ? document.querySelector('.chat-main > div:first-child')
      : document.getElementById('chat-peer-title');
    return {
      layout: minimalist ? 'minimalist' : 'classic',
      header: minimalist ? header.children[0].textContent : header.textContent,
      identity: minimalist ? header.children[1].textContent : null,
      records,
      contacts: [...document.querySelectorAll('#contact-list [data-id]')].map((entry) => entry.dataset.id),
      active: [...document.querySelectorAll('#contact-list [data-id].active')].map((entry) => entry.dataset.id),
    };
  });
}

async function notices(page) {
  return (await toasts(page)).map(({ type, text }) => `${type}: ${text}`);
}

/** Waits until a notice with `text` has been shown `count` times. */
function waitForNotice(page, text, count = 1) {
  return page.waitForFunction(
    ([wanted, n]) => window.__notices.filter((notice) => notice.text === wanted).length >= n,
    [text, count],
  );
}

async function send(page, text) {
  await page.fill('#chat-input', text);
  await page.click('#chat-send-btn');
}

/** Counts the page's PBKDF2 derivations in `window.__derivations`. */
function countDerivations() {
  window.__derivations = 0;
  const derive = SubtleCrypto.prototype.deriveBits;
  SubtleCrypto.prototype.deriveBits = function countedDeriveBits(...args) {
    window.__derivations += 1;
    return derive.apply(this, args);
  };
}

test('empty storage opens the classic sign-in; the first sign-in sets the passphrase and opens the room', async () => {
  await withMessenger(REMOTE, async ({ page }) => {
    const form = await page.evaluate(() => {
      const field = (id) => {
        const element = document.getElementById(id);
        return {
          type: element.type,
          autocomplete: element.autocomplete,
          maxLength: element.maxLength,
          placeholder: element.placeholder,
          label: element.getAttribute('aria-label'),
          required: element.required,
        };
      };
      const error = document.getElementById('loginError');
      return {
        roots: ['brisle-classic-root', 'login-classic', 'login-box'].map((name) => Boolean(document.querySelector(`.${name}`))),
        heading: document.querySelector('#chat-login-form h2').textContent,
        line: document.querySelector('#chat-login-form p').textContent,
        username: field('chat-username'),
        passphrase: field('chat-passphrase'),
        button: document.getElementById('chat-login-btn').textContent,
        error: { text: error.textContent, live: error.getAttribute('aria-live'), className: error.className },
        toggles: [document.getElementById('toggle-minimalist').textContent, document.getElementById('toggle-classic').textContent],
      };
    });
    assert.deepEqual(form, {
      roots: [true, true, true],
      heading: '鸣笺',
      line: '登录你的账户',
      username: { type: 'text', autocomplete: 'username', maxLength: 24, placeholder: '用户名', label: '用户名', required: true },
      passphrase: { type: 'password', autocomplete: 'current-password', maxLength: -1, placeholder: '密码', label: '密码', required: true },
      button: '进入',
      error: { text: '', live: 'polite', className: 'error' },
      toggles: ['现代简约版', '经典丰富版'],
    });

    await page.fill('#chat-username', 'alice');
    await page.fill('#chat-passphrase', PASSPHRASE);
    // Pressed, pressed again and submitted by script in one go: one check runs.
    const busy = await page.evaluate(() => {
      const button = document.getElementById('chat-login-btn');
      button.click();
      const state = { disabled: button.disabled, busy: button.getAttribute('aria-busy'), text: button.textContent };
      button.click();
      document.getElementById('chat-login-form').requestSubmit();
      return state;
    });
    assert.deepEqual(busy, { disabled: true, busy: 'true', text: '验证中…' });
    await page.waitForSelector('#messages-box');
    assert.equal(await page.evaluate(() => window.__derivations), 1, 'one key derivation');

    const shown = await room(page);
    assert.equal(shown.layout, 'classic');
    assert.equal(shown.header, 'Genesis Node');
    assert.deepEqual(shown.records.map((record) => record.text), SEED_TEXTS);
    assert.deepEqual(shown.records.map((record) => record.mine), [false, true, false]);
    assert.deepEqual(shown.records.map((record) => record.time), ['10:00', '10:02', '10:03']);
    // The third message is the one at the bottom of the scrolled area.
    const bottom = await page.evaluate(() => {
      const box = document.getElementById('messages-box');
      const last = box.lastElementChild.getBoundingClientRect();
      return { lastVisible: last.bottom <= box.getBoundingClientRect().bottom + 1, atEnd: box.scrollTop + box.clientHeight >= box.scrollHeight - 1 };
    });
    assert.deepEqual(bottom, { lastVisible: true, atEnd: true });
    assert.deepEqual(await notices(page), [
      'success: 鸣笺已进入会话',
      'info: 已设置本设备的鸣笺口令：此后在本设备登录需使用同一口令。',
    ]);

    const stored = await readStorage(page);
    assert.equal(stored.brisle_logged_in, 'true');
    assert.ok(!Object.hasOwn(stored, 'brisle_msgs'), 'the seed is not written');
    const record = JSON.parse(stored[VERIFIER_KEY]);
    assert.equal(record.algorithm, 'PBKDF2-SHA-256');
    assert.ok(record.iterations >= 600000);
    assert.equal(Buffer.from(record.salt, 'base64').length, 16);
    // The passphrase is in no stored value in any plain form, nor is the name.
    const forms = [PASSPHRASE, Buffer.from(PASSPHRASE).toString('base64'), Buffer.from(PASSPHRASE).toString('hex'), 'alice'];
    for (const [key, value] of Object.entries(stored)) {
      for (const form of forms) assert.ok(!value.includes(form) && !key.includes(form), `${key} holds ${form}`);
    }
  }, { initScript: countDerivations });
});

test('a refused passphrase leaves the classic sign-in locked with its message; the right one opens the room', async () => {
  const damaged = JSON.stringify({ algorithm: 'PBKDF2-SHA-256', iterations: 1000, salt: 'AAAAAAAAAAAAAAAAAAAAAA==', hash: 'AA==' });
  const cases = [
    // [stored verifier, passphrase typed, message shown]
    [verifier, 'open sesame', '口令不正确，会话仍保持锁定。'],
    [verifier, '   ', '请输入口令。'], // blanks only: a passphrase of nothing
    [damaged, PASSPHRASE, '本设备保存的口令校验记录已损坏；可在系统设置中重置客户端后重新设置口令。'],
  ];
  for (const [stored, typed, message] of cases) {
    await withMessenger({ ...REMOTE, [VERIFIER_KEY]: stored }, async ({ page }) => {
      await page.fill('#chat-username', 'alice');
      await page.fill('#chat-passphrase', typed);
      await page.press('#chat-passphrase', 'Enter');
      await page.waitForFunction(() => document.getElementById('loginError').textContent !== '');
      assert.equal(await page.textContent('#loginError'), message);
      const button = await page.evaluate(() => {
        const element = document.getElementById('chat-login-btn');
        return { disabled: element.disabled, busy: element.hasAttribute('aria-busy'), text: element.textContent };
      });
      assert.deepEqual(button, { disabled: false, busy: false, text: '进入' }, 'pressable again');
      assert.equal(await page.locator('#messages-box').count(), 0);
      const after = await readStorage(page);
      assert.notEqual(after.brisle_logged_in, 'true');
      assert.equal(after[VERIFIER_KEY], stored, 'a refusal never replaces the verifier');
      assert.deepEqual(await notices(page), []);
    });
  }

  // Empty fields cannot be submitted at all; then the right passphrase is accepted.
  await withMessenger({ ...REMOTE, [VERIFIER_KEY]: verifier }, async ({ page }) => {
    await page.fill('#chat-username', 'alice');
    await page.click('#chat-login-btn');
    assert.equal(await page.evaluate(() => document.getElementById('chat-passphrase').matches(':invalid')), true);
    assert.equal(await page.textContent('#loginError'), '');
    await page.fill('#chat-passphrase', PASSPHRASE);
    await page.click('#chat-login-btn');
    await page.waitForSelector('#messages-box');
    assert.deepEqual(await notices(page), ['success: 鸣笺已进入会话'], 'no new passphrase was set');
    assert.equal((await readStorage(page))[VERIFIER_KEY], verifier);
  });
});

test('a refused passphrase in the minimalist sign-in shows an error notice and keeps it locked', async () => {
  const storage = { ...REMOTE, brisle_ui_mode: 'minimalist', [VERIFIER_KEY]: verifier };
  await withMessenger(storage, async ({ page }) => {
    const form = await page.evaluate(() => ({
      container: Boolean(document.querySelector('.chat-login-container.login-minimalist')),
      classicRoot: Boolean(document.querySelector('.brisle-classic-root')),
      username: document.getElementById('chat-username').value,
      required: document.getElementById('chat-passphrase').required,
      error: Boolean(document.getElementById('loginError')),
      button: document.getElementById('chat-login-btn').textContent,
      primary: document.getElementById('toggle-minimalist').classList.contains('btn-primary'),
    }));
    assert.deepEqual(form, {
      container: true,
      classicRoot: false,
      username: 'Genesis Node (Node #0)',
      required: false,
      error: false,
      button: '🚀 登录并进入加密通讯',
      primary: true,
    });
    const cases = [
      ['', '请输入口令。'],
      ['wrong', '口令不正确，会话仍保持锁定。'],
    ];
    for (const [typed, message] of cases) {
      await page.fill('#chat-passphrase', typed);
      await page.click('#chat-login-btn');
      await waitForNotice(page, message);
      assert.deepEqual((await toasts(page)).at(-1), { type: 'error', text: message });
      assert.equal(await page.locator('#messages-box').count(), 0);
      assert.equal(await page.isEnabled('#chat-login-btn'), true);
    }
    assert.notEqual((await readStorage(page)).brisle_logged_in, 'true');

    await page.fill('#chat-passphrase', PASSPHRASE);
    await page.click('#chat-login-btn');
    await page.waitForSelector('#messages-box');
    assert.equal((await room(page)).layout, 'minimalist');
  });
});

test('a page without WebCrypto (an insecure origin) refuses the sign-in and says why', async () => {
  const withoutSubtle = () => Object.defineProperty(Crypto.prototype, 'subtle', { get: () => undefined });
  await withMessenger({ ...REMOTE, tavix_lang: 'en' }, async ({ page }) => {
    await page.fill('#chat-username', 'alice');
    await page.fill('#chat-passphrase', PASSPHRASE);
    await page.click('#chat-login-btn');
    await page.waitForFunction(() => document.getElementById('loginError').textContent !== '');
    assert.equal(
      await page.textContent('#loginError'),
      'This page cannot use the browser’s cryptography (it needs https, localhost or the client window), so the passphrase cannot be checked.',
    );
    const stored = await readStorage(page);
    assert.ok(!Object.hasOwn(stored, VERIFIER_KEY));
    assert.notEqual(stored.brisle_logged_in, 'true');
  }, { initScript: withoutSubtle });
});

test('a sign-in that ends after the tab was left and drawn again opens the room on screen', async () => {
  await withMessenger({ ...REMOTE, [VERIFIER_KEY]: verifier }, async ({ page }) => {
    await page.fill('#chat-username', 'alice');
    await page.fill('#chat-passphrase', PASSPHRASE);
    // Pressed, then the tab is left and opened again before the check can end.
    const redrawn = await page.evaluate(() => {
      document.getElementById('chat-login-btn').click();
      document.querySelector('.nav-item[data-tab="home"]').click();
      document.querySelector('.nav-item[data-tab="chat"]').click();
      const button = document.getElementById('chat-login-btn');
      return { disabled: button.disabled, text: button.textContent };
    });
    assert.deepEqual(redrawn, { disabled: true, text: '验证中…' }, 'the new drawing shows the check under way');
    await page.waitForSelector('#messages-box');
    assert.deepEqual(await notices(page), ['success: 鸣笺已进入会话']);
  });
});

/** Makes every dictionary request fail, as offline without a cache or from disk. */
function withoutDictionaryFiles() {
  const fetchFirst = window.fetch;
  window.fetch = (input, init) =>
    String(input instanceof Request ? input.url : input).includes('i18n/')
      ? Promise.reject(new TypeError('Failed to fetch'))
      : fetchFirst(input, init);
}

// Regression: without the dictionary files the sign-in and lock texts showed
// their raw keys ("chat.login_title", "🚀 chat.login_btn", "🔒 chat.logout_btn").
test('without the dictionary files the sign-in and lock texts are shown, in both languages', async () => {
  const cases = [
    { lang: 'zh', title: 'Brisle 密聊身份登录', button: '🚀 登录并进入加密通讯', placeholder: '输入加密私钥密码 / 会话密令', lock: '🔒 锁定会话 / 退出' },
    { lang: 'en', title: 'Brisle Identity Sign In', button: '🚀 Sign In & Enter Encrypted Chat', placeholder: 'Enter private key passphrase / session secret', lock: '🔒 Lock Session / Sign Out' },
  ];
  for (const { lang, title, button, placeholder, lock } of cases) {
    const storage = { ...REMOTE, tavix_lang: lang, brisle_ui_mode: 'minimalist', [VERIFIER_KEY]: verifier };
    await withMessenger(storage, async ({ page }) => {
      const form = await page.evaluate(() => ({
        title: document.querySelector('.login-minimalist h3').textContent,
        button: document.getElementById('chat-login-btn').textContent,
        placeholder: document.getElementById('chat-passphrase').placeholder,
      }));
      assert.deepEqual(form, { title, button, placeholder }, lang);
      await page.fill('#chat-passphrase', PASSPHRASE);
      await page.click('#chat-login-btn');
      await page.waitForSelector('#chat-logout-btn');
      assert.equal(await page.textContent('#chat-logout-btn'), lock, lang);
    }, { initScript: withoutDictionaryFiles });
  }
});

// Regression: the classic form cut the passphrase at 64 characters and the
// minimalist one did not, so a long passphrase set in one layout was refused
// in the other.
test('a long passphrase set in one layout opens the session in the other', async () => {
  const long = 'correct horse battery staple '.repeat(4); // 116 characters
  for (const [first, second] of [['classic', 'minimalist'], ['minimalist', 'classic']]) {
    await withMessenger({ ...REMOTE, brisle_ui_mode: first }, async ({ page }) => {
      await page.fill('#chat-username', 'alice');
      await page.fill('#chat-passphrase', long);
      await page.click('#chat-login-btn');
      await page.waitForSelector('#chat-logout-btn');
      await page.click('#chat-logout-btn');
      await page.click(`#toggle-${second}`);
      await page.waitForSelector(`.login-${second}`);
      await page.fill('#chat-username', 'alice');
      await page.fill('#chat-passphrase', long);
      await page.click('#chat-login-btn');
      await page.waitForSelector('#chat-logout-btn');
      assert.equal((await readStorage(page)).brisle_logged_in, 'true', `${first} then ${second}`);
    });
  }
});

test('layout switches keep the session state and the conversation, with their notices', async () => {
  await withMessenger(REMOTE, async ({ page }) => {
    // On the sign-in screen: still locked after each switch.
    await page.click('#toggle-minimalist');
    await page.waitForSelector('.login-minimalist');
    await page.click('#toggle-classic');
    await page.waitForSelector('.login-classic');
    assert.deepEqual(await notices(page), ['info: 现代简约版', 'info: 已切换至鸣笺经典丰富版']);
    assert.equal((await readStorage(page)).brisle_ui_mode, 'classic');
  });

  await withMessenger({ ...REMOTE, tavix_lang: 'en' }, async ({ page }) => {
    await page.click('#toggle-minimalist');
    await waitForNotice(page, 'Modern Minimalist');
  });

  await withMessenger(SIGNED_IN, async ({ page }) => {
    await page.click('#contact-list [data-id="community-bot"]');
    await page.waitForSelector('#contact-list [data-id="community-bot"].active');
    await page.click('#toggle-minimalist');
    await page.waitForSelector('.chat-subheader');
    let shown = await room(page);
    assert.deepEqual([shown.header, shown.identity, shown.active], ['Community Bot', 'did:tavix:mesh:community-bot', ['community-bot']]);
    assert.equal(shown.records[0].text, 'Ostrel 治理委员会 #48 提案已发起，欢迎前往社区论坛参与投票。');
    await page.click('#toggle-classic');
    await page.waitForSelector('.chat-classic-app');
    shown = await room(page);
    assert.deepEqual([shown.header, shown.active], ['Community Bot', ['community-bot']]);
    assert.deepEqual(await notices(page), ['info: 已切换至 Brisle 现代简约版', 'info: 已切换至鸣笺经典丰富版']);
    assert.equal((await readStorage(page)).brisle_logged_in, 'true');

    // Locking returns to the sign-in screen of the same layout.
    await page.click('#chat-logout-btn');
    await page.waitForSelector('.login-classic');
    assert.equal((await readStorage(page)).brisle_logged_in, 'false');
    assert.equal((await toasts(page)).at(-1).text, '已锁定会话并返回登录页');
  });
});

test('the classic room: header, admin panel, contacts, composer and their labels', async () => {
  await withMessenger(SIGNED_IN, async ({ page }) => {
    const labels = await page.evaluate(() => {
      const describe = (id) => {
        const element = document.getElementById(id);
        return [element.textContent, element.getAttribute('aria-label'), element.title];
      };
      const input = document.getElementById('chat-input');
      return {
        buttons: ['chat-back-btn', 'chat-admin-btn', 'chat-logout-btn', 'attach-vault-btn', 'video-attach-btn', 'voice-record-btn', 'chat-send-btn'].map(describe),
        online: document.querySelector('.chat-classic-header .online').textContent,
        input: [input.maxLength, input.enterKeyHint, input.autocomplete, input.placeholder, input.getAttribute('aria-label')],
        search: document.getElementById('contact-search').placeholder,
        add: document.getElementById('add-contact-btn').textContent,
        media: [...document.querySelectorAll('.chat-classic-composer > *')].map((cell) => cell.id),
        panelHidden: document.getElementById('chat-admin-panel').hidden,
        chips: [...document.querySelectorAll('.user-chip')].map((chip) => [chip.textContent, chip.classList.contains('active')]),
      };
    });
    assert.deepEqual(labels, {
      buttons: [
        ['‹', '返回', '返回联系人'],
        ['管', '管理用户', '管理用户'],
        ['退', '退出', '锁定会话 / 退出'],
        ['图', '发送图片', '从保险库/本地发送图片与附件'],
        ['视', '发送视频', '发送视频附件'],
        ['音', '录制语音', '录制语音消息'],
        ['发', '发送', ''],
      ],
      online: '● 在线',
      input: [1000, 'send', 'off', '消息…', '消息'],
      search: '搜索联系人…',
      add: '+ 新建加密对话',
      media: ['attach-vault-btn', 'video-attach-btn', 'voice-record-btn', 'chat-input', 'chat-send-btn'],
      panelHidden: true,
      chips: [['Genesis Node (主节点)', true], ['Community Bot', false]],
    });

    // The admin button shows and hides the panel; the close button hides it.
    const hidden = () => page.evaluate(() => document.getElementById('chat-admin-panel').hidden);
    await page.click('#chat-admin-btn');
    assert.equal(await hidden(), false);
    await page.click('#chat-admin-btn');
    assert.equal(await hidden(), true);
    await page.click('#chat-admin-btn');
    await page.click('#chat-close-admin-btn');
    assert.equal(await hidden(), true);
    // A chip opens that user's conversation; the panel is hidden again.
    await page.click('#chat-admin-btn');
    await page.click('.user-chip[data-id="community-bot"]');
    await page.waitForSelector('#chat-peer-title:text-is("Community Bot")');
    assert.equal(await hidden(), true);

    // The search field filters by list name or id; the back button goes to the list.
    const visible = () => page.evaluate(() => [...document.querySelectorAll('#contact-list [data-id]')].filter((entry) => entry.offsetParent !== null).map((entry) => entry.dataset.id));
    await page.fill('#contact-search', 'GENESIS');
    assert.deepEqual(await visible(), ['genesis-node']);
    await page.fill('#contact-search', 'community-');
    assert.deepEqual(await visible(), ['community-bot']);
    await page.fill('#contact-search', '');
    assert.deepEqual(await visible(), ['genesis-node', 'community-bot']);
    await page.click('#chat-back-btn');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'community-bot');
  });
});

test('sending: Enter or the button adds the own message at the end; blanks send nothing', async () => {
  const long = { 'genesis-node': Array.from({ length: 40 }, (_, index) => ({ id: index, sender: 'genesis-node', text: `line ${index}`, time: '08:00' })) };
  for (const storage of [SIGNED_IN, MINIMALIST]) {
    await withMessenger({ ...storage, brisle_msgs: JSON.stringify(long) }, async ({ page }) => {
      await send(page, '   ');
      await page.press('#chat-input', 'Enter');
      assert.equal((await room(page)).records.length, 40);
      assert.equal(JSON.parse((await readStorage(page)).brisle_msgs)['genesis-node'].length, 40, 'nothing written');

      await page.fill('#chat-input', '  first  ');
      await page.press('#chat-input', 'Enter');
      await page.waitForFunction(() => document.getElementById('messages-box').children.length === 41);
      await send(page, 'second');
      await page.waitForFunction(() => document.getElementById('messages-box').children.length === 42);
      const shown = await room(page);
      assert.deepEqual(shown.records.slice(-2).map(({ text, mine }) => [text, mine]), [['first', true], ['second', true]]);
      assert.match(shown.records.at(-1).time, /^([01]\d|2[0-3]):[0-5]\d$/);
      assert.equal(await page.inputValue('#chat-input'), '', 'the field is cleared');
      const atEnd = await page.evaluate(() => {
        const box = document.getElementById('messages-box');
        return box.scrollHeight > box.clientHeight && box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
      });
      assert.equal(atEnd, true, 'the message area is scrolled to its end');
      const stored = JSON.parse((await readStorage(page)).brisle_msgs);
      assert.deepEqual(Object.keys(stored), ['genesis-node']);
      assert.deepEqual(Object.keys(stored['genesis-node'].at(-1)), ['id', 'sender', 'text', 'time']);
      assert.equal(stored['genesis-node'].at(-1).text, 'second');
    });
  }
});

test('a new conversation "abc", in both layouts: its own entry, the handshake line, and back again', async () => {
  for (const storage of [SIGNED_IN, MINIMALIST]) {
    await withMessenger(storage, async ({ page }) => {
      const prompts = answerPrompts(page, [null, '', 'abc', 'genesis-node']);
      await page.click('#add-contact-btn'); // cancelled
      await page.click('#add-contact-btn'); // empty
      assert.equal((await room(page)).header, storage === MINIMALIST ? 'Genesis Node (Node #0)' : 'Genesis Node');
      await page.click('#add-contact-btn');
      await waitForNotice(page, '已建立新会话');
      assert.deepEqual(prompts.map((prompt) => prompt.message), Array(3).fill('输入对方 DID 或公钥地址'));

      const shown = await room(page);
      assert.equal(shown.header, 'abc');
      if (storage === MINIMALIST) assert.equal(shown.identity, 'did:tavix:mesh:abc');
      assert.deepEqual(shown.records, [{ text: HANDSHAKE, time: '刚刚', mine: false }]);
      assert.deepEqual(shown.contacts, ['genesis-node', 'community-bot', 'abc']);
      assert.deepEqual(shown.active, ['abc'], 'no fixed entry is marked');
      assert.ok(!Object.hasOwn(await readStorage(page), 'brisle_msgs'), 'not stored before a message');

      await send(page, 'hello abc');
      await page.waitForFunction(() => document.getElementById('messages-box').children.length === 2);
      await page.click('#contact-list [data-id="community-bot"]');
      await page.waitForSelector('#contact-list [data-id="community-bot"].active');
      await page.click('#contact-list [data-id="abc"]');
      await page.waitForSelector('#contact-list [data-id="abc"].active');
      assert.deepEqual((await room(page)).records.map((record) => record.text), [HANDSHAKE, 'hello abc']);

      // Opening an existing conversation keeps its messages.
      await page.click('#add-contact-btn');
      await waitForNotice(page, '已建立新会话', 2);
      assert.deepEqual((await room(page)).records.map((record) => record.text), SEED_TEXTS);
      assert.deepEqual(Object.keys(JSON.parse((await readStorage(page)).brisle_msgs)), ['genesis-node', 'community-bot', 'abc']);
    });
  }
});

test('markup in a message and in a contact id is shown literally', async () => {
  const markup = '<b>bold</b><img src=x id=injected>';
  const stored = { [markup]: [{ id: 1, sender: markup, text: markup, time: '<i>09:00</i>' }] };
  for (const storage of [SIGNED_IN, MINIMALIST]) {
    await withMessenger({ ...storage, brisle_msgs: JSON.stringify(stored) }, async ({ page }) => {
      // The id is data, never part of a selector.
      await page.evaluate((id) => {
        [...document.querySelectorAll('#contact-list [data-id]')].find((entry) => entry.dataset.id === id).click();
      }, markup);
      await page.waitForFunction((id) => document.querySelector('#contact-list .active')?.dataset.id === id, markup);
      await send(page, '<b>sent</b>');
      await page.waitForFunction(() => document.getElementById('messages-box').children.length === 2);
      const shown = await room(page);
      assert.equal(shown.header, markup);
      assert.deepEqual(shown.records.map(({ text, time }) => [text, time]), [[markup, '<i>09:00</i>'], ['<b>sent</b>', shown.records[1].time]]);
      const injected = await page.evaluate(() => ({
        elements: document.querySelectorAll('#content-container b, #content-container i, #injected').length,
        entryText: document.querySelector('#contact-list .active strong').textContent,
      }));
      assert.deepEqual(injected, { elements: 0, entryText: markup });
    });
  }
});

test('a media button sends its token in place of the typed text; a cancelled prompt changes nothing', async () => {
  await withMessenger(SIGNED_IN, async ({ page }) => {
    const prompts = answerPrompts(page, [null, 'PHOTO.jpg', 'clip.mp4']);
    await page.fill('#chat-input', 'typed draft');
    await page.click('#attach-vault-btn');
    assert.equal(await page.inputValue('#chat-input'), 'typed draft');
    await page.click('#attach-vault-btn');
    await page.waitForFunction(() => document.getElementById('messages-box').children.length === 4);
    await page.fill('#chat-input', 'another draft');
    await page.click('#video-attach-btn');
    await page.waitForFunction(() => document.getElementById('messages-box').children.length === 5);
    assert.deepEqual(prompts, [
      { message: '输入图片或 NRS/Cofrex 附件文件名发送 (例如: PHOTO.jpg 或 WELCOME.txt):', defaultValue: 'PHOTO.jpg' },
      { message: '输入图片或 NRS/Cofrex 附件文件名发送 (例如: PHOTO.jpg 或 WELCOME.txt):', defaultValue: 'PHOTO.jpg' },
      { message: '输入视频附件名称发送 (例如: clip.mp4):', defaultValue: 'clip.mp4' },
    ]);
    const texts = (await room(page)).records.map((record) => record.text);
    assert.deepEqual(texts.slice(3), ['[图: PHOTO.jpg | nrs://PHOTO.jpg]', '[视: clip.mp4]']);
    assert.equal(await page.inputValue('#chat-input'), '');
  });
});

test('the voice button pressed twice sends the voice line, to the conversation shown at the second press', async () => {
  await withMessenger(SIGNED_IN, async ({ page }) => {
    await page.click('#voice-record-btn');
    await page.waitForSelector('#voice-record-btn.recording');
    assert.equal(await page.textContent('#voice-record-btn'), '停');
    // The recording survives a change of conversation and of layout.
    await page.click('#contact-list [data-id="community-bot"]');
    await page.click('#toggle-minimalist');
    await page.click('#toggle-classic');
    await page.waitForSelector('#voice-record-btn.recording');
    await page.click('#voice-record-btn');
    await page.waitForSelector('#voice-record-btn:not(.recording)');
    assert.equal(await page.textContent('#voice-record-btn'), '音');
    const shown = await room(page);
    assert.equal(shown.header, 'Community Bot');
    assert.deepEqual(shown.records.at(-1).text, '[音: 语音 3秒]');
    assert.equal(shown.records.at(-1).mine, true);
    const voiceNotices = (await notices(page)).filter((notice) => notice.includes('录音') || notice.includes('语音'));
    assert.deepEqual(voiceNotices, ['info: 正在录音… 再次点击发送', 'success: 语音已发送']);
  });
});

test('narrow screens hide the search field and the add button and run the contacts as a strip', async () => {
  for (const storage of [SIGNED_IN, MINIMALIST]) {
    await withMessenger(storage, async ({ page }) => {
      const layout = await page.evaluate(() => ({
        search: getComputedStyle(document.getElementById('contact-search')).display,
        add: getComputedStyle(document.getElementById('add-contact-btn')).display,
        list: getComputedStyle(document.getElementById('contact-list')).flexDirection,
      }));
      assert.deepEqual(layout, { search: 'none', add: 'none', list: 'row' });
    }, { viewport: { width: 390, height: 844 } });
  }
});

test('the session, the layout and the messages outlive a reload and a language switch; the conversation shown does not', async () => {
  await withMessenger(MINIMALIST, async ({ page }) => {
    await page.click('#contact-list [data-id="community-bot"]');
    await send(page, 'kept');
    await page.waitForFunction(() => document.getElementById('messages-box').children.length === 2);
    await page.click('#quick-lang-btn');
    await page.waitForSelector('#chat-send-btn:text-is("Send")');
    assert.equal((await room(page)).header, 'Community Bot', 'a language switch keeps the conversation');

    await page.reload();
    await page.waitForSelector('#chat-send-btn');
    assert.equal((await shellView(page)).hash, '#chat');
    assert.equal((await room(page)).header, 'Genesis Node (Node #0)');
    await page.click('#contact-list [data-id="community-bot"]');
    await page.waitForSelector('#contact-list [data-id="community-bot"].active');
    assert.deepEqual((await room(page)).records.map((record) => record.text).at(-1), 'kept');
  });
});
