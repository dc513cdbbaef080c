// The local probe, the remote node check and their indicators, in Chromium
// against the fake gateway.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { useCoreFixture } from '../support/browser.mjs';
import { startFakeGateway } from '../support/fake-gateway.mjs';

const TOKENS = ['test-token', 'forbidden-token', 'refused-token'];

const env = useCoreFixture({ tokens: TOKENS, gateway: true });
let page;

async function openCore(storage) {
  page = await env.open(storage);
  return page;
}

/** What the page shows: badge, dot, DID pill and the lock marks. */
function indicators() {
  return page.evaluate(() => {
    const pill = document.getElementById('user-did-pill');
    return {
      badge: document.getElementById('sidebar-node-label').textContent,
      dot: document.querySelector('#sidebar .status-dot').style.backgroundColor,
      pill: pill.textContent,
      pillColor: pill.style.color,
      pillElements: pill.children.length,
      locked: [...document.querySelectorAll('.nav-locked')].map((item) => `${item.className.split(' ')[0]}:${item.dataset.tab}`),
      titles: [...document.querySelectorAll('[data-tab]')].map((item) => item.getAttribute('title')),
    };
  });
}

describe('local probe', () => {
  test('a response head later than 2500 ms: offline, both events, locks in local mode only', async () => {
    await openCore({ tavix_mode: 'local', tavix_lang: 'en' });
    env.gateway.script({ status: { delayMs: 6000, json: { identity: 'did:tavix:late' } } });
    const probe = await page.evaluate(async (url) => {
      core.State.localGatewayUrl = url;
      const started = performance.now();
      const running = core.checkLocalNodeHealth();
      const pillWhileChecking = [document.getElementById('user-did-pill').textContent, document.getElementById('user-did-pill').style.color];
      const outcome = await running;
      return {
        outcome,
        elapsed: performance.now() - started,
        pillWhileChecking,
        state: [core.State.localNodeStatus, core.State.localNodeDetails],
        events: window.coreEvents,
      };
    }, env.gateway.url);

    assert.ok(probe.elapsed >= 2490 && probe.elapsed < 4000, `abandoned after ${probe.elapsed} ms`);
    const error = 'No answer within 2500 ms';
    assert.deepEqual(probe.outcome, { ok: false, error });
    assert.deepEqual(probe.state, ['offline', { error }]);
    assert.deepEqual(probe.events, [
      ['local_node_status_changed', { status: 'checking' }],
      ['local_node_status_changed', { status: 'offline', error }],
      ['local_node_offline', { error }],
    ]);
    // while the probe runs, the remote form: the default node's name, shortened
    assert.deepEqual(probe.pillWhileChecking, ['did:tavix:Tavi...Tokyo)', 'var(--accent-cyan)']);

    const locked = await indicators();
    assert.equal(locked.badge, 'Local Node: Offline (Not Running)');
    assert.equal(locked.dot, 'var(--accent-red)');
    assert.equal(locked.pill, 'Local: Offline (No Node)');
    assert.deepEqual(locked.locked, ['nav-item:home', 'nav-item:chat', 'nav-item:files', 'bottom-item:home']);
    const lockTitle = 'Locked: Local node is offline (Settings only)';
    assert.deepEqual(locked.titles, [lockTitle, lockTitle, lockTitle, 'kept', lockTitle, null]);

    // The same offline node in remote mode locks nothing.
    await page.evaluate(() => {
      core.State.runtimeMode = 'remote';
      core.updateAppNodeBadge();
    });
    const open = await indicators();
    assert.deepEqual(open.locked, []);
    assert.deepEqual(open.titles, [null, null, null, 'kept', null, null]);
    assert.equal(open.badge, 'Remote: Disconnected');
  });

  test('outcomes by answer, with the status document shown as text', async () => {
    const markupDid = 'did:tavix:<img src=x onerror=alert(1)>';
    const cases = [
      // [status reply, ok, error or identity shown, badge]
      [{ json: { identity: markupDid, network: 'n' } }, true, 'did:tavix:<img...rt(1)>', '本地节点: 在线 (8185)'],
      [{ json: { network: 'n' } }, true, 'did:tavix:local:node0', '本地节点: 在线 (8185)'],
      [{ json: { identity: 'did:tavix:slow-body' }, bodyDelayMs: 3200 }, true, 'did:tavix:slow-body', '本地节点: 在线 (8185)'], // only the head is timed
      [{ status: 503, json: { error: 'node is <b>syncing</b>' } }, false, 'node is <b>syncing</b>', '本地节点: 离线 (未启动)'],
      [{ status: 500, html: '<h1>crash</h1>' }, false, 'HTTP 500: Internal Server Error', '本地节点: 离线 (未启动)'],
      [{ text: 'not json', headers: { 'Content-Type': 'application/json' } }, false, null, '本地节点: 离线 (未启动)'],
    ];
    await openCore({ tavix_mode: 'local', tavix_lang: 'zh' });
    for (const [reply, ok, shown, badge] of cases) {
      env.gateway.script({ status: reply });
      const outcome = await page.evaluate((url) => {
        core.State.localGatewayUrl = url;
        return core.checkLocalNodeHealth();
      }, env.gateway.url);
      const label = JSON.stringify(reply);
      assert.equal(outcome.ok, ok, label);
      const shownNow = await indicators();
      assert.equal(shownNow.badge, badge, label);
      assert.equal(shownNow.pillElements, 0, `${label}: no markup in the pill`);
      if (ok) assert.equal(shownNow.pill, shown, label);
      else if (shown !== null) assert.equal(outcome.error, shown, label);
      else assert.ok(outcome.error.length > 0, label);
    }
    const probes = env.gateway.received('GET', '/api/gateway/status');
    assert.equal(probes.length, cases.length);
    assert.equal(probes[0].headers.accept, 'application/json');
    assert.equal(probes[0].headers.authorization, undefined, 'the probe sends no credentials');
  });
});

describe('remote node check', () => {
  /** Adds a node at `url` with `token`, activates it in remote mode, checks it. */
  function checkNode(url, token, name = '<b>Edge</b>') {
    return page.evaluate(
      async ({ url, token, name }) => {
        const node = core.addRemoteNode({ name, url, authToken: token });
        core.setActiveRemoteNode(node.id);
        const started = performance.now();
        const outcome = await core.verifyRemoteNodeAuth(node.id);
        const elapsed = performance.now() - started;
        const stored = JSON.parse(localStorage.getItem('tavix_remote_nodes')).find((n) => n.id === node.id);
        const live = core.State.remoteNodes.find((n) => n.id === node.id);
        return { outcome, elapsed, stored, live: { status: live.status, latency: live.latency } };
      },
      { url, token, name },
    );
  }

  test('outcomes: 2xx, 401, 403, another status and no answer', async () => {
    const closed = await startFakeGateway();
    await closed.close();
    const cases = [
      // [name, url, token, tools reply, status, ok/error, latency measured, badge]
      ['2xx', env.gateway.url, 'test-token', undefined, 'online', { ok: true }, true, /^Remote: <b>Edge<\/b> \(\d+ms\)$/, 'var(--accent-green)'],
      ['401', env.gateway.url, 'refused-token', undefined, 'auth_failed', { ok: false, error: 'Authentication failed (HTTP 401)' }, true, /^Remote: Disconnected$/, 'var(--accent-red)'],
      ['403', env.gateway.url, 'forbidden-token', undefined, 'auth_failed', { ok: false, error: 'Authentication failed (HTTP 403)' }, true, /^Remote: Disconnected$/, 'var(--accent-red)'],
      ['500', env.gateway.url, 'test-token', { status: 500, html: '<p>down</p>' }, 'error', { ok: false, error: 'HTTP 500: Internal Server Error' }, true, /^Remote: Disconnected$/, 'var(--accent-red)'],
      ['none', closed.url, 'test-token', undefined, 'offline', null, false, /^Remote: Disconnected$/, 'var(--accent-red)'],
    ];
    await openCore({ tavix_mode: 'remote', tavix_lang: 'en' });
    for (const [name, url, token, toolsReply, status, expected, measured, badge, dot] of cases) {
      env.gateway.reset();
      env.gateway.script({ tokens: { valid: ['test-token'], forbidden: ['forbidden-token'] }, toolsReply });
      const before = Date.now();
      const result = await checkNode(url, token);
      if (expected) assert.deepEqual({ ...result.outcome, latency: undefined }, { ...expected, latency: undefined }, name);
      else assert.equal(result.outcome.ok, false, name);
      if (expected?.ok) assert.equal(result.outcome.latency, result.stored.latency, name);
      assert.equal(result.stored.status, status, name);
      assert.deepEqual(result.live, { status, latency: result.stored.latency }, name);
      assert.match(result.stored.latency, measured ? /^\d+ms$/ : /^--$/, name);
      assert.ok(result.stored.verifiedAt >= before && result.stored.verifiedAt <= Date.now(), name);
      const shown = await indicators();
      assert.match(shown.badge, badge, name);
      assert.equal(shown.dot, dot, name);
      if (url === env.gateway.url) {
        const [listing] = env.gateway.received('GET', '/api/gateway/tools');
        assert.equal(listing.headers.authorization, `Bearer ${token}`, name);
        assert.equal(listing.headers['x-tavix-auth'], token, name);
      }
    }
  });

  test('a response head later than 4000 ms: offline with latency "--"', async () => {
    await openCore({ tavix_mode: 'remote', tavix_lang: 'en' });
    env.gateway.script({ toolsReply: { delayMs: 7000, json: { tools: [], count: 0 } } });
    const result = await checkNode(env.gateway.url, 'test-token', 'Slow');
    assert.ok(result.elapsed >= 3990 && result.elapsed < 5500, `abandoned after ${result.elapsed} ms`);
    assert.deepEqual(result.outcome, { ok: false, error: 'No answer within 4000 ms' });
    assert.equal(result.stored.status, 'offline');
    assert.equal(result.stored.latency, '--');
    assert.equal((await indicators()).badge, 'Remote: Disconnected');
  });

  test('a node without a token is "unauthenticated" and the badge asks for it', async () => {
    await openCore({ tavix_mode: 'hybrid', tavix_lang: 'zh' });
    const result = await checkNode(env.gateway.url, '');
    assert.deepEqual(result.outcome, { ok: false, error: 'Auth Token is empty' });
    assert.equal(result.stored.status, 'unauthenticated');
    assert.equal(env.gateway.requests.length, 0);
    const shown = await indicators();
    assert.equal(shown.badge, '远程网关: 待鉴权凭证');
    assert.equal(shown.dot, 'var(--accent-amber)');
  });
});
