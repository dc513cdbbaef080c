// The settings page's remote node card against a fake gateway: node tests
// with good, refused and missing answers, the add form's rules, token saves,
// activation and deletion. No token may reach storage (checked after each test).
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readStorage } from '../support/browser.mjs';
import { customNode, DEFAULT_NODE, nextNotice, useSettingsBrowser } from '../support/settings-page.mjs';

const TOKENS = ['test-token', 'refused-token', 'forbidden-token', 'typed-token'];
const env = useSettingsBrowser({ tokens: TOKENS });

/** A node list of the default node and one custom node at the remote gateway. */
function storageWithLab(extra = {}) {
  return {
    tavix_mode: 'remote',
    tavix_lang: 'en',
    tavix_remote_nodes: JSON.stringify([DEFAULT_NODE, customNode('node-lab', 'Lab <b>Node</b>', env.remote.url)]),
    ...extra,
  };
}

/** Every row as the user sees it. */
function rows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('.remote-node-row')].map((row) => ({
      id: row.dataset.id,
      name: row.querySelector('.remote-node-name').textContent,
      url: row.querySelector('.remote-node-url').textContent,
      status: row.querySelector('.remote-node-status').textContent,
      color: row.querySelector('.remote-node-status').style.color,
      active: Boolean(row.querySelector('.remote-node-active')),
      buttons: [...row.querySelectorAll('button')].map((button) => button.className.split(' ')[0]),
      token: row.querySelector('.node-token-input').value,
    })),
  );
}

function row(page, id) {
  return rows(page).then((all) => all.find((entry) => entry.id === id));
}

/** Saves a token through a row's token field. */
async function saveToken(page, id, token, noticeCount) {
  await page.fill(`.node-token-input[data-id="${id}"]`, token);
  await page.click(`.save-token-btn[data-id="${id}"]`);
  return nextNotice(page, noticeCount);
}

test('the list shows each node as text, the untested status as 未验证 also in English, and no delete button on the default node', async () => {
  await env.withSettings({ storage: storageWithLab() }, async ({ page }) => {
    const all = await rows(page);
    assert.deepEqual(all.map(({ id, name, url, status, active, buttons }) => ({ id, name, url, status, active, buttons })), [
      { id: DEFAULT_NODE.id, name: DEFAULT_NODE.name, url: DEFAULT_NODE.url, status: '● 未验证', active: true,
        buttons: ['test-node-btn', 'save-token-btn'] },
      { id: 'node-lab', name: 'Lab <b>Node</b>', url: env.remote.url, status: '● 未验证', active: false,
        buttons: ['test-node-btn', 'activate-node-btn', 'delete-node-btn', 'save-token-btn'] },
    ]);
    assert.equal(await page.locator('.remote-node-row b').count(), 0, 'the name is text');
    assert.equal(await page.textContent('.remote-node-default'), 'System Default');
    assert.equal(await page.getAttribute('.test-node-btn', 'title'), 'Test Auth');
    assert.equal(await page.getAttribute('.node-token-input', 'type'), 'password');
  });
});

test('a node test reports the gateway answer in a notice and in the row', async () => {
  const cases = [
    {
      token: 'test-token',
      notice: (latency) => ({ type: 'success', text: `Node auth verified! Latency: ${latency}` }),
      status: (latency) => `● Auth Verified (${latency})`,
      color: 'var(--accent-green)',
    },
    {
      token: 'refused-token', // unknown to the gateway: 401
      notice: () => ({ type: 'error', text: 'Auth failed: Authentication failed (HTTP 401)' }),
      status: () => '● Auth Failed',
      color: 'var(--accent-red)',
    },
    {
      token: 'forbidden-token',
      notice: () => ({ type: 'error', text: 'Auth failed: Authentication failed (HTTP 403)' }),
      status: () => '● Auth Failed',
      color: 'var(--accent-red)',
    },
    {
      token: 'test-token',
      url: 'http://127.0.0.1:9', // refused at the connection: no answer
      notice: () => ({ type: 'error', text: 'Auth failed: Failed to fetch' }),
      status: () => '● Disconnected',
      color: 'var(--text-dim)',
    },
  ];
  for (const { token, url, notice, status, color } of cases) {
    env.remote.reset();
    env.remote.script({ tokens: { valid: ['test-token'], forbidden: ['forbidden-token'] } });
    const storage = url
      ? { ...storageWithLab(), tavix_remote_nodes: JSON.stringify([DEFAULT_NODE, customNode('node-lab', 'Lab', url)]) }
      : storageWithLab();
    await env.withSettings({ storage }, async ({ page }) => {
      await saveToken(page, 'node-lab', token, 1);
      await page.click('.test-node-btn[data-id="node-lab"]');
      const shown = await nextNotice(page, 2);
      const latency = /(\d+ms)$/.exec(shown.text)?.[1];
      assert.deepEqual(shown, notice(latency), token);
      const lab = await row(page, 'node-lab');
      assert.equal(lab.status, status(latency), token);
      assert.equal(lab.color, color, token);
      assert.equal(await page.isEnabled('.test-node-btn[data-id="node-lab"]'), true);
      assert.equal(await page.textContent('.test-node-btn[data-id="node-lab"]'), '⚡ Test Auth');
      if (!url) {
        const [request] = env.remote.received('GET', '/api/gateway/tools');
        assert.equal(request.headers.authorization, `Bearer ${token}`);
        assert.equal(request.headers['x-tavix-auth'], token);
      }
    });
  }
});

test('a node test without a token reads Auth Required; a node gone from the list gives an error and is gone from the page', async () => {
  await env.withSettings({ storage: storageWithLab() }, async ({ page }) => {
    await page.click('.test-node-btn[data-id="node-lab"]');
    assert.deepEqual(await nextNotice(page, 1), { type: 'error', text: 'Auth failed: Auth Token is empty' });
    assert.equal((await row(page, 'node-lab')).status, '● Auth Required');
    assert.equal(env.remote.received('GET', '/api/gateway/tools').length, 0);

    // Another window of the client removes the node from the shared store.
    await page.evaluate((list) => localStorage.setItem('tavix_remote_nodes', list), JSON.stringify([DEFAULT_NODE]));
    await page.click('.test-node-btn[data-id="node-lab"]');
    assert.deepEqual(await nextNotice(page, 2), { type: 'error', text: 'Auth failed: Node not found' });
    await page.waitForFunction(() => !document.querySelector('.remote-node-row[data-id="node-lab"]'));
    assert.equal(await page.isEnabled('.test-node-btn'), true);
  });
});

test('the add form refuses an empty address, a wrong scheme and a missing token, keeping what was typed', async () => {
  const cases = [
    { url: '   ', token: 'typed-token', text: 'Node URL is required' },
    { url: 'HTTPS://gateway.example', token: 'typed-token', text: 'URL must start with http:// or https://' },
    { url: 'ftp://gateway.example', token: 'typed-token', text: 'URL must start with http:// or https://' },
    { url: 'gateway.example', token: 'typed-token', text: 'URL must start with http:// or https://' },
    { url: 'https://gateway.example', token: '  ', text: 'Auth Token is required for remote node' },
  ];
  await env.withSettings({ storage: storageWithLab() }, async ({ page }) => {
    const before = (await readStorage(page)).tavix_remote_nodes;
    for (const [index, { url, token, text }] of cases.entries()) {
      await page.fill('#new-node-name', 'Typed');
      await page.fill('#new-node-url', url);
      await page.fill('#new-node-token', token);
      await page.click('#add-node-btn');
      assert.deepEqual(await nextNotice(page, index + 1), { type: 'error', text }, url);
      assert.equal(await page.inputValue('#new-node-url'), url, 'the typed address stays');
      assert.equal(await page.inputValue('#new-node-name'), 'Typed');
    }
    assert.equal((await readStorage(page)).tavix_remote_nodes, before, 'nothing added');
    assert.equal((await rows(page)).length, 2);
  });
});

test('an added node is named by its address as typed, tested at once, kept when refused, and not made active', async () => {
  const cases = [
    { lang: 'en', token: 'test-token', result: { type: 'success', text: 'New node authenticated and ready!' }, status: /^● Auth Verified \(\d+ms\)$/ },
    { lang: 'zh', token: 'refused-token', result: { type: 'error', text: '节点已添加，但鉴权未通过: Authentication failed (HTTP 401)' }, status: /^● 鉴权失败$/ },
  ];
  for (const { lang, token, result, status } of cases) {
    env.remote.reset();
    await env.withSettings({ storage: storageWithLab({ tavix_lang: lang }) }, async ({ page }) => {
      const typed = `  ${env.remote.url}//  `;
      await page.fill('#new-node-url', typed);
      await page.fill('#new-node-token', ` ${token} `);
      await page.click('#add-node-btn');
      assert.deepEqual(await nextNotice(page, 1), {
        type: 'info',
        text: lang === 'en' ? 'Custom remote node added, testing authentication...' : '自定义远程节点已添加，正在测试鉴权...',
      });
      assert.deepEqual(await nextNotice(page, 2), result);
      await page.waitForFunction(() => document.querySelectorAll('.remote-node-row').length === 3);
      const added = (await rows(page))[2];
      assert.equal(added.name, `${env.remote.url}//`, 'named by the trimmed address as typed');
      assert.equal(added.url, env.remote.url, 'stored without trailing slashes');
      assert.match(added.status, status);
      assert.equal(added.active, false);
      assert.equal((await rows(page))[0].active, true, 'the default node stays active');
      const [request] = env.remote.received('GET', '/api/gateway/tools');
      assert.equal(request.headers['x-tavix-auth'], token, 'the token is sent trimmed');
      for (const field of ['#new-node-name', '#new-node-url', '#new-node-token']) {
        assert.equal(await page.inputValue(field), '', `${field} is empty again`);
      }
      const stored = JSON.parse((await readStorage(page)).tavix_remote_nodes);
      assert.equal(stored.length, 3);
    });
  }
});

test('a token saved on the active node is the token in force; an empty one leaves requests refused', async () => {
  const storage = storageWithLab({ tavix_active_node_id: 'node-lab' });
  await env.withSettings({ storage }, async ({ page }) => {
    // The remote modes' token: the active node's. The local gateway's token is never touched.
    const tokenInForce = () => page.evaluate(() => window.__tavixTest.getActiveRemoteNode().authToken);
    const localToken = () => page.evaluate(() => window.__tavixTest.State.authToken);
    const request = () =>
      page.evaluate(() => window.__tavixTest.apiRequest('/api/gateway/tools').then((body) => `ok ${body.count}`, (error) => error.message));

    // Another node: kept in memory for it, not in force.
    assert.deepEqual(await saveToken(page, DEFAULT_NODE.id, 'typed-token', 1), { type: 'success', text: 'Auth token saved for node' });
    assert.equal(await tokenInForce(), '');
    assert.equal(await page.inputValue(`.node-token-input[data-id="${DEFAULT_NODE.id}"]`), '', 'the field is drawn empty');

    // The active node: in force at once.
    await saveToken(page, 'node-lab', ' test-token ', 2);
    assert.equal(await tokenInForce(), 'test-token');
    assert.equal(await localToken(), '');
    assert.equal(await request(), 'ok 0');
    assert.equal(env.remote.received('GET', '/api/gateway/tools')[0].headers['x-tavix-auth'], 'test-token');

    // An empty token on the active node: nothing in force, the request is refused.
    await saveToken(page, 'node-lab', '', 3);
    assert.equal(await tokenInForce(), '');
    assert.equal(
      await request(),
      'Remote node requires authentication credentials (Auth Token). Please configure a valid token in Settings.',
    );
    assert.equal(env.remote.received('GET', '/api/gateway/tools').length, 1, 'nothing sent without a token');

    // The other node's token is still held in memory: its test goes out (and
    // finds no answer) instead of stopping at an empty token.
    await page.click(`.test-node-btn[data-id="${DEFAULT_NODE.id}"]`);
    assert.deepEqual(await nextNotice(page, 5), { type: 'error', text: 'Auth failed: Failed to fetch' });
  });
});

test('activation switches the active node; deletion asks first and hands the active role to the default node', async () => {
  await env.withSettings({ storage: storageWithLab({ tavix_lang: 'zh' }) }, async ({ page }) => {
    await saveToken(page, 'node-lab', 'test-token', 1);
    await page.click('.activate-node-btn[data-id="node-lab"]');
    assert.deepEqual(await nextNotice(page, 2), { type: 'success', text: '当前生效远程节点已切换' });
    await page.waitForSelector('.remote-node-row[data-id="node-lab"] .remote-node-active');
    let all = await rows(page);
    assert.deepEqual(all.map((entry) => entry.active), [false, true]);
    assert.deepEqual(all[1].buttons, ['test-node-btn', 'delete-node-btn', 'save-token-btn'], 'no activate button on the active node');
    assert.equal(await page.evaluate(() => window.__tavixTest.getActiveRemoteNode().authToken), 'test-token');
    assert.equal((await readStorage(page)).tavix_active_node_id, 'node-lab');
    assert.equal((await readStorage(page)).tavix_mode, 'remote', 'the mode is unchanged');

    // Cancelled: nothing changes.
    await page.click('.delete-node-btn[data-id="node-lab"]');
    assert.equal(await page.textContent('#modal-title'), '删除远程节点');
    assert.equal(await page.textContent('#modal-body'), '确定要删除此自定义远程节点吗？');
    await page.click('#modal-cancel');
    assert.equal((await rows(page)).length, 2);
    assert.equal((await page.evaluate(() => window.__notices.length)), 2);

    // Confirmed: gone, and the default node is active with its own (empty) token.
    await page.click('.delete-node-btn[data-id="node-lab"]');
    await page.click('#modal-ok');
    assert.deepEqual(await nextNotice(page, 3), { type: 'success', text: '远程节点已删除' });
    await page.waitForFunction(() => document.querySelectorAll('.remote-node-row').length === 1);
    all = await rows(page);
    assert.equal(all[0].id, DEFAULT_NODE.id);
    assert.equal(all[0].active, true);
    assert.equal((await readStorage(page)).tavix_active_node_id, DEFAULT_NODE.id);
    assert.equal(await page.evaluate(() => window.__tavixTest.getActiveRemoteNode().authToken), '');
    assert.deepEqual(JSON.parse((await readStorage(page)).tavix_remote_nodes).map((node) => node.id), [DEFAULT_NODE.id]);
  });
});

const PLAIN_HTTP_WARNING = "This node's address is plain http://: its auth token will travel unencrypted.";

// A node on plain http to another machine used to be added and activated
// without a word about its token crossing the network in clear text.
test('adding or activating a node on plain http to another host warns that its token travels unencrypted, and keeps the node', async () => {
  await env.withSettings({ storage: storageWithLab() }, async ({ page }) => {
    await page.fill('#new-node-url', 'http://gateway.lan.example:8185');
    await page.fill('#new-node-token', 'typed-token');
    await page.click('#add-node-btn');
    assert.deepEqual(await nextNotice(page, 1), { type: 'info', text: 'Custom remote node added, testing authentication...' });
    assert.deepEqual(await nextNotice(page, 2), { type: 'warning', text: PLAIN_HTTP_WARNING });
    assert.deepEqual(await nextNotice(page, 3), { type: 'error', text: 'Node added but auth failed: Failed to fetch' });
    await page.waitForFunction(() => document.querySelectorAll('.remote-node-row').length === 3);
    const added = (await rows(page))[2];
    assert.equal(added.url, 'http://gateway.lan.example:8185');

    await page.click(`.activate-node-btn[data-id="${added.id}"]`);
    assert.deepEqual(await nextNotice(page, 4), { type: 'success', text: 'Active node updated' });
    assert.deepEqual(await nextNotice(page, 5), { type: 'warning', text: PLAIN_HTTP_WARNING });

    // https, and plain http on this machine, are activated without the warning.
    for (const [index, id] of [DEFAULT_NODE.id, 'node-lab'].entries()) {
      await page.click(`.activate-node-btn[data-id="${id}"]`);
      assert.deepEqual(await nextNotice(page, 6 + index), { type: 'success', text: 'Active node updated' });
    }
    assert.equal(await page.evaluate(() => window.__notices.length), 7);
  });
});

// Regression: the add button stayed enabled while the new node was checked,
// so a second click added the node twice.
test('the add button is disabled until the new node has been checked', async () => {
  let release;
  const held = new Promise((resolve) => {
    release = resolve;
  });
  env.remote.script({ toolsReply: async () => {
    await held;
    return { json: { tools: [], count: 0 } };
  } });
  await env.withSettings({ storage: storageWithLab() }, async ({ page }) => {
    await page.fill('#new-node-url', env.remote.url);
    await page.fill('#new-node-token', 'test-token');
    const during = await page.evaluate(() => {
      const button = document.getElementById('add-node-btn');
      button.click();
      button.click();
      return button.disabled;
    });
    assert.equal(during, true);
    await nextNotice(page, 1);
    release();
    assert.deepEqual(await nextNotice(page, 2), { type: 'success', text: 'New node authenticated and ready!' });
    await page.waitForFunction(() => document.querySelectorAll('.remote-node-row').length >= 3);
    assert.equal((await rows(page)).length, 3);
    assert.equal(JSON.parse((await readStorage(page)).tavix_remote_nodes).length, 3);
    assert.equal(env.remote.received('GET', '/api/gateway/tools').length, 1);
    assert.equal(await page.isEnabled('#add-node-btn'), true);
  });
});

/** A stand-in for the desktop window's host bridge: its presence is what marks the window. */
function asInDesktopWindow() {
  window.tavixHost = { invoke: () => Promise.reject(new Error('not in this test')) };
}

const WINDOW_REACH = 'The desktop window reaches only the local gateway and the hosted origins; the browser version (make serve) reaches any node.';

// Regression: in the desktop window a node its content policy cannot reach
// ended "offline" with only the engine's error text and no word why.
test('in the desktop window a node out of its reach ends offline with the error and a line saying why', async () => {
  const cases = [
    { name: 'desktop window', initScript: asInDesktopWindow, why: `\n${WINDOW_REACH}` },
    { name: 'plain browser', initScript: null, why: '' },
  ];
  for (const { name, initScript, why } of cases) {
    const storage = { ...storageWithLab(), tavix_remote_nodes: JSON.stringify([DEFAULT_NODE, customNode('node-far', 'Far', 'https://node.far.example')]) };
    await env.withSettings({ storage, initScript }, async ({ page }) => {
      await saveToken(page, 'node-far', 'test-token', 1);
      await page.click('.test-node-btn[data-id="node-far"]');
      assert.deepEqual(await nextNotice(page, 2), { type: 'error', text: `Auth failed: Failed to fetch${why}` }, name);
      await page.waitForFunction(() => document.querySelector('.remote-node-row[data-id="node-far"] .remote-node-status').textContent === '● Disconnected');
      const note = await page.locator('.remote-node-row[data-id="node-far"] .remote-node-reach').allTextContents();
      assert.deepEqual(note, why ? [WINDOW_REACH] : [], name);
    });
  }
});
