// The settings page's runtime mode and local node: the mode select with its
// probe, the warning banner and its two buttons, the endpoint field, the local
// node card, and a probe that ends after the tab was left.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readStorage } from '../support/browser.mjs';
import { LOCAL_NODE } from '../support/shell-page.mjs';
import {
  commitField,
  customNode,
  DEFAULT_NODE,
  isSameDrawing,
  markDrawing,
  nextNotice,
  useSettingsBrowser,
  waitForRedraw,
} from '../support/settings-page.mjs';

const env = useSettingsBrowser({ tokens: ['test-token'] });

/** What the page shows of the mode and the local node. */
function modeView(page) {
  return page.evaluate(() => {
    const select = document.getElementById('setting-mode-select');
    const status = document.getElementById('local-node-status');
    return {
      banner: Boolean(document.getElementById('settings-warning-banner')),
      selected: [...select.options].filter((option) => option.defaultSelected).map((option) => option.value),
      shownOption: select.options[select.selectedIndex].textContent,
      endpoint: document.getElementById('setting-gateway-input').value,
      localField: document.getElementById('setting-local-url-input').value,
      hint: document.getElementById('runtime-mode-hint').textContent,
      localStatus: status.textContent.trim(),
      localColor: status.style.color,
      onlineNote: document.getElementById('local-node-online-note')?.textContent ?? null,
      help: document.getElementById('local-node-help')?.textContent.replace(/\s+/g, ' ').trim() ?? null,
      locked: document.querySelectorAll('.nav-locked').length,
      mode: window.__tavixTest.State.runtimeMode,
    };
  });
}

const LOCAL_HINT_EN = '💡 Local mode routes all RPC and transactions directly to localhost. A real running Tavix node is required.';
const REMOTE_HINT_EN = '💡 Remote mode routes traffic through an authenticated cloud gateway. Authentication token is mandatory.';

test('choosing local with no node: the probe fails first, then the notice, then the offline drawing with every other tab locked', async () => {
  await env.withSettings({ storage: { tavix_mode: 'remote', tavix_lang: 'en' }, localNode: 'offline' }, async (shell) => {
    const { page } = shell;
    await markDrawing(page);
    // A log of the probe's events and of each notice, taken at the moment they
    // happen, with whether the drawing from before the choice was still shown.
    await page.evaluate(() => {
      window.__order = [];
      const drawnBefore = () => document.getElementById('settings-page')?.dataset.testDrawing === 'marked';
      window.__tavixTest.Events.on('local_node_status_changed', ({ status }) => {
        window.__order.push(`probe ${status}${drawnBefore() ? '' : ' (redrawn)'}`);
      });
      const toasts = document.getElementById('toast-container');
      const append = toasts.append.bind(toasts);
      toasts.append = (toast, ...rest) => {
        window.__order.push(`notice ${toast.lastElementChild.textContent}${drawnBefore() ? '' : ' (redrawn)'}`);
        append(toast, ...rest);
      };
    });

    await page.selectOption('#setting-mode-select', 'local');
    await waitForRedraw(page);
    assert.deepEqual(await page.evaluate(() => window.__order), [
      'probe checking',
      'probe offline',
      'notice Runtime mode switched to LOCAL',
    ]);
    assert.deepEqual(await nextNotice(page, 1), { type: 'info', text: 'Runtime mode switched to LOCAL' });
    assert.ok(shell.node.requests >= 1, 'the local node was asked');

    const view = await modeView(page);
    assert.equal(view.banner, true);
    assert.deepEqual(view.selected, ['local']);
    assert.equal(view.shownOption, 'Local Node (Local Private Environment)');
    assert.equal(view.endpoint, LOCAL_NODE);
    assert.equal(view.hint, LOCAL_HINT_EN);
    assert.equal(view.localStatus, 'No Local Real Node Detected');
    assert.equal(view.localColor, 'var(--accent-red)');
    assert.equal(
      view.help,
      "Notice: Start local node daemon: run 'systemctl start tavix-gateway' or './tools/control_center.sh' in terminal.",
    );
    assert.equal(view.locked, 13, 'every navigation item but the two settings items');
    assert.equal((await readStorage(page)).tavix_mode, 'local');

    // The banner's switch: remote, no locks, no banner; the local card keeps its state.
    const toolRequests = [];
    page.on('request', (request) => {
      if (request.url().includes('/api/gateway/tools')) toolRequests.push(request.url());
    });
    await markDrawing(page);
    await page.click('#settings-switch-remote-top-btn');
    await waitForRedraw(page);
    assert.deepEqual(await nextNotice(page, 2), { type: 'success', text: 'Switched to Remote Gateway mode' });
    const after = await modeView(page);
    assert.equal(after.banner, false);
    assert.equal(after.locked, 0);
    assert.deepEqual(after.selected, ['remote']);
    assert.equal(after.hint, REMOTE_HINT_EN);
    assert.equal(after.localStatus, 'No Local Real Node Detected');
    assert.equal(after.mode, 'remote');
    assert.equal((await readStorage(page)).tavix_mode, 'remote');
    assert.deepEqual(toolRequests, [], 'the remote node is not tested');

    await page.click('.nav-item[data-tab="forum"]');
    assert.equal(await page.evaluate(() => location.hash), '#forum');
  });
});

test('the two probe buttons show their busy label while the probe runs, then the result', async () => {
  const cases = [
    {
      // The banner's button in local mode, with the local node coming up.
      name: 'banner',
      storage: { tavix_mode: 'local', tavix_lang: 'en' },
      button: '#settings-probe-top-btn',
      busy: '...',
      label: '⚡ Probe Local Node (8185)',
      cardLabel: '⚡ Probe Local Node',
      outcome: 'online',
      notice: { type: 'success', text: 'Local node verified online!' },
    },
    {
      name: 'local node card, Chinese',
      storage: { tavix_mode: 'remote', tavix_lang: 'zh' },
      button: '#probe-local-node-btn',
      busy: '正在探测...',
      label: '⚡ 探测本地节点',
      outcome: 'online',
      notice: { type: 'success', text: '本地真实节点检测通过，状态在线！' },
    },
    {
      name: 'local node card, English, the node goes away',
      storage: { tavix_mode: 'remote', tavix_lang: 'en' },
      button: '#probe-local-node-btn',
      busy: 'Probing...',
      label: '⚡ Probe Local Node',
      outcome: 'offline',
      notice: { type: 'error', text: 'Local node unreachable: Failed to fetch' },
    },
  ];
  for (const { name, storage, button, busy, label, cardLabel = label, outcome, notice } of cases) {
    await env.withSettings({ storage, localNode: 'offline' }, async (shell) => {
      const { page } = shell;
      assert.equal(await page.textContent(button), label, name);
      shell.node.mode = 'held';
      await page.click(button);
      await page.waitForFunction((selector) => document.querySelector(selector).disabled, button);
      assert.equal(await page.textContent(button), busy, name);

      shell.node.mode = outcome;
      shell.node.release(outcome);
      assert.deepEqual(await nextNotice(page, 1), notice, name);
      // Drawn again: the card's button is back to its label and enabled.
      const cardButton = page.locator('#probe-local-node-btn');
      assert.equal(await cardButton.textContent(), cardLabel, name);
      assert.equal(await cardButton.isEnabled(), true, name);
      const view = await modeView(page);
      if (outcome === 'online') {
        assert.equal(view.banner, false, name);
        assert.equal(view.localColor, 'var(--accent-green)', name);
        assert.equal(view.onlineNote, '✓ HTTP 200 OK (tavix-testnet)', name);
        assert.equal(view.help, null, name);
      } else {
        assert.equal(view.localColor, 'var(--accent-red)', name);
        assert.equal(view.onlineNote, null, name);
        assert.equal(view.banner, false, `${name}: no banner outside local mode`);
      }
    });
  }
});

test('hybrid is stored as itself, shows the remote look and sends requests to the active remote node', async () => {
  const nodes = [DEFAULT_NODE, customNode('node-lab', 'Lab', env.remote.url)];
  await env.withSettings({
    storage: { tavix_mode: 'local', tavix_lang: 'en', tavix_remote_nodes: JSON.stringify(nodes), tavix_active_node_id: 'node-lab' },
    localNode: 'online',
  }, async (shell) => {
    const { page } = shell;
    const asked = shell.node.requests;
    await markDrawing(page);
    await page.selectOption('#setting-mode-select', 'hybrid');
    await waitForRedraw(page);
    assert.deepEqual(await nextNotice(page, 1), { type: 'info', text: 'Runtime mode switched to HYBRID' });
    const view = await modeView(page);
    assert.deepEqual(view.selected, ['hybrid']);
    assert.equal(view.shownOption, 'Hybrid Mode (Local Storage + Remote Relay)');
    assert.equal(view.hint, REMOTE_HINT_EN);
    assert.equal(view.endpoint, env.remote.url, 'the active remote node address');
    assert.equal(shell.node.requests, asked, 'no local probe');
    assert.equal((await readStorage(page)).tavix_mode, 'hybrid');

    await page.fill('.node-token-input[data-id="node-lab"]', 'test-token');
    await page.click('.save-token-btn[data-id="node-lab"]');
    await nextNotice(page, 2);
    const answer = await page.evaluate(() => window.__tavixTest.apiRequest('/api/gateway/tools').then((body) => body.count));
    assert.equal(answer, 0);
    const [request] = env.remote.received('GET', '/api/gateway/tools');
    assert.equal(request.headers['x-tavix-auth'], 'test-token');
    assert.equal(shell.node.requests, asked, 'nothing went to the local node');
  });
});

test('a stored mode that is none of the three selects no option and behaves as remote', async () => {
  await env.withSettings({ storage: { tavix_mode: 'turbo', tavix_lang: 'zh' }, localNode: 'offline' }, async (shell) => {
    const view = await modeView(shell.page);
    assert.deepEqual(view.selected, []);
    assert.equal(view.shownOption, '本地节点 (纯本地私有节点环境)', 'the first option shows');
    assert.equal(view.mode, 'turbo');
    assert.equal(view.banner, false);
    assert.equal(view.locked, 0);
    assert.equal(view.hint, '💡 远程模式通过云端可信网关中继访问，必须配置有效的访问鉴权 Token。');
    assert.equal(view.endpoint, DEFAULT_NODE.url);
    assert.equal(view.localStatus, '检测本地节点中...', 'no probe at start outside local mode');
    assert.equal(view.localColor, 'var(--accent-amber)');
  });
});

test('the endpoint field saves its address without drawing the page again', async () => {
  const cases = [
    {
      mode: 'local',
      // The local address is in force for this page only; the card's own field keeps the old one.
      check: async (page) => {
        assert.equal(await page.evaluate(() => window.__tavixTest.State.localGatewayUrl), 'http://127.0.0.1:9999');
        assert.equal(await page.inputValue('#setting-local-url-input'), LOCAL_NODE);
        assert.equal((await readStorage(page)).tavix_gateway, undefined);
      },
    },
    {
      mode: 'remote',
      check: async (page) => {
        assert.equal(await page.evaluate(() => window.__tavixTest.State.gatewayUrl), 'http://127.0.0.1:9999');
        assert.equal((await readStorage(page)).tavix_gateway, 'http://127.0.0.1:9999');
      },
    },
  ];
  for (const { mode, check } of cases) {
    await env.withSettings({ storage: { tavix_mode: mode, tavix_lang: 'en' }, localNode: 'online' }, async (shell) => {
      const { page } = shell;
      await markDrawing(page);
      await commitField(page, '#setting-gateway-input', '  http://127.0.0.1:9999  ');
      assert.deepEqual(await nextNotice(page, 1), { type: 'success', text: 'Endpoint saved' }, mode);
      assert.equal(await isSameDrawing(page), true, `${mode}: not drawn again`);
      await check(page);

      if (mode === 'local') {
        // The card's probe takes the card's field, not the address just saved.
        const asked = shell.node.requests;
        await page.click('#probe-local-node-btn');
        assert.deepEqual(await nextNotice(page, 2), { type: 'success', text: 'Local node verified successfully!' });
        assert.ok(shell.node.requests > asked);
        assert.equal(await page.evaluate(() => window.__tavixTest.State.localGatewayUrl), LOCAL_NODE);
      }
    });
  }
});

test("a probe with the address field emptied asks the page's own origin", async () => {
  await env.withSettings({ storage: { tavix_mode: 'local', tavix_lang: 'en' }, localNode: 'online' }, async (shell) => {
    const { page } = shell;
    const origin = await page.evaluate(() => location.origin);
    await page.fill('#setting-local-url-input', '   ');
    const request = page.waitForRequest((r) => r.url().endsWith('/api/gateway/status'));
    await page.click('#probe-local-node-btn');
    assert.equal((await request).url(), `${origin}/api/gateway/status`);
    assert.deepEqual(await nextNotice(page, 1), { type: 'error', text: 'Local node unreachable: HTTP 404: Not Found' });
    await page.waitForSelector('#local-node-help');
    const view = await modeView(page);
    assert.equal(view.localField, '');
    assert.equal(view.banner, true);
  });
});

test('a probe that ends after the tab was left draws nothing into the tab shown now', async () => {
  await env.withSettings({ storage: { tavix_mode: 'remote', tavix_lang: 'en' }, localNode: 'held' }, async (shell) => {
    const { page } = shell;
    await page.click('#probe-local-node-btn');
    await page.click('.nav-item[data-tab="forum"]');
    shell.node.release('online');
    assert.deepEqual(await nextNotice(page, 1), { type: 'success', text: 'Local node verified successfully!' });
    // The handler's drawing would follow the notice in the same task.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.equal(await page.evaluate(() => location.hash), '#forum');
    assert.equal(await page.locator('#settings-page').count(), 0);
    assert.equal(await page.evaluate(() => window.__tavixTest.State.localNodeStatus), 'online');
  });
});
